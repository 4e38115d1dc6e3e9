// The pane's image: keep the wallpaper of its display current (resolve, compare keys, load in
// the background, install with a cross-fade) and blur it at reduced resolution when the
// wallpaperBlur setting asks for it. Stale results of superseded loads and blurs are dropped by
// the generation counters `generation` (loads) and `blurGen` (installs and blurs).
//
// Main thread, except the jobs handed to Platform::background, which touch no pane state: they
// get their inputs by value and hand their result to a completion that runs on the main loop and
// finds the pane through a weak reference.

#include "core/Log.h"
#include "parallax/Pane.h"
#include "parallax/WallpaperLoading.h"
#include "parallax/WallpaperResolver.h"
#include "platform/Platform.h"
#include "settings/Store.h"

#include <cmath>
#include <limits>

namespace lumora {

namespace {

// Seconds of the cross-fade applied to contents set while a load completion installs its image
// over an image already on screen; 0 otherwise.
double installFade = 0;

// Reduction of the retained blur source against the installed image for a blur radius (points):
// the blur's standard deviation in display pixels decides it.
int reductionFactor(int blurRadius, double scale) {
    const double r = blurRadius * scale * 0.5;
    return r < 8 ? 2 : r < 16 ? 4 : r < 32 ? 8 : 16;
}

void setContents(Pane& pane, const Image& image) {
    Transaction t;
    if (installFade > 0)
        pane.img->setContents(image, installFade, Platform::current().runLoop.now());
    else
        pane.img->setContents(image);
    if (pane.coverImg) pane.coverImg->setContents(image);
}

// Blurs the retained source in the background; without one yet, the job first reduces the
// sharp image by blurSourceFactor and hands the reduction back as the new blurSource, so that the
// main loop never resamples a full-size image.
void renderBlur(Pane& pane) {
    if (!pane.blurSource && !pane.blurSharp) return;
    const int gen = ++pane.blurGen;
    const double radius = pane.blurRadius * pane.scale * 0.5 / pane.blurSourceFactor;
    Platform& platform = Platform::current();
    MediaDecoder& media = platform.media;
    platform.background.submit([weak = pane.weak_from_this(), gen, radius, source = pane.blurSource,
                                sharp = pane.blurSharp, factor = pane.blurSourceFactor,
                                &media]() -> Completion {
        Image reduced = source ? source : media.reduce(sharp, factor).value_or(nullptr);
        std::optional<Image> result;
        if (reduced) {
            // An extra reduction keeps large radii cheap: the blur runs at 1/d of the source.
            int d = int(std::floor(radius / 2));
            d = d < 8 ? std::max(d, 1) : 8;
            result = media.blur(reduced, radius / d, d);
        }
        return [weak, gen, fresh = source ? nullptr : reduced, result = std::move(result)] {
            auto pane = weak.lock();
            if (!pane || gen != pane->blurGen) return;
            if (fresh) {
                pane->blurSource = fresh;
                pane->blurSharp = nullptr;
            }
            if (result && *result) setContents(*pane, *result);
        };
    });
}

void loadCompleted(Pane& pane, int gen, const std::optional<Image>& image, const std::string& key,
                   const WallSource& source) {
    if (gen != pane.generation) return; // a newer load is in flight
    pane.loading = false;
    if (!image || !*image) {
        pane.failedKey = key;
        logf("Unable to load wallpaper: %s", source.url.c_str());
        // The picture on screen is of another wallpaper: the pane keeps it, the cover does not.
        pane.setNoPicture("its wallpaper cannot be loaded: " + source.url);
        return;
    }
    pane.failedKey.reset();
    pane.noPicture.clear(); // the cover is shown again below, with the new picture
    pane.noPictureReported.clear();
    const bool crossFade = pane.visible && pane.loadedKey.has_value();
    const Store& settings = Store::shared();
    {
        Transaction t;
        installFade = crossFade ? 1.5 : 0;
        pane.blurRadius = settings.parallaxEnabled() ? int(settings.wallpaperBlur.clamped()) : 0;
        pane.install(*image);
        installFade = 0;
    }
    pane.loadedKey = key;
    pane.dirty = true;
    pane.subX = std::numeric_limits<double>::infinity();
    pane.applyLayout();
    if (!pane.visible) {
        if (settings.parallaxEnabled()) pane.window->orderFront();
        pane.visible = true;
        if (pane.fading) pane.fadeStart = Platform::current().runLoop.now();
    }
    pane.setCoverAlpha(pane.coverAlpha);
}

} // namespace

void Pane::refreshImage(const Store& settings) {
    auto source = WallpaperResolver::shared().resolve(screen, displayID, settings.customImage());
    if (!source) {
        // A pane that has shown a picture keeps it: nothing says the wallpaper changed.
        if (!visible) setNoPicture("no wallpaper picture was found for it");
        return;
    }
    std::string key = source->key + "|" + std::to_string(cacheW) + "x" + std::to_string(cacheH);
    if (key == loadedKey) setNoPicture({});
    if (key == loadedKey || key == failedKey || (loading && key == pendingKey)) return;

    loading = true;
    pendingKey = key;
    const int gen = ++generation;
    const int width = cacheW, height = cacheH;
    // The bitmap is sRGB: the X server has no per-window colour space to match.
    Platform& platform = Platform::current();
    MediaDecoder& media = platform.media;
    ScreenCapture& capture = platform.screenCapture;
    platform.background.submit([weak = weak_from_this(), gen, width, height, key = std::move(key),
                                source = std::move(*source), &media, &capture]() -> Completion {
        std::optional<Image> image = loadSource(source, width, height, media, capture);
        return [weak, gen, image = std::move(image), key, source] {
            if (auto pane = weak.lock()) loadCompleted(*pane, gen, image, key, source);
        };
    });
}

void Pane::install(Image image) {
    ++blurGen; // any blur in flight is now stale
    if (blurRadius >= 1) {
        // Until the blurred copy is ready, the previous contents stay; a pane that shows nothing
        // yet shows the sharp image at once.
        if (!img->contents()) setContents(*this, image);
        blurSourceFactor = reductionFactor(blurRadius, scale);
        blurSource = nullptr;
        blurSharp = image; // reduced by the blur job
        renderBlur(*this);
    } else {
        blurSource = nullptr;
        blurSharp = nullptr;
        // Shown as it is, the image is only needed by the window server once it holds a copy:
        // a blur set later loads the file again (applyContents).
        image->setPixelsDisposable();
        setContents(*this, image);
    }
}

void Pane::setNoPicture(std::string why) {
    if (why == noPicture) return;
    noPicture = std::move(why);
    if (noPicture.empty()) noPictureReported.clear();
    reportNoPicture();
    setCoverAlpha(coverAlpha);
}

void Pane::applyContents() {
    if (blurRadius <= 0) {
        blurSource = nullptr;
        blurSharp = nullptr;
        ++blurGen;
    } else if (!blurSource && (blurSharp || img->contents())) {
        // No reduced source yet: the sharp image (the one whose reduction is still running, or
        // the one on screen) is reduced for the new radius in the background. An image shown
        // sharp may live on the window server alone: it is loaded again (below).
        if (blurSharp || img->contents()->hasPixels()) {
            if (!blurSharp) blurSharp = img->contents();
            blurSourceFactor = reductionFactor(blurRadius, scale);
            renderBlur(*this);
            return;
        }
    } else if (reductionFactor(blurRadius, scale) >= blurSourceFactor) {
        // The retained source is fine enough for the new radius.
        renderBlur(*this);
        return;
    }
    // A sharper source is needed, the blur was removed, or the sharp pixels are gone: load the
    // wallpaper again.
    loadedKey.reset();
    failedKey.reset();
    refreshImage(Store::shared());
}

} // namespace lumora
