#pragma once
// Icon positions per display arrangement. `save()` records where every desktop item lies, with
// the signature of the connected displays (EDID vendor, model and serial of each); `restore()`
// puts the items back; with `autoRestore` on, a restore runs by itself once every display of the
// saved arrangement, and no other, is connected: 8 s after start, 6 s after the last display
// change or wake, and once more 12 s after that.
//
// The items are listed and moved through the desktop-icon manager (Platform::desktopItems). The
// positions live in $XDG_DATA_HOME/DesktopIcons/positions.json (a JSON object, item name ->
// [x, y]), replaced atomically by a successful save only; the signature lives in the standard
// defaults domain under "savedDisplays" (an array of "vendor-model-serial" strings, sorted).
//
// The published fields are read through their accessors; `objectWillChange` fires before each
// of them changes. Main thread only.

#include "core/ChangeStream.h"
#include "core/RunLoop.h"
#include "core/Shared.h"
#include "platform/Screen.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

struct Platform;
class Store;
class DesktopItems;

class DesktopIconsModule {
public:
    // The process-wide instance; the first access takes Platform::current() and Store::shared().
    static DesktopIconsModule& shared();
    ~DesktopIconsModule();
    DesktopIconsModule(const DesktopIconsModule&) = delete;
    DesktopIconsModule& operator=(const DesktopIconsModule&) = delete;

    // Creates the data folder, adopts the current displays for a positions file saved without
    // a signature, observes display changes and wake, refreshes, and schedules the first
    // automatic-restore check 8 s later. Call once.
    void start();
    // Records the current display signature at once, then saves the positions (queued).
    void save();
    // Puts the saved positions back (queued).
    void restore();
    // Opens the place where access to the desktop-icon manager is granted, if there is one.
    void openAutomationSettings();
    // Recomputes displays, savedCount, connectedOfSaved and lastSaved.
    void refresh();

    // --- published fields ------------------------------------------------------------------
    using Date = std::chrono::system_clock::time_point;
    const std::string& status() const { return status_; }               // last result, for the user
    const std::optional<Date>& lastSaved() const { return lastSaved_; } // positions file mtime
    const std::vector<std::string>& displays() const { return displays_; } // connected, by name
    int savedCount() const { return savedCount_; }             // displays in the saved signature
    int connectedOfSaved() const { return connectedOfSaved_; } // connected ones among them
    bool busy() const { return busy_; }                        // a save or restore is queued
    bool needsAutomation() const { return needsAutomation_; }  // last attempt was refused
    // Fires before any published field changes.
    ChangeStream objectWillChange;

    // Folder of the positions file: $XDG_DATA_HOME/DesktopIcons when XDG_DATA_HOME is an
    // absolute path, else ~/.local/share/DesktopIcons.
    const std::filesystem::path dataDir;
    std::filesystem::path positionsFile() const { return dataDir / "positions.json"; }
    // The items the manager laid out itself at the last save (positions::parseNames).
    std::filesystem::path unplacedFile() const { return dataDir / "unplaced.json"; }

    // --- steps, public for tests ------------------------------------------------------------
    void schedule(double delay);
    void screensChanged();
    void autoRestoreIfComplete();
    // Queues the operation; operations run one after the other, in the order asked.
    void run(const std::string& op, const std::string& ok);
    // Answers an error message, or none on success.
    std::optional<std::string> saveIcons();
    // Calls `done` with an error message, or none once the manager shows the saved positions.
    void restoreIcons(std::function<void(std::optional<std::string>)> done);
    // The displays that have an identifier, in screen-list order.
    std::vector<DisplayID> activeDisplays() const;
    // The display signature of the connected displays: "vendor-model-serial", sorted.
    std::vector<std::string> currentSet() const;

    // The status texts.
    static std::string permissionMessage(int code);

private:
    friend class SharedInstance<DesktopIconsModule>;
    DesktopIconsModule();

    template <class T> void publish(T& field, T value) {
        if (field == value) return;
        objectWillChange.emit();
        field = std::move(value);
    }
    std::optional<std::vector<std::string>> savedDisplays() const;
    void runNext();
    DesktopItems& items() const;
    template <class F> auto weakly(F fn) {
        return [alive = std::weak_ptr<bool>(alive_), this, fn]() {
            if (alive.lock()) fn(*this);
        };
    }

    std::string status_;
    std::optional<Date> lastSaved_;
    std::vector<std::string> displays_;
    int savedCount_ = 0;
    int connectedOfSaved_ = 0;
    bool busy_ = false;
    bool needsAutomation_ = false;
    WorkItemPtr pending;
    // The operations asked for (op, ok text); the first is running.
    std::deque<std::pair<std::string, std::string>> queue_;

    Platform& platform_;
    Store& settings_;
    std::vector<Subscription> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lumora
