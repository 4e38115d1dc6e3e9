#pragma once
// Our windows ordered above or below another application's window (Focus Dim's veils), shown
// where the seam promises them although no client can place a surface between other clients'
// windows: one top-layer surface per output, click-through, onto which every such window is
// drawn clipped to what it would show in its place in the stack (StackClip.h). Composed again
// when the stacking order or one of those windows changes; only the changed area is damaged,
// and an output's surface draws at most once per frame callback. An output where nothing shows
// has no surface at all.

#include "core/Geometry.h"
#include "platform/WindowServer.h"
#include "platform/wayland/ShmPool.h"
#include "platform/wayland/StackClip.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct wl_surface;
struct wl_callback;
struct wp_viewport;
struct zwlr_layer_surface_v1;

namespace lumora::wayland {

class WaylandWindowServer;
class WaylandWindow;

class StackedSurfaces {
public:
    explicit StackedSurfaces(WaylandWindowServer& server);
    ~StackedSurfaces();
    StackedSurfaces(const StackedSurfaces&) = delete;
    StackedSurfaces& operator=(const StackedSurfaces&) = delete;

    // Something that the composition reads changed (the stacking order, the screens, one of the
    // windows drawn here): composed again on a later turn, at the outputs' pace.
    void changed();

    struct Stats {
        uint64_t compositions = 0; // output pictures composed
        uint64_t commits = 0;      // of which committed (they differed from the one shown)
        uint64_t damagedPixels = 0;
        double composeSeconds = 0; // CPU time drawing the windows' trees and composing them
        size_t surfaces = 0;
    };
    Stats stats() const;

    struct Output;

private:
    void compose();
    void composeOutput(Output& o, const std::vector<StackPiece>& pieces,
                       const std::vector<WaylandWindow*>& windows, const Rect& outputCG);
    void present(Output& o);
    void frameDone(Output& o);
    void configured(Output& o, uint32_t serial);
    void closedByCompositor(Output& o);
    friend struct StackedListeners;

    WaylandWindowServer& server_;
    std::map<uint32_t, std::unique_ptr<Output>> outputs_; // by the output's global name
    bool posted_ = false;
    Stats stats_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace lumora::wayland
