#pragma once
// The cursor blur trail. While the pointer moves fast, fading copies of the current cursor image
// follow it, drawn in one transparent, click-through overlay window per display at the shielding
// level; optionally the real cursor is hidden while it moves faster than a threshold, and the
// copies stand in for it. Speeds are centimetres per second of physical screen. The frame timer
// runs only while the pointer moves or a trail is visible. Main thread only.
//
// Coordinates: samples, copies and window frames are global AppKit coordinates in points
// (origin at the primary display's lower-left corner, y up); a copy's origin is the lower-left
// corner of its sprite. Times are media time in seconds.

#include "core/ChangeStream.h"
#include "core/Geometry.h"
#include "core/Image.h"
#include "core/Layer.h"
#include "core/Shared.h"
#include "platform/Platform.h"
#include "settings/Store.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumora {

// Logged once when the trail is on and no compositing manager runs; the settings page shows it.
inline constexpr const char* kCursorTrailNeedsCompositorText =
    "The cursor trail needs a compositing manager (such as picom) to draw.";
// Logged once when the trail is on where the pointer is known over our own windows only; the
// settings page shows it.
inline constexpr const char* kCursorTrailNeedsPointerText =
    "The cursor trail is not available here: this compositor does not tell other programs "
    "where the pointer is.";
// Logged once when hiding the fast cursor is asked for where the cursor cannot be hidden; the
// settings page shows it below the switch, which it disables.
inline constexpr const char* kCursorCannotHideText =
    "Hiding the cursor is not available here: on Wayland only the compositor can hide it.";

// One pointer sample.
struct Sample {
    Point p;      // AppKit global coordinates
    double t = 0; // media time
};

// One copy of the cursor image in the trail.
struct TrailCopy {
    Point origin;     // lower-left corner of the sprite, AppKit global coordinates
    double alpha = 0; // 0...1
};

// The view of one overlay window: a pool of sprite layers in the window's root layer, of which
// the first `used` show copies.
class BlurView {
public:
    // `window` outlives the view.
    explicit BlurView(Window& window);

    // Shows the copies that touch this view (each at its origin less the window's origin), with
    // `sprite` as every layer's contents; `size` in points, `scale` pixels per point.
    void show(const std::vector<TrailCopy>& copies, const Image& sprite, Size size, double scale);
    // Hides the layers in use.
    void hideAll();

    const std::vector<LayerPtr>& pool() const { return pool_; }
    size_t used() const { return used_; }

private:
    Window& window_;
    LayerPtr layer_;
    std::vector<LayerPtr> pool_; // sublayers of layer_, anchor point (0, 0)
    size_t used_ = 0;
};

class Blur {
public:
    // The process-wide instance; the first access takes Platform::current() and Store::shared().
    static Blur& shared();
    ~Blur();
    Blur(const Blur&) = delete;
    Blur& operator=(const Blur&) = delete;

    // Builds the windows, follows display changes, pointer events and the store, and wakes.
    // A second call does nothing.
    void start();
    // Brings the module in line with `cursorEnabled`.
    void apply();
    // Shows the system cursor again if this module hid it.
    void showCursor();

    static constexpr double cover = 10;      // overlap factor of the opacity correction
    static constexpr double maxCopies = 100; // path length / this = spacing of the copies
    static constexpr size_t maxSamples = 512;
    static constexpr double holdMs = 0.01; // seconds the cursor stays hidden after a fast sample

    // The copies for a history (oldest first) at `now`, for a trail of `trail` seconds, at
    // `opacity` 0...1, for a sprite of `spriteSize` points whose hot spot lies `hot` points from
    // its top-left corner. Appends to `out` (cleared first).
    static void makeCopies(const std::vector<Sample>& hist, double now, double trail,
                           double opacity, Size spriteSize, Point hot, std::vector<TrailCopy>& out);
    // Points per centimetre of physical screen at `p` (AppKit global coordinates).
    double pointsPerCm(Point p) const;

    // State, for tests and measurements.
    bool isRunning() const { return bool(timer); }
    bool cursorHidden() const { return hidden; }
    double lastHideFastTime() const { return lastHideFast; }
    const std::vector<Sample>& history() const { return hist; }
    const std::optional<Rect>& drawnBounds() const { return prevBounds; }
    std::vector<const BlurView*> views() const;
    // Runs one frame now (benchmarks).
    void tickNow() { tick(); }

private:
    friend class SharedInstance<Blur>;
    Blur();

    void wake();
    void tick();
    void render(double now, double trail);
    void disable();
    void clear();
    void rebuildWindows();
    void noteCompositing();
    // Logs once what this desktop does not offer of what the settings ask for.
    void noteUnavailable();

    struct DisplayWindow {
        std::unique_ptr<Window> window;
        std::unique_ptr<BlurView> view;
        double scale = 1;
    };

    Subscription cancellable;
    bool started = false;
    std::vector<DisplayWindow> windows;
    std::vector<Sample> hist;
    TimerPtr timer;
    std::optional<CursorImage> sprite;
    Image spriteSource; // the image spriteCG was made from
    Image spriteCG;     // the bitmap the layers show
    Point hot;          // hot spot, points from the image's top-left corner
    double lastFast = -1e9;
    double lastHideFast = -1e9;
    double lastMove = -1e9;
    double lastSpriteFetch = -1e9;
    bool hidden = false;
    std::optional<Rect> prevBounds; // union of the sprite rectangles drawn last; none = nothing
    std::vector<Subscription> monitors;

    Store& store;
    Platform& platform_;
    Subscription screenObservation_, compositingObservation_;
    std::vector<TrailCopy> copies_; // reused from frame to frame
    bool loggedNoCompositor_ = false;
    bool loggedNoPointer_ = false, loggedNoHide_ = false;
    // Handlers and deferred work hold this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lumora
