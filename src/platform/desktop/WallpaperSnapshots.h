#pragma once
// Keeps the root-window wallpaper snapshots that DesktopWallpaper falls back to.
//
// Desktops whose wallpaper setting DesktopWallpaper cannot read (GNOME, Cinnamon and MATE in
// dconf, hsetroot, xsetbg...) still publish the picture as the root window's background pixmap
// (_XROOTPMAP_ID). This captures each screen's part of it through ScreenCapture and saves it as
// that screen's snapshot file: once at construction, then whenever the workspace reports a
// wallpaper change or a change of the screens. Screens whose wallpaper the desktop's settings
// name are left alone. A failed capture removes the screen's old snapshot, so that a picture
// left by an earlier session is never taken for the current wallpaper; each new reason for a
// failure is logged once per screen.
//
// While a screen has no snapshot, a desktop window that comes or goes makes it try again: a
// desktop manager in colour mode publishes no root background, only its desktop window shows
// the colour, and it may start after us.
//
// A new snapshot gets a new modification time, and with it a new wallpaper key, so the panes
// reload it on their next refresh.
//
// Main thread. Captures and writes run as one background job at a time; requests that arrive
// meanwhile are gathered into one more run after it. The capture service must outlive the
// queue's running jobs.

#include "core/BackgroundQueue.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "platform/desktop/DesktopWallpaper.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumora::desktop {

class WallpaperSnapshots {
public:
    WallpaperSnapshots(DesktopWallpaper& wallpaper, WindowServer& windows, Workspace& workspace,
                       ScreenCapture& capture, BackgroundQueue& queue);
    ~WallpaperSnapshots();
    WallpaperSnapshots(const WallpaperSnapshots&) = delete;
    WallpaperSnapshots& operator=(const WallpaperSnapshots&) = delete;

    // Captures every screen that needs a snapshot again.
    void refresh();

    // Runs on the main loop after each run has written or removed its files.
    std::function<void()> onFinished;

private:
    struct Target {
        Screen screen;
        std::string path;
        int width = 0, height = 0; // pixels
    };
    struct Result {
        std::string path;
        std::string error; // empty when the snapshot was written
    };
    void start();
    void finished(const std::vector<Result>& results);
    void retryFailed();
    std::vector<WindowNumber> desktopWindows() const;

    DesktopWallpaper& wallpaper_;
    WindowServer& windows_;
    ScreenCapture& capture_;
    BackgroundQueue& queue_;
    bool running_ = false;
    bool again_ = false;
    std::map<std::string, std::string> lastError_; // by snapshot path
    Subscription wallpaperChanged_, screensChanged_, listChanged_;
    std::vector<WindowNumber> desktopWindows_; // at the last start
    std::shared_ptr<WallpaperSnapshots*> self_;
};

} // namespace lumora::desktop
