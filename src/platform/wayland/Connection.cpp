/*
 * Opens the Wayland display, listens to the registry and binds each known global at a version no
 * higher than Lumora handles. Each output is kept as an Output record: its wl_output and
 * xdg-output events fill a pending OutputInfo, and a done event publishes that batch and calls the
 * outputs-changed callback. The seat's pointer forwards its events to whichever PointerHandler is
 * set at the time. Registry and seat callbacks reach the private members through Impl. The owner
 * drives reading with processEvents() and roundtrip(), and a broken connection turns both into
 * no-ops.
 */
#include "platform/wayland/Connection.h"

#include "core/Log.h"

#include <algorithm>
#include <blur-client-protocol.h>
#include <cerrno>
#include <cstring>
#include <fractional-scale-v1-client-protocol.h>
#include <poll.h>
#include <viewporter-client-protocol.h>
#include <wayland-client.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>

namespace lumora::wayland {

// One announced output. info is what outputs() reports, pending collects the current batch of
// events, and owner is used to see whether an xdg-output manager is bound and to report changes.
struct Connection::Output {
    Connection* owner = nullptr;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    OutputInfo info;
    // outputDone: a wl_output done has arrived at least once. logicalKnown: xdg-output has sent a
    // logical size, and from then on the wl_output geometry no longer overrides the logical
    // position.
    bool outputDone = false, logicalKnown = false;
    // Values of the pending batch; they take effect at the done event.
    OutputInfo pending;

    // From version 3, release tells the compositor the object is gone. Older versions only have
    // the client-side destroy.
    ~Output() {
        if (xdg) zxdg_output_v1_destroy(xdg);
        if (output) {
            if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(output)) >= 3)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }
    // pending is never reset, so a batch that repeats only some events still carries the earlier
    // values. A batch identical to the published info is dropped without notifying, so repeated
    // done events do not cause outputs-changed calls.
    void done() {
        pending.globalName = info.globalName;
        outputDone = true;
        // With an xdg-output manager bound, an output stays incomplete until its logical size is
        // known. For example, the first wl_output done before any xdg-output event gives complete
        // false, and the next done after logical_size gives true. Without a manager, the first
        // done is enough.
        pending.complete = outputDone && (logicalKnown || !owner->xdgOutputManager_);
        if (pending == info) return;
        info = pending;
        owner->noteOutputChanged();
    }
};

namespace {

// Every event only fills pending. Nothing is published before the done handler.
const wl_output_listener kOutputListener = {
    .geometry =
        [](void* data, wl_output*, int32_t x, int32_t y, int32_t pw, int32_t ph, int32_t,
           const char* make, const char* model, int32_t transform) {
            auto* o = static_cast<Connection::Output*>(data);
            // The xdg-output logical position takes precedence: once a logical size has arrived,
            // wl_output geometry keeps its x and y out of pending.
            if (!o->logicalKnown) {
                o->pending.x = x;
                o->pending.y = y;
            }
            o->pending.physicalWidthMM = pw;
            o->pending.physicalHeightMM = ph;
            o->pending.make = make ? make : "";
            o->pending.model = model ? model : "";
            o->pending.transform = transform;
        },
    .mode =
        [](void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t refresh) {
            // Only the current mode describes the output. Other advertised modes are ignored.
            if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
            auto* o = static_cast<Connection::Output*>(data);
            o->pending.modeWidth = w;
            o->pending.modeHeight = h;
            o->pending.refreshMilliHz = refresh;
        },
    .done = [](void* data, wl_output*) { static_cast<Connection::Output*>(data)->done(); },
    .scale =
        [](void* data, wl_output*, int32_t factor) {
            static_cast<Connection::Output*>(data)->pending.integerScale = factor;
        },
    .name =
        [](void* data, wl_output*, const char* name) {
            static_cast<Connection::Output*>(data)->pending.name = name ? name : "";
        },
    .description =
        [](void* data, wl_output*, const char* description) {
            static_cast<Connection::Output*>(data)->pending.description =
                description ? description : "";
        },
};

// Logical values from xdg-output. They land in the same pending batch as the wl_output values.
const zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
            auto* o = static_cast<Connection::Output*>(data);
            o->pending.x = x;
            o->pending.y = y;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, int32_t w, int32_t h) {
            auto* o = static_cast<Connection::Output*>(data);
            o->pending.logicalWidth = w;
            o->pending.logicalHeight = h;
            o->logicalKnown = true;
        },
    // Before version 3 the logical values end with this event instead of wl_output.done.
    .done =
        [](void* data, zxdg_output_v1* xdg) {
            auto* o = static_cast<Connection::Output*>(data);
            // From version 3 this event carries nothing and wl_output.done publishes. Before that,
            // it publishes only once wl_output's first done has arrived, because until then that
            // done will do it.
            if (zxdg_output_v1_get_version(xdg) < 3 && o->outputDone) o->done();
        },
    .name =
        [](void* data, zxdg_output_v1*, const char* name) {
            auto* o = static_cast<Connection::Output*>(data);
            // The wl_output name wins: the xdg-output name only fills a name that is still empty.
            // The description below works the same way.
            if (name && o->pending.name.empty()) o->pending.name = name;
        },
    .description =
        [](void* data, zxdg_output_v1*, const char* description) {
            auto* o = static_cast<Connection::Output*>(data);
            if (description && o->pending.description.empty()) o->pending.description = description;
        },
};

// Built field by field: libwayland versions differ in the events they list past those of the
// version bound here.
const wl_pointer_listener* pointerListener() {
    // Built once, in a function-local static. The data pointer is the address of Connection's
    // pointerHandler_ member, not a handler, so setPointerHandler() can swap or clear the handler
    // without re-adding the listener. Each event checks for null.
    static const wl_pointer_listener listener = [] {
        wl_pointer_listener l{};
        l.enter = [](void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x,
                     wl_fixed_t y) {
            if (auto* h = *static_cast<PointerHandler**>(data))
                h->pointerEntered(surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
        };
        l.leave = [](void* data, wl_pointer*, uint32_t, wl_surface* surface) {
            if (auto* h = *static_cast<PointerHandler**>(data)) h->pointerLeft(surface);
        };
        l.motion = [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
            if (auto* h = *static_cast<PointerHandler**>(data))
                h->pointerMoved(wl_fixed_to_double(x), wl_fixed_to_double(y));
        };
        // state compares against PRESSED, so any other state counts as a release.
        l.button = [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button,
                      uint32_t state) {
            if (auto* h = *static_cast<PointerHandler**>(data))
                h->pointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
        };
        // The axis and its value are dropped: handlers only learn that a scroll happened.
        l.axis = [](void* data, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {
            if (auto* h = *static_cast<PointerHandler**>(data)) h->pointerScrolled();
        };
        // The seat is bound at up to version 5, which can send these events. They get empty
        // handlers so that every event the bound version can send has a function.
        l.frame = [](void*, wl_pointer*) {};
        l.axis_source = [](void*, wl_pointer*, uint32_t) {};
        l.axis_stop = [](void*, wl_pointer*, uint32_t, uint32_t) {};
        l.axis_discrete = [](void*, wl_pointer*, uint32_t, int32_t) {};
        return l;
    }();
    return &listener;
}

} // namespace

// Registry and seat events reach the members through these.
struct Connection::Impl {
    // Plain static functions, so they fit libwayland's listener tables while still calling
    // Connection's private members. data is the Connection given when each listener was added.
    static void global(void* data, wl_registry*, uint32_t name, const char* interface,
                       uint32_t version) {
        static_cast<Connection*>(data)->bindGlobal(name, interface, version);
    }
    static void globalRemove(void* data, wl_registry*, uint32_t name) {
        static_cast<Connection*>(data)->removeGlobal(name);
    }
    static void capabilities(void* data, wl_seat*, uint32_t caps) {
        static_cast<Connection*>(data)->seatCapabilities(caps);
    }
};

namespace {
const wl_registry_listener kRegistryListener = {
    .global = Connection::Impl::global,
    .global_remove = Connection::Impl::globalRemove,
};
const wl_seat_listener kSeatListener = {
    .capabilities = Connection::Impl::capabilities,
    .name = [](void*, wl_seat*, const char*) {},
};

// Binds at the lower of the compositor's version and Lumora's. For example, wl_output offered at 3
// with 4 wanted binds 3, and offered at 6 binds 4. Callers then test the proxy version before
// using newer requests.
template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* iface, uint32_t offered,
        uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, iface, std::min(offered, wanted)));
}
} // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const char* name) {
    // Built with new because the constructor is private to Connection.
    std::unique_ptr<Connection> c(new Connection());
    c->display_ = wl_display_connect(name);
    if (!c->display_) {
        // The error names the display: the explicit name, else WAYLAND_DISPLAY, else wayland-0.
        // errno still holds the reason for the failed connect.
        const char* env = std::getenv("WAYLAND_DISPLAY");
        return std::unexpected(std::string("cannot connect to the Wayland compositor ") +
                               (name          ? name
                                : env && *env ? env
                                              : "wayland-0") +
                               ": " + std::strerror(errno));
    }
    c->registry_ = wl_display_get_registry(c->display_);
    // Added before the first round trip, so no global announcement is missed.
    wl_registry_add_listener(c->registry_, &kRegistryListener, c.get());
    // Globals, then the first events of the objects bound (outputs, xdg-outputs, the seat).
    for (int i = 0; i < 3; ++i)
        if (!c->roundtrip())
            return std::unexpected(std::string("the Wayland compositor closed the connection"));

    // Layer-shell is checked first and gets its own explanation. The other required globals are
    // gathered into one list so the message names them all at once.
    if (!c->layerShell_)
        return std::unexpected(std::string(
            "the Wayland compositor offers no layer-shell protocol (zwlr_layer_shell_v1), which "
            "Lumora needs for its wallpaper and overlays; GNOME Shell does not have it: use a "
            "compositor that does (KDE Plasma, sway, Hyprland, niri, COSMIC) or an X11 session"));
    std::string missing;
    if (!c->compositor_) missing += " wl_compositor";
    if (!c->shm_) missing += " wl_shm";
    if (!c->viewporter_) missing += " wp_viewporter";
    if (!missing.empty())
        return std::unexpected("the Wayland compositor lacks protocols Lumora needs:" + missing);
    return c;
}

// Outputs are cleared first, so their xdg-outputs and wl_outputs are destroyed before the manager
// and the display. The flush sends the pending destroy requests before disconnecting.
Connection::~Connection() {
    outputs_.clear();
    if (pointer_) {
        if (wl_pointer_get_version(pointer_) >= 3)
            wl_pointer_release(pointer_);
        else
            wl_pointer_destroy(pointer_);
    }
    if (seat_) wl_seat_destroy(seat_);
    if (fractionalScale_) wp_fractional_scale_manager_v1_destroy(fractionalScale_);
    if (viewporter_) wp_viewporter_destroy(viewporter_);
    if (xdgOutputManager_) zxdg_output_manager_v1_destroy(xdgOutputManager_);
    if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
    if (shm_) wl_shm_destroy(shm_);
    if (blurManager_) org_kde_kwin_blur_manager_destroy(blurManager_);
    if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

// Globals are recognised by interface name, and each is bound with its version capped through
// bind().
void Connection::bindGlobal(uint32_t name, const char* interface, uint32_t version) {
    const std::string iface = interface;
    if (iface == wl_compositor_interface.name) {
        compositor_ = bind<wl_compositor>(registry_, name, &wl_compositor_interface, version, 4);
    } else if (iface == org_kde_kwin_blur_manager_interface.name) {
        blurManager_ = bind<org_kde_kwin_blur_manager>(
            registry_, name, &org_kde_kwin_blur_manager_interface, version, 1);
        // The global's name is kept so that its later removal can be recognised in removeGlobal().
        blurManagerName_ = name;
        if (blurChanged_) blurChanged_();
    } else if (iface == wl_subcompositor_interface.name) {
        subcompositor_ =
            bind<wl_subcompositor>(registry_, name, &wl_subcompositor_interface, version, 1);
    } else if (iface == wl_shm_interface.name) {
        shm_ = bind<wl_shm>(registry_, name, &wl_shm_interface, version, 1);
    } else if (iface == zwlr_layer_shell_v1_interface.name) {
        layerShell_ =
            bind<zwlr_layer_shell_v1>(registry_, name, &zwlr_layer_shell_v1_interface, version, 2);
    } else if (iface == zxdg_output_manager_v1_interface.name) {
        xdgOutputManager_ = bind<zxdg_output_manager_v1>(
            registry_, name, &zxdg_output_manager_v1_interface, version, 3);
        // The manager can be announced after some outputs: those outputs get their xdg-output now.
        // startXdgOutput skips outputs that already have one.
        for (auto& o : outputs_)
            startXdgOutput(*o);
    } else if (iface == wp_viewporter_interface.name) {
        viewporter_ = bind<wp_viewporter>(registry_, name, &wp_viewporter_interface, version, 1);
    } else if (iface == wp_fractional_scale_manager_v1_interface.name) {
        fractionalScale_ = bind<wp_fractional_scale_manager_v1>(
            registry_, name, &wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (iface == wl_seat_interface.name) {
        // Binding at version 5 at most keeps the seat within the events the pointer listener
        // handles.
        if (seat_) return; // the first seat is the user's
        seat_ = bind<wl_seat>(registry_, name, &wl_seat_interface, version, 5);
        wl_seat_add_listener(seat_, &kSeatListener, this);
    } else if (iface == wl_output_interface.name) {
        addOutput(name, version);
    } else if (iface == "org_kde_kwin_blur_manager" || iface == "kde_output_device_v2" ||
               iface.rfind("org_kde_plasma_", 0) == 0) {
        // Globals only KWin offers (sway too offers KDE's server-decoration protocol).
        kind_ = CompositorKind::KWin;
    }
}

// The global name goes into both info and pending, so removal can find the output, and done()
// keeps the name, even before the first done. The listener data is the Output itself; the
// unique_ptr keeps its address stable while outputs_ grows.
void Connection::addOutput(uint32_t name, uint32_t version) {
    auto o = std::make_unique<Output>();
    o->owner = this;
    o->info.globalName = name;
    o->pending.globalName = name;
    // The wl_output is capped at version 4, the version whose name and description events the
    // listener handles.
    o->output = bind<wl_output>(registry_, name, &wl_output_interface, version, 4);
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    if (xdgOutputManager_) startXdgOutput(*o);
    outputs_.push_back(std::move(o));
}

// Does nothing if the output already has an xdg-output or no manager is bound. That lets both
// addOutput and the manager's arrival call it in either order.
void Connection::startXdgOutput(Output& o) {
    if (o.xdg || !xdgOutputManager_) return;
    o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager_, o.output);
    zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
}

// Removal of the blur manager's global drops the proxy and notifies. Any other name is looked up
// among the outputs, and names that match neither are ignored.
void Connection::removeGlobal(uint32_t name) {
    if (blurManager_ && name == blurManagerName_) {
        // KWin's blur effect was switched off.
        org_kde_kwin_blur_manager_destroy(blurManager_);
        blurManager_ = nullptr;
        if (blurChanged_) blurChanged_();
        return;
    }
    auto it = std::find_if(outputs_.begin(), outputs_.end(),
                           [name](const auto& o) { return o->info.globalName == name; });
    if (it == outputs_.end()) return;
    // Erasing the Output destroys its proxies. The callback then sees the list without it.
    outputs_.erase(it);
    noteOutputChanged();
}

void Connection::noteOutputChanged() {
    if (outputsChanged_) outputsChanged_();
}

// The pointer follows the seat's capability: it is created when the capability appears and
// released when it disappears. A repeated announcement with no change does nothing.
void Connection::seatCapabilities(uint32_t caps) {
    const bool has = caps & WL_SEAT_CAPABILITY_POINTER;
    if (has && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        // The listener gets the address of pointerHandler_, which is read on every event.
        wl_pointer_add_listener(pointer_, pointerListener(), &pointerHandler_);
    } else if (!has && pointer_) {
        if (wl_pointer_get_version(pointer_) >= 3)
            wl_pointer_release(pointer_);
        else
            wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
    }
}

// Copies of the published info, in the order the outputs were announced. Values still pending are
// not included.
std::vector<OutputInfo> Connection::outputs() const {
    std::vector<OutputInfo> out;
    for (const auto& o : outputs_)
        out.push_back(o->info);
    return out;
}

// Null when no current output has that global name, for example after its removal.
wl_output* Connection::output(uint32_t globalName) const {
    for (const auto& o : outputs_)
        if (o->info.globalName == globalName) return o->output;
    return nullptr;
}

int Connection::fileDescriptor() const {
    return wl_display_get_fd(display_);
}

bool Connection::isConnected() const {
    // broken_ covers failed reads and round trips, and wl_display_get_error covers protocol errors
    // reported by libwayland.
    return !broken_ && wl_display_get_error(display_) == 0;
}

void Connection::flush() {
    if (!isConnected()) return;
    wl_display_flush(display_);
}

// Follows libwayland's rule for reading from one's own loop. prepare_read succeeds only once the
// queue is empty, so queued events are dispatched first. A read that was prepared must be either
// performed or cancelled. poll with a zero timeout keeps this from blocking.
void Connection::processEvents() {
    if (!isConnected()) return;
    while (wl_display_prepare_read(display_) != 0)
        wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        // A failed read marks the connection broken, so later calls do nothing.
        if (wl_display_read_events(display_) != 0) broken_ = true;
    } else {
        wl_display_cancel_read(display_);
    }
    // Dispatches what was just read, then flushes any requests the handlers sent.
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    // Also records a display error raised during dispatch, so isConnected() stays false from then
    // on.
    if (!isConnected() && !broken_) broken_ = true;
}

bool Connection::roundtrip() {
    if (!isConnected()) return false;
    // A negative result means the connection failed. Remembering it stops later calls from using
    // the display.
    if (wl_display_roundtrip(display_) < 0) {
        broken_ = true;
        return false;
    }
    return true;
}

} // namespace lumora::wayland
