#pragma once
// The one harness of the X11 tests, the end-to-end tests' C++ parts and the X11 benchmarks:
// a virtual desktop (Xvfb, openbox, picom, started by scripts/virtual-desktop.sh, which returns
// once the window manager manages windows and the compositor owns _NET_WM_CM_S0), programs on
// it, a platform on a real-time loop, the one reader of what the screen shows, and waits that
// end at a deadline with a description of what was last seen.
//
// Waiting for the server: after requests of our own, a round trip (sync()) is enough: the
// server has handled them once it answers, and the events they caused came before the answer.
// What other programs do in their own time (the window manager, the compositor's repaint) is
// polled with a deadline (waitFor, pollScreen).

#include "core/BackgroundQueue.h"
#include "core/Image.h"
#include "core/PollRunLoop.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "platform/x11/X11Platform.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <xcb/xcb.h>

namespace lumora {
namespace x11 {
class Connection;
}

namespace test {

// A virtual desktop, stopped (its processes ended by their ids) when this object dies.
class VirtualDesktop {
public:
    // `options` as scripts/virtual-desktop.sh takes them: "--size 800x600 --monitors 2
    // --no-compositor --fbdir DIR", "--wm kwin", "--wm xfwm4 --icons xfdesktop". Check ok()
    // afterwards; error() says why a start failed.
    explicit VirtualDesktop(const std::string& options = "--size 1280x800");
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }
    // The desktop's session bus address; empty when it has none (openbox without icons).
    const std::string& bus() const { return bus_; }
    // Process ids: the X server first, then the window manager and the compositor.
    std::vector<int> pids() const;
    // Runs a shell command (the caller's own constant) against this desktop, output discarded;
    // true when it succeeded.
    bool run(const std::string& command) const;

private:
    std::string display_, pids_, bus_, error_;
};

// One virtual desktop for the whole test process: started before the first test (a desktop
// that does not start fails them all, with the script's message), stopped after the last. Sets
// DISPLAY (and DBUS_SESSION_BUS_ADDRESS when the desktop has a session bus) for everything the
// tests start.
class VirtualDesktopEnvironment : public ::testing::Environment {
public:
    explicit VirtualDesktopEnvironment(std::string options = {}) : options_(std::move(options)) {}
    void SetUp() override;
    void TearDown() override;
    static const std::string& display();
    // Extra files of the desktop (the framebuffer file Xvfb_screen0), below this folder.
    static const std::string& workDir();

private:
    std::string options_;
    std::unique_ptr<VirtualDesktop> desktop_;
};

// Runs a shell command on the virtual desktop and waits for it; returns its exit status.
int run(const std::string& command);
// Runs a shell command and returns what it printed (trailing newline removed).
std::string capture(const std::string& command);
// Starts a program in the background; it is ended (by its id) when the test ends.
pid_t spawn(const std::string& command);
void endSpawned();
void endProcess(pid_t pid);

// A round trip on `c`: returns once the server has handled every request sent on it before.
void roundTrip(xcb_connection_t* c);

// What a drawable shows in a rectangle, as read with GetImage (the root: the screen as
// composited, without a software cursor).
struct ScreenShot {
    int x = 0, y = 0, w = 0, h = 0; // the rectangle read, in the drawable's pixels
    // 0xAARRGGBB row by row; alpha is 0xff for drawables without one. Empty when unreadable.
    std::vector<uint32_t> px;

    bool empty() const { return px.empty(); }
    // At (ax, ay) in the drawable's coordinates, which must lie in the rectangle read.
    uint32_t argb(int ax, int ay) const;
    uint32_t rgb(int ax, int ay) const { return argb(ax, ay) & 0xffffff; }
    // Share of the pixels in [x0, x1) × [y0, y1) (drawable coordinates) whose colour is `rgb`.
    double share(uint32_t colour, int x0, int y0, int x1, int y1) const;
};
ScreenShot shoot(xcb_connection_t* c, xcb_drawable_t d, int x, int y, int w, int h);

// Polls `check` (empty: satisfied; otherwise what is wrong) every 20 ms of real time until it
// is satisfied or `timeout` seconds passed. With a loop, the loop runs in between. The failure
// says what `check` described last.
::testing::AssertionResult pollUntil(const std::function<std::string()>& check, double timeout = 10,
                                     PollRunLoop* loop = nullptr);

// A connection of the test's own for windows of other clients and for reading pixels.
struct TestConnection {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    explicit TestConnection(const std::string& display);
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;
    bool ok() const;

    void sync() const { roundTrip(c); }
    xcb_visualid_t argbVisual() const;
    // An override-redirect window, mapped; 32-bit ARGB unless `opaqueWhite` (then a plain
    // window of the root's depth with a white background).
    xcb_window_t window(int x, int y, int w, int h, bool opaqueWhite = false) const;
    ScreenShot shoot(xcb_drawable_t d, int x, int y, int w, int h) const {
        return test::shoot(c, d, x, y, w, h);
    }
    // One pixel as 0xAARRGGBB; 0xdeadbeef when unreadable.
    uint32_t pixel(xcb_drawable_t d, int x, int y) const;
};

// A platform connected to the virtual desktop, on a loop of its own.
struct Desktop {
    Desktop();
    ~Desktop();
    PollRunLoop loop;
    std::unique_ptr<X11Platform> platform;
    Subscription attachment;

    WindowServer& server() { return platform->windowServer(); }
    // Runs the loop until pred() holds; false after `timeout` seconds.
    bool waitFor(const std::function<bool()>& pred, double timeout = 8);
    // The platform's requests handled by the server, the events they caused dispatched, and
    // what that posted to the loop run.
    void sync();
    // Lets the loop run for a while (to show that something does NOT happen).
    void settle(double seconds = 0.3) { loop.runFor(seconds); }
    // The screen (root window) in a rectangle of root pixels; the whole screen by default.
    ScreenShot shoot(int x = 0, int y = 0, int w = -1, int h = -1);
    // Waits, running the loop, until `check` is satisfied by the screen (pollUntil).
    ::testing::AssertionResult pollScreen(const std::function<std::string()>& check,
                                          double timeout = 10);
    // The window list entry titled `name`, if any.
    std::optional<WindowInfo> window(const std::string& name, WindowListOptions options = {}) const;
    // Window numbers of the on-screen list, front to back.
    std::vector<WindowNumber> order() const;

private:
    std::unique_ptr<x11::Connection> reader_;
};

// What a module sees on the virtual desktop: X11 for the window server and its neighbours, the
// simulated platform for settings, the application and media, and background work that runs
// only when the test runs it (so no decoded image replaces one the test installed). Installed
// as the current platform while it lives; when it ends, the module singletons and the settings
// store are reset, so the next test starts afresh on the same desktop.
struct ModuleDesktop {
    Desktop desktop;
    sim::SimDefaults defaults;
    ManualBackgroundQueue background{desktop.loop};
    sim::SimApplication application{desktop.loop};
    sim::SimMediaDecoder media;
    std::optional<Platform> platform; // empty when the platform did not connect

    ModuleDesktop();
    ~ModuleDesktop();
    ModuleDesktop(const ModuleDesktop&) = delete;
    ModuleDesktop& operator=(const ModuleDesktop&) = delete;
};

// Starts an xterm titled `title` with an X geometry ("80x24+100+100") and waits until the
// window list shows it; returns its frame's window number.
WindowNumber startXterm(Desktop& d, const std::string& title, const std::string& geometry,
                        const std::string& extra = {});
// The client window (the application's own) of the window titled `title`.
std::string clientOf(const std::string& title);
// Index in the front-to-back list (or -1).
int indexOf(const std::vector<WindowNumber>& order, WindowNumber n);
// Asks the window manager to keep a client (window id as text) above the others, or no longer
// (EWMH _NET_WM_STATE message), and waits until the server has it.
void setKeepAbove(const std::string& client, bool above = true);

// CPU seconds (user + system) process `pid` has used so far, from /proc/<pid>/stat; 0 when it
// cannot be read.
double cpuSeconds(int pid);
// An opaque image with detail everywhere (gradients and a fine pattern), as a wallpaper has.
Image detailedImage(int w, int h);

} // namespace test
} // namespace lumora
