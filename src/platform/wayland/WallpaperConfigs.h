#pragma once
// The wallpaper a Wayland desktop shows on an output, read from the wallpaper tools' own
// settings: swaybg's command line (sway starts it from its `output ... bg` lines), sway's
// config, `swww query`, hyprpaper's and wpaperd's configs. Never a screen capture.
//
// The readers are pure: they take the text (or argument vector) and the output's name, and
// answer an absolute path or nothing; `home` expands a leading "~/".

#include "platform/Screen.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora::wayland {

// swaybg [-o OUTPUT] -i IMAGE [-m MODE] ...: each -i applies to the -o before it ("*" or none:
// every output); the last that applies wins.
std::optional<std::string> swaybgWallpaper(const std::vector<std::string>& argv,
                                           const std::string& output, const std::string& home);
// `output NAME bg FILE MODE` (or `background`) lines, `set $name value` variables expanded,
// quotes removed; "*" matches every output; a later line wins.
std::optional<std::string> swayConfigWallpaper(const std::string& text, const std::string& output,
                                               const std::string& home);
// Lines "NAME: ..., currently displaying: image: PATH".
std::optional<std::string> swwwWallpaper(const std::string& queryOutput, const std::string& output);
// `wallpaper = MONITOR,PATH` lines (an empty monitor: every output); a later line wins.
std::optional<std::string> hyprpaperWallpaper(const std::string& text, const std::string& output,
                                              const std::string& home);
// TOML sections [NAME] and [default] with `path = "FILE"`; the output's own section first.
std::optional<std::string> wpaperdWallpaper(const std::string& text, const std::string& output,
                                            const std::string& home);

// The provider the Wayland workspace asks: the readers above in that order, on this session's
// processes and files; only a path to an existing regular file is answered. Each call reads
// small files and /proc, and runs `swww query` only while swww-daemon runs.
std::function<std::optional<std::string>(const Screen&)> wallpaperConfigProvider();

} // namespace lumora::wayland
