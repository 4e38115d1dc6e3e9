#pragma once
// The Wayland platform: every service of the seam on one libwayland-client connection of our
// own (Qt keeps its own for the settings window).
//
// The connection's file descriptor joins the main loop: call processEvents() when it is
// readable and before the loop blocks.

#include "core/RunLoop.h"
#include "platform/DisplayLink.h"
#include "platform/Events.h"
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

namespace wayland {
class WaylandWindowServer;
struct CompositorServices;
// Whether Lumora can run on the session's compositor (it can be reached and offers the
// protocols Lumora needs); the reason in one sentence when not. Connects and disconnects.
std::expected<void, std::string> probeCompositor();
} // namespace wayland

class WaylandPlatform {
public:
    // Connects to `display` (nullptr: $WAYLAND_DISPLAY). Fails with one readable sentence when
    // the compositor cannot be reached or lacks the layer-shell protocol.
    static std::expected<std::unique_ptr<WaylandPlatform>, std::string>
    connect(RunLoop& loop, const char* display = nullptr);
    ~WaylandPlatform();
    WaylandPlatform(const WaylandPlatform&) = delete;
    WaylandPlatform& operator=(const WaylandPlatform&) = delete;

    int fileDescriptor() const;
    bool isConnected() const;
    void processEvents();
    // One round trip, then what came before its answer is dispatched (tests, benchmarks).
    void sync();
    Subscription attachTo(PollRunLoop& loop);

    WindowServer& windowServer();
    EventMonitors& events();
    Cursor& cursor();
    Workspace& workspace();
    DisplayLinkFactory& displayLinks();
    ScreenCapture& screenCapture();
    // The window server with its drawing counters (benchmarks, tests).
    wayland::WaylandWindowServer& waylandWindowServer();

    // Other applications' windows and the global pointer, from the session compositor's own
    // channel (wayland::makeCompositorServices). A change of the focused window's process is
    // announced as DidActivateApplication, a workspace switch as ActiveSpaceChanged.
    void setCompositorServices(wayland::CompositorServices services);

    void setDesktopImageProvider(std::function<std::optional<std::string>(const Screen&)> provider);
    void setDarkAppearanceProvider(std::function<std::optional<bool>()> provider);

    struct Impl;

private:
    explicit WaylandPlatform(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora
