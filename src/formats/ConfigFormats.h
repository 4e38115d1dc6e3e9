#pragma once
// Readers of the wallpaper settings that desktop environments and wallpaper setters keep in
// their configuration files. Each takes the file's text and says which image a monitor shows.
// File contents are data: paths are taken as they stand, except that "~/" at the start becomes
// the home folder and "file://" URIs are decoded. Nothing is executed, no variable is expanded.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::formats {

// A path from a configuration value: an absolute path, "~/..." or a "file://" URI. Absent for
// anything else (relative paths, other URI schemes, empty values, embedded NULs).
std::optional<std::string> pathFromConfigValue(std::string_view value, const std::string& home);

// XFCE: xfconf's "xfce4-desktop" channel (xfce4-desktop.xml). The monitor is matched by its
// output name ("monitorHDMI-1"), then by its index ("monitor0"), then the first one listed.
// Within it, the image of `workspace` (0-based, the current one), else of the first workspace
// that has one; with "single-workspace-mode" on, the image of "single-workspace-number".
std::optional<std::string> xfceWallpaper(std::string_view xml, const std::string& monitorName,
                                         int screenIndex, const std::string& home,
                                         int workspace = 0);

// KDE Plasma: plasma-org.kde.plasma.desktop-appletsrc. The desktop containment whose lastScreen
// is the screen's index, with the image wallpaper plugin; its "Image" entry. The result may be a
// wallpaper package folder (see imageInPackage).
std::optional<std::string> plasmaWallpaper(std::string_view ini, int screenIndex,
                                           const std::string& home);

// nitrogen: bg-saved.cfg, sections "[xin_N]" per Xinerama screen, "[xin_-1]" spanning all.
std::optional<std::string> nitrogenWallpaper(std::string_view ini, int screenIndex,
                                             const std::string& home);

// feh: the ~/.fehbg script, parsed (never run). Its image arguments apply to the screens in
// order; a screen beyond the last argument gets the first.
std::optional<std::string> fehWallpaper(std::string_view script, int screenIndex,
                                        const std::string& home);

// A GNOME timed background (an XML slide show of static pictures and transitions repeating
// from a start time): the picture shown at `now` (local time). In a transition, the picture it
// comes from during its first half and the one it goes to after.
std::optional<std::string> timedBackgroundImage(std::string_view xml,
                                                std::chrono::system_clock::time_point now,
                                                const std::string& home);

} // namespace lumora::formats
