#pragma once
// What the settings window's views are given: the store, the icon-positions state, and the
// platform services the pages ask. Everything referenced outlives the window.

#include "platform/LoginItem.h"
#include "platform/linux/DesktopEntries.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

class Store;
class IconPositions;
class Cursor;
class ScreenCapture;
class WindowServer;
class Workspace;

struct Environment {
    Environment(Store& store, IconPositions& icons, LoginItem& loginItem,
                ScreenCapture& screenCapture, WindowServer& windowServer, Workspace& workspace,
                Cursor& cursor)
        : store(store), icons(icons), loginItem(loginItem), screenCapture(screenCapture),
          windowServer(windowServer), workspace(workspace), cursor(cursor) {}

    Store& store;
    IconPositions& icons;
    LoginItem& loginItem;
    ScreenCapture& screenCapture;
    // Whether a compositing manager runs, and its change notification; whether the pointer is
    // known everywhere.
    WindowServer& windowServer;
    Workspace& workspace;
    // Whether the cursor can be hidden.
    Cursor& cursor;
    // The installed applications offered to "Never dim" (read when a page needs them).
    std::function<std::vector<DesktopApp>()> applications = [] { return installedApplications(); };
    // The program's version text; empty shows "1.0".
    std::string version;
    // Where the third-party notices file may lie, first readable one wins.
    std::vector<std::filesystem::path> noticesFiles;
};

} // namespace lumora
