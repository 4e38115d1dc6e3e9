#pragma once
// The tray menu, as data: eleven items in a fixed order, and what choosing each one does. The
// check marks are read from the store each time items() is called; the menu holds no state of
// its own. The command line performs the same requests through perform().
//
//   1-5  "Parallax Wallpaper", "Cursor Blur", "Auto-hide Desktop Icons", "Focus Dim",
//        "Round Corners": check items, each toggling its setting through the store
//   6    separator
//   7-8  "Save Icon Positions", "Restore Icon Positions": the icon positions commands
//   9    separator
//   10   "Open Lumora" (key ","): open the settings window, then bring the application forward
//   11   "Quit Lumora" (key "q"): the normal termination
//
// Main thread only.

#include "app/Commands.h"

#include <functional>
#include <string>
#include <vector>

namespace lumora {

class Application;
class Store;
template <class T> class Setting;

struct MenuItem {
    enum class Kind { Check, Command, Separator };
    Kind kind = Kind::Separator;
    std::string title;
    bool checked = false;      // Check items only
    std::string keyEquivalent; // "," or "q", shown with the desktop's modifier (Ctrl)
    Request request;           // what choosing it performs (not for separators)
};

class MenuContent {
public:
    // The icon positions module's save() and restore(); an empty function means the module is
    // not part of this build, and choosing the item logs that.
    struct IconCommands {
        std::function<void()> save, restore;
    };

    // Store and application must outlive the menu.
    MenuContent(Store& store, Application& app, IconCommands icons);

    std::vector<MenuItem> items() const;
    void perform(const Request& request);

    // Told after each "Open" request, for whoever keeps track of why the window is open.
    void setWindowRequested(std::function<void()> fn) { windowRequested_ = std::move(fn); }

    // The setting a switch toggles.
    static Setting<bool>& setting(Store& store, Switch s);
    // The menu title of a switch ("Round Corners").
    static std::string title(Switch s);

private:
    Store& store_;
    Application& app_;
    IconCommands icons_;
    std::function<void()> windowRequested_;
};

} // namespace lumora
