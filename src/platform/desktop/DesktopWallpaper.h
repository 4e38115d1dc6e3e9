#pragma once
// The wallpaper the Linux desktop shows on a monitor, for Workspace::desktopImagePath.
//
// Looked up in this order: GNOME, Cinnamon or MATE (their dconf database, when that desktop is
// the one running), XFCE (xfconf's desktop channel, per monitor), KDE Plasma (the desktop
// containment of the screen), nitrogen, feh; else the snapshot of the root window's wallpaper
// kept in $XDG_CACHE_HOME/lumora/ by WallpaperSnapshots. A GNOME timed background (a ".xml"
// slide show) is resolved to the picture it shows now; a Plasma wallpaper package folder to its
// largest image.
//
// Main thread. Configuration files are read again only when their modification time changes.

#include "core/Image.h"
#include "platform/Screen.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumora::desktop {

struct Environment {
    std::string home;           // $HOME
    std::string configHome;     // $XDG_CONFIG_HOME, else ~/.config
    std::string cacheHome;      // $XDG_CACHE_HOME, else ~/.cache
    std::string currentDesktop; // $XDG_CURRENT_DESKTOP, e.g. "ubuntu:GNOME"
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
    // The process's environment variables.
    static Environment fromProcess();
};

class DesktopWallpaper {
public:
    explicit DesktopWallpaper(Environment env = Environment::fromProcess());

    // The image file shown on `screen`, the `screenIndex`-th of the screen list, while
    // `workspace` (0-based) is the current one; absent when no source knows it.
    std::optional<std::string> wallpaperFor(const Screen& screen, int screenIndex,
                                            int workspace = 0);
    // The same, from the desktop's settings only (the snapshot left out).
    std::optional<std::string> configuredWallpaper(const Screen& screen, int screenIndex,
                                                   int workspace = 0);

    // The dark preference in the dconf settings of the running GNOME, Cinnamon or MATE desktop;
    // absent elsewhere, or when those settings say nothing (see dconfPrefersDark).
    std::optional<bool> prefersDark();

    // A provider for the X11 workspace: finds the screen's index in `screens()` by its display
    // identifier (or output name); called with the current workspace.
    std::function<std::optional<std::string>(const Screen&, int workspace)>
    provider(std::function<std::vector<Screen>()> screens);

    // Where the root-pixmap snapshot of a screen is kept, and writing it (a PNG, replaced
    // atomically). Creates the folder as needed; false on failure. Both only read the
    // environment given at construction, so they may run on any thread.
    std::string snapshotPath(const Screen& screen) const;
    bool writeSnapshot(const Screen& screen, const Image& image) const;

private:
    // The contents of a small configuration file, cached by modification time.
    const std::string* readConfig(const std::string& path);
    std::optional<std::string> finish(std::optional<std::string> path);

    struct Cached {
        int64_t sec = -1;
        long nsec = 0;
        off_t size = -1;
        std::optional<std::string> text;
    };
    Environment env_;
    std::map<std::string, Cached> files_;
};

// Writes a snapshot image as a PNG at `path`, replaced atomically, creating its folder as
// needed; false on failure. Any thread.
bool writeSnapshotFile(const std::string& path, const Image& image);

// The largest picture of a wallpaper package folder ("contents/images/WIDTHxHEIGHT.ext"); absent
// when the folder holds none.
std::optional<std::string> imageInPackage(const std::string& folder);

} // namespace lumora::desktop
