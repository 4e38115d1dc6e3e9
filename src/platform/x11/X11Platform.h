#pragma once
// The X11 platform: every service of the seam (window server, event monitors, cursor,
// workspace, display links, screen capture) on one XCB connection of our own.
//
// The connection's file descriptor joins the main loop: call processEvents() when it is
// readable AND before the loop blocks, because XCB may have read events into its queue while
// waiting for a reply, and those never make the descriptor readable again.

#include "core/RunLoop.h"
#include "platform/DisplayLink.h"
#include "platform/Events.h"
#include "platform/Screen.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumora {

class PollRunLoop;

namespace x11 {
class Connection;
}

class X11Platform {
public:
    // Connects to `display` (nullptr: $DISPLAY). Fails with a readable reason when the server
    // cannot be reached or lacks an extension we cannot do without (RandR, XFixes, XInput 2).
    static std::expected<std::unique_ptr<X11Platform>, std::string>
    connect(RunLoop& loop, const char* display = nullptr);
    ~X11Platform();
    X11Platform(const X11Platform&) = delete;
    X11Platform& operator=(const X11Platform&) = delete;

    int fileDescriptor() const;
    // False once the connection broke (the server went away); processEvents() then does nothing.
    bool isConnected() const;
    // Reads and dispatches every event queued on the connection, then flushes our requests.
    void processEvents();
    // Waits until the server has handled every request sent so far (one round trip), then
    // dispatches the events that came before its answer. For tests and benchmarks, which wait
    // for their own requests this way instead of sleeping.
    void sync();
    // For the way out: whether the connection is lost, asking the server once (a round trip)
    // when nothing has shown it yet, so that a loss another connection noticed first is logged
    // here too (once). Dispatches nothing.
    bool connectionLost();
    // Joins a PollRunLoop (tests, benchmarks): processEvents() on readable and before waiting.
    // The platform must outlive the loop's turns, or the returned token must be dropped first.
    Subscription attachTo(PollRunLoop& loop);

    WindowServer& windowServer();
    EventMonitors& events();
    Cursor& cursor();
    Workspace& workspace();
    DisplayLinkFactory& displayLinks();
    ScreenCapture& screenCapture();

    // Where Workspace::desktopImagePath gets its answer (the desktop's wallpaper settings).
    // `provider` is called with the current workspace (0-based).
    void setDesktopImageProvider(
        std::function<std::optional<std::string>(const Screen&, int workspace)> provider);
    // Where Workspace::isDarkAppearance asks first; absent answers fall back to GTK's settings.
    void setDarkAppearanceProvider(std::function<std::optional<bool>()> provider);

    struct Impl;

private:
    explicit X11Platform(std::unique_ptr<Impl> impl);
    // Reads and dispatches what is queued on a working connection, then flushes.
    void drain();
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora
