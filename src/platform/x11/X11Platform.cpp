/*
 * Builds the X11 platform on one XCB connection, where Impl owns the connection and every service
 * built on it, and dispatch hands each event to the first service that consumes it. connect wires
 * the services to each other: compositing changes become workspace notifications, pointer tracking
 * goes to the event monitors, and the slow poll's drain calls back into processEvents. It then
 * drains once before returning. processEvents drains only while the connection works and logs a
 * loss once. drain repeats until no follow-up work or pending motion remains, then lets the
 * workspace notify, collects frame times and flushes.
 */
#include "platform/x11/X11Platform.h"

#include "core/Log.h"
#include "core/PollRunLoop.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11Services.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/render/LayerRenderer.h"

#include <xcb/randr.h>

namespace lumora {

// Members are constructed in declaration order and destroyed in reverse, so the connection exists
// before every service that takes *connection and outlives them all.
struct X11Platform::Impl {
    Impl(std::unique_ptr<x11::Connection> c, RunLoop& loop)
        : connection(std::move(c)), windowServer(*connection, loop),
          events(*connection, loop, windowServer), cursor(*connection, windowServer),
          workspace(*connection, loop, windowServer), displayLinks(loop),
          screenCapture(connection->displayName()) {}

    void dispatch(const xcb_generic_event_t* e) {
        // The top bit of response_type marks an event sent by another client; masking it makes
        // such events dispatch like the server's own, and type 0 is an error.
        uint8_t type = e->response_type & 0x7f;
        if (type == 0) {
            connection->handleError(reinterpret_cast<const xcb_generic_error_t*>(e));
            return;
        }
        // RandR event codes are offsets from the extension's base. Either kind drops the window
        // server's screen cache and marks the workspace to compare screens after the drain.
        if (type == connection->randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
            type == connection->randrEventBase + XCB_RANDR_NOTIFY) {
            windowServer.invalidateScreens();
            workspace.noteScreensMayHaveChanged();
            return;
        }
        // Each handler returns true when it consumes the event, so this order decides who sees it
        // first; the workspace only gets what all the others passed on.
        if (windowServer.handleCompositorEvent(e)) return;
        if (events.handleEvent(e)) return;
        if (cursor.handleEvent(e)) return;
        if (windowServer.handleEvent(e)) return;
        workspace.handleEvent(e);
    }

    std::unique_ptr<x11::Connection> connection;
    x11::X11WindowServer windowServer;
    x11::X11Events events;
    x11::X11Cursor cursor;
    x11::X11Workspace workspace;
    x11::X11DisplayLinkFactory displayLinks;
    x11::X11ScreenCapture screenCapture;
    bool lostReported = false;
};

std::expected<std::unique_ptr<X11Platform>, std::string> X11Platform::connect(RunLoop& loop,
                                                                              const char* display) {
    std::string error;
    auto connection = x11::Connection::open(display, &error);
    if (!connection) return std::unexpected(error);
    auto impl = std::make_unique<Impl>(std::move(*connection), loop);
    // The observer holds a pointer into the same Impl as the window server, so both live and die
    // together.
    impl->windowServer.setCompositingObserver(
        [ws = &impl->workspace] { ws->note(Notification::CompositingChanged); });
    impl->windowServer.start();
    std::unique_ptr<X11Platform> platform(new X11Platform(std::move(impl)));
    X11Platform* raw = platform.get();
    // Capturing the raw pointer is enough because these closures are stored inside impl_, which
    // the platform owns, so they cannot outlive it.
    platform->impl_->events.setDrain([raw] { raw->processEvents(); });
    platform->impl_->windowServer.setPointerTracker([raw](std::function<void()> moved) {
        return raw->impl_->events.trackPointer(std::move(moved));
    });
    // Takes in whatever XCB queued while the services were built and sends their requests.
    platform->processEvents();
    return platform;
}

X11Platform::X11Platform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Platform::~X11Platform() = default;

int X11Platform::fileDescriptor() const {
    return xcb_get_file_descriptor(*impl_->connection);
}

bool X11Platform::isConnected() const {
    return !impl_->connection->failed();
}

void X11Platform::processEvents() {
    Impl& d = *impl_;
    if (!d.connection->failed()) drain();
    // The loss shows before the drain or while it reads; either way it is said once.
    if (d.connection->failed() && !d.lostReported) {
        d.lostReported = true;
        logf("X11: the connection to the X server is lost");
    }
}

void X11Platform::drain() {
    Impl& d = *impl_;
    xcb_connection_t* c = *d.connection;
    // Drain until nothing is queued and no follow-up work is left: the follow-up (property
    // reads, client look-ups) waits for replies, during which XCB queues further events that
    // would never make the descriptor readable again.
    for (int round = 0; round < 64; ++round) {
        // xcb_poll_for_event hands out queued events first and reads the socket when the
        // queue is empty, without blocking.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            x11::CPtr<xcb_generic_event_t> e(raw);
            d.dispatch(e.get());
        }
        // Finishing a batch may wait for replies, and XCB queues the events that arrive meanwhile,
        // so another round polls again; the cap of 64 rounds keeps a steady stream from holding
        // the loop forever.
        if (!d.windowServer.hasPendingWork() && !d.events.hasPendingMotion()) break;
        d.windowServer.finishBatch();
        d.events.finishBatch();
    }
    // Runs once after every round, so its notifications cover the whole drain.
    d.workspace.finishBatch();
    // Replies to the renderer's frame round trips were read with the events.
    d.windowServer.renderer().collectFrameTimes();
    xcb_flush(c);
}

void X11Platform::sync() {
    xcb_connection_t* c = *impl_->connection;
    if (impl_->connection->failed()) return;
    // GetInputFocus serves only as a round trip: its reply comes after every earlier request is
    // handled, and the events before it are queued for processEvents.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    processEvents();
}

bool X11Platform::connectionLost() {
    Impl& d = *impl_;
    if (!d.connection->failed()) {
        xcb_connection_t* c = *d.connection;
        // The same round trip probes the server; a broken connection shows up as failed() after
        // it.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!d.connection->failed()) return false;
    }
    processEvents(); // a failed connection dispatches nothing; it logs the loss once
    return true;
}

Subscription X11Platform::attachTo(PollRunLoop& loop) {
    // The loop gets the descriptor, the callback to run, and a check that stops it from calling
    // back once the connection is gone.
    return loop.watchConnection(
        fileDescriptor(), [this] { processEvents(); }, [this] { return isConnected(); });
}

WindowServer& X11Platform::windowServer() {
    return impl_->windowServer;
}
EventMonitors& X11Platform::events() {
    return impl_->events;
}
Cursor& X11Platform::cursor() {
    return impl_->cursor;
}
Workspace& X11Platform::workspace() {
    return impl_->workspace;
}
DisplayLinkFactory& X11Platform::displayLinks() {
    return impl_->displayLinks;
}
ScreenCapture& X11Platform::screenCapture() {
    return impl_->screenCapture;
}

void X11Platform::setDesktopImageProvider(
    std::function<std::optional<std::string>(const Screen&, int workspace)> provider) {
    impl_->workspace.setDesktopImageProvider(std::move(provider));
}

void X11Platform::setDarkAppearanceProvider(std::function<std::optional<bool>()> provider) {
    impl_->workspace.setDarkAppearanceProvider(std::move(provider));
}

} // namespace lumora
