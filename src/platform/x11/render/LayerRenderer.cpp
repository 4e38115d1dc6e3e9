#include "platform/x11/render/LayerRenderer.h"

#include "core/Log.h"
#include "platform/x11/render/Projective.h"
#include "platform/x11/render/WarpFilter.h"
#include "platform/x11/render/XcbHandles.h"
#include "render/LayerMaps.h"
#include "render/PathMask.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unordered_map>
#include <vector>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xcbext.h>

// How a frame is drawn:
//  * Layer geometry is composed as plane projective maps (Projective.h) from each layer's own
//    coordinates (points, y up) to destination pixels (y down); the flip happens once, at the
//    window root.
//  * Images live on the server as pictures, uploaded once and keyed by Image id. A layer that
//    moves costs one Composite with a new picture transform.
//  * A perspective warp (the tilting wallpaper) is drawn in pieces, each with an affine map
//    within a quarter texel of the exact one: the server's affine fetch is several times faster
//    than its projective one. While the warp changes from frame to frame it samples bilinear
//    as long as the server draws such frames well within the frame interval, else the nearest
//    texel (a few times cheaper again: WarpFilter.h); once it holds still it is drawn again with
//    bilinear. Each frame that draws a warp ends with a round trip whose reply is read later,
//    never waited for: its delay is the frame's cost on the server, and until it is back the
//    window draws no other frame.
//  * Rounded corners, shape paths and masks are Cairo A8 masks in layer coordinates, cached per
//    layer until their inputs change, and applied through the same projective map.
//  * A layer is drawn into an off-screen group only when its opacity must apply to more than one
//    draw, or its mask to its sublayers; otherwise opacity multiplies into each draw.
//  * Backdrop blur is not drawn: behind an override-redirect window the X server gives us no
//    access to what lies below without a compositor's help. The rest of such a layer (tint,
//    grain, holes in its mask) is drawn as usual.

namespace lumora {

using namespace x11render;
using namespace render;

namespace {

// Bytes of uploaded images kept on the server while no frame draws them (LRU). Images whose
// last handle is gone are freed at once: their id can never come back. Disposable images lose
// their client pixels once uploaded and are kept while held, whatever the budget.
constexpr size_t kIdleImageBudget = size_t(256) << 20;
// Frames a projective transform must stay unchanged before bilinear filtering replaces the
// fast filter (a per-frame bilinear warp costs several times a nearest one in software).
constexpr int kSettleFrames = 2;
// Frames a layer's cached state (masks, motion history) survives without being drawn.
constexpr uint64_t kLayerStateFrames = 600;
// Renders a scratch picture survives unused.
constexpr uint64_t kScratchRenders = 120;
// Upload segments: at least this large, and kept attached for reuse up to this size.
constexpr size_t kShmMinimum = size_t(4) << 20;
constexpr size_t kShmKeep = size_t(64) << 20;

const char* const kNearest = "nearest";
const char* const kBilinear = "bilinear";
const char* const kFast = "fast";

using Clock = std::chrono::steady_clock;

double clamp01(double v) {
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

// RENDER colours are premultiplied, 16 bits per channel.
xcb_render_color_t renderColor(const Color& c, double alpha) {
    double a = clamp01(c.a) * clamp01(alpha);
    auto ch = [&](double v) { return uint16_t(std::lround(clamp01(v) * a * 65535.0)); };
    return {ch(c.r), ch(c.g), ch(c.b), uint16_t(std::lround(a * 65535.0))};
}

struct ImageEntry {
    std::weak_ptr<const ImageData> ref;
    Pixmap pixmap;
    Picture picture;
    size_t bytes = 0;
    uint64_t lastUse = 0;
    bool repeat = false;
};

enum MaskRole { BackgroundMask, ContentsMask, ShapeMask, GroupMask, kMaskRoles };

struct MaskEntry {
    MaskRecipe recipe;
    Pixmap pixmap;
    Picture picture;
    Mat3 texelToLayer;
};

// A round trip sent after a frame that drew a warp: read once its reply has come back, discarded
// if it never is.
class FrameProbe {
public:
    FrameProbe(xcb_connection_t* c, const WarpFrame& frame, Clock::time_point start)
        : c_(c), sequence_(xcb_get_input_focus(c).sequence), frame_(frame), start_(start) {}
    ~FrameProbe() {
        if (c_) xcb_discard_reply(c_, sequence_);
    }
    FrameProbe(const FrameProbe&) = delete;
    FrameProbe& operator=(const FrameProbe&) = delete;

    // Whether the server has answered (the socket is read, never waited on). A failed
    // connection answers at once.
    bool answered() {
        if (!c_) return true;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c_, sequence_, &reply, &error)) return false;
        free(reply);
        free(error);
        c_ = nullptr;
        return true;
    }
    // The frame, with its time from the start of its draw until `now`.
    WarpFrame measured(Clock::time_point now) const {
        WarpFrame f = frame_;
        f.seconds = std::chrono::duration<double>(now - start_).count();
        return f;
    }

private:
    xcb_connection_t* c_;
    unsigned sequence_;
    WarpFrame frame_;
    Clock::time_point start_;
};

struct LayerState {
    std::weak_ptr<const Layer> ref;
    std::optional<Mat3> lastMatrix; // of the contents, while it is projective
    int stableFrames = 0;
    std::array<std::unique_ptr<MaskEntry>, kMaskRoles> masks;
    uint64_t lastFrame = 0;
};

struct WindowState {
    Picture windowPicture;
    int width = 0, height = 0;
    Pixmap buffer;
    Picture bufferPicture;
    // The last frame's coverage, one bit a pixel; made on demand, once a frame.
    Pixmap coverage;
    Picture coveragePicture;
    int coverageWidth = 0, coverageHeight = 0;
    uint64_t coverageFrame = 0;
    std::unordered_map<const Layer*, LayerState> layers;
    uint64_t frame = 0;
    // What the last frame drew (window pixels), and whether the window (and buffer) still hold
    // it: a frame then redraws only what the last one and it cover.
    PixelRect drawn;
    bool holdsLastFrame = false;
    // The round trip after the last frame, while it has not come back.
    std::unique_ptr<FrameProbe> probe;
    // A frame was asked for while the probe was out.
    bool frameLeft = false;
};

// The smallest rectangle holding both (an empty one adds nothing).
PixelRect unite(const PixelRect& a, const PixelRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// A destination picture and the pixel rectangle draws may touch.
struct Target {
    xcb_render_picture_t picture;
    PixelRect clip;
};

// A mask picture and the map of its texels to destination pixels.
struct MaskUse {
    xcb_render_picture_t picture;
    Mat3 texelToPixel;
};

bool hasContents(const Layer& l, double now) {
    if (l.contents()) return true;
    const auto& tr = l.transition();
    return tr && tr->from && tr->duration > 0 && now < tr->start + tr->duration;
}

int ownDraws(const Layer& l, double now) {
    int n = 0;
    if (l.backgroundColor() && l.backgroundColor()->a > 0) ++n;
    if (l.pattern()) ++n;
    if (hasContents(l, now)) ++n;
    if (l.path() && !l.path()->empty() && l.fillColor().a > 0) ++n;
    return n;
}

// Draws of the visible sublayer subtrees, counting up to `cap`.
int subtreeDraws(const Layer& l, double now, int cap) {
    int n = 0;
    for (const auto& s : l.sublayers()) {
        if (s->hidden() || !(s->opacity() > 0)) continue;
        n += ownDraws(*s, now);
        if (n >= cap) return n;
        n += subtreeDraws(*s, now, cap - n);
        if (n >= cap) return n;
    }
    return n;
}

// A SysV shared memory segment, detached and removed when the owner dies.
struct ShmSegment {
    int id = -1;
    void* addr = nullptr;
    explicit ShmSegment(size_t size) {
        id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return;
        addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) addr = nullptr;
    }
    ~ShmSegment() {
        if (addr) shmdt(addr);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
};

} // namespace

struct LayerRenderer::Impl {
    xcb_connection_t* c;
    const xcb_screen_t* screen;
    const xcb_render_query_pict_formats_reply_t* formats = nullptr;
    xcb_render_pictformat_t argb32 = 0, a8 = 0, a1 = 0;
    bool useShm = false;
    bool swapBytes = false;
    bool buffered = true;
    LayerRenderer::WarpOptions warp;
    WarpFilterPolicy movingPolicy;
    double frameInterval = 1.0 / 60;
    Gc gc32, gc8;
    std::unordered_map<uint64_t, ImageEntry> images;
    std::unordered_map<xcb_window_t, WindowState> windows;
    uint64_t renderCount = 0;
    LayerRenderer::Stats counts;

    // The frame being drawn.
    WindowState* win = nullptr;
    double scale = 1;
    double now = 0;
    bool wantsFrame = false;
    // The warp the frame draws, if any (a moving one over a still one).
    std::optional<WarpFrame> frameWarp;

    Impl(xcb_connection_t* conn, const xcb_screen_t* scr) : c(conn), screen(scr) {
        formats = xcb_render_util_query_formats(c);
        if (formats) {
            auto f32 = xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_ARGB_32);
            auto f8 = xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_A_8);
            if (f32) argb32 = f32->id;
            if (f8) a8 = f8->id;
            if (auto f1 = xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_A_1))
                a1 = f1->id;
        }
        if (!formats || !argb32 || !a8) {
            logf("X11 renderer: the X server lacks RENDER with ARGB32 and A8 formats; "
                 "overlays stay empty");
            formats = nullptr;
        }
        swapBytes = xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (ext && ext->present) {
            auto v = adopt(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
            useShm = v != nullptr;
        }
    }

    ~Impl() {
        // Pictures and pixmaps go first (their owners), then the upload segment.
        windows.clear();
        images.clear();
        releaseShm();
        xcb_flush(c);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // --- resources ------------------------------------------------------------------------

    std::pair<Pixmap, Picture> newPicture(int w, int h, bool alphaOnly) {
        Pixmap pix(c, xcb_generate_id(c));
        xcb_create_pixmap(c, alphaOnly ? 8 : 32, pix.get(), screen->root, uint16_t(w), uint16_t(h));
        Picture pic(c, xcb_generate_id(c));
        xcb_render_create_picture(c, pic.get(), pix.get(), alphaOnly ? a8 : argb32, 0, nullptr);
        return {std::move(pix), std::move(pic)};
    }

    // Off-screen pictures for groups, cross-fades and combined masks, reused across draws and
    // frames: allocating a screen-sized pixmap per frame costs more than drawing into it.
    struct Scratch {
        int w = 0, h = 0;
        bool alphaOnly = false;
        Pixmap pixmap;
        Picture picture;
        bool busy = false;
        uint64_t lastUse = 0;
    };
    std::vector<std::unique_ptr<Scratch>> scratch;

    // A scratch picture held for one draw; its content is undefined (callers clear what they use).
    class Lease {
    public:
        explicit Lease(Scratch* s) : s_(s) {}
        ~Lease() {
            if (s_) s_->busy = false;
        }
        Lease(Lease&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        xcb_render_picture_t get() const { return s_->picture.get(); }

    private:
        Scratch* s_;
    };

    // A picture of at least w x h pixels; only its top-left w x h pixels are used.
    Lease scratchPicture(int w, int h, bool alphaOnly) {
        Scratch* best = nullptr;
        for (auto& s : scratch) {
            if (s->busy || s->alphaOnly != alphaOnly || s->w < w || s->h < h) continue;
            if (!best || long(s->w) * s->h < long(best->w) * best->h) best = s.get();
        }
        if (!best) {
            auto s = std::make_unique<Scratch>();
            s->w = w;
            s->h = h;
            s->alphaOnly = alphaOnly;
            std::tie(s->pixmap, s->picture) = newPicture(w, h, alphaOnly);
            best = s.get();
            scratch.push_back(std::move(s));
        }
        best->busy = true;
        best->lastUse = renderCount;
        // Scratch pictures are sources at whole-pixel offsets: no transform left from before.
        xcb_render_set_picture_transform(c, best->picture.get(), identity());
        return Lease(best);
    }

    void clear(xcb_render_picture_t pic, const PixelRect& r) {
        xcb_rectangle_t rect{int16_t(r.x), int16_t(r.y), uint16_t(r.w), uint16_t(r.h)};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, pic, {0, 0, 0, 0}, 1, &rect);
    }

    Picture solid(xcb_render_color_t color) {
        Picture p(c, xcb_generate_id(c));
        xcb_render_create_solid_fill(c, p.get(), color);
        return p;
    }

    xcb_gcontext_t gcFor(int depth, xcb_drawable_t d) {
        Gc& gc = depth == 32 ? gc32 : gc8;
        if (!gc) {
            gc = Gc(c, xcb_generate_id(c));
            xcb_create_gc(c, gc.get(), d, 0, nullptr);
        }
        return gc.get();
    }

    // Copies rows of `bytesPerRow` bytes to X's layout, swapping 32-bit pixels for an MSB-first
    // server.
    void copyRows(uint8_t* out, const uint8_t* data, int stride, int rowBytes, int y0, int rows,
                  int depth) const {
        for (int y = 0; y < rows; ++y) {
            const uint8_t* src = data + size_t(y0 + y) * size_t(stride);
            uint8_t* dst = out + size_t(y) * size_t(rowBytes);
            std::memcpy(dst, src, size_t(rowBytes));
            if (swapBytes && depth == 32)
                for (int x = 0; x + 3 < rowBytes; x += 4) {
                    std::swap(dst[x], dst[x + 3]);
                    std::swap(dst[x + 1], dst[x + 2]);
                }
        }
    }

    // A shared memory segment attached to the server, reused by uploads that fit in it.
    std::unique_ptr<ShmSegment> shm;
    size_t shmSize = 0;
    xcb_shm_seg_t shmSeg = 0;

    void releaseShm() {
        if (shmSeg) xcb_shm_detach(c, shmSeg);
        shmSeg = 0;
        shm.reset();
        shmSize = 0;
    }

    bool uploadShm(const uint8_t* data, int stride, int w, int h, int depth, xcb_pixmap_t d,
                   int rowBytes) {
        size_t size = size_t(rowBytes) * size_t(h);
        if (size > shmSize) {
            releaseShm();
            size_t want = std::max(size, kShmMinimum);
            auto seg = std::make_unique<ShmSegment>(want);
            if (!seg->addr) return false;
            xcb_shm_seg_t xseg = xcb_generate_id(c);
            auto err =
                adopt(xcb_request_check(c, xcb_shm_attach_checked(c, xseg, uint32_t(seg->id), 1)));
            if (err) return false; // a remote server cannot attach our memory
            // Both sides are attached: mark it for removal now, so that it cannot outlive
            // the two processes whatever happens.
            shmctl(seg->id, IPC_RMID, nullptr);
            seg->id = -1;
            shm = std::move(seg);
            shmSize = want;
            shmSeg = xseg;
        }
        copyRows(static_cast<uint8_t*>(shm->addr), data, stride, rowBytes, 0, h, depth);
        xcb_shm_put_image(c, d, gcFor(depth, d), uint16_t(w), uint16_t(h), 0, 0, uint16_t(w),
                          uint16_t(h), 0, 0, uint8_t(depth), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shmSeg,
                          0);
        // The server reads the segment while it handles the request: wait before reusing it.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (size > kShmKeep) releaseShm();
        return true;
    }

    // Uploads pixels (32-bit premultiplied BGRA in memory, or 8-bit alpha) into a pixmap of the
    // same size and depth.
    bool upload(const uint8_t* data, int stride, int w, int h, int depth, xcb_pixmap_t d) {
        int rowBytes = depth == 32 ? w * 4 : (w + 3) & ~3;
        if (stride < rowBytes) return false;
        if (useShm) {
            if (uploadShm(data, stride, w, h, depth, d, rowBytes)) return true;
            logf("X11 renderer: MIT-SHM upload failed; using PutImage");
            useShm = false;
        }
        size_t maxRequest = size_t(xcb_get_maximum_request_length(c)) * 4;
        size_t budget = std::min<size_t>(maxRequest, size_t(4) << 20) - 64;
        if (size_t(rowBytes) > budget) return false;
        int rowsPer = int(std::max<size_t>(1, budget / size_t(rowBytes)));
        std::vector<uint8_t> strip;
        for (int y = 0; y < h; y += rowsPer) {
            int rows = std::min(rowsPer, h - y);
            const uint8_t* p = data + size_t(y) * size_t(stride);
            if (stride != rowBytes || swapBytes) {
                strip.resize(size_t(rows) * size_t(rowBytes));
                copyRows(strip.data(), data, stride, rowBytes, y, rows, depth);
                p = strip.data();
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, gcFor(depth, d), uint16_t(w),
                          uint16_t(rows), 0, int16_t(y), 0, uint8_t(depth),
                          uint32_t(rows) * uint32_t(rowBytes), p);
        }
        return true;
    }

    ImageEntry* image(const Image& img, bool repeat) {
        if (!img || img->width() <= 0 || img->height() <= 0) return nullptr;
        auto it = images.find(img->id());
        if (it == images.end()) {
            if (img->width() > 32767 || img->height() > 32767) {
                logf("X11 renderer: image of %dx%d pixels is too large for the X server",
                     img->width(), img->height());
                return nullptr;
            }
            if (!img->hasPixels()) return nullptr; // released, and no longer on the server
            auto [pix, pic] = newPicture(img->width(), img->height(), false);
            if (!upload(img->data(), img->stride(), img->width(), img->height(), 32, pix.get()))
                return nullptr;
            ++counts.imageUploads;
            // The server's copy is the only one needed from now on.
            img->disposePixels();
            ImageEntry e;
            e.ref = img;
            e.pixmap = std::move(pix);
            e.picture = std::move(pic);
            e.bytes = size_t(img->width()) * size_t(img->height()) * 4;
            it = images.emplace(img->id(), std::move(e)).first;
        }
        ImageEntry& e = it->second;
        e.lastUse = renderCount;
        if (e.repeat != repeat) {
            uint32_t v = repeat ? XCB_RENDER_REPEAT_NORMAL : XCB_RENDER_REPEAT_NONE;
            xcb_render_change_picture(c, e.picture.get(), XCB_RENDER_CP_REPEAT, &v);
            e.repeat = repeat;
        }
        return &e;
    }

    MaskEntry* mask(LayerState& st, MaskRole role, MaskRecipe recipe) {
        auto& slot = st.masks[role];
        if (slot && slot->recipe == recipe) return slot.get();
        slot.reset();
        auto bmp = rasterize(recipe);
        if (!bmp) return nullptr;
        ++counts.maskRasterizations;
        auto e = std::make_unique<MaskEntry>();
        auto [pix, pic] = newPicture(bmp->width, bmp->height, true);
        if (!upload(bmp->pixels.data(), bmp->stride, bmp->width, bmp->height, 8, pix.get()))
            return nullptr;
        e->recipe = std::move(recipe);
        e->pixmap = std::move(pix);
        e->picture = std::move(pic);
        e->texelToLayer = bmp->texelToLayer;
        xcb_render_set_picture_filter(c, e->picture.get(), uint16_t(std::strlen(kBilinear)),
                                      kBilinear, 0, nullptr);
        slot = std::move(e);
        return slot.get();
    }

    LayerState& state(const Layer& l) {
        LayerState& st = win->layers[&l];
        auto ref = l.weak_from_this();
        // Another layer at the address of a destroyed one starts afresh.
        if (st.ref.owner_before(ref) || ref.owner_before(st.ref)) {
            st = LayerState{};
            st.ref = ref;
        }
        st.lastFrame = win->frame;
        return st;
    }

    // --- drawing --------------------------------------------------------------------------

    void setFilter(xcb_render_picture_t pic, const char* filter) {
        xcb_render_set_picture_filter(c, pic, uint16_t(std::strlen(filter)), filter, 0, nullptr);
    }

    // How a source (or mask) is sampled for one composite: a transform and source origin.
    struct Sampling {
        xcb_render_transform_t transform;
        int16_t x = 0, y = 0;
    };

    static xcb_render_transform_t identity() { return {65536, 0, 0, 0, 65536, 0, 0, 0, 65536}; }

    // Sampling of `texelToPixel` for the destination rectangle `p`: no transform for whole-pixel
    // offsets, else the fixed-point transform (absent when it cannot be represented).
    static std::optional<Sampling> sampling(const Mat3& texelToPixel, const PixelRect& p) {
        if (auto off = integerOffset(texelToPixel))
            return Sampling{identity(), int16_t(p.x - off->first), int16_t(p.y - off->second)};
        auto xf = renderTransform(texelToPixel, p);
        if (!xf) return std::nullopt;
        return Sampling{*xf, 0, 0};
    }

    // Pieces of `area` with their sampling: one for affine maps, several for a perspective warp
    // (each with a transform precise enough for it, Projective.h).
    std::vector<std::pair<PixelRect, Sampling>>
    pieces(const Mat3& texelToPixel, const PixelRect& area, double maxError = 0.25) const {
        std::vector<std::pair<PixelRect, Sampling>> out;
        if (auto s = integerOffset(texelToPixel) ? sampling(texelToPixel, area) : std::nullopt) {
            out.emplace_back(area, *s);
            return out;
        }
        auto maps = warp.affinePieces ? PieceMaps::Affine : PieceMaps::Projective;
        for (const auto& piece : renderTransformPieces(texelToPixel, area, maxError, maps))
            out.emplace_back(piece.area, Sampling{piece.transform, 0, 0});
        return out;
    }

    // Composites `src` (its texels mapped to destination pixels by `srcToPixel`) over `area` of
    // the target, through an optional mask, at `alpha`.
    void compositeSource(const Target& t, xcb_render_picture_t src, const Mat3& srcToPixel,
                         const char* filter, const std::optional<MaskUse>& mask, double alpha,
                         const PixelRect& area, uint8_t op = XCB_RENDER_PICT_OP_OVER) {
        if (area.empty() || !(alpha > 0)) return;
        setFilter(src, filter);
        Picture alphaPic;
        if (alpha < 1) alphaPic = solid(renderColor(Color::black(), alpha));
        // The nearest texel is up to half a texel off anyway: pieces may stray as far.
        double maxError = filter == kFast ? 0.5 : 0.25;
        for (const auto& [p, s] : pieces(srcToPixel, area, maxError)) {
            xcb_render_set_picture_transform(c, src, s.transform);
            xcb_render_picture_t maskPic = alphaPic.get();
            int16_t mx = 0, my = 0;
            std::optional<Lease> tmp;
            if (mask) {
                auto ms = sampling(mask->texelToPixel, p);
                if (!ms) continue;
                xcb_render_set_picture_transform(c, mask->picture, ms->transform);
                maskPic = mask->picture;
                mx = ms->x, my = ms->y;
                if (alpha < 1) {
                    // RENDER takes one mask: multiply the opacity into a copy of this piece.
                    tmp.emplace(scratchPicture(p.w, p.h, true));
                    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, alphaPic.get(), mask->picture,
                                         tmp->get(), 0, 0, mx, my, 0, 0, uint16_t(p.w),
                                         uint16_t(p.h));
                    maskPic = tmp->get();
                    mx = my = 0;
                }
            }
            xcb_render_composite(c, op, src, maskPic, t.picture, s.x, s.y, mx, my, int16_t(p.x),
                                 int16_t(p.y), uint16_t(p.w), uint16_t(p.h));
        }
    }

    // Fills `area` of the target with a colour, through an optional mask.
    void compositeSolid(const Target& t, const Color& color, double alpha,
                        const std::optional<MaskUse>& mask, const PixelRect& area) {
        if (area.empty() || !(alpha * color.a > 0)) return;
        if (!mask) {
            xcb_rectangle_t r{int16_t(area.x), int16_t(area.y), uint16_t(area.w), uint16_t(area.h)};
            xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, t.picture,
                                       renderColor(color, alpha), 1, &r);
            return;
        }
        Picture src = solid(renderColor(color, alpha));
        for (const auto& [p, s] : pieces(mask->texelToPixel, area)) {
            xcb_render_set_picture_transform(c, mask->picture, s.transform);
            xcb_render_composite(c, XCB_RENDER_PICT_OP_OVER, src.get(), mask->picture, t.picture, 0,
                                 0, s.x, s.y, int16_t(p.x), int16_t(p.y), uint16_t(p.w),
                                 uint16_t(p.h));
        }
    }

    std::optional<MaskUse> useMask(LayerState& st, MaskRole role, MaskRecipe recipe,
                                   const Mat3& m) {
        MaskEntry* e = mask(st, role, std::move(recipe));
        if (!e) return std::nullopt;
        return MaskUse{e->picture.get(), e->texelToLayer * m};
    }

    double maskScale(const Layer& l) const { return std::max(l.rasterizationScale(), scale); }

    WarpFilter movingFilter() const {
        using Moving = LayerRenderer::WarpOptions::Moving;
        switch (warp.moving) {
        case Moving::Nearest:
            return WarpFilter::Nearest;
        case Moving::Bilinear:
            return WarpFilter::Bilinear;
        case Moving::Measured:
            break;
        }
        return movingPolicy.next();
    }

    void noteWarp(WarpFilter filter, bool moving) {
        if (!frameWarp || (moving && !frameWarp->moving)) frameWarp = WarpFrame{filter, moving, 0};
    }

    // Filter for contents drawn through `m`. A projective warp that changes from frame to frame
    // uses the moving filter; drawn with the fast one, it is redrawn bilinear once it has held
    // still for a few frames.
    const char* contentsFilter(const Layer& l, LayerState& st, const Mat3& m) {
        if (!l.linearFiltering()) return kNearest;
        if (m.isAffine()) {
            st.lastMatrix.reset();
            return kBilinear;
        }
        if (st.lastMatrix && *st.lastMatrix == m)
            ++st.stableFrames;
        else
            st.stableFrames = 0;
        st.lastMatrix = m;
        if (st.stableFrames < kSettleFrames) {
            WarpFilter f = movingFilter();
            noteWarp(f, true);
            if (f == WarpFilter::Nearest) {
                wantsFrame = true;
                return kFast;
            }
            return kBilinear;
        }
        noteWarp(WarpFilter::Bilinear, false);
        return kBilinear;
    }

    // Draws the layer's own background, pattern, contents and shape. `masked`: the layer's mask
    // path applies to these draws (it does not when the caller masks the whole group).
    void drawOwn(const Layer& l, LayerState& st, const Mat3& m, double alpha, const Target& t,
                 bool masked) {
        const Rect& b = l.bounds();
        double radius = std::max(0.0, l.cornerRadius());
        std::vector<ClipPath> clips;
        if (masked && l.maskPath()) clips.push_back({*l.maskPath(), l.maskFillRule()});
        double r = maskScale(l);
        bool plain = radius <= 0 && clips.empty() && m.isAxisAligned();
        PixelRect boundsArea = coverage(m, b, t.clip);

        // Background, then the pattern tiled over the same (rounded) area.
        const auto& bg = l.backgroundColor();
        bool drawBg = bg && bg->a > 0 && !boundsArea.empty();
        ImageEntry* tile = l.pattern() && !boundsArea.empty() ? image(l.pattern(), true) : nullptr;
        std::optional<MaskUse> bgMask;
        if ((drawBg || tile) && !plain) {
            bgMask =
                useMask(st, BackgroundMask, {b, r, ClipPath{roundedRect(b, radius)}, clips}, m);
            if (!bgMask) {
                drawBg = false;
                tile = nullptr;
            }
        }
        if (drawBg) compositeSolid(t, *bg, alpha, bgMask, boundsArea);
        if (tile) {
            // The tile shows `contentsScale` pixels per point, from the top-left corner.
            double cs = l.contentsScale() > 0 ? l.contentsScale() : 1;
            Mat3 tex = Mat3::axis(1 / cs, -1 / cs, b.minX(), b.maxY());
            compositeSource(t, tile->picture.get(), tex * m,
                            l.linearFiltering() ? kBilinear : kNearest, bgMask, alpha, boundsArea);
        }

        if (hasContents(l, now) && !boundsArea.empty()) drawContents(l, st, m, alpha, t, clips);

        if (l.path() && !l.path()->empty() && l.fillColor().a > 0) {
            std::vector<ClipPath> shapeClips = clips;
            Rect area = l.path()->controlBounds().insetBy(-2 / r, -2 / r);
            if (l.masksToBounds()) {
                shapeClips.push_back({roundedRect(b, radius), FillRule::NonZero});
                area = area.intersection(b);
            }
            PixelRect px = coverage(m, area, t.clip);
            if (!px.empty()) {
                auto mu = useMask(st, ShapeMask,
                                  {area, r, ClipPath{*l.path(), l.fillRule()}, shapeClips}, m);
                if (mu) compositeSolid(t, l.fillColor(), alpha, mu, px);
            }
        }
    }

    void drawContents(const Layer& l, LayerState& st, const Mat3& m, double alpha, const Target& t,
                      const std::vector<ClipPath>& clips) {
        const Rect& b = l.bounds();
        PixelRect area = coverage(m, b, t.clip);
        if (area.empty()) return;
        double radius = std::max(0.0, l.cornerRadius());
        std::optional<MaskUse> mu;
        if ((l.masksToBounds() && radius > 0) || !clips.empty()) {
            double rr = l.masksToBounds() ? radius : 0;
            mu = useMask(st, ContentsMask, {b, maskScale(l), ClipPath{roundedRect(b, rr)}, clips},
                         m);
            if (!mu) return;
        }
        const char* filter = contentsFilter(l, st, m);

        double f = 1;
        const auto& tr = l.transition();
        if (tr && tr->duration > 0) f = clamp01((now - tr->start) / tr->duration);
        if (f >= 1) {
            ImageEntry* e = image(l.contents(), false);
            if (e)
                compositeSource(t, e->picture.get(), stretch(*l.contents(), b) * m, filter, mu,
                                alpha, area);
            return;
        }
        wantsFrame = true;
        // A true cross-fade: old·(1 − f) + new·f added in an off-screen area, then drawn once,
        // so opaque contents stay opaque through the fade.
        Lease pic = scratchPicture(area.w, area.h, false);
        PixelRect local{0, 0, area.w, area.h};
        clear(pic.get(), local);
        Target tmp{pic.get(), local};
        Mat3 shift = m * Mat3::translation(-area.x, -area.y);
        std::pair<const Image*, double> layers[2] = {{&tr->from, 1 - f}, {&l.contents(), f}};
        for (auto [img, weight] : layers) {
            ImageEntry* e = image(*img, false);
            if (e)
                compositeSource(tmp, e->picture.get(), stretch(**img, b) * shift, filter,
                                std::nullopt, weight, local, XCB_RENDER_PICT_OP_ADD);
        }
        compositeSource(t, pic.get(), Mat3::translation(area.x, area.y), kNearest, mu, alpha, area);
    }

    void drawLayer(const Layer& l, const Mat3& m, double inherited, const Target& t) {
        // A non-finite geometry (NaN from a module's arithmetic) draws nothing, rather than
        // filling the window.
        if (l.hidden() || !m.isFinite()) return;
        double alpha = inherited * clamp01(l.opacity());
        if (!(alpha > 0)) return;
        LayerState& st = state(l);
        int own = ownDraws(l, now);
        int subs = subtreeDraws(l, now, 2);
        bool axis = m.isAxisAligned();
        bool clipRect = l.masksToBounds() && axis && l.cornerRadius() <= 0;
        bool subtreeMask = l.maskPath() || (l.masksToBounds() && !clipRect);
        bool group = subs > 0 && (subtreeMask || (l.opacity() < 1 && own + subs > 1));
        if (group) {
            drawGroup(l, st, m, alpha, t, subtreeMask, clipRect);
            return;
        }
        drawOwn(l, st, m, alpha, t, true);
        if (subs == 0) return;
        Target ct = t;
        if (clipRect) ct.clip = coverage(m, l.bounds(), t.clip);
        if (ct.clip.empty()) return;
        Mat3 sm = sublayerMatrix(l, m);
        for (const auto& s : l.sublayers())
            drawLayer(*s, placement(*s) * sm, alpha, ct);
    }

    // Draws the layer and its sublayers off-screen, then composites the result once with the
    // layer's opacity and mask.
    void drawGroup(const Layer& l, LayerState& st, const Mat3& m, double alpha, const Target& t,
                   bool masked, bool clipRect) {
        const Rect& b = l.bounds();
        std::optional<MaskRecipe> recipe;
        PixelRect area = t.clip;
        if (masked) {
            MaskRecipe s{b, maskScale(l), std::nullopt, {}};
            if (l.maskPath()) {
                s.clips.push_back({*l.maskPath(), l.maskFillRule()});
                s.area = l.maskPath()->controlBounds().insetBy(-1, -1);
            }
            if (l.masksToBounds()) {
                s.clips.push_back(
                    {roundedRect(b, std::max(0.0, l.cornerRadius())), FillRule::NonZero});
                s.area = l.maskPath() ? s.area.intersection(b) : b;
            }
            area = coverage(m, s.area, t.clip);
            recipe = std::move(s);
        } else if (clipRect) {
            area = coverage(m, b, t.clip);
        }
        if (area.empty()) return;

        Lease pic = scratchPicture(area.w, area.h, false);
        PixelRect local{0, 0, area.w, area.h};
        clear(pic.get(), local);
        Target gt{pic.get(), local};
        Mat3 shift = m * Mat3::translation(-area.x, -area.y);
        drawOwn(l, st, shift, 1, gt, false);
        Mat3 sm = sublayerMatrix(l, shift);
        for (const auto& s : l.sublayers())
            drawLayer(*s, placement(*s) * sm, 1, gt);

        std::optional<MaskUse> mu;
        if (recipe) {
            mu = useMask(st, GroupMask, std::move(*recipe), m);
            if (!mu) return;
        }
        compositeSource(t, pic.get(), Mat3::translation(area.x, area.y), kNearest, mu, alpha, area);
    }

    // The pixels the layer and its sublayers draw into, within `clip`: a bounding rectangle
    // of every draw drawLayer makes (it may be larger, never smaller).
    PixelRect extent(const Layer& l, const Mat3& m, const PixelRect& clip) const {
        if (l.hidden() || !m.isFinite() || !(clamp01(l.opacity()) > 0)) return {};
        PixelRect out;
        const Rect& b = l.bounds();
        if ((l.backgroundColor() && l.backgroundColor()->a > 0) || l.pattern() ||
            hasContents(l, now))
            out = coverage(m, b, clip);
        if (l.path() && !l.path()->empty() && l.fillColor().a > 0) {
            double r = maskScale(l);
            Rect area = l.path()->controlBounds().insetBy(-2 / r, -2 / r);
            if (l.masksToBounds()) area = area.intersection(b);
            out = unite(out, coverage(m, area, clip));
        }
        if (l.sublayers().empty()) return out;
        Mat3 sm = sublayerMatrix(l, m);
        for (const auto& s : l.sublayers())
            out = unite(out, extent(*s, placement(*s) * sm, clip));
        return out;
    }

    // --- frames ---------------------------------------------------------------------------

    WindowState* windowState(xcb_window_t window, int w, int h) {
        auto [it, inserted] = windows.try_emplace(window);
        WindowState& ws = it->second;
        if (!ws.windowPicture) {
            auto attrs = adopt(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
            if (!attrs) {
                windows.erase(it);
                return nullptr; // the window is gone: nothing to draw
            }
            const xcb_render_pictvisual_t* pv =
                xcb_render_util_find_visual_format(formats, attrs->visual);
            Picture pic(c, xcb_generate_id(c));
            uint32_t exclude = XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN;
            auto err = adopt(xcb_request_check(
                c, xcb_render_create_picture_checked(c, pic.get(), window, pv ? pv->format : argb32,
                                                     XCB_RENDER_CP_SUBWINDOW_MODE, &exclude)));
            if (err) {
                // Keep the id from being freed twice: the server never made the picture.
                windows.erase(it);
                logf("X11 renderer: cannot draw into window 0x%x (error %d)", window,
                     err->error_code);
                static_cast<void>(pic.release());
                return nullptr;
            }
            ws.windowPicture = std::move(pic);
        }
        if (buffered && (!ws.buffer || ws.width != w || ws.height != h)) {
            ws.bufferPicture.reset();
            ws.buffer.reset();
            std::tie(ws.buffer, ws.bufferPicture) = newPicture(w, h, false);
            ws.holdsLastFrame = false;
        } else if (!buffered) {
            if (ws.buffer) ws.holdsLastFrame = false;
            ws.bufferPicture.reset();
            ws.buffer.reset();
        }
        if (ws.width != w || ws.height != h) ws.holdsLastFrame = false;
        ws.width = w;
        ws.height = h;
        return &ws;
    }

    void evict() {
        for (auto it = win->layers.begin(); it != win->layers.end();) {
            if (it->second.ref.expired() || it->second.lastFrame + kLayerStateFrames < win->frame)
                it = win->layers.erase(it);
            else
                ++it;
        }
        std::vector<std::pair<uint64_t, uint64_t>> idle; // (lastUse, id)
        for (auto it = images.begin(); it != images.end();) {
            const Image held = it->second.ref.lock();
            if (!held) {
                it = images.erase(it);
                continue;
            }
            // An image whose pixels were released cannot be uploaded again: it stays while held.
            if (it->second.lastUse != renderCount && held->hasPixels())
                idle.emplace_back(it->second.lastUse, it->first);
            ++it;
        }
        std::erase_if(scratch, [&](const std::unique_ptr<Scratch>& s) {
            return !s->busy && s->lastUse + kScratchRenders < renderCount;
        });
        std::sort(idle.rbegin(), idle.rend());
        size_t kept = 0;
        for (auto [use, id] : idle) {
            kept += images[id].bytes;
            if (kept > kIdleImageBudget) images.erase(id);
        }
    }

    // Whether the root layer's own background fills every pixel of `all` with an opaque colour,
    // so that the frame needs no clearing first.
    static bool coversOpaquely(const Layer& root, const Mat3& flip, const PixelRect& all) {
        const auto& bg = root.backgroundColor();
        if (root.hidden() || !(root.opacity() >= 1) || !bg || !(bg->a >= 1) || root.maskPath() ||
            root.cornerRadius() > 0)
            return false;
        Mat3 m = placement(root) * flip;
        if (!m.isFinite() || !m.isAxisAligned()) return false;
        // The fill covers whole pixels: the area must reach past the window on every side.
        auto a = m.apply({root.bounds().minX(), root.bounds().minY()});
        auto b = m.apply({root.bounds().maxX(), root.bounds().maxY()});
        if (!a || !b) return false;
        return std::min(a->x, b->x) <= all.x && std::min(a->y, b->y) <= all.y &&
               std::max(a->x, b->x) >= all.x + all.w && std::max(a->y, b->y) >= all.y + all.h;
    }

    void measured(const WarpFrame& f) {
        WarpFilter before = movingPolicy.next();
        movingPolicy.record(f, frameInterval);
        ++counts.measuredFrames;
        counts.lastFrameSeconds = f.seconds;
        WarpFilter after = movingPolicy.next();
        if (after == before || warp.moving != LayerRenderer::WarpOptions::Moving::Measured) return;
        // Tries of bilinear on a slow server come and go: one line a minute at most.
        Clock::time_point at = Clock::now();
        if (lastFilterLog && at - *lastFilterLog < std::chrono::minutes(1)) return;
        lastFilterLog = at;
        if (after == WarpFilter::Nearest)
            logf("X11 renderer: a moving tilt is drawn with the nearest texel (a bilinear frame "
                 "took %.1f ms; frames come every %.1f ms)",
                 f.seconds * 1000, frameInterval * 1000);
        else
            logf("X11 renderer: a moving tilt is drawn bilinear again");
    }
    std::optional<Clock::time_point> lastFilterLog;

    std::function<void(xcb_window_t)> frameDone;

    // `drawing`: the window whose frame is about to be drawn (it is not called back).
    void collectFrameTimes(xcb_window_t drawing = XCB_NONE) {
        Clock::time_point at = Clock::now();
        std::vector<xcb_window_t> ready;
        for (auto& [id, ws] : windows)
            if (ws.probe && ws.probe->answered()) {
                measured(ws.probe->measured(at));
                ws.probe.reset();
                if (std::exchange(ws.frameLeft, false) && id != drawing) ready.push_back(id);
            }
        // After the walk: the callback may draw, which changes `windows`.
        if (frameDone)
            for (xcb_window_t w : ready)
                frameDone(w);
    }

    bool render(xcb_window_t window, int w, int h, double s, const Layer& root, double t) {
        if (!formats || w <= 0 || h <= 0 || w > 32767 || h > 32767) return false;
        Clock::time_point start = Clock::now();
        collectFrameTimes(window);
        if (auto it = windows.find(window); it != windows.end() && it->second.probe) {
            it->second.frameLeft = true;
            ++counts.skippedFrames;
            return false;
        }
        win = windowState(window, w, h);
        if (!win) return false;
        frameWarp.reset();
        ++win->frame;
        ++renderCount;
        scale = s > 0 ? s : 1;
        now = t;
        wantsFrame = false;

        PixelRect all{0, 0, w, h};
        // Window points (y up, origin at the lower-left corner) to pixels (y down).
        Mat3 flip = Mat3::axis(scale, -scale, 0, h);
        Mat3 rootMatrix = placement(root) * flip;
        // Pixels outside what the last frame and this one draw are transparent in both: only
        // the rest is cleared, drawn and copied.
        PixelRect drawn = extent(root, rootMatrix, all);
        PixelRect area = win->holdsLastFrame ? unite(win->drawn, drawn).intersect(all) : all;
        ++counts.frames;
        if (area == all) ++counts.fullFrames;
        Target target{buffered ? win->bufferPicture.get() : win->windowPicture.get(), area};
        if (!area.empty()) {
            if (!coversOpaquely(root, flip, area)) clear(target.picture, area);
            drawLayer(root, rootMatrix, 1, target);
            if (buffered)
                xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, win->bufferPicture.get(), XCB_NONE,
                                     win->windowPicture.get(), int16_t(area.x), int16_t(area.y), 0,
                                     0, int16_t(area.x), int16_t(area.y), uint16_t(area.w),
                                     uint16_t(area.h));
        }
        win->drawn = drawn;
        win->holdsLastFrame = true;
        if (frameWarp) {
            if (frameWarp->moving)
                ++(frameWarp->filter == WarpFilter::Bilinear ? counts.movingBilinearFrames
                                                             : counts.movingNearestFrames);
            win->probe = std::make_unique<FrameProbe>(c, *frameWarp, start);
        }
        evict();
        xcb_flush(c);
        win = nullptr;
        return wantsFrame;
    }
};

xcb_pixmap_t LayerRenderer::coverageBitmap(xcb_window_t window) {
    Impl& d = *impl_;
    auto it = d.windows.find(window);
    if (it == d.windows.end() || !d.formats || !d.a1) return 0;
    WindowState& ws = it->second;
    if (!ws.frame || ws.width <= 0 || ws.height <= 0) return 0;
    if (ws.coverage && ws.coverageFrame == ws.frame) return ws.coverage.get();
    if (!ws.coverage || ws.coverageWidth != ws.width || ws.coverageHeight != ws.height) {
        ws.coveragePicture.reset();
        ws.coverage = Pixmap(d.c, xcb_generate_id(d.c));
        xcb_create_pixmap(d.c, 1, ws.coverage.get(), d.screen->root, uint16_t(ws.width),
                          uint16_t(ws.height));
        ws.coveragePicture = Picture(d.c, xcb_generate_id(d.c));
        xcb_render_create_picture(d.c, ws.coveragePicture.get(), ws.coverage.get(), d.a1, 0,
                                  nullptr);
        ws.coverageWidth = ws.width;
        ws.coverageHeight = ws.height;
    }
    // Storing into a one-bit alpha format keeps the top bit of each pixel's alpha: alpha at
    // least 128 of 255 becomes 1.
    xcb_render_picture_t source =
        ws.bufferPicture ? ws.bufferPicture.get() : ws.windowPicture.get();
    xcb_render_composite(d.c, XCB_RENDER_PICT_OP_SRC, source, XCB_NONE, ws.coveragePicture.get(), 0,
                         0, 0, 0, 0, 0, uint16_t(ws.width), uint16_t(ws.height));
    ws.coverageFrame = ws.frame;
    return ws.coverage.get();
}

LayerRenderer::LayerRenderer(xcb_connection_t* c, const xcb_screen_t* screen)
    : impl_(std::make_unique<Impl>(c, screen)) {}

LayerRenderer::~LayerRenderer() = default;

bool LayerRenderer::render(xcb_window_t window, int pixelWidth, int pixelHeight, double scale,
                           const Layer& root, double now) {
    return impl_->render(window, pixelWidth, pixelHeight, scale, root, now);
}

void LayerRenderer::setFrameInterval(double seconds) {
    if (std::isfinite(seconds) && seconds > 0) impl_->frameInterval = seconds;
}

void LayerRenderer::collectFrameTimes() {
    impl_->collectFrameTimes();
}

void LayerRenderer::setFrameDone(std::function<void(xcb_window_t)> done) {
    impl_->frameDone = std::move(done);
}

void LayerRenderer::forget(xcb_window_t window) {
    impl_->windows.erase(window);
}

void LayerRenderer::redrawAll(xcb_window_t window) {
    if (auto it = impl_->windows.find(window); it != impl_->windows.end())
        it->second.holdsLastFrame = false;
}

void LayerRenderer::setBuffered(bool on) {
    impl_->buffered = on;
}

void LayerRenderer::setWarpOptions(const WarpOptions& options) {
    impl_->warp = options;
}

LayerRenderer::Stats LayerRenderer::stats() const {
    Stats s = impl_->counts;
    s.cachedImages = impl_->images.size();
    s.movingBilinear = impl_->movingFilter() == WarpFilter::Bilinear;
    for (const auto& [id, e] : impl_->images)
        s.cachedImageBytes += e.bytes;
    return s;
}

} // namespace lumora
