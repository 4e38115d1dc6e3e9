/*
 * Dims every application window except the focused one with click-through overlay windows
 * ("veils"), and adds full-screen desktop veils at desktop-icon level plus a per-screen
 * blur-and-grain window ordered directly below the focus window. Settings changes, workspace
 * notifications, mouse presses and a poll timer woken by window-list changes all lead into
 * sync(list). That pass filters the list, picks the front window, plans targets, then retires,
 * places and restacks window veils, syncs desktop and blur veils, updates blur mask holes and the
 * grain timer. One shared fade timer animates veil opacity, and a window veil that fades to zero
 * is parked in the spare pool for reuse. Timer and event callbacks hold a weak copy of alive_ and
 * do nothing once it has expired; teardown() orders out and closes every window.
 */
#include "dim/DimModule.h"

#include "core/Layer.h"
#include "core/Log.h"
#include "desktop/DesktopHitTest.h"
#include "dim/DimColor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora {

namespace {

// Poll timer period, seconds; the timer sleeps while the window list is unchanged and is woken by
// the window-list watch.
constexpr double kPollInterval = 0.05;
// While the left button is down, a pass runs every 1/60 s.
constexpr double kTrackInterval = 1.0 / 60;
// Tracking continues this many seconds after the button is released.
constexpr double kTrackAfterRelease = 0.4;
constexpr double kFadeInterval = 1.0 / 60;
constexpr double kGrainInterval = 0.05;
constexpr double kScreensChangedDelay = 0.5;
constexpr double kRestackInterval = 1.0;
// settingsChanged() fills the pool up to this many parked overlay windows; placeWindowVeils()
// takes from the pool before it creates a window.
constexpr size_t kSpareWindows = 8;
// Smallest window dimmed or counted as the front window, points.
constexpr double kMinWidth = 120, kMinHeight = 60;
// A window within this many points of a dimmed window of its app is not dimmed again.
constexpr double kNestSlack = 3;
// A size within this many points (strictly) of a screen's counts as that screen's size.
constexpr double kScreenSizeSlack = 2;
// How far the grain layer reaches beyond the window on every side, points: it is shifted by up
// to one 128-point tile without showing an edge.
constexpr double kGrainMargin = 256;
// One grain tile, in points: contentsScale maps the kGrainPixels-wide image onto it, and
// jitterGrain() shifts the layer by up to this much.
constexpr double kGrainTile = 128;
// Sublayer names, looked up with sublayerNamed(); which names a window's root holds tells look()
// and place() what kind of veil it is.
constexpr const char* kDim = "dim";
constexpr const char* kBlur = "blur";
constexpr const char* kGrain = "grain";

// The first screen's height, used to flip between AppKit and CG coordinates; 0 when there are no
// screens.
double primaryHeight(const std::vector<Screen>& screens) {
    return screens.empty() ? 0 : screens.front().frame.height();
}

// The screen's frame in CG coordinates.
Rect cgFrame(const Screen& s, double H) {
    // With H = 1080, a screen at AppKit y 1080 with height 900 has maxY 1980 and so CG y = 1080 -
    // 1980 = -900.
    return Rect(s.frame.minX(), H - s.frame.maxY(), s.frame.width(), s.frame.height());
}

// Strictly within 2 points: a 1919×1080 window counts as the size of a 1920×1080 screen, but a
// 1918×1080 window does not.
bool matchesScreenSize(const std::vector<Screen>& screens, const Rect& r) {
    return std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
        return std::abs(s.frame.width() - r.width()) < kScreenSizeSlack &&
               std::abs(s.frame.height() - r.height()) < kScreenSizeSlack;
    });
}

// Half the shorter side caps the radius: a 20×10 rectangle asked for radius 12 gets 5.
double cornerRadiusFor(double w, double h, double radius = kMaxCornerRadius) {
    return std::min(std::min(w, h) * 0.5, radius);
}

// A closed rounded rectangle subpath; radius already fits the rectangle.
void addRoundedRect(Path& path, const Rect& r, double radius) {
    // A zero or negative radius gives a plain rectangle with square corners.
    if (radius <= 0) {
        path.addRect(r);
        return;
    }
    // Cubic approximation of a quarter circle.
    const double k = radius * 0.5522847498307936;
    const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    // The subpath starts just past the (minX, minY) corner and runs along the y0 edge. Each corner
    // curve ends where the next straight edge starts, and close() joins the last curve back to the
    // start.
    path.moveTo({x0 + radius, y0});
    path.lineTo({x1 - radius, y0});
    path.curveTo({x1 - radius + k, y0}, {x1, y0 + radius - k}, {x1, y0 + radius});
    path.lineTo({x1, y1 - radius});
    path.curveTo({x1, y1 - radius + k}, {x1 - radius + k, y1}, {x1 - radius, y1});
    path.lineTo({x0 + radius, y1});
    path.curveTo({x0 + radius - k, y1}, {x0, y1 - radius + k}, {x0, y1 - radius});
    path.lineTo({x0, y0 + radius});
    path.curveTo({x0, y0 + radius - k}, {x0 + radius - k, y0}, {x0 + radius, y0});
    path.close();
}

// The display holding the centre of a CG rectangle, else the main (first) screen's.
std::optional<DisplayID> screenOf(const Rect& cg, const std::vector<Screen>& screens, double H) {
    // With no screens there is no display to name.
    if (screens.empty()) return std::nullopt;
    // The centre is flipped back to AppKit coordinates so that it can be compared with the
    // screens' frames.
    const Point centre = flipPoint({cg.midX(), cg.midY()}, H);
    for (const Screen& s : screens)
        if (mouseInRect(centre, s.frame)) return s.displayID;
    // A centre lying off every screen falls back to the first screen.
    return screens.front().displayID;
}

} // namespace

DimModule& DimModule::shared() {
    return SharedInstance<DimModule>::get();
}

DimModule::DimModule() : store(Store::shared()), platform_(Platform::current()) {}

DimModule::~DimModule() {
    // The same teardown as shutdown(), so no veil window outlives the module.
    teardown();
}

// ------------------------------------------------------------------------------------ start

void DimModule::start() {
    RunLoop& runLoop = platform_.runLoop;
    // Every callback registered below checks this weak copy, so none acts once alive_ has been
    // released.
    std::weak_ptr<bool> weak = alive_;
    // The stream fires before the assignment; the task runs a turn later and reads the new value.
    cancellable = store.objectWillChange.subscribe([this, weak, &runLoop] {
        runLoop.post([this, weak] {
            if (weak.lock()) settingsChanged();
        });
    });
    // Both presses and releases are watched; mouseChanged() receives down = true only for
    // LeftMouseDown.
    mouseMonitor = platform_.events.addGlobalMonitor(
        EventType::LeftMouseDown | EventType::LeftMouseUp, [this, weak](const Event& e) {
            if (weak.lock()) mouseChanged(e.type == EventType::LeftMouseDown, e.location);
        });
    Workspace& ws = platform_.workspace;
    // Activating an application or switching Space re-runs the pass. A screen change rebuilds the
    // per-screen veils, and a compositing change reruns settingsChanged(), which can tear
    // everything down or build it.
    observers_.push_back(
        ws.observe(Notification::DidActivateApplication, weakly([this] { sync(); })));
    observers_.push_back(ws.observe(Notification::ActiveSpaceChanged, weakly([this] { sync(); })));
    observers_.push_back(
        ws.observe(Notification::ScreenParametersChanged, weakly([this] { screensChanged(); })));
    observers_.push_back(
        ws.observe(Notification::CompositingChanged, weakly([this] { settingsChanged(); })));
    // Builds the poll timer, the window pool and the first pass when Focus Dim is already enabled.
    settingsChanged();
}

void DimModule::shutdown() {
    teardown();
}

// Every veil and parked window, including parked ones. mouseChanged() passes this set to
// isOnDesktop() so that a click over a veil still counts as a click on the desktop.
std::set<WindowNumber> DimModule::ownWindowNumbers() const {
    std::set<WindowNumber> own;
    for (const auto* map : {&veils, &desktop, &blurs})
        for (const auto& [key, veil] : *map)
            if (veil->win) own.insert(veil->win->number());
    for (const auto& w : spare)
        own.insert(w->number());
    return own;
}

// Displays in desktopFocus get no window targets and no desktop or blur veils.
void DimModule::setDesktopFocus(DisplayID display, bool on) {
    if (on)
        desktopFocus.insert(display);
    else
        desktopFocus.erase(display);
    // Once no display is released, the recorded top window is forgotten, so the next release
    // records a fresh one in updateDesktopRelease().
    if (desktopFocus.empty()) desktopFocusTop.reset();
    sync();
}

// --------------------------------------------------------------------------------- settings

void DimModule::settingsChanged() {
    if (store.dimEnabled()) {
        // Without a compositor a translucent window is drawn opaque: show nothing at all.
        if (!platform_.windowServer.compositing().active) {
            // The message is logged once until compositing is seen active again or Focus Dim is
            // turned off, because both paths reset the flag.
            if (!loggedNoCompositor_) logf("%s", kDimNeedsCompositorText);
            loggedNoCompositor_ = true;
            // Tears down only when something was built, so repeated notifications without a
            // compositor cost nothing.
            if (pollTimer || !veils.empty() || !desktop.empty() || !blurs.empty() || !spare.empty())
                teardown();
            return;
        }
        loggedNoCompositor_ = false;
        // The poll timer and the window-list watch are made together, once; the watch wakes the
        // timer after it has slept in pollTick().
        if (!pollTimer) {
            std::weak_ptr<bool> weak = alive_;
            pollTimer = std::make_unique<GridTimer>(platform_.runLoop, kPollInterval, [this, weak] {
                if (weak.lock()) pollTick();
            });
            listWatch_ = platform_.windowServer.watchWindowList(weakly([this] {
                if (pollTimer) pollTimer->wake();
            }));
        }
        // Tops up the pool and stops at the first window the server refuses.
        while (spare.size() < kSpareWindows) {
            auto w = makeOverlayWindow();
            if (!w) break;
            spare.push_back(std::move(w));
        }
        // Restyles every existing veil and parked window with the new colour, intensity, blur and
        // grain.
        for (const auto* map : {&veils, &desktop, &blurs})
            for (const auto& [key, veil] : *map)
                if (veil->win) look(*veil->win);
        for (const auto& w : spare)
            look(*w);
        updateGrainTimer();
        // Settings are an input of the pass: it runs whatever the window list says.
        lastPassList_.reset();
        sync();
    } else {
        loggedNoCompositor_ = false;
        if (pollTimer || !veils.empty() || !desktop.empty()) teardown();
    }
}

void DimModule::teardown() {
    // The timers are stopped before any window is closed, so no tick runs against a closed window.
    pollTimer.reset();
    listWatch_.reset();
    for (TimerPtr* t : {&grainTimer, &fadeTimer, &trackTimer}) {
        if (*t) (*t)->invalidate();
        t->reset();
    }
    for (const auto* map : {&veils, &desktop, &blurs})
        for (const auto& [key, veil] : *map)
            if (veil->win) veil->win->orderOut();
    for (const auto& w : spare) {
        w->orderOut();
        // Iterates over a copy, because removeFromSuperlayer() changes the root's sublayer list
        // while the loop runs.
        for (const LayerPtr& sublayer : std::vector<LayerPtr>(w->rootLayer()->sublayers()))
            sublayer->removeFromSuperlayer();
        w->close();
    }
    for (auto* map : {&veils, &desktop, &blurs}) {
        for (auto& [key, veil] : *map)
            if (veil->win) veil->win->close();
        map->clear();
    }
    spare.clear();
    // Clearing the signature, the last pass list and the serial makes the next pass restack, and
    // stops pollTick() from sleeping on a stale list.
    lastSignature.clear();
    lastPassList_.reset();
    lastListSerial_ = 0;
}

// --------------------------------------------------------------------------------- planning

void DimModule::sync() {
    // Notifications and timers call this regardless of state, so the same guards as in
    // settingsChanged() are repeated here.
    if (!store.dimEnabled()) return;
    if (!platform_.windowServer.compositing().active) return;
    // The serial is read before the list, so a change made during the read shows up as a new
    // serial at the next poll.
    lastListSerial_ = platform_.windowServer.windowListSerial();
    sync(platform_.windowServer.windowList({true, true}));
}

void DimModule::pollTick() {
    if (!store.dimEnabled()) return;
    if (!platform_.windowServer.compositing().active) return;
    const uint64_t serial = platform_.windowServer.windowListSerial();
    // Same serial and a pass already run: the timer sleeps until the window-list watch wakes it.
    if (serial == lastListSerial_ && lastPassList_) {
        // The list is the one the last read saw, which the pass has seen: nothing to do until
        // the window server reports a change.
        if (pollTimer) pollTimer->sleep();
        return;
    }
    lastListSerial_ = serial;
    std::vector<WindowInfo> list = platform_.windowServer.windowList({true, true});
    // A new serial with identical contents runs no pass; the serial is kept, so the next tick
    // sleeps.
    if (lastPassList_ && *lastPassList_ == list) return;
    sync(std::move(list));
}

std::string DimModule::bundleIdentifier(int32_t pid) {
    auto it = bundleCache.find(pid);
    // One lookup per pid; an entry is never removed, so a reused pid keeps its earlier identifier.
    if (it != bundleCache.end()) return it->second;
    std::optional<std::string> id = platform_.workspace.applicationID(pid);
    // An application is known by the class of its windows, which the window server may not
    // have read yet for a window that has just appeared: only an answer is kept for good.
    if (!id || id->empty()) return std::string();
    bundleCache.emplace(pid, *id);
    return *id;
}

void DimModule::sync(std::vector<WindowInfo> list) {
    if (!store.dimEnabled()) return;
    if (!platform_.windowServer.compositing().active) return;
    const std::vector<Screen> screens = platform_.windowServer.screens();

    // ws holds copies built from list, so list can be moved into lastPassList_ afterwards.
    const std::vector<W> ws = filterWindows(list);
    lastPassList_ = std::move(list);
    const W* front = frontWindow(ws);
    // The release check sees the front window even when its app is excluded, so bringing an
    // excluded app forward still ends a release.
    updateDesktopRelease(front);

    // Focus: the front window, unless its app is excluded.
    const W* focus = nullptr;
    std::optional<DisplayID> focusDisplay;
    // When the front window's app is excluded there is no focus: the plan is empty, window veils
    // fade out together, and no desktop or blur veil is wanted.
    if (front && !excludedApps().count(bundleIdentifier(front->pid))) {
        focus = front;
        focusDisplay = screenOf(front->frame, screens, primaryHeight(screens));
    }

    const Plan plan = planTargets(ws, focus, focusDisplay, screens);
    // Retiring runs before placing. With focus, a retired veil's window is parked at once, so
    // placeWindowVeils() can reuse it in the same pass.
    retireWindowVeils(plan, focus != nullptr);
    placeWindowVeils(plan, screens);
    // One timestamp serves both restacking and the blur reorder, so they compare against the same
    // lastOrder.
    const double now = platform_.runLoop.now();
    restackWindowVeils(plan, now);
    syncDesktopVeils(focus != nullptr, screens);
    syncBlurVeils(focus, focusDisplay, screens, now);
    // Runs after syncBlurVeils(), so a blur window created in this pass gets its mask straight
    // away.
    updateBlurHoles(plan.kept, screens);
    updateGrainTimer();
}

std::set<std::string> DimModule::excludedApps() const {
    const std::vector<std::string>& excluded = store.dimExcluded();
    // Rebuilt on every call from the stored list, so an edit to the setting takes effect on the
    // next pass.
    return std::set<std::string>(excluded.begin(), excluded.end());
}

std::vector<DimModule::W> DimModule::filterWindows(const std::vector<WindowInfo>& list) const {
    const std::set<WindowNumber> own = ownNumbers();
    std::vector<W> ws;
    ws.reserve(list.size());
    for (const WindowInfo& info : list) {
        // Only layer-0 windows are considered; a window whose layer is unknown is skipped.
        if (!info.layer || *info.layer != 0) continue;
        // Skipping its own windows keeps a veil from being treated as a window to dim.
        if (info.number == 0 || own.count(info.number)) continue;
        if (info.pid == 0) continue;
        // Alpha 0.01 or less counts as invisible; a window with no alpha reported is kept.
        if (info.alpha && !(*info.alpha > 0.01)) continue;
        if (!info.bounds) continue;
        // A veil covers what is seen of the window, rounded as the window is.
        const Rect& b = info.visibleBounds ? *info.visibleBounds : *info.bounds;
        // A 119-point-wide window is neither dimmed nor able to become the front window.
        if (b.width() < kMinWidth || b.height() < kMinHeight) continue;
        ws.push_back(
            {info.number, info.pid, b, info.cornerRadius.value_or(kMaxCornerRadius), info.active});
    }
    return ws;
}

const DimModule::W* DimModule::frontWindow(const std::vector<W>& ws) const {
    // The window marked active wins; otherwise the first window of the filtered list is used.
    auto active = std::find_if(ws.begin(), ws.end(), [](const W& w) { return w.active; });
    if (active != ws.end()) return &*active;
    return ws.empty() ? nullptr : &ws.front();
}

void DimModule::updateDesktopRelease(const W* front) {
    // A release lasts until another window comes to the front.
    if (desktopFocus.empty()) return;
    // The first pass after a release records the front window. A later pass with a different front
    // window, or with none, ends the release on every display.
    if (!desktopFocusTop) {
        if (front) desktopFocusTop = front->num;
    } else if (!front || front->num != *desktopFocusTop) {
        desktopFocus.clear();
        desktopFocusTop.reset();
    }
}

DimModule::Plan DimModule::planTargets(const std::vector<W>& ws, const W* focus,
                                       std::optional<DisplayID> focusDisplay,
                                       const std::vector<Screen>& screens) {
    Plan plan;
    // With no focus the plan is empty: no targets and no holes.
    if (!focus) return plan;
    const std::set<std::string> excluded = excludedApps();
    const double H = primaryHeight(screens);
    // Every target's app and frame: a window nested in one of them is not dimmed again.
    std::vector<std::pair<int32_t, Rect>> seen;
    for (const W& w : ws) {
        if (w.num == focus->num) continue;
        // Windows of excluded apps are not dimmed; they become holes in the blur mask so they stay
        // sharp.
        if (excluded.count(bundleIdentifier(w.pid))) {
            plan.kept.push_back({w.frame, w.radius});
            continue;
        }
        // With dimKeepApp set, the focus app's other windows are treated like excluded ones.
        if (store.dimKeepApp() && w.pid == focus->pid) {
            plan.kept.push_back({w.frame, w.radius});
            continue;
        }
        const std::optional<DisplayID> display = screenOf(w.frame, screens, H);
        // In single-display mode, only windows whose centre lies on the focus window's display are
        // dimmed.
        if (!store.dimAllDisplays() && display != focusDisplay) continue;
        if (display && desktopFocus.count(*display)) continue;
        // A window of the same app lying inside an earlier target grown by 3 points is skipped.
        // For example, with a target at (100,100,800,600), grown to (97,97,806,606), a same-app
        // sheet at (300,120,400,300) gets no veil of its own.
        const bool nested = std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
            return s.first == w.pid &&
                   s.second.insetBy(-kNestSlack, -kNestSlack).containsRect(w.frame);
        });
        if (nested) continue;
        seen.emplace_back(w.pid, w.frame);
        plan.targets.push_back({w.num, w.frame, w.radius});
        // At maxVeils targets the loop ends, and later windows become neither targets nor holes.
        if (plan.targets.size() >= maxVeils) break;
    }
    return plan;
}

void DimModule::retireWindowVeils(const Plan& plan, bool focus) {
    // With focus the window just brought forward loses its veil at once; without focus
    // everything fades out together.
    std::set<WindowNumber> targetNumbers;
    for (const Target& t : plan.targets)
        targetNumbers.insert(t.num);
    std::vector<VeilPtr> retiring;
    // The veils to retire are collected first, because apply() can erase from veils while the loop
    // runs.
    for (const auto& [num, veil] : veils)
        if (!targetNumbers.count(num) && !veil->leaving) retiring.push_back(veil);
    for (const VeilPtr& veil : retiring) {
        veil->leaving = true;
        // With focus, fraction 0 and apply() park the window in the spare pool at once, since the
        // veil is leaving and has a non-zero target.
        if (focus) {
            veil->animating = false;
            veil->fraction = 0;
            apply(*veil);
        } else {
            // Without focus the fade runs to 0, and fadeTick()'s final apply() parks the window.
            fade(*veil, 0);
        }
    }
}

void DimModule::placeWindowVeils(const Plan& plan, const std::vector<Screen>& screens) {
    for (const Target& t : plan.targets) {
        // A window the size of a screen gets square corners.
        const bool rounded = !matchesScreenSize(screens, t.frame);
        auto it = veils.find(t.num);
        if (it != veils.end()) {
            Veil& veil = *it->second;
            // A veil still fading out that is a target again fades back in from its current
            // fraction.
            if (veil.leaving) {
                veil.leaving = false;
                fade(veil, 1);
            }
            // The window is placed again only when the target's frame or radius has changed.
            if (veil.frame != t.frame || veil.radius != t.radius) {
                veil.frame = t.frame;
                veil.radius = t.radius;
                place(*veil.win, t.frame, rounded, t.radius);
            }
            continue;
        }
        // A parked window is reused when one exists; if creation fails, this target goes without a
        // veil until a later pass.
        std::unique_ptr<Window> win;
        if (!spare.empty()) {
            win = std::move(spare.back());
            spare.pop_back();
        } else {
            win = makeOverlayWindow();
            if (!win) continue;
        }
        // The level is reset because screensChanged() puts desktop veil windows, made at
        // desktop-icon level, into the pool.
        win->setLevel(WindowLevel::normal());
        auto veil = std::make_shared<Veil>();
        veil->win = std::move(win);
        veil->target = t.num;
        veil->frame = t.frame;
        veil->radius = t.radius;
        place(*veil->win, t.frame, rounded, t.radius);
        veils[t.num] = veil;
        // The veil starts transparent, is ordered just above its window, then fades in.
        veil->win->setAlpha(0);
        veil->win->orderAbove(t.num);
        fade(*veil, 1);
    }
}

void DimModule::restackWindowVeils(const Plan& plan, double now) {
    // When the targets change, else at most once a second.
    std::vector<WindowNumber> signature;
    signature.reserve(plan.targets.size());
    for (const Target& t : plan.targets)
        signature.push_back(t.num);
    // With the same targets and 0.6 s since the last reorder, nothing happens; after 1.2 s every
    // showing veil is reordered.
    if (signature == lastSignature && now - lastOrder <= kRestackInterval) return;
    lastSignature = std::move(signature);
    lastOrder = now;
    // Only veils that are not leaving and that show or are partly faded in are reordered.
    for (const auto& [num, veil] : veils)
        if (!veil->leaving && (veil->win->isVisible() || veil->fraction > 0))
            veil->win->orderAbove(veil->target);
}

void DimModule::syncDesktopVeils(bool focus, const std::vector<Screen>& screens) {
    // Above the desktop icons and below every normal window. The main screen is the first of
    // the list (the primary monitor).
    const WindowLevel desktopLevel = WindowLevel::desktopIcon(3);
    const double H = primaryHeight(screens);
    for (size_t i = 0; i < screens.size(); ++i) {
        const Screen& screen = screens[i];
        if (!screen.displayID) continue;
        const DisplayID id = *screen.displayID;
        // Without dimAllDisplays, only the first screen gets a desktop veil.
        const bool wanted = focus && !desktopFocus.count(id) && (store.dimAllDisplays() || i == 0);
        const double goal = wanted ? 1 : 0;
        // A new desktop veil starts transparent; the fade below raises it.
        if (wanted && !desktop.count(id)) {
            // A window of its own, made at its level: a parked window veil taken for it would
            // change its form on screen, and a window manager that manages it then (KWin) can
            // keep the opacity it had in the middle of that change.
            if (auto win = makeOverlayWindow(desktopLevel)) {
                auto veil = std::make_shared<Veil>();
                veil->win = std::move(win);
                veil->target = 0;
                veil->frame = cgFrame(screen, H);
                place(*veil->win, veil->frame, false);
                veil->win->setAlpha(0);
                desktop[id] = veil;
            }
        }
        if (auto it = desktop.find(id); it != desktop.end()) {
            Veil& veil = *it->second;
            // A fade starts only when the veil's goal differs from the wanted one, so repeated
            // passes do not restart a running fade.
            if (std::abs(veil.goal() - goal) > 0.001) fade(veil, goal);
        }
    }
}

void DimModule::syncBlurVeils(const W* focus, std::optional<DisplayID> focusDisplay,
                              const std::vector<Screen>& screens, double now) {
    // Directly below the focus window. Without a compositor's blur only grain remains to show.
    const bool canBlur = platform_.windowServer.compositing().backdropBlur;
    // Blur needs a radius of at least 1 and compositor blur; grain above 0 is enough on its own.
    const bool effects =
        focus && ((store.dimBlur.clamped() >= 1 && canBlur) || store.dimGrain.clamped() > 0);
    const double H = primaryHeight(screens);
    for (const Screen& screen : screens) {
        if (!screen.displayID) continue;
        const DisplayID id = *screen.displayID;
        // The veil is wanted on every display in all-displays mode, otherwise only on the focus
        // window's display.
        const bool wanted = effects && !desktopFocus.count(id) &&
                            (store.dimAllDisplays() || (focusDisplay && *focusDisplay == id));
        const double goal = wanted ? 1 : 0;
        if (wanted && !blurs.count(id)) {
            // The blur window is styled at once and stays out of the window order until apply() or
            // fadeTick() orders it below its target.
            if (auto win = makeBlurWindow()) {
                look(*win);
                auto veil = std::make_shared<Veil>();
                veil->win = std::move(win);
                veil->target = focus->num;
                veil->below = true;
                veil->frame = cgFrame(screen, H);
                place(*veil->win, veil->frame, false);
                blurs[id] = veil;
            }
        }
        if (auto it = blurs.find(id); it != blurs.end()) {
            Veil& veil = *it->second;
            if (focus && wanted) {
                // A showing blur veil follows a new focus window straight away; a hidden one is
                // ordered in when its fade starts.
                if (veil.target != focus->num || now - lastOrder > kRestackInterval) {
                    veil.target = focus->num;
                    if (veil.win->isVisible()) veil.win->orderBelow(focus->num);
                }
            }
            if (std::abs(veil.goal() - goal) > 0.001) {
                // The target is refreshed before the fade, so the window is ordered below the
                // current focus when it appears.
                if (wanted) veil.target = focus->num;
                fade(veil, goal);
            }
        }
    }
}

void DimModule::updateBlurHoles(const std::vector<Hole>& kept, const std::vector<Screen>& screens) {
    // Masks are rebuilt when the holes change, or when holes exist and some blur window still
    // lacks a mask, as a newly created one does.
    bool holesNeeded = kept != blurHoles;
    if (!holesNeeded && !kept.empty())
        holesNeeded = std::any_of(blurs.begin(), blurs.end(), [](const auto& entry) {
            LayerPtr root = entry.second->win->rootLayer();
            return !root || !root->maskPath();
        });
    if (!holesNeeded) return;
    blurHoles = kept;
    for (const Screen& screen : screens)
        if (screen.displayID)
            if (auto it = blurs.find(*screen.displayID); it != blurs.end())
                updateBlurMask(screen, *it->second);
}

void DimModule::mouseChanged(bool down, Point location) {
    if (!store.dimEnabled()) return;
    RunLoop& runLoop = platform_.runLoop;
    // A press tracks without end; a release at t = 10 keeps passes running until the first tick
    // after 10.4.
    trackStop = down ? std::numeric_limits<double>::infinity() : runLoop.now() + kTrackAfterRelease;
    // One timer serves all presses; later presses and releases only move trackStop.
    if (!running(trackTimer)) {
        std::weak_ptr<bool> weak = alive_;
        trackTimer = runLoop.every(kTrackInterval, [this, weak] {
            if (!weak.lock()) return;
            sync();
            if (platform_.runLoop.now() > trackStop && trackTimer) trackTimer->invalidate();
        });
    }
    // A press on the bare desktop releases the display under the pointer; own veils are looked
    // through, so they do not count as application windows.
    if (down && store.dimReleaseOnDesktop()) {
        if (isOnDesktop(location, false, ownWindowNumbers())) {
            for (const Screen& s : platform_.windowServer.screens()) {
                // The first screen containing the press is used. Resetting the top window lets the
                // next pass record the window that is then in front.
                if (!mouseInRect(location, s.frame)) continue;
                if (s.displayID) {
                    desktopFocus.insert(*s.displayID);
                    desktopFocusTop.reset();
                }
                break;
            }
        }
    }
    // A press runs a pass at once, so a release takes effect without waiting for the track timer.
    if (down) sync();
}

void DimModule::screensChanged() {
    for (auto& [id, veil] : desktop) {
        veil->win->orderOut();
        // Desktop veil windows are pooled; placeWindowVeils() resets their level when it reuses
        // one.
        spare.push_back(std::move(veil->win));
    }
    desktop.clear();
    for (auto& [id, veil] : blurs) {
        veil->win->orderOut();
        // Blur windows are closed rather than pooled, because look() would treat a reused window
        // with a grain layer as a blur window and give it a clear tint.
        veil->win->close();
    }
    blurs.clear();
    blurHoles.clear();
    updateGrainTimer();
    std::weak_ptr<bool> weak = alive_;
    // The next pass, 0.5 s later, recreates the desktop and blur veils for the new screens.
    platform_.runLoop.after(kScreensChangedDelay, [this, weak] {
        if (weak.lock()) sync();
    });
}

std::optional<DisplayID> DimModule::screenID(const Rect& cg) const {
    const std::vector<Screen> screens = platform_.windowServer.screens();
    return screenOf(cg, screens, primaryHeight(screens));
}

// ----------------------------------------------------------------------------- veil windows

// A click-through window at the normal level, transparent until placed, whose root clips its
// layers. Null (with a log line) when the window server refuses one.
std::unique_ptr<Window> DimModule::makeVeilWindow(const char* title, WindowLevel level) {
    WindowConfig config;
    config.frame = Rect(0, 0, 200, 200);
    config.level = level;
    // Click-through, so presses and releases reach the windows beneath.
    config.ignoresMouse = true;
    config.title = title;
    std::unique_ptr<Window> win = platform_.windowServer.createWindow(config);
    if (!win) {
        logf("Unable to create a Focus Dim window");
        return nullptr;
    }
    win->setAlpha(0);
    // Clipping lets the root's corner radius round the dim layer, and it hides the grain layer's
    // margin beyond the window.
    win->rootLayer()->setMasksToBounds(true);
    return win;
}

std::unique_ptr<Window> DimModule::makeOverlayWindow(WindowLevel level) {
    std::unique_ptr<Window> win = makeVeilWindow("Lumora dim", level);
    if (!win) return nullptr;
    LayerPtr root = win->rootLayer();
    root->addSublayer(Layer::make(kDim));
    look(*win);
    // Parked: on screen but invisible, ready to be moved and shown.
    win->setFrame(Rect(0, 0, 2, 2));
    win->setAlpha(0);
    // Ordered in while invisible, so placing and showing it later needs only a frame and alpha
    // change.
    win->orderFront();
    return win;
}

std::unique_ptr<Window> DimModule::makeBlurWindow() {
    std::unique_ptr<Window> win = makeVeilWindow("Lumora dim blur", WindowLevel::normal());
    if (!win) return nullptr;
    LayerPtr root = win->rootLayer();
    // The blur layer exists only when the compositor can blur, and it stays hidden until look()
    // sees a radius of at least 1.
    if (platform_.windowServer.compositing().backdropBlur) {
        LayerPtr blur = Layer::make(kBlur);
        blur->setBackdropBlur({0, {}});
        blur->setHidden(true);
        root->addSublayer(blur);
    }
    root->addSublayer(Layer::make(kDim));
    // The grain image is built once and shared by every blur window.
    if (!grainColor) {
        std::vector<uint8_t> pixels = grainPixels();
        grainColor = std::make_shared<const ImageData>(kGrainPixels, kGrainPixels,
                                                       std::move(pixels), kGrainPixels * 4);
    }
    LayerPtr grain = Layer::make(kGrain);
    grain->setPattern(grainColor);
    // The kGrainPixels-square image is drawn as one 128-point tile.
    grain->setContentsScale(double(kGrainPixels) / kGrainTile);
    grain->setHidden(true);
    root->addSublayer(grain);
    return win;
}

void DimModule::look(Window& window) {
    LayerPtr root = window.rootLayer();
    if (!root) return;
    Transaction transaction;
    if (LayerPtr grain = root->sublayerNamed(kGrain)) {
        // Grain 0 to 100 maps to opacity 0 to 0.4: 50 gives 0.2, and 0 hides the layer.
        const float opacity = float(store.dimGrain.clamped()) / 100.0f * 0.4f;
        grain->setOpacity(opacity);
        grain->setHidden(opacity <= 0);
    }
    if (LayerPtr dim = root->sublayerNamed(kDim)) {
        // A blur window only blurs and grains: the tint comes from the window and desktop veils
        // beneath it. It is told by its grain layer, since the blur layer exists only where the
        // compositor can blur.
        if (root->sublayerNamed(kBlur) || root->sublayerNamed(kGrain)) {
            dim->setBackgroundColor(Color{0, 0, 0, 0});
        } else {
            Color c = colorFromHex(store.dimColorHex());
            // The intensity percentage becomes the tint's alpha: 40 gives 0.4.
            c.a = double(store.dimIntensity.clamped()) / 100.0;
            dim->setBackgroundColor(c);
        }
    }
    if (LayerPtr blur = root->sublayerNamed(kBlur)) {
        const int64_t radius = store.dimBlur.clamped();
        blur->setHidden(radius < 1);
        // The radius is written only when it is positive; the blur keeps its other fields.
        if (radius > 0) {
            BackdropBlur b = blur->backdropBlur();
            b.radius = double(radius);
            blur->setBackdropBlur(b);
        }
    }
}

void DimModule::place(Window& window, const Rect& cg, bool rounded, double radius) {
    // The CG rectangle is flipped into AppKit coordinates using the first screen's height.
    const Rect frame = flipRect(cg, primaryHeight(platform_.windowServer.screens()));
    if (window.frame() != frame) window.setFrame(frame);
    LayerPtr root = window.rootLayer();
    if (!root) return;
    const double w = frame.width(), h = frame.height();
    Transaction transaction;
    root->setCornerRadius(rounded ? cornerRadiusFor(w, h, radius) : 0);
    // The grain layer reaches kGrainMargin beyond every edge; every other layer fills the window.
    for (const LayerPtr& sublayer : root->sublayers()) {
        if (sublayer->name() == kGrain)
            sublayer->setFrame(
                Rect(-kGrainMargin, -kGrainMargin, w + 2 * kGrainMargin, h + 2 * kGrainMargin));
        else
            sublayer->setFrame(Rect(0, 0, w, h));
    }
}

void DimModule::apply(Veil& veil) {
    veil.animating = false;
    if (!veil.win) return;
    // Above 0.001 the veil shows at its fraction and is ordered in by kind: a desktop veil (target
    // 0) to the front of its level, a blur veil below its target, a window veil above its target.
    if (veil.fraction > 0.001) {
        veil.win->setAlpha(veil.fraction);
        if (!veil.win->isVisible()) {
            if (veil.target == 0)
                veil.win->orderFront();
            else if (veil.below)
                veil.win->orderBelow(veil.target);
            else
                veil.win->orderAbove(veil.target);
        }
        return;
    }
    veil.fraction = 0;
    veil.win->setAlpha(0);
    // Desktop veils, blur veils and any veil not leaving are ordered out and keep their window.
    if (veil.target == 0 || !veil.leaving) {
        veil.win->orderOut();
        return;
    }
    // A retired window veil: its window stays ordered in at alpha 0, parked for reuse.
    std::unique_ptr<Window> win = std::move(veil.win);
    // The entry is erased only when it is this very veil. The Veil object itself lives on in the
    // callers' shared pointers until their loops finish.
    if (auto it = veils.find(veil.target); it != veils.end() && it->second.get() == &veil)
        veils.erase(it);
    win->setLevel(WindowLevel::normal());
    // The parked window is reset to normal level and a 2×2 frame, so it matches a fresh overlay
    // window in the pool.
    win->setFrame(Rect(0, 0, 2, 2));
    spare.push_back(std::move(win));
}

void DimModule::fade(Veil& veil, double to) {
    const double fadeMs = store.dimFadeMs();
    veil.from = veil.fraction;
    veil.to = to;
    veil.start = platform_.runLoop.now();
    // The duration is proportional to the distance: with fadeMs 300, going from 0.25 to 1 takes
    // 0.75 × 0.3 = 0.225 s. The 1 ms floor keeps fadeTick() from dividing by zero.
    veil.dur = std::max(std::abs(to - veil.fraction) * fadeMs / 1000.0, 0.001);
    // Zero, a negative value or NaN for fadeMs jumps straight to the goal.
    if (!(fadeMs > 0)) {
        veil.fraction = to;
        apply(veil);
        return;
    }
    veil.animating = true;
    // One timer drives every fade; a later fade only joins it.
    if (!running(fadeTimer)) {
        std::weak_ptr<bool> weak = alive_;
        fadeTimer = platform_.runLoop.every(kFadeInterval, [this, weak] {
            if (weak.lock()) fadeTick();
        });
    }
}

void DimModule::fadeTick() {
    const double now = platform_.runLoop.now();
    // A snapshot of shared pointers is taken because apply() can erase veils and park windows
    // during the loop.
    std::vector<VeilPtr> snapshot;
    snapshot.reserve(veils.size() + desktop.size() + blurs.size());
    for (const auto* map : {&veils, &desktop, &blurs})
        for (const auto& [key, veil] : *map)
            snapshot.push_back(veil);
    bool moving = false;
    for (const VeilPtr& v : snapshot) {
        Veil& veil = *v;
        if (!veil.animating) continue;
        const double u = std::clamp((now - veil.start) / veil.dur, 0.0, 1.0);
        // Smoothstep u²(3−2u): u = 0.25 moves 0.15625 of the way, and u = 0.5 moves half.
        veil.fraction = veil.from + (veil.to - veil.from) * u * u * (3 - 2 * u);
        if (u >= 1) {
            veil.fraction = veil.to;
            apply(veil);
            continue;
        }
        if (veil.win) {
            veil.win->setAlpha(veil.fraction);
            // A veil rising from zero in mid-fade is ordered in the same way as in apply().
            if (!veil.win->isVisible() && veil.fraction > 0.001) {
                if (veil.target == 0)
                    veil.win->orderFront();
                else if (veil.below)
                    veil.win->orderBelow(veil.target);
                else
                    veil.win->orderAbove(veil.target);
            }
        }
        moving = true;
    }
    // The timer stops once no veil is animating.
    if (!moving && fadeTimer) fadeTimer->invalidate();
    if (!moving) updateGrainTimer(); // a blur veil may have faded out
}

void DimModule::updateGrainTimer() {
    // Grain is needed while any blur window shows or is heading to show.
    const bool shows = std::any_of(blurs.begin(), blurs.end(), [](const auto& entry) {
        const Veil& veil = *entry.second;
        return veil.win && (veil.fraction > 0 || veil.goal() > 0);
    });
    if (!shows || !store.dimEnabled() || store.dimGrain.clamped() <= 0 ||
        !store.dimGrainAnimated()) {
        if (grainTimer) grainTimer->invalidate();
        grainTimer.reset();
        return;
    }
    if (!grainTimer) {
        std::weak_ptr<bool> weak = alive_;
        grainTimer = platform_.runLoop.every(kGrainInterval, [this, weak] {
            if (weak.lock()) jitterGrain();
        });
    }
}

void DimModule::jitterGrain() {
    // Each tick gives every blur window a fresh random offset of up to one tile, drawn from
    // jitter_.
    std::uniform_real_distribution<double> offset(0, kGrainTile);
    Transaction transaction;
    for (const auto& [id, veil] : blurs) {
        if (!veil->win) continue;
        LayerPtr root = veil->win->rootLayer();
        if (!root) continue;
        LayerPtr grain = root->sublayerNamed(kGrain);
        if (!grain) continue;
        const double dx = offset(jitter_), dy = offset(jitter_);
        const Rect b = root->bounds();
        // The frame is taken from the root's current bounds, so it follows a resized window.
        grain->setFrame(Rect(dx - kGrainMargin, dy - kGrainMargin, b.width() + 2 * kGrainMargin,
                             b.height() + 2 * kGrainMargin));
    }
}

void DimModule::updateBlurMask(const Screen& screen, Veil& veil) {
    if (!veil.win) return;
    LayerPtr root = veil.win->rootLayer();
    if (!root) return;
    const double H = primaryHeight(platform_.windowServer.screens());
    const Rect s = cgFrame(screen, H);
    const double sh = screen.frame.height();
    std::vector<Hole> holes;
    // Only holes that meet this screen's CG frame are cut into its mask.
    for (const Hole& hole : blurHoles)
        if (hole.frame.intersects(s)) holes.push_back(hole);
    Transaction transaction;
    if (holes.empty()) {
        root->setMask(std::nullopt);
        return;
    }
    Path path;
    // The screen rectangle plus the hole rectangles, filled even-odd, leaves the holes outside the
    // mask, so kept windows show through unblurred.
    path.addRect(Rect(0, 0, screen.frame.width(), sh));
    for (const Hole& hole : holes) {
        const Rect& h = hole.frame;
        // A hole within 2 points of the screen's size gets square corners.
        const bool coversScreen = h.width() >= s.width() - kScreenSizeSlack &&
                                  h.height() >= s.height() - kScreenSizeSlack;
        const double radius =
            coversScreen ? 0 : cornerRadiusFor(h.width(), h.height(), hole.radius);
        addRoundedRect(path,
                       Rect(h.minX() - s.minX(), sh - (h.minY() - s.minY()) - h.height(), h.width(),
                            h.height()),
                       radius);
    }
    root->setMask(std::move(path), FillRule::EvenOdd);
}

std::vector<uint8_t> DimModule::grainPixels() {
    std::vector<uint8_t> bytes(size_t(kGrainPixels) * kGrainPixels * 4);
    // A fixed seed gives the same noise image on every run.
    uint32_t state = 12345;
    for (size_t i = 0; i < size_t(kGrainPixels) * kGrainPixels; ++i) {
        state = state * 1664525u + 1013904223u;
        const int v = int((state >> 16) & 0xFF);
        const int d = std::abs(v - 127);
        // Alpha is twice the distance from 127, capped at 255. v = 200 gives alpha 146 with colour
        // 146, a light speck; v = 50 gives alpha 154 with colour 0, a dark speck.
        const uint8_t a = uint8_t(std::min(2 * d, 255));
        const uint8_t c = v > 127 ? a : 0;
        bytes[4 * i + 0] = c;
        bytes[4 * i + 1] = c;
        bytes[4 * i + 2] = c;
        bytes[4 * i + 3] = a;
    }
    return bytes;
}

} // namespace lumora
