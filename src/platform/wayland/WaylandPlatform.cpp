/*
 * Builds the Wayland platform from a single compositor connection. Impl owns the connection and
 * the services built over it: the window server, workspace, display links, screen capture and
 * cursor. The connection's callbacks and the window tracker's callback turn compositor changes
 * into workspace notifications. Most of these notifications are posted to the run loop instead of
 * being sent inline. The public methods forward to the connection or hand out references to Impl's
 * members.
 */
#include "platform/wayland/WaylandPlatform.h"

#include "core/Log.h"
#include "core/PollRunLoop.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/WaylandServices.h"
#include "platform/wayland/WaylandWindowServer.h"

namespace lumora {

using namespace wayland;

// A connection is opened only to test it, and it is closed again when connection goes out of
// scope.
std::expected<void, std::string> wayland::probeCompositor() {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    return {};
}

struct WaylandPlatform::Impl {
    // Members are initialised in declaration order, so connection is already set when windowServer
    // receives *connection, and windowServer exists before workspace and cursor receive it.
    Impl(std::unique_ptr<Connection> c, RunLoop& l)
        : loop(l), connection(std::move(c)), windowServer(*connection, loop),
          workspace(windowServer), displayLinks(loop), cursor(windowServer) {}

    RunLoop& loop;
    std::unique_ptr<Connection> connection;
    WaylandWindowServer windowServer;
    WaylandWorkspace workspace;
    WaylandDisplayLinkFactory displayLinks;
    WaylandScreenCapture capture;
    WaylandCursor cursor;
    bool outputsPosted = false;
    std::optional<int32_t> frontPID;
    std::vector<std::string> shownWorkspaces;
    bool lossLogged = false;
    // Posted closures hold a weak_ptr to life, so a closure that runs after Impl is destroyed does
    // nothing.
    std::shared_ptr<int> life = std::make_shared<int>(0);

    // Outputs change in bursts (an output's events, its xdg-output's): the screens are read
    // once the burst has been dispatched, and a real change is announced once.
    void outputsChanged() {
        if (outputsPosted) return;
        outputsPosted = true;
        std::weak_ptr<int> weak = life;
        loop.post([this, weak] {
            // outputsPosted is cleared only on this later turn, so every output event before it
            // collapses into the one read.
            if (!weak.lock()) return;
            outputsPosted = false;
            if (windowServer.outputsChanged())
                workspace.post(Notification::ScreenParametersChanged);
        });
    }
};

std::expected<std::unique_ptr<WaylandPlatform>, std::string>
WaylandPlatform::connect(RunLoop& loop, const char* display) {
    auto connection = Connection::open(display);
    if (!connection) return std::unexpected(connection.error());
    auto impl = std::make_unique<Impl>(std::move(*connection), loop);
    Impl* raw = impl.get();
    // Capturing raw is possible because Impl owns the connection that stores these callbacks, so
    // the callbacks cannot outlive Impl.
    raw->connection->setOutputsChanged([raw] { raw->outputsChanged(); });
    // What the compositor offers our windows changed: announced on a later turn.
    raw->connection->setBlurChanged([raw] {
        std::weak_ptr<int> weak = raw->life;
        raw->loop.post([raw, weak] {
            if (weak.lock()) raw->workspace.post(Notification::CompositingChanged);
        });
    });
    return std::unique_ptr<WaylandPlatform>(new WaylandPlatform(std::move(impl)));
}

WaylandPlatform::WaylandPlatform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaylandPlatform::~WaylandPlatform() = default;

int WaylandPlatform::fileDescriptor() const {
    return impl_->connection->fileDescriptor();
}

bool WaylandPlatform::isConnected() const {
    return impl_->connection->isConnected();
}

void WaylandPlatform::processEvents() {
    impl_->connection->processEvents();
    // The loss is logged once, however many more times processEvents runs.
    if (!impl_->connection->isConnected() && !impl_->lossLogged) {
        impl_->lossLogged = true;
        logf("The connection to the Wayland compositor was lost");
    }
}

void WaylandPlatform::sync() {
    impl_->connection->roundtrip();
}

Subscription WaylandPlatform::attachTo(PollRunLoop& loop) {
    return loop.watchConnection(
        fileDescriptor(), [this] { processEvents(); }, [this] { return isConnected(); });
}

WindowServer& WaylandPlatform::windowServer() {
    return impl_->windowServer;
}
EventMonitors& WaylandPlatform::events() {
    return impl_->windowServer;
}
Cursor& WaylandPlatform::cursor() {
    return impl_->cursor;
}
Workspace& WaylandPlatform::workspace() {
    return impl_->workspace;
}
DisplayLinkFactory& WaylandPlatform::displayLinks() {
    return impl_->displayLinks;
}
ScreenCapture& WaylandPlatform::screenCapture() {
    return impl_->capture;
}
WaylandWindowServer& WaylandPlatform::waylandWindowServer() {
    return impl_->windowServer;
}

void WaylandPlatform::setCompositorServices(CompositorServices services) {
    Impl* impl = impl_.get();
    impl->shownWorkspaces.clear();
    // The callback is installed before the services are handed over, so the first window list the
    // tracker reports is already observed.
    impl->windowServer.setTrackedWindowsChanged([impl] {
        const WindowTracker* tracker = impl->windowServer.windowTracker();
        auto workspaces = tracker ? tracker->shownWorkspaces() : std::vector<std::string>();
        // An empty answer is none yet (or no longer): coming or going, it is no switch.
        if (!workspaces.empty() && !impl->shownWorkspaces.empty() &&
            workspaces != impl->shownWorkspaces)
            impl->workspace.post(Notification::ActiveSpaceChanged);
        impl->shownWorkspaces = std::move(workspaces);
        const auto pid = impl->windowServer.focusedPID();
        // Both values are optional, so losing focus entirely, or regaining it, also counts as a
        // change and posts DidActivateApplication.
        if (pid == impl->frontPID) return;
        impl->frontPID = pid;
        impl->workspace.post(Notification::DidActivateApplication);
    });
    impl->windowServer.setCompositorServices(std::move(services));
}

void WaylandPlatform::setDesktopImageProvider(
    std::function<std::optional<std::string>(const Screen&)> provider) {
    impl_->workspace.setDesktopImageProvider(std::move(provider));
}

void WaylandPlatform::setDarkAppearanceProvider(std::function<std::optional<bool>()> provider) {
    impl_->workspace.setDarkAppearanceProvider(std::move(provider));
}

} // namespace lumora
