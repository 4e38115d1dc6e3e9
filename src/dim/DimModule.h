#pragma once
// Focus Dim: everything but the window the user works in is dimmed by click-through overlay
// windows ("veils"). The planning pass `sync()` reads the window list, decides which windows,
// desktops and displays are dimmed, blurred or kept bright, and places the veils; the drawing
// half makes, pools, places and fades the veil windows and draws their tint, blur and grain.
//
// Three kinds of veil: a window veil lies directly above one dimmed window and covers its frame;
// a desktop veil covers a display just above the desktop icons and below every normal window; a
// blur veil covers a display directly below the focus window and carries the blur and grain, with
// holes where windows stay bright.
//
// Coordinates: the window list, `Veil::frame`, targets and blur holes are CG coordinates (origin
// at the top-left of the primary display, y down); screens, the pointer and window frames given
// to the window server are AppKit coordinates (origin at its lower-left, y up). Times are media
// time in seconds. Main thread only.

#include "core/ChangeStream.h"
#include "core/Geometry.h"
#include "core/GridTimer.h"
#include "core/Image.h"
#include "core/RunLoop.h"
#include "core/Shared.h"
#include "desktop/DesktopFocus.h"
#include "platform/Platform.h"
#include "settings/Store.h"

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lumora {

// Logged once when Focus Dim is on and no compositing manager runs; the settings page shows it.
inline constexpr const char* kDimNeedsCompositorText =
    "Focus Dim needs a compositing manager (such as picom) to draw its veils.";

// The largest corner rounding of veils and blur holes over windows whose own is not known,
// points.
inline constexpr double kMaxCornerRadius = 16;

// A frame kept bright, cut out of the blur veils, rounded by at most `radius` points.
struct Hole {
    Rect frame; // CG coordinates
    double radius = kMaxCornerRadius;
    friend bool operator==(const Hole&, const Hole&) = default;
};

// One overlay window and its fade state. Owned by one of DimModule's maps.
struct Veil {
    std::unique_ptr<Window> win; // the overlay window; null once retired to the pool
    WindowNumber target = 0;     // the window stacked against; 0 for a desktop veil (level only)
    Rect frame;                  // the area covered, CG coordinates
    double fraction = 0;         // current visibility 0...1; the window's alpha equals it
    double from = 0;             // fraction at the start of the current fade
    double to = 0;               // fraction at the end of the current fade
    double start = 0;            // media time the current fade began
    double dur = 0.001;          // length of the current fade, seconds
    bool animating = false;      // a fade is in progress
    bool leaving = false;        // being retired: at 0 its window returns to the pool
    bool below = false;          // stacked below `target` (blur veils) rather than above
    double radius = 0;           // the most the corners are rounded (points), when rounded

    // Where the veil is heading: `to` while animating, else `fraction`.
    double goal() const { return animating ? to : fraction; }
};
using VeilPtr = std::shared_ptr<Veil>;

class DimModule : public DesktopFocus {
public:
    // The process-wide instance; the first access takes Platform::current() and Store::shared().
    static DimModule& shared();
    ~DimModule();
    DimModule(const DimModule&) = delete;
    DimModule& operator=(const DimModule&) = delete;

    // Subscribes to the store, the left-button monitor and the workspace notifications, then
    // applies the settings. Call once.
    void start();
    // Takes every veil, pooled window and timer down; the observers stay.
    void shutdown();
    // Numbers of every window this module owns: window, desktop and blur veils and the pool.
    // Callers of the desktop hit test pass them so that it looks through the veils.
    std::set<WindowNumber> ownWindowNumbers() const override;
    // Starts (on) or ends (off) the desktop release of a display, then plans again. The icons
    // auto-hide ends it when it hides that display's icons.
    void setDesktopFocus(DisplayID display, bool on) override;

    // --- planning ---------------------------------------------------------------------------
    void settingsChanged();
    void teardown();
    // One planning pass over the current window list. Does nothing while Focus Dim is off or no
    // compositor runs.
    void sync();
    // The pass over a window list read a moment ago (on-screen windows without desktop
    // elements, front to back); does nothing while Focus Dim is off or no compositor runs.
    void sync(std::vector<WindowInfo> list);
    // The poll timer's tick: the pass, skipped when the window list is the one the last pass saw
    // (every other input of the pass reaches the module through a call that runs it). When the
    // window server says the list has not changed since the last read, the tick reads nothing
    // and the timer sleeps until the window server reports a change.
    void pollTick();
    void screensChanged();
    void mouseChanged(bool down, Point location);
    // The display a rectangle (CG) lies on: the screen holding its centre, else the main screen.
    std::optional<DisplayID> screenID(const Rect& cg) const;
    std::set<WindowNumber> ownNumbers() const { return ownWindowNumbers(); }

    // --- the steps of the pass, in order --------------------------------------------------------
    // One entry of the filtered window list.
    struct W {
        WindowNumber num;
        int32_t pid;
        Rect frame;          // what the user sees of the window, CG coordinates
        double radius;       // the most its veil's corners are rounded, points
        bool active = false; // the window manager gives it the focus
    };
    struct Target {
        WindowNumber num;
        Rect frame; // CG coordinates
        double radius;
    };
    // What one pass decided: the windows to dim, front to back, at most maxVeils; and the frames
    // of windows kept bright although they are not the focus window (holes in the blur).
    struct Plan {
        std::vector<Target> targets;
        std::vector<Hole> kept;
    };
    // Normal, visible, large enough windows of other owners than this module, front to back.
    std::vector<W> filterWindows(const std::vector<WindowInfo>& list) const;
    // The window the user works in, among the filtered ones: the one the window manager gives
    // the focus (tiling managers do not raise it), else the front one; null when there is none.
    const W* frontWindow(const std::vector<W>& ws) const;
    // Ends the desktop release once another window than the one first seen comes to the front.
    void updateDesktopRelease(const W* front);
    // Nothing to dim without a focus window.
    Plan planTargets(const std::vector<W>& ws, const W* focus,
                     std::optional<DisplayID> focusDisplay, const std::vector<Screen>& screens);
    void retireWindowVeils(const Plan& plan, bool focus);
    void placeWindowVeils(const Plan& plan, const std::vector<Screen>& screens);
    // Orders every shown window veil above its window again when the targets changed, else at
    // most once a second.
    void restackWindowVeils(const Plan& plan, double now);
    void syncDesktopVeils(bool focus, const std::vector<Screen>& screens);
    void syncBlurVeils(const W* focus, std::optional<DisplayID> focusDisplay,
                       const std::vector<Screen>& screens, double now);
    void updateBlurHoles(const std::vector<Hole>& kept, const std::vector<Screen>& screens);

    // --- veil windows -----------------------------------------------------------------------
    // The common part of both: click-through, transparent, clipping its layers.
    std::unique_ptr<Window> makeVeilWindow(const char* title, WindowLevel level);
    // A new overlay window with its "dim" sublayer, looked and parked.
    std::unique_ptr<Window> makeOverlayWindow(WindowLevel level = WindowLevel::normal());
    // A new blur window: "blur" (when the compositor can blur), "dim" and "grain"; not parked.
    std::unique_ptr<Window> makeBlurWindow();
    void look(Window& window);
    // Rounded: corners of min(half the shorter side, radius) points.
    void place(Window& window, const Rect& cg, bool rounded, double radius = kMaxCornerRadius);
    void apply(Veil& veil);
    void fade(Veil& veil, double to);
    void fadeTick();
    // The jitter timer runs while grain is animated and some blur veil shows (or fades in).
    void updateGrainTimer();
    void jitterGrain();
    // Cuts the kept-bright frames out of one display's blur veil.
    void updateBlurMask(const Screen& screen, Veil& veil);

    // The grain texture: 256 x 256 pixels, 4 bytes each (R, G, B, A premultiplied; the same
    // bytes in B, G, R, A order), from a linear congruential generator seeded with 12345.
    static std::vector<uint8_t> grainPixels();
    static constexpr int kGrainPixels = 256;

    // --- fields -----------------------------------------------------------------------------
    Store& store;
    std::map<WindowNumber, VeilPtr> veils;      // window veils by the number of the window they dim
    std::map<DisplayID, VeilPtr> desktop;       // desktop veils
    std::map<DisplayID, VeilPtr> blurs;         // blur veils
    std::vector<Hole> blurHoles;                // kept-bright frames last cut out of the blur masks
    std::vector<std::unique_ptr<Window>> spare; // parked overlay windows
    std::unique_ptr<GridTimer> pollTimer;       // 0.05 s, runs the pass while Focus Dim is on
    TimerPtr fadeTimer;                         // 1/60 s while some veil fades
    TimerPtr trackTimer;  // 1/60 s while the left button is held and 0.4 s after
    double trackStop = 0; // media time trackTimer stops; +infinity while the button is down
    Subscription mouseMonitor;
    Subscription cancellable;
    double lastOrder = 0;                       // media time of the last re-stacking
    std::vector<WindowNumber> lastSignature;    // target numbers at the last re-stacking
    std::map<int32_t, std::string> bundleCache; // application identifier per pid, once known
    static constexpr size_t maxVeils = 40;
    TimerPtr grainTimer;                         // 0.05 s grain jitter while grain shows
    std::set<DisplayID> desktopFocus;            // displays released by a desktop click
    std::optional<WindowNumber> desktopFocusTop; // front window when the release was first seen

    Image grainColor; // built with the first blur window, kept for the process

    // Timers invalidate themselves from their own tick; such a timer counts as absent.
    static bool running(const TimerPtr& t) { return t && t->isValid(); }

private:
    friend class SharedInstance<DimModule>;
    DimModule();

    std::string bundleIdentifier(int32_t pid);
    std::set<std::string> excludedApps() const;
    template <class F> auto weakly(F fn) {
        return [this, weak = std::weak_ptr<bool>(alive_), fn](auto&&...) {
            if (weak.lock()) fn();
        };
    }

    Platform& platform_;
    std::vector<Subscription> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The window list the last pass planned from (for the poll tick's skip).
    std::optional<std::vector<WindowInfo>> lastPassList_;
    // The window server's list serial at the last read of the list (0: none yet), and the
    // watch that wakes the sleeping poll timer.
    uint64_t lastListSerial_ = 0;
    Subscription listWatch_;
    bool loggedNoCompositor_ = false;
    std::mt19937 jitter_{std::random_device{}()};
};

} // namespace lumora
