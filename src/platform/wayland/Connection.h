#pragma once
// Our own connection to the Wayland compositor: the globals Lumora binds, the outputs as plain
// data, and the seat's pointer. The one place that probes what the compositor offers.
//
// The connection's file descriptor joins the main loop: call processEvents() when it is
// readable and before the loop blocks (events read while waiting for a round trip are queued
// without making the descriptor readable again).

#include "platform/wayland/Outputs.h"
#include "platform/wayland/SurfaceRoles.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_subcompositor;
struct wl_shm;
struct wl_seat;
struct wl_pointer;
struct wl_output;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct wp_viewporter;
struct wp_fractional_scale_manager_v1;
struct org_kde_kwin_blur_manager;

namespace lumora::wayland {

// What the seat's pointer does over our surfaces. Positions are surface-local, in logical
// pixels (points), origin top-left.
class PointerHandler {
public:
    virtual ~PointerHandler() = default;
    virtual void pointerEntered(wl_surface* surface, double x, double y) = 0;
    virtual void pointerLeft(wl_surface* surface) = 0;
    virtual void pointerMoved(double x, double y) = 0;
    // Linux input button codes (BTN_LEFT...); `pressed` false for a release.
    virtual void pointerButton(uint32_t button, bool pressed) = 0;
    virtual void pointerScrolled() = 0;
};

class Connection {
public:
    // Connects to `name` (nullptr: $WAYLAND_DISPLAY) and waits until the globals and the outputs
    // have been announced. Fails with one readable sentence when the compositor cannot be
    // reached or lacks a protocol Lumora cannot do without (layer-shell above all).
    static std::expected<std::unique_ptr<Connection>, std::string> open(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fileDescriptor() const;
    bool isConnected() const;
    // Reads what the compositor sent without blocking, dispatches it, and flushes our requests.
    void processEvents();
    void flush();
    // Waits until the compositor has handled every request sent so far; false when the
    // connection broke.
    bool roundtrip();

    wl_display* display() const { return display_; }
    wl_compositor* compositor() const { return compositor_; }
    // Null when the compositor offers none (every desktop compositor does).
    wl_subcompositor* subcompositor() const { return subcompositor_; }
    wl_shm* shm() const { return shm_; }
    zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
    wp_viewporter* viewporter() const { return viewporter_; }
    wp_fractional_scale_manager_v1* fractionalScale() const { return fractionalScale_; }
    CompositorKind kind() const { return kind_; }
    // KWin's blur behind a region of a surface; null where the compositor does not offer it
    // (its blur effect off, or another compositor).
    org_kde_kwin_blur_manager* blurManager() const { return blurManager_; }

    std::vector<OutputInfo> outputs() const;
    wl_output* output(uint32_t globalName) const;
    // Called on the main loop after an output was added, changed (its done event) or removed.
    void setOutputsChanged(std::function<void()> fn) { outputsChanged_ = std::move(fn); }
    // Called when KWin's blur protocol comes or goes (its blur effect switched on or off).
    void setBlurChanged(std::function<void()> fn) { blurChanged_ = std::move(fn); }
    void setPointerHandler(PointerHandler* handler) { pointerHandler_ = handler; }

    struct Output;
    struct Impl;

private:
    Connection() = default;
    void bindGlobal(uint32_t name, const char* interface, uint32_t version);
    void removeGlobal(uint32_t name);
    void addOutput(uint32_t name, uint32_t version);
    void startXdgOutput(Output& o);
    void noteOutputChanged();
    void seatCapabilities(uint32_t caps);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    zxdg_output_manager_v1* xdgOutputManager_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_fractional_scale_manager_v1* fractionalScale_ = nullptr;
    org_kde_kwin_blur_manager* blurManager_ = nullptr;
    uint32_t blurManagerName_ = 0;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    CompositorKind kind_ = CompositorKind::Generic;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::function<void()> outputsChanged_;
    std::function<void()> blurChanged_;
    PointerHandler* pointerHandler_ = nullptr;
    bool broken_ = false;
};

} // namespace lumora::wayland
