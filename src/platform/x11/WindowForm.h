#pragma once
// The form each of our overlay windows takes under the running window manager, decided here and
// nowhere else.
//
// Most window managers and compositors (openbox, i3, xfwm4, marco, picom) show windows in the X
// stacking order, so an override-redirect window that we restack ourselves lies exactly where
// the stacking plan puts it. KWin and Mutter (and Muffin, its fork) paint override-redirect
// windows above every window they manage whatever the X order, and KWin ignores later restacks
// of them: under those, a window that must lie below or between application windows is one they
// manage, of a type they keep where it belongs, and it is restacked through them or not at all.
//
// A managed window never takes the focus (WM_HINTS input false, no WM_TAKE_FOCUS, user time 0),
// never shows in taskbars, pagers or the window switcher, has no frame decorations, stays on
// every workspace and lets clicks pass (an empty input shape, set for every form).

#include "platform/WindowServer.h"

#include <string_view>

namespace lumora::x11 {

enum class WindowManagerKind { Unknown, KWin, Mutter, Xfwm4, Marco, Openbox, I3 };

// From the name the window manager publishes (_NET_WM_NAME of the window that
// _NET_SUPPORTING_WM_CHECK names). Muffin and GNOME Shell are Mutter.
WindowManagerKind windowManagerKind(std::string_view name);
const char* windowManagerName(WindowManagerKind kind);

// What one of our windows is for, from its level and how it was ordered.
enum class WindowRole {
    BelowApplications, // below the desktop icons (the wallpaper)
    OverDesktop,       // above the desktop icons, below every application window (icon covers,
                       // desktop veils)
    AboveWindow,       // directly above one application window (a veil)
    BelowWindow,       // directly below one application window
    Overlay,           // above the application windows (corners, trail)
};

enum class Placement { Front, Above, Below };
WindowRole windowRole(WindowLevel level, Placement placement);

struct WindowForm {
    enum class Type { Desktop, Normal, Notification };
    // How our restacks reach the server.
    enum class Restack {
        Direct,         // ConfigureWindow on our own override-redirect window
        ThroughManager, // _NET_RESTACK_WINDOW, which the manager honours within its layers
        // A request to lower it to the bottom of its layer (with a user time no older than the
        // active window's, or the manager ignores it); the manager's rule for transients then
        // lifts it directly above the window it is the transient of.
        Lower,
        None, // the manager keeps it in place by its type
    };
    bool managed = false;
    Type type = Type::Notification;
    bool keepBelow = false; // _NET_WM_STATE_BELOW
    // WM_TRANSIENT_FOR the window it stands above: the manager keeps it directly above that
    // window.
    bool transient = false;
    Restack restack = Restack::Direct;
    friend bool operator==(const WindowForm&, const WindowForm&) = default;
};

WindowForm windowForm(WindowManagerKind wm, WindowRole role);

} // namespace lumora::x11
