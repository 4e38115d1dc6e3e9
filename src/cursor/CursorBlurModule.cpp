/*
 * Draws the fading cursor trail and hides the fast cursor. Pointer events, display changes and
 * store changes reach the module through handlers guarded by `alive_`, and they wake a frame timer
 * running at the first display's refresh rate, at least 60 Hz. Each tick records the pointer into
 * `hist`, trims it to the trail window, measures speed in cm/s, decides whether the cursor is
 * hidden and whether the trail still draws, then hands makeCopies' copies to every display's
 * BlurView. The timer stops once the trail has expired and the pointer has rested 0.2 s, and the
 * next event restarts it.
 */
#include "cursor/CursorBlurModule.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Seconds a sample stays fresh enough to give a speed.
constexpr double kFreshness = 0.03;
// Seconds over which the speed is measured.
constexpr double kSpeedWindow = 0.024;
// Seconds the trail outlasts its own length before drawing stops.
constexpr double kExtraTrail = 0.02;
// Seconds between two reads of the cursor image.
constexpr double kSpriteRefresh = 0.05;
// Seconds of rest after which the timer stops.
constexpr double kIdleStop = 0.2;
// Points per centimetre when the physical size is unknown or implausible (72 per inch).
constexpr double kFallbackPointsPerCm = 28.35;
constexpr double kMinPlausibleWidthMM = 150, kMaxPlausibleWidthMM = 2500;

double distance(Point a, Point b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

Rect unite(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

// ------------------------------------------------------------------------------------ BlurView

BlurView::BlurView(Window& window) : window_(window), layer_(window.rootLayer()) {}

// Positions are made window-local by subtracting the frame origin, and copies wholly outside the
// window are skipped, so `k` counts only the layers this display shows.
void BlurView::show(const std::vector<TrailCopy>& copies, const Image& sprite, Size size,
                    double scale) {
    if (!layer_) return;
    const Rect frame = window_.frame();
    const Rect bounds(0, 0, frame.width(), frame.height());
    Transaction transaction;
    size_t k = 0;
    for (const TrailCopy& copy : copies) {
        const Rect local(copy.origin.x - frame.minX(), copy.origin.y - frame.minY(), size.width,
                         size.height);
        if (!local.intersects(bounds)) continue;
        // The pool grows only when every existing layer is in use and never shrinks, so its size
        // is the most copies this view has shown at once.
        if (k == pool_.size()) {
            LayerPtr sprite = Layer::make();
            sprite->setAnchorPoint({0, 0});
            layer_->addSublayer(sprite);
            pool_.push_back(std::move(sprite));
        }
        Layer& l = *pool_[k];
        if (l.contents() != sprite) l.setContents(sprite);
        l.setContentsScale(scale);
        l.setFrame(local);
        l.setOpacity(copy.alpha);
        l.setHidden(false);
        ++k;
    }
    // Layers shown last frame but not needed now are hidden: with 7 used before and 4 now, layers
    // 4 to 6 hide.
    for (size_t i = k; i < used_; ++i)
        pool_[i]->setHidden(true);
    used_ = k;
}

void BlurView::hideAll() {
    Transaction transaction;
    for (size_t i = 0; i < used_; ++i)
        pool_[i]->setHidden(true);
    used_ = 0;
}

// ---------------------------------------------------------------------------------------- Blur

Blur& Blur::shared() {
    return SharedInstance<Blur>::get();
}

Blur::Blur() : store(Store::shared()), platform_(Platform::current()) {
    // One slot beyond maxSamples, since tick() appends a sample before trimming the history back
    // to maxSamples.
    hist.reserve(maxSamples + 1);
}

Blur::~Blur() {
    // Hide and show stay paired whatever ends the module.
    showCursor();
    timer.reset();
    for (DisplayWindow& w : windows)
        w.window->orderOut();
}

void Blur::start() {
    if (started) return;
    started = true;
    // Hiding the cursor while another application is active needs nothing more on this desktop.
    rebuildWindows();

    // Every handler and posted task checks this token, so callbacks that outlive the module do
    // nothing.
    std::weak_ptr<bool> weak = alive_;
    screenObservation_ =
        platform_.workspace.observe(Notification::ScreenParametersChanged, [this, weak] {
            if (weak.lock()) rebuildWindows();
        });
    compositingObservation_ =
        platform_.workspace.observe(Notification::CompositingChanged, [this, weak] {
            if (weak.lock()) rebuildWindows();
        });

    const EventMask mask = EventType::MouseMoved | EventType::LeftMouseDragged |
                           EventType::RightMouseDragged | EventType::OtherMouseDragged;
    auto onEvent = [this, weak](const Event&) {
        if (weak.lock()) wake();
    };
    // Both monitors share one handler, and a motion or drag with any button only wakes the timer;
    // sampling happens in tick().
    monitors.push_back(platform_.events.addGlobalMonitor(mask, onEvent));
    monitors.push_back(platform_.events.addLocalMonitor(mask, onEvent));

    RunLoop& runLoop = platform_.runLoop;
    // The stream fires before the assignment; the task runs a turn later and reads the new value.
    cancellable = store.objectWillChange.subscribe([this, weak, &runLoop] {
        runLoop.post([this, weak] {
            if (weak.lock()) apply();
        });
    });
    noteUnavailable();
    wake();
}

// When the trail is off, teardown runs only if a timer runs or the cursor is hidden, so repeated
// store changes leave an idle module alone.
void Blur::apply() {
    noteCompositing();
    noteUnavailable();
    if (store.cursorEnabled())
        wake();
    else if (timer || hidden)
        disable();
}

void Blur::showCursor() {
    if (!hidden) return;
    platform_.cursor.show();
    hidden = false;
}

void Blur::noteCompositing() {
    if (platform_.windowServer.compositing().active) {
        // Reset while a compositor is active, so losing it again logs the message again.
        loggedNoCompositor_ = false;
    } else if (store.cursorEnabled() && !loggedNoCompositor_) {
        logf("%s", kCursorTrailNeedsCompositorText);
        loggedNoCompositor_ = true;
    }
}

void Blur::noteUnavailable() {
    if (!store.cursorEnabled()) return;
    // These two flags are never reset, so each message is logged at most once for the module's
    // life.
    if (!platform_.windowServer.pointerEverywhere() && !loggedNoPointer_) {
        logf("%s", kCursorTrailNeedsPointerText);
        loggedNoPointer_ = true;
    }
    if (store.cursorHideWhenFast() && !platform_.cursor.canHide() && !loggedNoHide_) {
        logf("%s", kCursorCannotHideText);
        loggedNoHide_ = true;
    }
}

void Blur::rebuildWindows() {
    for (DisplayWindow& w : windows)
        w.window->orderOut();
    // Old views go with their windows, so prevBounds is reset too: nothing drawn remains.
    windows.clear();
    prevBounds.reset();
    noteCompositing();
    // Without a compositor a translucent window shows as opaque black: no windows then. The
    // cursor is still hidden while it moves fast.
    if (!platform_.windowServer.compositing().active) return;
    for (const Screen& screen : platform_.windowServer.screens()) {
        WindowConfig config;
        config.frame = screen.frame;
        config.level = WindowLevel::shielding();
        config.ignoresMouse = true;
        config.title = "Lumora cursor trail";
        std::unique_ptr<Window> window = platform_.windowServer.createWindow(config);
        // A display whose window cannot be created gets no trail; the others still do.
        if (!window) continue;
        if (window->frame() != screen.frame) window->setFrame(screen.frame);
        window->orderFront();
        auto view = std::make_unique<BlurView>(*window);
        windows.push_back({std::move(window), std::move(view), screen.backingScale});
    }
}

void Blur::wake() {
    // Where the pointer is known over our own windows only, a trail would show only there.
    if (!store.cursorEnabled() || timer || !platform_.windowServer.pointerEverywhere()) return;
    const std::vector<Screen> screens = platform_.windowServer.screens();
    // A 120 Hz first screen gives a 1/120 s interval; no screens, or a slower one, gives 60 Hz.
    double rate = screens.empty() ? 60 : std::max(screens.front().maxFramesPerSecond, 60.0);
    std::weak_ptr<bool> weak = alive_;
    timer = platform_.runLoop.every(1 / rate, [this, weak] {
        if (weak.lock()) tick();
    });
}

void Blur::disable() {
    timer.reset();
    showCursor();
    hist.clear();
    clear();
}

void Blur::clear() {
    for (DisplayWindow& w : windows)
        if (w.view->used() > 0) w.view->hideAll();
    prevBounds.reset();
}

void Blur::tick() {
    if (!store.cursorEnabled()) {
        disable();
        return;
    }
    const double now = platform_.runLoop.now();
    const Point p = platform_.windowServer.mouseLocation();

    // Only changed positions are recorded, so a resting pointer adds no samples and lastMove keeps
    // the time of its last movement.
    if (hist.empty() || hist.back().p != p) {
        hist.push_back({p, now});
        lastMove = now;
    }
    const double trail = double(store.cursorTrailMs.clamped()) / 1000;

    // Keep the last sample before the trail window: it starts the first segment.
    size_t drop = 0;
    // At least two samples always remain. With a 0.1 s trail at now = 1.0 and samples at 0.80,
    // 0.85, 0.95, 0.99, the 0.80 one is dropped and 0.85 stays.
    while (hist.size() - drop >= 3 && hist[drop + 1].t < now - trail)
        ++drop;
    if (hist.size() - drop > maxSamples) drop = hist.size() - maxSamples;
    if (drop) hist.erase(hist.begin(), hist.begin() + long(drop));

    double speed = 0; // cm/s
    // Speed is measured only when the newest sample is under 30 ms old. The reference is the
    // sample just before the first one inside the last 24 ms: samples at 0.970, 0.980, 0.990,
    // 1.000 with now = 1.005 make 0.990 the first, so the reference is 0.980 and dt = 0.020 s.
    if (hist.size() >= 2 && now - hist.back().t < kFreshness) {
        size_t found = hist.size() - 1;
        for (size_t i = 0; i < hist.size(); ++i)
            if (hist[i].t >= now - kSpeedWindow) {
                found = i;
                break;
            }
        const Sample& ref = hist[found > 0 ? found - 1 : 0];
        const double dt = hist.back().t - ref.t;
        if (dt > 0) speed = distance(ref.p, hist.back().p) / dt / pointsPerCm(p);
    }

    if (now - lastMove < kFreshness && speed >= double(store.cursorDrawSpeed.clamped()))
        lastFast = now;

    // Hiding needs both the setting and the platform's ability; once hidden, the cursor reappears
    // when no fast sample came for holdMs seconds or hiding no longer applies.
    const bool hideWhenFast = store.cursorHideWhenFast() && platform_.cursor.canHide();
    if (hideWhenFast && speed >= double(store.cursorHideSpeed.clamped())) {
        lastHideFast = now;
        if (!hidden) {
            platform_.cursor.hide();
            hidden = true;
        }
    } else if (hidden && (now - lastHideFast > holdMs || !hideWhenFast)) {
        platform_.cursor.show();
        hidden = false;
    }

    bool expired = false;
    // While the cursor is hidden the sprite is not re-read and `expired` stays false, so the
    // copies keep standing in for it.
    if (!hidden) {
        if (!sprite || now - lastSpriteFetch > kSpriteRefresh) {
            lastSpriteFetch = now;
            // The platform hands out the same image until the cursor changes.
            if (std::optional<CursorImage> current = platform_.cursor.currentImage();
                current && current->image) {
                const double scale = current->scale > 0 ? current->scale : 1;
                // Images no wider than one point are ignored and the previous sprite stays.
                if (double(current->image->width()) / scale > 1) sprite = std::move(current);
            }
        }
        // A 150 ms trail expires 0.17 s after the last fast movement.
        expired = now - lastFast >= trail + kExtraTrail;
    }
    if (!expired && sprite) {
        render(now, trail);
        return;
    }

    // The timer stops only when the trail expired with the cursor visible and the pointer has
    // rested over 0.2 s; otherwise it keeps ticking, for example while no sprite is available yet.
    if (prevBounds) clear();
    if (expired && !hidden && now - lastMove > kIdleStop) timer.reset();
}

void Blur::makeCopies(const std::vector<Sample>& hist, double now, double trail, double opacity,
                      Size spriteSize, Point hot, std::vector<TrailCopy>& out) {
    out.clear();
    if (hist.size() < 2) return;
    double length = 0;
    for (size_t i = 1; i < hist.size(); ++i)
        length += distance(hist[i - 1].p, hist[i].p);
    if (length < 0.5) return;

    // At most about maxCopies copies, at least one point apart: a 400-point path gives step 4, a
    // 50-point path step 1.
    const double step = std::max(length / maxCopies, 1.0);
    // Roughly how many copies stack over one spot: a 32-point sprite at step 4 gives 32 × 10 / 32
    // / 4 = 2.5.
    const double overlap = spriteSize.width * cover / 32 / step;
    // The hot spot counts from the top-left corner; copies are placed by their lower-left one.
    const Point offset{hot.x, spriteSize.height - hot.y};
    for (size_t s = 1; s < hist.size(); ++s) {
        const Sample& a = hist[s - 1];
        const Sample& b = hist[s];
        const Point d{b.p.x - a.p.x, b.p.y - a.p.y};
        const double len = std::hypot(d.x, d.y);
        if (len < 0.5) continue;
        // Each segment gets n copies at fractions 0, 1/n, ..., short of b, which starts the next
        // segment.
        const int n = std::max(int(len / step), 1);
        for (int i = 0; i < n; ++i) {
            const double f = double(i) / n;
            // The copy's time is interpolated within its segment; its age as a fraction w of the
            // trail fades it as 1 - w², so w = 0.5 gives 0.75 × opacity.
            const double age = now - (a.t + (b.t - a.t) * f);
            const double w = age / trail;
            if (w >= 1) continue;
            double alpha = (1 - w * w) * opacity;
            // The alpha is lowered so that `overlap` stacked copies add up to the intended one:
            // 0.5 with overlap 2.5 becomes about 0.24.
            if (overlap > 1) alpha = 1 - std::pow(1 - alpha, 1 / overlap);
            if (alpha * 255 < 0.5) continue;
            // Rounded to whole points, then shifted so the hot spot, not the corner, lies on the
            // path.
            const Point origin{std::round(a.p.x + f * d.x) - offset.x,
                               std::round(a.p.y + f * d.y) - offset.y};
            out.push_back({origin, std::min(alpha, 1.0)});
        }
    }
}

void Blur::render(double now, double trail) {
    if (hist.empty()) return;
    const double scale = sprite->scale > 0 ? sprite->scale : 1;
    // Pixels become points: a 64-pixel-wide image at scale 2 is 32 points wide.
    const Size size{sprite->image->width() / scale, sprite->image->height() / scale};
    const Point hotSpot{sprite->hotSpot.x / scale, sprite->hotSpot.y / scale};
    hot = hotSpot;
    makeCopies(hist, now, trail, double(store.cursorOpacity.clamped()) / 100, size, hot, copies_);

    if (!spriteCG || spriteSource != sprite->image) {
        spriteSource = sprite->image;
        spriteCG = sprite->image;
    }
    if (copies_.empty()) {
        if (prevBounds) clear();
        return;
    }
    if (!spriteCG) return;
    Rect bounds(copies_.front().origin, size);
    for (const TrailCopy& c : copies_)
        bounds = unite(bounds, Rect(c.origin, size));
    // Every view gets the same copies; each keeps only those that touch its window.
    for (DisplayWindow& w : windows)
        w.view->show(copies_, spriteCG, size, w.scale);
    prevBounds = bounds;
}

// Uses the screen under p, else the first; without a display id, or with a physical width outside
// 150...2500 mm, returns the fallback. A 1512-point-wide screen of 345 mm gives 1512 / 34.5 ≈
// 43.8.
double Blur::pointsPerCm(Point p) const {
    const std::vector<Screen> screens = platform_.windowServer.screens();
    const Screen* screen = nullptr;
    for (const Screen& s : screens)
        if (mouseInRect(p, s.frame)) {
            screen = &s;
            break;
        }
    if (!screen && !screens.empty()) screen = &screens.front();
    if (!screen || !screen->displayID) return kFallbackPointsPerCm;
    const double mm = screen->physicalSizeMM.width;
    if (!(mm >= kMinPlausibleWidthMM && mm <= kMaxPlausibleWidthMM)) return kFallbackPointsPerCm;
    return screen->frame.width() / (mm / 10);
}

// The pointers belong to `windows` and last only until the next rebuildWindows().
std::vector<const BlurView*> Blur::views() const {
    std::vector<const BlurView*> out;
    for (const DisplayWindow& w : windows)
        out.push_back(w.view.get());
    return out;
}

} // namespace lumora
