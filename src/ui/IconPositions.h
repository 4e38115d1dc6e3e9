#pragma once
// What the Desktop Icons page shows of the icon-positions module and the commands it calls.
// `changes` fires before a published field changes (delivered on the main thread).

#include "core/ChangeStream.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

class IconPositions {
public:
    using Date = std::chrono::system_clock::time_point;
    virtual ~IconPositions() = default;

    virtual std::optional<Date> lastSaved() const = 0;
    virtual std::vector<std::string> displays() const = 0;
    virtual int64_t savedCount() const = 0;
    virtual int64_t connectedOfSaved() const = 0;
    virtual bool busy() const = 0;
    virtual std::string status() const = 0;
    virtual bool needsAutomation() const = 0;
    virtual ChangeStream& changes() = 0;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void refresh() = 0;
    virtual void openAutomationSettings() = 0;
};

// The state shown while no icon-positions module is part of the program: nothing saved, no
// displays, commands that do nothing.
class NoIconPositions : public IconPositions {
public:
    std::optional<Date> lastSaved() const override { return std::nullopt; }
    std::vector<std::string> displays() const override { return {}; }
    int64_t savedCount() const override { return 0; }
    int64_t connectedOfSaved() const override { return 0; }
    bool busy() const override { return false; }
    std::string status() const override { return {}; }
    bool needsAutomation() const override { return false; }
    ChangeStream& changes() override { return changes_; }
    void save() override {}
    void restore() override {}
    void refresh() override {}
    void openAutomationSettings() override {}

private:
    ChangeStream changes_;
};

} // namespace lumora
