#pragma once
// Which display server Lumora runs on, from the session's environment: Wayland when the session
// is a Wayland one (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), X11 otherwise, and
// LUMORA_PLATFORM=x11|wayland decides over both. In a Wayland session Lumora never draws
// through Xwayland unless told to.

#include <expected>
#include <string>

namespace lumora {

enum class PlatformKind { X11, Wayland };

struct SessionEnvironment {
    const char* lumoraPlatform = nullptr; // LUMORA_PLATFORM
    const char* waylandDisplay = nullptr; // WAYLAND_DISPLAY
    const char* sessionType = nullptr;    // XDG_SESSION_TYPE
    const char* display = nullptr;        // DISPLAY

    static SessionEnvironment fromProcess();
};

struct PlatformChoice {
    PlatformKind kind = PlatformKind::X11;
    // The display the single-instance socket is named after: $DISPLAY on X11; on Wayland
    // "wayland:" and the compositor's socket name (wayland-0 when WAYLAND_DISPLAY is unset).
    // Empty when X11 has no DISPLAY.
    std::string display;
};

// The reason when LUMORA_PLATFORM names no platform, or names Wayland (or the session is a
// Wayland one) in a build without it.
std::expected<PlatformChoice, std::string> choosePlatform(const SessionEnvironment& env,
                                                          bool waylandBuilt);

} // namespace lumora
