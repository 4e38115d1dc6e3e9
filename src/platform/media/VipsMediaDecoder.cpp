#include "platform/media/VipsMediaDecoder.h"

#include "core/Log.h"
#include "platform/media/VipsShared.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gmodule.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumora::media {

namespace {

// libvips keeps errors in a per-process buffer; nothing here reports them, so they are dropped
// to keep the buffer from growing.
void clearErrors() {
    vips_error_clear();
}

struct SinkTarget {
    uint8_t* pixels;
    int width;
    int bands;
    bool rgb;
    bool opaque;
};

int writeRegion(VipsRegion* region, VipsRect* area, void* a) {
    auto* t = static_cast<SinkTarget*>(a);
    for (int y = area->top; y < area->top + area->height; ++y) {
        const uint8_t* in = VIPS_REGION_ADDR(region, area->left, y);
        uint8_t* out = t->pixels + (size_t(y) * size_t(t->width) + size_t(area->left)) * 4;
        if (t->rgb) {
            for (int x = 0; x < area->width; ++x) {
                out[x * 4 + 0] = in[x * 3 + 2];
                out[x * 4 + 1] = in[x * 3 + 1];
                out[x * 4 + 2] = in[x * 3 + 0];
                out[x * 4 + 3] = 255;
            }
        } else {
            std::memcpy(out, in, size_t(area->width) * 4);
            if (t->opaque)
                for (int x = 0; x < area->width; ++x)
                    out[x * 4 + 3] = 255;
        }
    }
    return 0;
}

// libvips reads load options from a bracketed suffix of the file name. One is always appended,
// even empty, so that a path which itself ends in "[...]" is never taken for options.
std::string withOptions(const std::string& path, int page, const std::string& extra = {}) {
    std::string o = extra;
    if (page > 0) o += (o.empty() ? "" : ",") + std::string("page=") + std::to_string(page);
    return path + "[" + o + "]";
}

struct Header {
    MediaInfo info;
    bool swap = false;  // the orientation turns the image by a quarter
    bool whole = false; // decoded at full size whatever is asked (HEIF)
};

std::optional<Header> header(const std::string& path, int page) {
    ensureLoaderFor(path);
    VipsPtr im(vips_image_new_from_file(withOptions(path, page).c_str(), nullptr));
    if (!im) {
        clearErrors();
        return std::nullopt;
    }
    Header h;
    MediaInfo& info = h.info;
    info.width = vips_image_get_width(im.get());
    info.height = vips_image_get_page_height(im.get());
    info.pages = std::max(1, vips_image_get_n_pages(im.get()));
    h.swap = vips_image_get_orientation_swap(im.get());
    const char* loader = nullptr;
    h.whole = !vips_image_get_string(im.get(), "vips-loader", &loader) && loader &&
              std::strncmp(loader, "heif", 4) == 0;
    const int64_t pixels = int64_t(info.width) * info.height;
    if (info.width <= 0 || info.height <= 0 || info.width > VipsMediaDecoder::kMaxSide ||
        info.height > VipsMediaDecoder::kMaxSide || pixels > VipsMediaDecoder::kMaxPixels ||
        (h.whole && pixels > VipsMediaDecoder::kMaxWholePixels))
        return std::nullopt;
    return h;
}

// Decodes of files that are decoded whole take turns: several panes loading at once would
// otherwise add up their full-size buffers.
std::mutex wholeDecodes;

// Brings a decoded image to 8-bit sRGB without alpha (alpha composited over black).
VipsPtr toOpaqueSRGB(VipsPtr in) {
    VipsImage* out = nullptr;
    if (vips_image_get_interpretation(in.get()) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(in.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
        in.reset(out);
    }
    if (vips_image_hasalpha(in.get())) {
        VipsArrayDouble* black = vips_array_double_newv(1, 0.0);
        int r = vips_flatten(in.get(), &out, "background", black, nullptr);
        vips_area_unref(VIPS_AREA(black));
        if (r) return nullptr;
        in.reset(out);
    }
    if (vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(in.get(), &out, nullptr)) return nullptr;
        in.reset(out);
    }
    if (vips_image_get_bands(in.get()) > 3) {
        if (vips_extract_band(in.get(), &out, 0, "n", 3, nullptr)) return nullptr;
        in.reset(out);
    } else if (vips_image_get_bands(in.get()) == 1) {
        VipsImage* b[3] = {in.get(), in.get(), in.get()};
        if (vips_bandjoin(b, &out, 3, nullptr)) return nullptr;
        in.reset(out);
    }
    if (vips_image_get_bands(in.get()) != 3) return nullptr;
    return in;
}

// Scales a 4-band bitmap to cover width x height and crops the excess evenly.
VipsPtr coverPipeline(VipsImage* in, int width, int height) {
    const double w = vips_image_get_width(in), h = vips_image_get_height(in);
    const double s = std::max(width / w, height / h);
    const int sw = std::max(width, int(std::lround(w * s)));
    const int sh = std::max(height, int(std::lround(h * s)));
    VipsImage* out = nullptr;
    if (vips_resize(in, &out, sw / w, "vscale", sh / h, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
        return nullptr;
    VipsPtr scaled(out);
    if (vips_image_get_width(scaled.get()) < width || vips_image_get_height(scaled.get()) < height)
        return nullptr;
    if (vips_extract_area(scaled.get(), &out, (vips_image_get_width(scaled.get()) - width) / 2,
                          (vips_image_get_height(scaled.get()) - height) / 2, width, height,
                          nullptr))
        return nullptr;
    return VipsPtr(out);
}

// Only loaders that are meant for files from anywhere (no ImageMagick, no matlab...), and the SVG
// loader: libvips counts librsvg among the untrusted ones, while desktops ship SVG wallpapers
// (XFCE's default is one). Applied again whenever operations are registered later.
void blockUntrustedLoaders() {
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadSvg", FALSE);
}

// libvips looks for its modules in $VIPSHOME/lib/vips-modules-<major>.<minor> when VIPSHOME is
// set. While it starts with deferred modules, VIPSHOME names this folder, which nobody can create
// (nothing can be made under /proc).
constexpr const char* kHomeWithoutModules = "/proc/lumora-libvips-modules-deferred";

// Whether the modules still wait to be loaded.
std::atomic<bool> modulesDeferred{false};

// The folder libvips loads its modules from: beside the libvips library, as installed.
std::string moduleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&vips_init), &info) || !info.dli_fname) return {};
    const std::filesystem::path lib = std::filesystem::path(info.dli_fname).parent_path();
    return (lib / ("vips-modules-" + std::to_string(vips_version(0)) + "." +
                   std::to_string(vips_version(1))))
        .string();
}

// Loads every module of the folder as libvips itself would have at its start: opening one
// registers its operations. Operations registered later are not blocked by an earlier
// vips_block_untrusted_set, so the block is applied again.
void loadDeferredModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = moduleFolder();
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == "." G_MODULE_SUFFIX) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        int loaded = 0;
        for (const std::string& file : files) {
            if (g_module_open(file.c_str(), G_MODULE_BIND_LAZY))
                ++loaded;
            else
                logf("Image loaders: %s not loaded: %s", file.c_str(), g_module_error());
        }
        blockUntrustedLoaders();
        logf("Image loaders: %d of %zu loadable modules loaded from %s", loaded, files.size(),
             folder.c_str());
        modulesDeferred = false;
    });
}

} // namespace

void ensureLoaderFor(const std::string& path) {
    if (!modulesDeferred) return;
    // A file that cannot be read needs no loader.
    if (::access(path.c_str(), R_OK) != 0) return;
    const bool builtIn = vips_foreign_find_load(path.c_str()) != nullptr;
    clearErrors();
    if (!builtIn) loadDeferredModules();
}

bool startVips(int threads, bool deferModules) {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [&] {
        // Deferring only works when this call starts libvips, and a VIPSHOME of the user's own
        // choosing is left to say where the modules are.
        const bool defer = deferModules && !vips_get_argv0() && !std::getenv("VIPSHOME");
        if (defer) ::setenv("VIPSHOME", kHomeWithoutModules, 1);
        ok = VIPS_INIT("lumora") == 0;
        // libvips keeps what it read; programs started later must not inherit the stand-in.
        if (defer) ::unsetenv("VIPSHOME");
        if (!ok) return;
        modulesDeferred = defer;
        vips_cache_set_max(0);
        vips_concurrency_set(std::max(1, threads));
        blockUntrustedLoaders();
        // Damaged files are reported by the caller, once, with the file's path; libvips'
        // own warnings would repeat that on stderr.
        g_log_set_handler(
            "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
    return ok;
}

VipsPtr wrapImage(const Image& image) {
    if (!image) return nullptr;
    // The stride may exceed width * 4; libvips wants tight rows, so such images are copied.
    if (image->stride() != image->width() * 4) {
        VipsImage* mem = vips_image_new_memory();
        VipsPtr out(mem);
        vips_image_init_fields(mem, image->width(), image->height(), 4, VIPS_FORMAT_UCHAR,
                               VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND, 1, 1);
        if (vips_image_write_prepare(mem)) return nullptr;
        for (int y = 0; y < image->height(); ++y)
            std::memcpy(VIPS_IMAGE_ADDR(mem, 0, y), image->row(y), size_t(image->width()) * 4);
        return out;
    }
    return VipsPtr(vips_image_new_from_memory(image->data(), image->byteSize(), image->width(),
                                              image->height(), 4, VIPS_FORMAT_UCHAR));
}

std::optional<Image> renderImage(VipsImage* in, bool rgb, bool opaque) {
    const int w = vips_image_get_width(in), h = vips_image_get_height(in);
    if (w <= 0 || h <= 0) return std::nullopt;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    SinkTarget t{pixels.data(), w, vips_image_get_bands(in), rgb, opaque};
    if (t.bands != (rgb ? 3 : 4) || vips_image_get_format(in) != VIPS_FORMAT_UCHAR) return {};
    if (vips_sink_disc(in, writeRegion, &t)) {
        clearErrors();
        return std::nullopt;
    }
    return std::make_shared<ImageData>(w, h, std::move(pixels), w * 4);
}

VipsMediaDecoder::VipsMediaDecoder(int threads, bool deferOptionalLoaders) {
    startVips(threads, deferOptionalLoaders);
}

std::optional<MediaInfo> VipsMediaDecoder::imageInfo(const std::string& path, int page) {
    if (!startVips(2) || page < 0) return std::nullopt;
    auto h = header(path, page);
    if (!h) return std::nullopt;
    return h->info;
}

std::optional<std::string> VipsMediaDecoder::xmp(const std::string& path) {
    if (!startVips(2)) return std::nullopt;
    ensureLoaderFor(path);
    VipsPtr im(vips_image_new_from_file(withOptions(path, 0).c_str(), nullptr));
    if (!im) {
        clearErrors();
        return std::nullopt;
    }
    if (!vips_image_get_typeof(im.get(), VIPS_META_XMP_NAME)) return std::nullopt;
    const void* data = nullptr;
    size_t size = 0;
    if (vips_image_get_blob(im.get(), VIPS_META_XMP_NAME, &data, &size) || !data) {
        clearErrors();
        return std::nullopt;
    }
    return std::string(static_cast<const char*>(data), size);
}

std::optional<Image> VipsMediaDecoder::thumbnail(const ThumbnailRequest& r) {
    if (!startVips(2) || r.maxPixel <= 0 || r.page < 0) return std::nullopt;
    // The header check refuses absurd sizes before any pixel is decoded.
    auto head = header(r.path, r.page);
    if (!head) return std::nullopt;
    const MediaInfo* info = &head->info;
    std::unique_lock<std::mutex> turn(wholeDecodes, std::defer_lock);
    if (head->whole) turn.lock();
    // A truncated or corrupt file fails instead of showing grey where its data ends.
    const std::string file = withOptions(r.path, r.page);
    VipsImage* out = nullptr;
    int err;
    const bool cover = r.coverWidth > 0 && r.coverHeight > 0;
    if (cover) {
        // Shrink-on-load, then one resampling to the covering size, then an even crop: the
        // pixels of vips_thumbnail's centre crop. Its own crop keeps a larger pipeline (about
        // 14 MB more for a 6000 x 4000 JPEG), so the side that decides the scale is asked for
        // with the other one unbounded, and the excess is cut here.
        const double w = head->swap ? info->height : info->width;
        const double h = head->swap ? info->width : info->height;
        const bool byWidth = r.coverWidth / w >= r.coverHeight / h;
        err = vips_thumbnail(file.c_str(), &out, byWidth ? r.coverWidth : VIPS_MAX_COORD, "height",
                             byWidth ? VIPS_MAX_COORD : r.coverHeight, "size", VIPS_SIZE_BOTH,
                             "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        if (!err) {
            VipsPtr scaled(out);
            const int sw = vips_image_get_width(out), sh = vips_image_get_height(out);
            if (sw >= r.coverWidth && sh >= r.coverHeight) {
                err =
                    vips_extract_area(out, &out, (sw - r.coverWidth) / 2, (sh - r.coverHeight) / 2,
                                      r.coverWidth, r.coverHeight, nullptr);
            } else {
                // Rounding left it a pixel short: scale it up the rest of the way.
                VipsPtr covered = coverPipeline(out, r.coverWidth, r.coverHeight);
                out = covered.release();
                err = out ? 0 : -1;
            }
        }
    } else {
        err = vips_thumbnail(file.c_str(), &out, r.maxPixel, "height", r.maxPixel, "size",
                             VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    }
    if (err) {
        clearErrors();
        return std::nullopt;
    }
    VipsPtr im = toOpaqueSRGB(VipsPtr(out));
    if (!im) {
        clearErrors();
        return std::nullopt;
    }
    return renderImage(im.get(), true, true);
}

std::optional<Image> VipsMediaDecoder::videoFrame(const std::string& path, double fraction,
                                                  int width, int height) {
    return decodeVideoFrame(path, fraction, width, height);
}

std::optional<Image> VipsMediaDecoder::cover(const Image& image, int width, int height) {
    if (!startVips(2) || !image || width <= 0 || height <= 0) return std::nullopt;
    VipsPtr in = wrapImage(image);
    if (!in) return std::nullopt;
    VipsPtr out = coverPipeline(in.get(), width, height);
    if (!out) {
        clearErrors();
        return std::nullopt;
    }
    return renderImage(out.get(), false, true);
}

std::optional<Image> VipsMediaDecoder::reduce(const Image& image, int factor) {
    if (!startVips(2) || !image || factor < 1) return std::nullopt;
    if (factor == 1) return image;
    VipsPtr cur = wrapImage(image);
    if (!cur) return std::nullopt;
    VipsImage* out = nullptr;
    // libvips' Lanczos reducers slow down sharply once their kernel is wide (a reduction by 16
    // costs about 8 times one by 8), so past 8 a box shrink does all but the last halving. The
    // result only ever feeds a blur at least that strong, which leaves no trace of the box.
    if (factor > 8) {
        if (vips_shrink(cur.get(), &out, factor / 2, factor / 2, nullptr)) {
            clearErrors();
            return std::nullopt;
        }
        cur.reset(out);
    }
    // gap 0: a plain Lanczos reduction; the default reducing gap is several times slower here
    // for no visible gain under a blur. The scales are chosen for a result of exactly
    // ceil(size / factor).
    const int tw = (image->width() + factor - 1) / factor;
    const int th = (image->height() + factor - 1) / factor;
    if (vips_resize(cur.get(), &out, double(tw) / vips_image_get_width(cur.get()), "vscale",
                    double(th) / vips_image_get_height(cur.get()), "kernel", VIPS_KERNEL_LANCZOS3,
                    "gap", 0.0, nullptr)) {
        clearErrors();
        return std::nullopt;
    }
    VipsPtr reduced(out);
    return renderImage(reduced.get(), false, false);
}

std::optional<Image> VipsMediaDecoder::blur(const Image& image, double sigma, int shrink) {
    if (!startVips(2) || !image || shrink < 1 || !(sigma >= 0)) return std::nullopt;
    VipsPtr in = wrapImage(image);
    if (!in) return std::nullopt;
    VipsImage* out = nullptr;
    VipsPtr cur = std::move(in);
    if (shrink > 1) {
        if (vips_resize(cur.get(), &out, 1.0 / shrink, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0,
                        nullptr)) {
            clearErrors();
            return std::nullopt;
        }
        cur.reset(out);
    }
    if (sigma > 0.01) {
        const int w = vips_image_get_width(cur.get()), h = vips_image_get_height(cur.get());
        // Clamp to the extent: edge pixels extend outward, so the borders keep their colour.
        const int m = int(std::ceil(sigma * 3)) + 1;
        if (vips_embed(cur.get(), &out, m, m, w + 2 * m, h + 2 * m, "extend", VIPS_EXTEND_COPY,
                       nullptr)) {
            clearErrors();
            return std::nullopt;
        }
        VipsPtr padded(out);
        if (vips_gaussblur(padded.get(), &out, sigma, "precision", VIPS_PRECISION_INTEGER,
                           nullptr)) {
            clearErrors();
            return std::nullopt;
        }
        VipsPtr blurred(out);
        if (vips_extract_area(blurred.get(), &out, m, m, w, h, nullptr)) {
            clearErrors();
            return std::nullopt;
        }
        cur.reset(out);
    }
    return renderImage(cur.get(), false, false);
}

} // namespace lumora::media
