#pragma once
// The desktop-icon manager: the program that shows the files of the desktop folder as icons on
// the desktop (pcmanfm, pcmanfm-qt, xfdesktop, caja, nemo on Linux). The icon positions module
// lists the desktop items with their positions and puts them back through this interface.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// One desktop item: its name as the manager knows it (the file name in the desktop folder) and
// the position of its icon in pixels, root-window coordinates (origin at the top-left of the
// whole screen area, y down) as the manager keeps it.
struct DesktopItem {
    std::string name;
    int64_t x = 0, y = 0;
    friend bool operator==(const DesktopItem&, const DesktopItem&) = default;
};

// What DesktopItems::list() answers: the items, or an error message for the user.
struct DesktopItemList {
    std::vector<DesktopItem> items;
    std::optional<std::string> error;
    // The names of the items the manager lays out itself, which have no position of their own
    // to list (pcmanfm keeps places only for icons the user moved).
    std::vector<std::string> unplaced = {};
};

// Answers of DesktopItems::permission(). Other values are codes of their own.
namespace DesktopPermission {
constexpr int Allowed = 0;        // the items may be listed and moved
constexpr int NotAllowed = -1743; // the user refused access
constexpr int NotRunning = -600;  // no desktop-icon manager runs
} // namespace DesktopPermission

class DesktopItems {
public:
    virtual ~DesktopItems() = default;
    // Whether a desktop-icon manager runs now. Cheap enough for a check every few seconds.
    virtual bool managerRunning() = 0;
    // May the items be listed and moved: DesktopPermission::Allowed, NotRunning, or another
    // code. Synchronous.
    virtual int permission() = 0;
    // Every item on the desktop with its position, or an error.
    virtual DesktopItemList list() = 0;
    // The outcome of setPositions: absent on success, else a message for the user.
    using Done = std::function<void(std::optional<std::string>)>;
    // Moves each named item to its position; names that are not on the desktop are skipped
    // without stopping the others. The items named in `layOut` (and not in `items`) lose any
    // position of their own, so that the manager lays them out itself again. `done` is called
    // once, on the main loop: at once, or later when the manager must restart to show the
    // positions (success then means it shows them). Items already in place change nothing.
    virtual void setPositions(const std::vector<DesktopItem>& items,
                              const std::vector<std::string>& layOut, Done done) = 0;
    // Opens the place where the user grants access to the manager, if there is one.
    virtual void openAutomationSettings() {}
};

} // namespace lumora
