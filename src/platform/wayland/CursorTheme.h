#pragma once
// The user's pointer as its cursor theme draws it. A Wayland client cannot read the cursor the
// compositor shows, so the cursor trail copies the theme's default pointer: the theme and size
// the user chose (XCURSOR_THEME / XCURSOR_SIZE, which sway and Plasma export, else the
// desktop's own setting), loaded from the theme's files without a display.

#include "platform/Events.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::wayland {

// A theme's name and the pointer's nominal size in logical pixels.
struct CursorThemeChoice {
    std::string theme;
    int size = 0;
    friend bool operator==(const CursorThemeChoice&, const CursorThemeChoice&) = default;
};

// What one place says about the cursor; each part absent when unset or unusable.
struct CursorSetting {
    std::optional<std::string> theme;
    std::optional<int> size;
    friend bool operator==(const CursorSetting&, const CursorSetting&) = default;
};

inline constexpr const char* kDefaultCursorTheme = "default";
inline constexpr int kDefaultCursorSize = 24;

// XCURSOR_THEME and XCURSOR_SIZE (either may be null). A size is a whole number 1...256.
CursorSetting environmentCursorSetting(const char* theme, const char* size);
// KDE Plasma's kcminputrc: [Mouse] cursorTheme and cursorSize.
CursorSetting kdeCursorSetting(std::string_view kcminputrc);
// GNOME's org.gnome.desktop.interface cursor-theme and cursor-size, from the dconf database's
// string and integer keys.
CursorSetting gnomeCursorSetting(const std::map<std::string, std::string>& strings,
                                 const std::map<std::string, int32_t>& integers);
// Each part from the environment, else from the desktop's setting, else "default" / 24.
CursorThemeChoice chooseCursorTheme(const CursorSetting& environment, const CursorSetting& desktop);
// The choice for this process: its environment, and the setting of the desktop that
// XDG_CURRENT_DESKTOP names (KDE, GNOME) read from the user's configuration files.
CursorThemeChoice userCursorTheme();

// The theme's default pointer ("left_ptr", else "default") for a screen of `scale` pixels per
// logical pixel: the theme's image nearest to size x scale pixels, its scale set so that it
// shows at the chosen size. Absent when the theme (and the themes it inherits) has neither.
std::optional<CursorImage> loadThemePointer(const CursorThemeChoice& choice, double scale);
// A plain black-and-white arrow, hot spot at its tip, for when no theme gives one.
CursorImage builtInArrow(double scale);

} // namespace lumora::wayland
