/*
 * Draws our windows that are ordered against another application's window into one full-output
 * top-layer surface per output. changed() marks every output dirty and posts a single compose() to
 * the run loop. compose() reads the stacking order and the anchored windows, asks stackPieces for
 * each output's clipped regions, and keeps or creates an Output only for outputs that have pieces.
 * An output is drawn only once its layer surface is configured and no frame callback is pending;
 * configured() and frameDone() call changed() again so a dirty output catches up. composeOutput
 * builds the picture, blur region and damage box in memory, and present copies the picture into a
 * shared-memory buffer and commits it.
 */
#include "platform/wayland/StackedSurfaces.h"

#include "platform/wayland/WaylandWindow.h"
#include "platform/wayland/WaylandWindowServer.h"

#include <algorithm>
#include <blur-client-protocol.h>
#include <cmath>
#include <cstring>
#include <ctime>
#include <viewporter-client-protocol.h>
#include <wayland-client.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>

namespace lumora::wayland {

// One output's layer surface and its pictures. The listeners get a raw pointer to it, and it lives
// inside a unique_ptr, so its address stays the same when compose moves it between maps.
struct StackedSurfaces::Output {
    StackedSurfaces* owner = nullptr;
    uint32_t name = 0;
    int lw = 0, lh = 0; // logical size
    double scale = 1;
    int pw = 0, ph = 0; // buffer size
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wp_viewport* viewport = nullptr;
    wl_callback* frame = nullptr;
    std::unique_ptr<ShmPool> pool;
    org_kde_kwin_blur* blur = nullptr;
    // Compared with blurWanted in present; a new blur region is sent only when the two differ.
    std::vector<PixelBox> blurShown;  // the blur region the compositor has, logical pixels
    std::vector<PixelBox> blurWanted; // the one composed now
    bool configured = false;
    // Set by changed() and by a failed buffer acquire, and cleared only by composeOutput.
    bool dirty = true;
    std::vector<uint8_t> picture; // composed now
    // Swapped with `picture` after each commit. When its size differs from the picture's, the
    // whole picture counts as changed.
    std::vector<uint8_t> shown;   // last committed
    // The area of `picture` that differs from `shown`, pixels; empty when nothing does.
    int dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;

    // Tears down the objects made on the surface, and the buffer pool, before the surface itself.
    ~Output() {
        if (frame) wl_callback_destroy(frame);
        if (blur) org_kde_kwin_blur_release(blur);
        if (viewport) wp_viewport_destroy(viewport);
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        pool.reset();
        if (surface) wl_surface_destroy(surface);
    }
};

// A friend of StackedSurfaces, so these static callbacks can reach its private handlers. `data` is
// the Output the listener was added with.
struct StackedListeners {
    static void configure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t, uint32_t) {
        auto* o = static_cast<StackedSurfaces::Output*>(data);
        o->owner->configured(*o, serial);
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
        auto* o = static_cast<StackedSurfaces::Output*>(data);
        o->owner->closedByCompositor(*o);
    }
    static void frameDone(void* data, wl_callback* cb, uint32_t) {
        auto* o = static_cast<StackedSurfaces::Output*>(data);
        // `frame` is cleared before the owner is told, because compose draws an output only while
        // it has no pending callback.
        wl_callback_destroy(cb);
        o->frame = nullptr;
        o->owner->frameDone(*o);
    }
};

namespace {

const zwlr_layer_surface_v1_listener kLayerListener = {
    .configure = StackedListeners::configure,
    .closed = StackedListeners::closed,
};
const wl_callback_listener kFrameListener = {.done = StackedListeners::frameDone};

// A premultiplied pixel scaled by k/256 (k at most 256), two channels per multiplication.
inline uint32_t scaled(uint32_t p, uint32_t k) {
    return (((p & 0x00FF00FFu) * k >> 8) & 0x00FF00FFu) |
           (((p >> 8) & 0x00FF00FFu) * k & 0xFF00FF00u);
}

// Draws `src` (premultiplied, rows of srcWidth pixels, its top-left at (ox, oy) of the picture)
// over the picture inside `box`, scaled by k/256.
void blendOver(uint8_t* dst, int dstWidth, const uint8_t* src, int srcWidth, int srcHeight, int ox,
               int oy, PixelBox box, uint32_t k) {
    // Clips to the overlap of `box` and the source's extent on the picture. When they don't meet,
    // the loops don't run.
    const int x0 = std::max(box.x, ox), x1 = std::min(box.x + box.w, ox + srcWidth);
    const int y0 = std::max(box.y, oy), y1 = std::min(box.y + box.h, oy + srcHeight);
    for (int y = y0; y < y1; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(dst) + size_t(y) * size_t(dstWidth);
        const uint32_t* s =
            reinterpret_cast<const uint32_t*>(src) + size_t(y - oy) * size_t(srcWidth) - ox;
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = s[x];
            // Fully transparent source pixels leave the picture as it is.
            if (!p) continue;
            const uint32_t out = k < 256 ? scaled(p, k) : p;
            const uint32_t q = d[x];
            // Premultiplied: each channel of `out` is at most its alpha, so the sum stays a byte.
            d[x] = q ? out + scaled(q, 256 - (out >> 24)) : out;
        }
    }
}

// CPU time of this thread: what composing costs, whatever else the machine runs.
double threadSeconds() {
    timespec t{};
    // Per-thread CPU clock, so waiting and other threads aren't counted.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A rectangle of the output's space to whole pixels of its picture (edges rounded).
PixelBox toPixels(const Rect& r, const Rect& output, double scale, int pw, int ph) {
    // For example, an output starting at x = 100, r.minX() = 150.4 and scale 2 give lround(100.8)
    // = 101. Edges beyond the picture clamp to 0 or pw, so a rectangle outside the output becomes
    // an empty box.
    const int x0 = std::clamp(int(std::lround((r.minX() - output.minX()) * scale)), 0, pw);
    const int y0 = std::clamp(int(std::lround((r.minY() - output.minY()) * scale)), 0, ph);
    const int x1 = std::clamp(int(std::lround((r.maxX() - output.minX()) * scale)), 0, pw);
    const int y1 = std::clamp(int(std::lround((r.maxY() - output.minY()) * scale)), 0, ph);
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

StackedSurfaces::StackedSurfaces(WaylandWindowServer& server) : server_(server) {}

StackedSurfaces::~StackedSurfaces() = default;

// Every output is marked dirty, but at most one compose is pending. The weak_ptr to life_ drops
// the posted call if this object is gone by then.
void StackedSurfaces::changed() {
    for (auto& [name, o] : outputs_)
        o->dirty = true;
    if (posted_) return;
    posted_ = true;
    std::weak_ptr<int> weak = life_;
    server_.runLoop().post([this, weak] {
        if (!weak.lock()) return;
        posted_ = false;
        compose();
    });
}

StackedSurfaces::Stats StackedSurfaces::stats() const {
    Stats s = stats_;
    // Counted now, from the live outputs.
    s.surfaces = outputs_.size();
    return s;
}

void StackedSurfaces::compose() {
    const std::vector<Screen> screens = server_.screens();
    // The first screen's height is the height flipRect flips frames against; it is 0 when there
    // are no screens.
    const double H = screens.empty() ? 0 : screens.front().frame.height();
    // The stacking order and our windows ordered against it, in CG coordinates.
    std::vector<StackedWindow> others;
    for (const WindowInfo& w : server_.otherWindows())
        if (w.onScreen && w.bounds)
            others.push_back({w.number, w.visibleBounds ? *w.visibleBounds : *w.bounds});
    std::vector<WaylandWindow*> windows;
    std::vector<StackRequest> requests;
    for (WaylandWindow* w : server_.windows()) {
        const auto& anchor = w->anchor();
        // A window needs an anchor, must be visible, and needs an alpha above zero; the negated
        // comparison also drops NaN. `windows` and `requests` are filled together, so a piece's
        // request index also indexes `windows`.
        if (!anchor || !w->isVisible() || !(w->alpha() > 0)) continue;
        windows.push_back(w);
        requests.push_back({flipRect(w->frame(), H), anchor->window, anchor->below});
    }
    std::vector<Rect> outputRects;
    std::vector<const Screen*> outputScreens;
    for (const Screen& s : screens) {
        // Screens without a display ID are skipped. outputRects and outputScreens stay parallel,
        // giving the order of `pieces`.
        if (!s.displayID) continue;
        outputRects.push_back(flipRect(s.frame, H));
        outputScreens.push_back(&s);
    }
    const auto pieces = stackPieces(others, requests, outputRects);

    std::map<uint32_t, std::unique_ptr<Output>> kept;
    for (size_t i = 0; i < outputScreens.size(); ++i) {
        // Not moved into `kept`, so the surface of an output with nothing to show is destroyed
        // when outputs_ is replaced.
        if (pieces[i].empty()) continue;
        const Screen& s = *outputScreens[i];
        const uint32_t name = *s.displayID;
        const int lw = int(std::lround(s.frame.width())), lh = int(std::lround(s.frame.height()));
        auto it = outputs_.find(name);
        std::unique_ptr<Output> o;
        // The surface is reused only at the same logical size and scale. Otherwise the old Output
        // stays behind in outputs_ and is destroyed with it, and a new one is made.
        if (it != outputs_.end() && it->second->lw == lw && it->second->lh == lh &&
            it->second->scale == s.backingScale)
            o = std::move(it->second);
        if (!o) {
            Connection& c = server_.connection();
            wl_output* output = c.output(name);
            // With no wl_output of that name, the output is skipped this pass.
            if (!output) continue;
            o = std::make_unique<Output>();
            o->owner = this;
            o->name = name;
            o->lw = lw;
            o->lh = lh;
            o->scale = s.backingScale;
            // The buffer is at least one pixel on each side.
            o->pw = std::max(1, int(std::lround(lw * o->scale)));
            o->ph = std::max(1, int(std::lround(lh * o->scale)));
            o->surface = wl_compositor_create_surface(c.compositor());
            o->viewport = wp_viewporter_get_viewport(c.viewporter(), o->surface);
            o->layer = zwlr_layer_shell_v1_get_layer_surface(
                c.layerShell(), o->surface, output, ZWLR_LAYER_SHELL_V1_LAYER_TOP, "lumora-dim");
            zwlr_layer_surface_v1_add_listener(o->layer, &kLayerListener, o.get());
            zwlr_layer_surface_v1_set_anchor(o->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
            // Zero size with all four edges anchored lets the compositor size the surface to the
            // output.
            zwlr_layer_surface_v1_set_size(o->layer, 0, 0);
            zwlr_layer_surface_v1_set_exclusive_zone(o->layer, -1);
            zwlr_layer_surface_v1_set_keyboard_interactivity(o->layer, 0);
            // Click-through: the pointer and clicks go to the windows below.
            wl_region* empty = wl_compositor_create_region(c.compositor());
            wl_surface_set_input_region(o->surface, empty);
            wl_region_destroy(empty);
            // A pw×ph buffer is shown at the output's logical size.
            wp_viewport_set_destination(o->viewport, lw, lh);
            // The first commit carries no buffer; layer-shell configures the surface in reply,
            // which reaches configured().
            wl_surface_commit(o->surface);
        }
        // Drawn now when the compositor has shown the last picture; else at its frame callback.
        if (o->dirty && o->configured && !o->frame) {
            composeOutput(*o, pieces[i], windows, outputRects[i]);
            present(*o);
        }
        kept[name] = std::move(o);
    }
    // Outputs where nothing shows lose their surface.
    outputs_ = std::move(kept);
    // Sends the requests made above to the compositor now, instead of waiting for the next
    // dispatch.
    server_.connection().flush();
}

void StackedSurfaces::composeOutput(Output& o, const std::vector<StackPiece>& pieces,
                                    const std::vector<WaylandWindow*>& windows,
                                    const Rect& outputCG) {
    const double start = threadSeconds();
    const size_t bytes = size_t(o.pw) * size_t(o.ph) * 4;
    // Starts from a fully transparent picture. Pieces come back to front, so each later one blends
    // over the earlier ones.
    o.picture.assign(bytes, 0);
    o.blurWanted.clear();
    const double H = server_.screens().empty() ? 0 : server_.screens().front().frame.height();
    for (const StackPiece& piece : pieces) {
        WaylandWindow& w = *windows[piece.request];
        const WaylandWindow::Canvas canvas = w.stackedCanvas(o.scale);
        // A window with no canvas is skipped, so nothing of it is drawn here and none of its blur
        // areas are added.
        if (!canvas.pixels) continue;
        const Rect frame = flipRect(w.frame(), H);
        const int ox = int(std::lround((frame.minX() - outputCG.minX()) * o.scale));
        const int oy = int(std::lround((frame.minY() - outputCG.minY()) * o.scale));
        // Alpha becomes a factor out of 256, rounded: 0.5 gives 128, and 1 gives 256, which
        // blendOver draws without scaling.
        const uint32_t k = uint32_t(std::clamp(w.alpha(), 0.0, 1.0) * 256 + 0.5);
        for (const Rect& r : piece.region)
            blendOver(o.picture.data(), o.pw, canvas.pixels, canvas.width, canvas.height, ox, oy,
                      toPixels(r, outputCG, o.scale, o.pw, o.ph), k);
        // The blur behind: the window's blur area where the window shows.
        for (const PixelBox& b : w.blurBoxes()) {
            // Blur boxes are offsets within the window's frame. Each is cut to every piece
            // rectangle and converted at scale 1, giving the logical pixels that the blur region
            // uses, clamped to lw×lh.
            const Rect area(frame.minX() + b.x, frame.minY() + b.y, b.w, b.h);
            for (const Rect& r : piece.region) {
                const PixelBox box = toPixels(area.intersection(r), outputCG, 1, o.lw, o.lh);
                if (!box.empty()) o.blurWanted.push_back(box);
            }
        }
    }
    // The damage: the box around every pixel that differs from what the surface shows.
    o.dx0 = o.pw, o.dy0 = o.ph, o.dx1 = 0, o.dy1 = 0;
    const bool first = o.shown.size() != bytes;
    const size_t row = size_t(o.pw) * 4;
    for (int y = 0; y < o.ph; ++y) {
        const uint32_t* a = reinterpret_cast<const uint32_t*>(o.picture.data() + y * row);
        if (!first) {
            const uint32_t* b = reinterpret_cast<const uint32_t*>(o.shown.data() + y * row);
            if (std::memcmp(a, b, row) == 0) continue;
            int x0 = 0, x1 = o.pw;
            // memcmp found a difference in this row, so both scans stop inside it.
            while (a[x0] == b[x0])
                ++x0;
            while (a[x1 - 1] == b[x1 - 1])
                --x1;
            o.dx0 = std::min(o.dx0, x0);
            o.dx1 = std::max(o.dx1, x1);
        } else {
            o.dx0 = 0;
            o.dx1 = o.pw;
        }
        o.dy0 = std::min(o.dy0, y);
        // Rows are visited in ascending order, so the last differing row sets the bottom edge.
        o.dy1 = y + 1;
    }
    o.dirty = false;
    ++stats_.compositions;
    stats_.composeSeconds += threadSeconds() - start;
}

void StackedSurfaces::present(Output& o) {
    const bool blurChanged = o.blurWanted != o.blurShown;
    // Nothing is committed when no pixel and no blur box changed.
    if ((o.dx1 <= o.dx0 || o.dy1 <= o.dy0) && !blurChanged) return;
    if (blurChanged) {
        // Takes effect with the surface's next commit, below.
        org_kde_kwin_blur_manager* manager = server_.connection().blurManager();
        // The blur is removed when no boxes are wanted or the compositor offers no blur manager.
        if (o.blurWanted.empty() || !manager) {
            if (o.blur) {
                if (manager) org_kde_kwin_blur_manager_unset(manager, o.surface);
                org_kde_kwin_blur_release(o.blur);
                o.blur = nullptr;
            }
        } else {
            if (!o.blur) o.blur = org_kde_kwin_blur_manager_create(manager, o.surface);
            wl_region* region = wl_compositor_create_region(server_.connection().compositor());
            for (const PixelBox& b : o.blurWanted)
                wl_region_add(region, b.x, b.y, b.w, b.h);
            org_kde_kwin_blur_set_region(o.blur, region);
            org_kde_kwin_blur_commit(o.blur);
            wl_region_destroy(region);
        }
        // Recorded even without a manager, so an unchanged wish isn't sent again on every pass.
        o.blurShown = o.blurWanted;
    }
    // Only the blur changed: a commit without a new buffer applies it.
    if (o.dx1 <= o.dx0 || o.dy1 <= o.dy0) {
        wl_surface_commit(o.surface);
        return;
    }
    ShmPool* pool = o.pool.get();
    if (!pool) {
        o.pool = std::make_unique<ShmPool>(server_.connection().shm(), 2);
        pool = o.pool.get();
    }
    // Returns null when no buffer is free.
    ShmBuffer* b = pool->acquire(o.pw, o.ph);
    // Both buffers are still read by the compositor: tried again a moment later.
    if (!b) {
        // The output stays dirty, and changed() runs again after 8 ms, guarded by life_ like the
        // other posted calls.
        o.dirty = true;
        std::weak_ptr<int> weak = life_;
        server_.runLoop().after(0.008, [this, weak] {
            if (weak.lock()) changed();
        });
        return;
    }
    const size_t row = size_t(o.pw) * 4;
    for (int y = 0; y < o.ph; ++y)
        std::memcpy(b->data + size_t(y) * b->stride, o.picture.data() + y * row, row);
    // `shown` now holds the committed picture; the old one left in `picture` is overwritten by the
    // next composeOutput.
    o.shown.swap(o.picture);
    wl_surface_attach(o.surface, b->buffer, 0, 0);
    b->busy = true;
    wl_surface_damage_buffer(o.surface, o.dx0, o.dy0, o.dx1 - o.dx0, o.dy1 - o.dy0);
    stats_.damagedPixels += uint64_t(o.dx1 - o.dx0) * uint64_t(o.dy1 - o.dy0);
    // Cleared so the next present sees no damage until composeOutput computes it again.
    o.dx0 = o.dx1 = o.dy0 = o.dy1 = 0;
    // Requested before the commit, so it belongs to this commit. compose draws nothing more on
    // this output until it fires.
    o.frame = wl_surface_frame(o.surface);
    wl_callback_add_listener(o.frame, &kFrameListener, &o);
    wl_surface_commit(o.surface);
    ++stats_.commits;
}

void StackedSurfaces::frameDone(Output& o) {
    // Composes again only if something changed while the compositor was showing the last picture.
    if (o.dirty) changed();
}

void StackedSurfaces::configured(Output& o, uint32_t serial) {
    // Every configure is acknowledged. Only the first one schedules a drawing, since compose
    // skipped this output until then.
    zwlr_layer_surface_v1_ack_configure(o.layer, serial);
    if (!o.configured) {
        o.configured = true;
        o.dirty = true;
        changed();
    }
}

void StackedSurfaces::closedByCompositor(Output& o) {
    // The output went: its surface is made again if it comes back.
    const uint32_t name = o.name;
    std::weak_ptr<int> weak = life_;
    // Erasing is deferred to the loop, because erasing here would destroy the Output, and its
    // layer surface, from inside that surface's own event handler.
    server_.runLoop().post([this, weak, name] {
        if (!weak.lock()) return;
        outputs_.erase(name);
        changed();
    });
}

} // namespace lumora::wayland
