#pragma once
// The window server seam: screens, the window list of all applications, and our own overlay
// windows. All calls are main-thread only.

#include "core/ChangeStream.h"
#include "core/Geometry.h"
#include "core/Layer.h"
#include "platform/Screen.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

using WindowNumber = uint32_t;

// Window levels. Modules use the named bases plus small offsets ("desktop-icon level - 1").
struct WindowLevel {
    enum class Base {
        Desktop,     // the desktop window (wallpaper)
        DesktopIcon, // desktop icons
        Normal,      // ordinary application windows (level 0)
        Floating,    // keep-above windows (level 3)
        Dock,        // panels and docks (level 20)
        PopUp,       // menus, tooltips (level 101)
        Shielding,   // above everything
    };
    Base base = Base::Normal;
    int offset = 0;

    static WindowLevel desktopIcon(int offset = 0) { return {Base::DesktopIcon, offset}; }
    static WindowLevel normal() { return {Base::Normal, 0}; }
    static WindowLevel shielding() { return {Base::Shielding, 0}; }
    friend bool operator==(const WindowLevel&, const WindowLevel&) = default;
};

// Numeric layers of the window list (kCGWindowLayer).
namespace WindowLayer {
constexpr int Desktop = -2147483623;     // the desktop window
constexpr int DesktopIcon = -2147483603; // desktop icons
constexpr int Normal = 0;
constexpr int Floating = 3;
constexpr int Dock = 20;
constexpr int PopUp = 101;
constexpr int Shielding = 2147483630;
int of(WindowLevel level);
} // namespace WindowLayer

// One entry of the window list.
struct WindowInfo {
    WindowNumber number = 0;
    int32_t pid = 0;
    std::optional<int> layer;    // absent when unknown
    std::optional<Rect> bounds;  // CG coordinates
    std::optional<double> alpha; // absent = opaque
    std::string ownerName;       // application name; "Dock" for panels
    std::string appID;           // application identifier (WM_CLASS class)
    std::string name;            // window title
    bool onScreen = true;
    bool isDesktopElement = false; // the desktop window and desktop icons
    // The window the window manager says has the keyboard focus. Where managers raise the
    // focused window it is the front one of its layer; tiling managers do not raise it.
    bool active = false;
    // What the user sees of the window, CG coordinates: its frame without the invisible parts
    // some managers and toolkits give it (resize borders, client-side shadows). Absent: bounds.
    std::optional<Rect> visibleBounds;
    // The rounding of the window's visible corners, points; 0 where they are square (or not all
    // four are rounded). Absent when the window server cannot tell.
    std::optional<double> cornerRadius;

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

struct WindowListOptions {
    bool onScreenOnly = true;
    bool excludeDesktopElements = false;
};

// An overlay window of ours: borderless, transparent, shadowless, on every workspace, left out
// of taskbars and window switching. It shows its root layer.
class Window {
public:
    virtual ~Window() = default;

    virtual WindowNumber number() const = 0;
    // The content layer (anchor point (0, 0), bounds = (0, 0, frame size)).
    virtual LayerPtr rootLayer() = 0;

    virtual Rect frame() const = 0; // AppKit coordinates
    virtual void setFrame(const Rect& frame) = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual WindowLevel level() const = 0;
    virtual void setLevel(WindowLevel level) = 0;
    virtual bool ignoresMouse() const = 0;
    virtual void setIgnoresMouse(bool ignores) = 0;
    // Keeps the window out of screen captures where the desktop allows it.
    virtual void setSharingNone(bool none) = 0;

    virtual bool isVisible() const = 0;
    // Shows the window at the front of its level.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Shows the window directly above (or below) the given window of any application, which
    // must be at this window's level for the order to hold; it is kept there while others
    // restack.
    virtual void orderAbove(WindowNumber other) = 0;
    virtual void orderBelow(WindowNumber other) = 0;
    // Takes the window down for good; further calls do nothing.
    virtual void close() = 0;
};

struct WindowConfig {
    Rect frame; // AppKit coordinates
    WindowLevel level = WindowLevel::normal();
    bool ignoresMouse = true;
    bool sharingNone = false;
    std::string title; // for debugging tools (WM_NAME)
};

// What the desktop's compositing manager offers our windows. Without a compositor the X server
// draws a window's transparent pixels as opaque black, so translucent overlays must stay
// unmapped (or become opaque) then. Changes are announced by Notification::CompositingChanged.
struct Compositing {
    bool active = false;       // window contents and window alpha blend with what lies below
    bool backdropBlur = false; // BackdropBlur layers blur what lies behind the window
    friend bool operator==(const Compositing&, const Compositing&) = default;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;

    // The screen list; the first screen is the primary display (origin of both conventions).
    virtual std::vector<Screen> screens() const = 0;
    // Windows front to back. Read 20 times a second by some modules: must be cheap.
    virtual std::vector<WindowInfo> windowList(const WindowListOptions& options) const = 0;
    // The pointer location in AppKit coordinates.
    virtual Point mouseLocation() const = 0;
    // Pointer tracking, for callers that read the pointer every frame. While a token from
    // trackPointer() lives, pointerSerial() changes whenever the pointer may have moved (a
    // mouse event anywhere, or a move without one, such as a warp, found by a slow poll), and
    // `moved` is called after each such change; an unchanged serial means mouseLocation()
    // answers what it answered before. Where moves cannot be told, every read of the serial
    // gives a new one.
    virtual Subscription trackPointer(std::function<void()> moved) = 0;
    virtual uint64_t pointerSerial() const = 0;
    // Whether mouseLocation() and the global monitors follow the pointer over every window, not
    // only over our own (a Wayland compositor tells a client where the pointer is only through
    // a service of its own).
    virtual bool pointerEverywhere() const { return true; }
    // Window-list changes, for callers that would otherwise read the list on a timer.
    // windowListSerial() changes whenever windowList() may answer differently than before: a
    // window of any application (ours included) appeared, went, moved, was restacked or changed
    // a fact the list shows, or the screens changed. While a token from watchWindowList()
    // lives, `changed` is called on a later turn of the main loop after such changes (once for
    // all changes of one turn). Where changes cannot be told, every read of the serial gives a
    // new one and `changed` is never called.
    virtual Subscription watchWindowList(std::function<void()> changed) = 0;
    virtual uint64_t windowListSerial() const = 0;
    virtual std::unique_ptr<Window> createWindow(const WindowConfig& config) = 0;
    // Our own process identifier, as the window list reports it.
    virtual int32_t processID() const = 0;
    // What the compositing manager offers now; cheap (kept current by events).
    virtual Compositing compositing() const = 0;
};

} // namespace lumora
