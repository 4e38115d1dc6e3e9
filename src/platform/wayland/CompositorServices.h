#pragma once
// What a Wayland compositor tells Lumora about other applications, through a channel of its own
// (sway's IPC socket, a KWin script): the windows, with their place in the stacking order and
// the focus, and the pointer's global position. A plain Wayland client learns neither.
//
// Coordinates here are the compositor's global logical space: origin at the top-left of the
// layout, y down, logical pixels (the outputs' xdg-output positions use the same space). The
// window server turns them into the seam's conventions.
//
// Every call and callback is on the main loop. A service whose channel breaks says so once in
// the log and from then on reports nothing (no windows, no pointer): the platform then answers
// as it does without services.

#include "core/ChangeStream.h"
#include "core/Geometry.h"
#include "core/RunLoop.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora::wayland {

// One toplevel window of any application.
struct TrackedWindow {
    enum class Layer { Normal, KeepAbove };

    uint64_t id = 0; // the compositor's identity, stable while the window lives; unique
    int32_t pid = 0; // 0 when unknown
    std::string appID;
    std::string title;
    // What the user sees of the window, server-side decorations (title bar, borders) included.
    Rect frame;
    bool focused = false;
    bool visible = true; // on a shown workspace and not minimised
    bool fullscreen = false;
    std::string output; // the output's name ("HEADLESS-1", "DP-1"); empty when unknown
    // How much the window's visible corners are rounded, logical pixels; absent when unknown.
    std::optional<double> cornerRadius;
    Layer layer = Layer::Normal;

    friend bool operator==(const TrackedWindow&, const TrackedWindow&) = default;
};

class WindowTracker {
public:
    virtual ~WindowTracker() = default;
    // Windows front to back in the stacking order the user sees, hidden ones (other workspaces,
    // minimised) at the end.
    virtual const std::vector<TrackedWindow>& windows() const = 0;
    // Changes whenever windows() may answer differently.
    virtual uint64_t serial() const = 0;
    // `changed` runs on a later turn of the main loop after changes (once for a burst), until
    // the token is dropped.
    virtual Subscription watch(std::function<void()> changed) = 0;
    // For the log: "sway IPC", "KWin script".
    virtual std::string name() const = 0;
    // The workspaces (virtual desktops) shown now, by name, one per output; empty where the
    // channel does not tell. A change is a workspace switch (it changes serial() too).
    virtual std::vector<std::string> shownWorkspaces() const { return {}; }
};

class PointerSource {
public:
    virtual ~PointerSource() = default;
    // The pointer's global position; absent until known (or once the channel broke).
    virtual std::optional<Point> position() const = 0;
    // `moved` runs after each change of position(), at the rate the compositor reports moves,
    // until the token is dropped.
    virtual Subscription watch(std::function<void()> moved) = 0;
    virtual std::string name() const = 0;
};

// What the session's compositor offers; either part may be missing (sway: no pointer).
struct CompositorServices {
    std::unique_ptr<WindowTracker> windows;
    std::unique_ptr<PointerSource> pointer;
    explicit operator bool() const { return windows || pointer; }
};

// What a service needs from the program: the main loop, and a way to hear of a readable file
// descriptor on it (`readable` runs until the token is dropped).
struct ServiceContext {
    RunLoop& loop;
    std::function<Subscription(int fd, std::function<void()> readable)> watchFd;
    // The environment (tests give their own).
    std::function<const char*(const char*)> getenv = [](const char* n) { return ::getenv(n); };
    // The fastest display's refresh rate (Hz): pointer positions reach the platform no faster.
    std::function<double()> displayRate = [] { return 60.0; };
};

// The services of the session's compositor, chosen by what the session offers: SWAYSOCK (or
// I3SOCK) for sway's IPC, KWin on the session bus for a KWin script; none otherwise. The choice
// (or its absence) is logged in one line.
CompositorServices makeCompositorServices(const ServiceContext& context);

// One compositor's services. Sway's: empty when the socket cannot be used (the reason is
// logged). KWin's: empty, silently, when KWin is not on the session bus.
CompositorServices makeSwayServices(const ServiceContext& context, const std::string& socketPath);
CompositorServices makeKWinServices(const ServiceContext& context);

} // namespace lumora::wayland
