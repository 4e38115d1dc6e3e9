#include "platform/wayland/WaylandWindow.h"

#include "core/Log.h"
#include "platform/wayland/SoftwareRenderer.h"
#include "platform/wayland/WaylandWindowServer.h"
#include "render/BlurRegion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fractional-scale-v1-client-protocol.h>
#include <map>
#include <utility>
#include <viewporter-client-protocol.h>
#include <wayland-client.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>

namespace lumora::wayland {

// One layer surface of the window: the whole window, or one corner of it.
struct WaylandWindow::Part {
    WaylandWindow* window = nullptr;
    PixelBox box;       // in the window's pixels (the drawn canvas), y down
    int lx = 0, ly = 0; // logical offset in the window
    int lw = 0, lh = 0; // logical size
    int ox = 0, oy = 0; // logical position on the output
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_subsurface* subsurface = nullptr; // instead of `layer`: above the base window's surface
    wp_viewport* viewport = nullptr;
    wp_fractional_scale_v1* fractionalScale = nullptr;
    wl_callback* frame = nullptr;
    std::unique_ptr<ShmPool> pool;
    bool configured = false;
    bool pending = false;       // new contents wait for the configure or the frame callback
    bool panned = false;        // shows `image` through the viewport's source rectangle
    std::vector<uint8_t> shown; // the pixels last committed (drawn parts)
    // Rows of the canvas drawn again since the last commit, [first, last); all when absent.
    std::optional<std::pair<int, int>> changedRows = std::pair{0, 0};
    // Per buffer of the pool, the rows [first, last) in which it differs from `shown`; a buffer
    // not listed gets every row.
    std::map<const ShmBuffer*, std::pair<int, int>> staleRows;
    // Panned: the uploaded image, its buffer and the source rectangle to show.
    uint64_t imageID = 0;
    std::unique_ptr<ShmPool> imagePool;
    ShmBuffer* imageBuffer = nullptr;
    bool attachImage = false;
    Rect source;

    ~Part() {
        if (frame) wl_callback_destroy(frame);
        if (viewport) wp_viewport_destroy(viewport);
        if (fractionalScale) wp_fractional_scale_v1_destroy(fractionalScale);
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (subsurface) wl_subsurface_destroy(subsurface);
        pool.reset();
        imagePool.reset();
        if (surface) wl_surface_destroy(surface);
    }
};

struct PartListeners {
    static void configure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t, uint32_t) {
        auto* p = static_cast<WaylandWindow::Part*>(data);
        p->window->configured(*p, serial);
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
        auto* p = static_cast<WaylandWindow::Part*>(data);
        p->window->closedByCompositor(*p);
    }
    static void preferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale) {
        auto* p = static_cast<WaylandWindow::Part*>(data);
        p->window->preferredScaleIs(scale / 120.0);
    }
    static void frameDone(void* data, wl_callback* cb, uint32_t) {
        auto* p = static_cast<WaylandWindow::Part*>(data);
        wl_callback_destroy(cb);
        p->frame = nullptr;
        p->window->frameDone(*p);
    }
};

namespace {

const zwlr_layer_surface_v1_listener kLayerListener = {
    .configure = PartListeners::configure,
    .closed = PartListeners::closed,
};
const wl_callback_listener kFrameListener = {.done = PartListeners::frameDone};
const wp_fractional_scale_v1_listener kScaleListener = {
    .preferred_scale = PartListeners::preferredScale,
};

// The smallest box holding both; an empty box adds nothing.
PixelBox unite(const PixelBox& a, const PixelBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return PixelBox{x0, y0, x1 - x0, y1 - y0};
}

} // namespace

WaylandWindow::WaylandWindow(WaylandWindowServer& server, const WindowConfig& config,
                             WindowNumber number)
    : server_(server), number_(number), root_(Layer::make("root")), frame_(config.frame),
      level_(config.level), ignoresMouse_(config.ignoresMouse), title_(config.title) {
    root_->setAnchorPoint({0, 0});
    root_->setBounds(Rect(0, 0, frame_.width(), frame_.height()));
    root_->setHost(this);
}

WaylandWindow::~WaylandWindow() {
    close();
}

void WaylandWindow::close() {
    if (closed_) return;
    closed_ = true;
    visible_ = false;
    if (anchor_) server_.stacked().changed();
    anchor_.reset();
    Transaction::forget(this);
    root_->setHost(nullptr);
    dropParts();
    server_.windowGone(this);
}

void WaylandWindow::setFrame(const Rect& frame) {
    if (closed_ || frame == frame_) return;
    frame_ = frame;
    root_->setBounds(Rect(0, 0, frame.width(), frame.height()));
    dropParts();
    scheduleRender();
    server_.windowChanged();
}

void WaylandWindow::setAlpha(double alpha) {
    if (closed_ || alpha == alpha_) return;
    alpha_ = alpha;
    // A stacked window's alpha applies as it is composed: its tree is not drawn again.
    if (anchor_) {
        if (visible_) server_.stacked().changed();
        return;
    }
    scheduleRender();
}

void WaylandWindow::setLevel(WindowLevel level) {
    if (closed_ || level == level_) return;
    level_ = level;
    dropParts();
    scheduleRender();
    server_.windowChanged();
}

void WaylandWindow::setIgnoresMouse(bool ignores) {
    if (closed_ || ignores == ignoresMouse_) return;
    ignoresMouse_ = ignores;
    for (auto& p : parts_) {
        applyInputRegion(*p);
        wl_surface_commit(p->surface);
    }
}

void WaylandWindow::orderFront() {
    if (closed_) return;
    if (anchor_) {
        anchor_.reset();
        visible_ = false;
        server_.stacked().changed();
    }
    if (!visible_) {
        visible_ = true;
        scheduleRender();
        server_.windowChanged();
    }
}

void WaylandWindow::orderOut() {
    if (closed_ || !visible_) return;
    visible_ = false;
    if (anchor_) server_.stacked().changed();
    anchor_.reset();
    dropParts();
    server_.windowChanged();
}

void WaylandWindow::orderAbove(WindowNumber other) {
    orderAgainst(other, false);
}

void WaylandWindow::orderBelow(WindowNumber other) {
    orderAgainst(other, true);
}

void WaylandWindow::orderAgainst(WindowNumber other, bool below) {
    if (closed_) return;
    if (server_.isOwnWindow(other)) {
        orderFront();
        return;
    }
    const bool same = anchor_ && anchor_->window == other && anchor_->below == below && visible_;
    if (same) return;
    anchor_ = Anchor{other, below};
    dropParts();
    visible_ = true;
    server_.stacked().changed();
    server_.windowChanged();
}

WaylandWindow::Canvas WaylandWindow::stackedCanvas(double scale) {
    const int pw = std::max(1, int(std::lround(frame_.width() * scale)));
    const int ph = std::max(1, int(std::lround(frame_.height() * scale)));
    if (dirty_ || scale != canvasScale_ || canvasWidth_ != pw ||
        canvas_.size() != size_t(pw) * size_t(ph) * 4) {
        canvas_.resize(size_t(pw) * size_t(ph) * 4);
        canvasWidth_ = pw;
        canvasScale_ = scale;
        lastPainted_.reset();
        const auto start = std::chrono::steady_clock::now();
        RenderStats rs = renderLayerTree(*root_, canvas_.data(), pw, ph, pw * 4, scale);
        stats_.drawSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stats_.warpedPixels += rs.warpedPixels;
        ++stats_.drawnFrames;
        dirty_ = false;
        blurBoxes_.clear();
        if (server_.compositing().backdropBlur)
            for (const render::PixelBox& b :
                 render::blurRegion(render::blurRecipes(*root_, 1), frame_.height()))
                blurBoxes_.push_back({b.x, b.y, b.w, b.h});
    }
    return {canvas_.data(), pw, ph};
}

void WaylandWindow::layersChanged() {
    if (closed_) return;
    dirty_ = true;
    scheduleRender();
}

void WaylandWindow::outputsChanged() {
    if (closed_) return;
    dropParts();
    scheduleRender();
}

std::optional<Point> WaylandWindow::surfaceOrigin(const wl_surface* surface) const {
    for (const auto& p : parts_) {
        if (p->surface != surface) continue;
        auto placed = server_.place(frame_);
        if (!placed) return std::nullopt;
        for (const OutputInfo& o : server_.connection().outputs())
            if (o.globalName == placed->outputName)
                return Point{double(o.x + placed->x + p->lx), double(o.y + placed->y + p->ly)};
    }
    return std::nullopt;
}

WaylandWindow::Stats WaylandWindow::stats() const {
    Stats s = stats_;
    s.surfaces = parts_.size();
    s.scale = scale_;
    return s;
}

void WaylandWindow::dropParts() {
    base_ = nullptr;
    if (parts_.empty()) return;
    parts_.clear();
    dirty_ = true;
    server_.connection().flush();
    // Surfaces placed above this one's are placed again.
    for (WaylandWindow* w : server_.windows())
        if (w->base_ == this) {
            w->dropParts();
            w->scheduleRender();
        }
}

ShellLayer WaylandWindow::shellLayer() const {
    return surfaceRole(level_, ignoresMouse_, title_, server_.connection().kind()).layer;
}

bool WaylandWindow::canBeBase() const {
    return visible_ && !closed_ && !anchor_ && !base_ && parts_.size() == 1 &&
           shellLayer() == ShellLayer::Bottom;
}

WaylandWindow* WaylandWindow::findBase() const {
    if (shellLayer() != ShellLayer::Bottom || !server_.connection().subcompositor()) return nullptr;
    WaylandWindow* best = nullptr;
    for (WaylandWindow* w : server_.windows()) {
        if (w == this || !w->canBeBase() || w->outputName_ != outputName_) continue;
        const int level = WindowLayer::of(w->level_);
        if (level >= WindowLayer::of(level_)) continue;
        if (!best || level < WindowLayer::of(best->level_)) best = w;
    }
    return best;
}

void WaylandWindow::baseAppeared() {
    // Windows above this one on its layer and output that have surfaces of their own are
    // placed again, above this one's.
    if (!canBeBase()) return;
    const int level = WindowLayer::of(level_);
    for (WaylandWindow* w : server_.windows()) {
        if (w == this || w->closed_ || w->anchor_ || w->base_ || w->parts_.empty() ||
            w->outputName_ != outputName_ || w->shellLayer() != ShellLayer::Bottom ||
            WindowLayer::of(w->level_) <= level)
            continue;
        w->dropParts();
        w->scheduleRender();
    }
}

void WaylandWindow::scheduleRender() {
    dirty_ = true;
    if (anchor_) {
        if (visible_ && !closed_) server_.stacked().changed();
        return;
    }
    if (renderPosted_ || closed_ || !visible_) return;
    // While a surface waits for its frame callback the callback draws.
    for (auto& p : parts_)
        if (p->frame) return;
    renderPosted_ = true;
    std::weak_ptr<int> weak = life_;
    server_.runLoop().post([this, weak] {
        if (!weak.lock()) return;
        renderPosted_ = false;
        render();
    });
}

void WaylandWindow::applyInputRegion(Part& p) {
    const SurfaceRole role =
        surfaceRole(level_, ignoresMouse_, title_, server_.connection().kind());
    if (role.takesPointer) {
        wl_surface_set_input_region(p.surface, nullptr);
        return;
    }
    wl_region* empty = wl_compositor_create_region(server_.connection().compositor());
    wl_surface_set_input_region(p.surface, empty);
    wl_region_destroy(empty);
}

void WaylandWindow::render() {
    if (closed_ || !visible_ || !dirty_ || anchor_) return;
    Connection& c = server_.connection();
    auto placed = server_.place(frame_);
    if (!placed || placed->width <= 0 || placed->height <= 0) {
        dropParts();
        return;
    }
    if (placed->outputName != outputName_) {
        // Another output: new surfaces there, at its scale until the compositor says otherwise.
        dropParts();
        outputName_ = placed->outputName;
        preferredScale_.reset();
    }
    int integerScale = 1;
    for (const OutputInfo& o : c.outputs())
        if (o.globalName == outputName_) integerScale = o.integerScale;
    // A new scale keeps the surfaces: their buffers are drawn anew at it.
    scale_ =
        surfaceScale(preferredScale_, c.fractionalScale() != nullptr, placed->scale, integerScale);
    const SurfaceRole role = surfaceRole(level_, ignoresMouse_, title_, c.kind());
    const Size size{double(placed->width), double(placed->height)};
    const int pw = std::max(1, int(std::lround(size.width * scale_)));
    const int ph = std::max(1, int(std::lround(size.height * scale_)));

    // What the parts should be: boxes in canvas pixels, and whether the one part is panned.
    std::vector<PixelBox> boxes;
    std::optional<PannedImage> panned;
    if (alpha_ >= 1) panned = pannedImage(*root_, size);
    if (panned) {
        boxes = {PixelBox{0, 0, pw, ph}};
        canvas_.clear();
        canvas_.shrink_to_fit();
        lastPainted_.reset();
    } else {
        const bool sameCanvas = canvasScale_ == 0 && canvasWidth_ == pw &&
                                canvas_.size() == size_t(pw) * size_t(ph) * 4;
        canvas_.resize(size_t(pw) * size_t(ph) * 4);
        canvasWidth_ = pw;
        canvasScale_ = 0; // drawn with the window's alpha: not a stacked canvas
        // Where the tree says what it paints, only what it painted last and paints now is drawn.
        const std::optional<PixelBox> painted =
            alpha_ >= 1 ? paintedBox(*root_, pw, ph, scale_) : std::nullopt;
        std::optional<PixelBox> region;
        if (painted && lastPainted_ && sameCanvas) region = unite(*painted, *lastPainted_);
        lastPainted_ = painted;
        for (auto& p : parts_) {
            if (!region || !p->changedRows) {
                p->changedRows.reset();
            } else if (!region->empty()) {
                auto& [r0, r1] = *p->changedRows;
                r0 = r0 < r1 ? std::min(r0, region->y) : region->y;
                r1 = std::max(r1, region->y + region->h);
            }
        }
        auto start = std::chrono::steady_clock::now();
        RenderStats rs = renderLayerTree(*root_, canvas_.data(), pw, ph, pw * 4, scale_,
                                         region ? &*region : nullptr);
        if (alpha_ < 1) {
            const uint32_t k = uint32_t(std::clamp(alpha_, 0.0, 1.0) * 256 + 0.5);
            for (uint8_t& v : canvas_)
                v = uint8_t((v * k) >> 8);
        }
        stats_.drawSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stats_.warpedPixels += rs.warpedPixels;
        ++stats_.drawnFrames;
        if (!role.cutToCorners && painted) {
            // Painted or not is all such a window needs to know: no need to scan its pixels.
            if (!painted->empty()) boxes = {PixelBox{0, 0, pw, ph}};
        } else {
            boxes = surfaceBoxes(canvas_.data(), pw, ph, pw * 4);
            if (!role.cutToCorners && !boxes.empty()) boxes = {PixelBox{0, 0, pw, ph}};
        }
    }
    dirty_ = false;

    // Logical rectangles of the boxes (whole logical pixels, rounded outwards).
    struct Want {
        PixelBox box;
        int lx, ly, lw, lh;
    };
    std::vector<Want> wants;
    for (const PixelBox& b : boxes) {
        int lx0 = int(std::floor(b.x / scale_)), ly0 = int(std::floor(b.y / scale_));
        int lx1 = std::min(placed->width, int(std::ceil((b.x + b.w) / scale_)));
        int ly1 = std::min(placed->height, int(std::ceil((b.y + b.h) / scale_)));
        PixelBox px{int(std::lround(lx0 * scale_)), int(std::lround(ly0 * scale_)), 0, 0};
        px.w = std::min(pw, int(std::lround(lx1 * scale_))) - px.x;
        px.h = std::min(ph, int(std::lround(ly1 * scale_))) - px.y;
        if (px.empty() || lx1 <= lx0 || ly1 <= ly0) continue;
        wants.push_back({px, lx0, ly0, lx1 - lx0, ly1 - ly0});
    }
    // The surfaces stay while their logical rectangles do (the pixels inside follow the scale).
    bool same = wants.size() == parts_.size();
    for (size_t i = 0; same && i < wants.size(); ++i) {
        const Part& p = *parts_[i];
        same = p.lx == wants[i].lx && p.ly == wants[i].ly && p.lw == wants[i].lw &&
               p.lh == wants[i].lh && p.panned == bool(panned);
    }
    if (same)
        for (size_t i = 0; i < wants.size(); ++i) {
            Part& p = *parts_[i];
            if (p.box == wants[i].box) continue;
            p.box = wants[i].box;
            p.shown.clear(); // a buffer of another size: drawn and damaged whole
        }
    if (!same) {
        dropParts();
        firstFrameShown_ = false;
        wl_output* output = c.output(outputName_);
        if (!output) return;
        // Two surfaces of one layer stack in no defined order: a window above another of ours
        // on the bottom layer (a desktop veil above the wallpaper) is a subsurface of the lower
        // one, which keeps it above.
        WaylandWindow* base = wants.size() == 1 ? findBase() : nullptr;
        for (const Want& w : wants) {
            auto p = std::make_unique<Part>();
            p->window = this;
            p->box = w.box;
            p->lx = w.lx;
            p->ly = w.ly;
            p->lw = w.lw;
            p->lh = w.lh;
            p->panned = bool(panned);
            p->surface = wl_compositor_create_surface(c.compositor());
            p->viewport = wp_viewporter_get_viewport(c.viewporter(), p->surface);
            if (c.fractionalScale()) {
                p->fractionalScale = wp_fractional_scale_manager_v1_get_fractional_scale(
                    c.fractionalScale(), p->surface);
                wp_fractional_scale_v1_add_listener(p->fractionalScale, &kScaleListener, p.get());
            }
            p->ox = placed->x + w.lx;
            p->oy = placed->y + w.ly;
            if (base) {
                Part& under = *base->parts_.front();
                p->subsurface =
                    wl_subcompositor_get_subsurface(c.subcompositor(), p->surface, under.surface);
                wl_subsurface_set_position(p->subsurface, p->ox - under.ox, p->oy - under.oy);
                wl_subsurface_place_above(p->subsurface, under.surface);
                wl_subsurface_set_desync(p->subsurface);
                // Position and order take effect with the parent's next commit.
                wl_surface_commit(under.surface);
                p->configured = true;
                applyInputRegion(*p);
                wp_viewport_set_destination(p->viewport, w.lw, w.lh);
                parts_.push_back(std::move(p));
                continue;
            }
            p->layer = zwlr_layer_shell_v1_get_layer_surface(
                c.layerShell(), p->surface, output, uint32_t(role.layer), role.nameSpace.c_str());
            zwlr_layer_surface_v1_add_listener(p->layer, &kLayerListener, p.get());
            // Anchored to the window's nearest output corner, so that a corner surface stays in
            // its corner.
            const int x = placed->x + w.lx, y = placed->y + w.ly;
            const bool right = 2 * (w.lx + w.lx + w.lw) > 2 * placed->width && w.lw < placed->width;
            const bool bottom =
                2 * (w.ly + w.ly + w.lh) > 2 * placed->height && w.lh < placed->height;
            uint32_t anchor =
                (right ? ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT : ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT) |
                (bottom ? ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM : ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP);
            zwlr_layer_surface_v1_set_anchor(p->layer, anchor);
            zwlr_layer_surface_v1_set_margin(
                p->layer, bottom ? 0 : y, right ? placed->outputWidth - (x + w.lw) : 0,
                bottom ? placed->outputHeight - (y + w.lh) : 0, right ? 0 : x);
            zwlr_layer_surface_v1_set_size(p->layer, uint32_t(w.lw), uint32_t(w.lh));
            zwlr_layer_surface_v1_set_exclusive_zone(p->layer, -1);
            zwlr_layer_surface_v1_set_keyboard_interactivity(p->layer, 0);
            applyInputRegion(*p);
            wp_viewport_set_destination(p->viewport, w.lw, w.lh);
            wl_surface_commit(p->surface);
            parts_.push_back(std::move(p));
        }
        base_ = base;
        server_.windowChanged();
        baseAppeared();
    }

    for (auto& p : parts_) {
        if (panned) {
            const ImageData& img = *panned->image;
            if (p->imageID != img.id() || !p->imageBuffer) {
                if (!img.hasPixels()) continue;
                if (!p->imagePool) p->imagePool = std::make_unique<ShmPool>(c.shm(), 1);
                p->imageBuffer = nullptr;
                ShmBuffer* b = p->imagePool->acquire(img.width(), img.height());
                if (!b) continue;
                for (int y = 0; y < img.height(); ++y)
                    std::memcpy(b->data + size_t(y) * b->stride, img.row(y),
                                size_t(img.width()) * 4);
                p->imageBuffer = b;
                p->imageID = img.id();
                p->attachImage = true;
                stats_.imageUploads++;
                stats_.pixelBytes += size_t(img.width()) * img.height() * 4;
            }
            p->source = panned->source;
        }
        p->pending = true;
        present(*p);
    }
    c.flush();
}

void WaylandWindow::present(Part& p) {
    if (!p.pending || !p.configured || p.frame) return;
    if (p.panned) {
        if (!p.imageBuffer) return;
        if (p.attachImage) {
            wl_surface_attach(p.surface, p.imageBuffer->buffer, 0, 0);
            p.attachImage = false;
        }
        const Rect& s = p.source;
        wp_viewport_set_source(p.viewport, wl_fixed_from_double(s.minX()),
                               wl_fixed_from_double(s.minY()), wl_fixed_from_double(s.width()),
                               wl_fixed_from_double(s.height()));
        wl_surface_damage_buffer(p.surface, 0, 0, INT32_MAX, INT32_MAX);
        ++stats_.pannedFrames;
    } else {
        const int w = p.box.w, h = p.box.h;
        if (canvas_.empty()) return;
        if (!p.pool) p.pool = std::make_unique<ShmPool>(server_.connection().shm(), 2);
        ShmBuffer* b = p.pool->acquire(w, h);
        // Both buffers are still read by the compositor: the next frame callback tries again.
        if (!b) return;
        const size_t rowBytes = size_t(w) * 4;
        // The damaged rows: those that differ from what this surface showed last, looked for
        // among the rows drawn since.
        const bool first = p.shown.size() != rowBytes * size_t(h);
        if (first) {
            p.shown.assign(rowBytes * size_t(h), 0);
            p.staleRows.clear();
        }
        int from = 0, to = h;
        if (!first && p.changedRows) {
            from = std::clamp(p.changedRows->first - p.box.y, 0, h);
            to = std::clamp(p.changedRows->second - p.box.y, from, h);
        }
        p.changedRows = std::pair{0, 0};
        int dy0 = h, dy1 = -1;
        const size_t stride = size_t(canvasWidth_) * 4;
        for (int y = from; y < to; ++y) {
            const uint8_t* src =
                canvas_.data() + size_t(p.box.y + y) * stride + size_t(p.box.x) * 4;
            uint8_t* seen = p.shown.data() + size_t(y) * rowBytes;
            if (first || std::memcmp(src, seen, rowBytes) != 0) {
                std::memcpy(seen, src, rowBytes);
                dy0 = std::min(dy0, y);
                dy1 = std::max(dy1, y);
            }
        }
        // Both buffers must hold the whole picture: the one drawn now gets every row in which
        // it differs from what is shown.
        if (dy1 >= dy0)
            for (auto& [buffer, rows] : p.staleRows) {
                rows.first = rows.first < rows.second ? std::min(rows.first, dy0) : dy0;
                rows.second = std::max(rows.second, dy1 + 1);
            }
        auto stale = p.staleRows.find(b);
        const auto [c0, c1] = stale == p.staleRows.end() ? std::pair{0, h} : stale->second;
        for (int y = c0; y < c1; ++y)
            std::memcpy(b->data + size_t(y) * b->stride, p.shown.data() + size_t(y) * rowBytes,
                        rowBytes);
        p.staleRows[b] = {0, 0};
        stats_.pixelBytes += rowBytes * size_t(std::max(0, c1 - c0));
        wl_surface_attach(p.surface, b->buffer, 0, 0);
        b->busy = true;
        if (first)
            wl_surface_damage_buffer(p.surface, 0, 0, w, h);
        else if (dy1 >= dy0)
            wl_surface_damage_buffer(p.surface, 0, dy0, w, dy1 - dy0 + 1);
    }
    p.frame = wl_surface_frame(p.surface);
    wl_callback_add_listener(p.frame, &kFrameListener, &p);
    wl_surface_commit(p.surface);
    p.pending = false;
    ++stats_.commits;
}

void WaylandWindow::frameDone(Part& p) {
    if (anchor_) return;
    if (!firstFrameShown_) {
        firstFrameShown_ = true;
        if (preferredScale_ && std::abs(*preferredScale_ - scale_) >= 1e-9) dirty_ = true;
    }
    if (dirty_) {
        // The tree changed while this surface waited: draw it now, paced by the compositor.
        bool waiting = false;
        for (auto& q : parts_)
            waiting = waiting || q->frame;
        if (!waiting) render();
        return;
    }
    present(p);
    server_.connection().flush();
}

void WaylandWindow::preferredScaleIs(double scale) {
    if (preferredScale_ && *preferredScale_ == scale) return;
    preferredScale_ = scale;
    // KWin tells a new surface 1 before it shows it on its output, and the output's scale once
    // it does: what a surface is told before its first frame was shown is taken at that frame's
    // callback (frameDone), so that a first guess that was right is not drawn twice.
    if (!firstFrameShown_ || std::abs(scale - scale_) < 1e-9) return;
    scheduleRender();
}

void WaylandWindow::configured(Part& p, uint32_t serial) {
    zwlr_layer_surface_v1_ack_configure(p.layer, serial);
    if (!p.configured) {
        p.configured = true;
        present(p);
        server_.connection().flush();
    }
}

void WaylandWindow::closedByCompositor(Part&) {
    // The output went away or the compositor dropped the surface: placed again on the next
    // change of the outputs or of the layers.
    std::weak_ptr<int> weak = life_;
    server_.runLoop().post([this, weak] {
        if (!weak.lock()) return;
        dropParts();
    });
}

} // namespace lumora::wayland
