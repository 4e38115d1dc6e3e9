#pragma once
// Starting the application when the user logs in. Only `Enabled` counts as on: an item that
// waits for the user's approval or was not found is off.

#include <optional>
#include <string>

namespace lumora {

enum class LoginItemStatus {
    NotRegistered = 0,
    Enabled = 1,
    RequiresApproval = 2,
    NotFound = 3,
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() const = 0;
    // Each answers the reason of a failure, nothing on success; the status then tells what the
    // system holds.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
};

} // namespace lumora
