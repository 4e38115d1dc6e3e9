/*
 * Turns the compositor's outputs, our own layer-surface windows and the pointer into the
 * platform's window server: screens, a window list, pointer tracking and event monitors. Our
 * windows register in windows_ on creation and leave through windowGone. Frames and pointer
 * positions are converted between AppKit coordinates and the compositor's logical space through
 * the primary output's logical origin and its screen height. Tracked windows and the pointer
 * source, when present, feed the window list and the global monitors. Watchers and monitors are
 * keyed by tokens, and each Subscription checks life_ so that cancelling after the server is gone
 * does nothing.
 */
#include "platform/wayland/WaylandWindowServer.h"

#include "core/Log.h"
#include "platform/wayland/WaylandWindow.h"

#include <algorithm>
#include <linux/input-event-codes.h>
#include <unistd.h>

namespace lumora::wayland {

// Outputs and screens are read once here; later changes come only through outputsChanged.
WaylandWindowServer::WaylandWindowServer(Connection& connection, RunLoop& loop)
    : connection_(connection), loop_(loop), stacked_(std::make_unique<StackedSurfaces>(*this)) {
    outputs_ = connection_.outputs();
    screens_ = screensFromOutputs(outputs_);
    connection_.setPointerHandler(this);
}

WaylandWindowServer::~WaylandWindowServer() {
    // Unregisters so the connection keeps no handler pointer to this object once it is destroyed.
    connection_.setPointerHandler(nullptr);
}

std::vector<WindowInfo> WaylandWindowServer::windowList(const WindowListOptions& options) const {
    std::vector<WindowInfo> list;
    list.reserve(windows_.size() + trackedList_.size());
    // Our frames are AppKit rectangles and are flipped into CG using the primary screen's height.
    // Tracked entries are already in CG. With no screens, H is 0.
    const double H = screens_.empty() ? 0 : screens_.front().frame.height();
    for (const WaylandWindow* w : windows_) {
        if (options.onScreenOnly && !w->isVisible()) continue;
        WindowInfo info;
        info.number = w->number();
        info.pid = processID();
        info.layer = WindowLayer::of(w->level());
        info.bounds = flipRect(w->frame(), H);
        info.ownerName = "Lumora";
        info.appID = "lumora";
        info.name = w->title();
        info.onScreen = w->isVisible();
        list.push_back(std::move(info));
    }
    for (const WindowInfo& info : trackedList_)
        if (info.onScreen || !options.onScreenOnly) list.push_back(info);
    // The sort is stable, so within one layer our windows stay ahead of tracked ones and each
    // group keeps its own order. Every entry must have its layer set, because the comparison
    // dereferences it.
    std::stable_sort(list.begin(), list.end(),
                     [](const WindowInfo& a, const WindowInfo& b) { return *a.layer > *b.layer; });
    return list;
}

Subscription WaylandWindowServer::trackPointer(std::function<void()> moved) {
    // Tokens come from one counter shared by every watcher and monitor map, so they never repeat.
    // The weak life_ lets a Subscription outlive the server, and then its cancel does nothing.
    const uint64_t token = nextToken_++;
    pointerWatchers_[token] = std::move(moved);
    std::weak_ptr<int> weak = life_;
    return Subscription([this, weak, token] {
        if (weak.lock()) pointerWatchers_.erase(token);
    });
}

Subscription WaylandWindowServer::watchWindowList(std::function<void()> changed) {
    const uint64_t token = nextToken_++;
    listWatchers_[token] = std::move(changed);
    std::weak_ptr<int> weak = life_;
    return Subscription([this, weak, token] {
        if (weak.lock()) listWatchers_.erase(token);
    });
}

std::unique_ptr<Window> WaylandWindowServer::createWindow(const WindowConfig& config) {
    // Numbers start at 1 and only grow, so a closed window's number is not reused.
    auto w = std::make_unique<WaylandWindow>(*this, config, nextNumber_++);
    windows_.push_back(w.get());
    return w;
}

int32_t WaylandWindowServer::processID() const {
    return int32_t(getpid());
}

Subscription WaylandWindowServer::addGlobalMonitor(EventMask mask,
                                                   std::function<void(const Event&)> fn) {
    // The warning is logged at most once per server, and only when no pointer source is set. The
    // monitor is registered either way.
    if (!warnedGlobal_ && !services_.pointer) {
        warnedGlobal_ = true;
        logf("This Wayland compositor tells Lumora nothing about the pointer over other "
             "applications' windows: what follows the pointer follows it over Lumora's own "
             "surfaces only (the wallpaper over the bare desktop)");
    }
    const uint64_t token = nextToken_++;
    globalMonitors_[token] = {mask, std::move(fn)};
    std::weak_ptr<int> weak = life_;
    return Subscription([this, weak, token] {
        if (weak.lock()) globalMonitors_.erase(token);
    });
}

Subscription WaylandWindowServer::addLocalMonitor(EventMask mask,
                                                  std::function<void(const Event&)> fn) {
    const uint64_t token = nextToken_++;
    localMonitors_[token] = {mask, std::move(fn)};
    std::weak_ptr<int> weak = life_;
    return Subscription([this, weak, token] {
        if (weak.lock()) localMonitors_.erase(token);
    });
}

std::optional<WaylandWindowServer::Placement> WaylandWindowServer::place(const Rect& frame) const {
    // With no screens, or no output matching the primary screen, nothing can be placed.
    if (screens_.empty()) return std::nullopt;
    // AppKit to the compositor's logical space: through CG (relative to the primary's top-left).
    const Screen& primary = screens_.front();
    const OutputInfo* primaryOutput = nullptr;
    for (const OutputInfo& o : outputs_)
        if (primary.displayID && o.globalName == *primary.displayID) primaryOutput = &o;
    if (!primaryOutput) return std::nullopt;
    // Example: primary at logical (0,0), 1920x1080, and frame (100,100,800,600) flips to CG y 380.
    // That gives lx 100, ly 380 and centre (500,680), which lies on the primary.
    const Rect cg = flipRect(frame, primary.frame.height());
    const double lx = cg.minX() + primaryOutput->x, ly = cg.minY() + primaryOutput->y;
    const Point centre{lx + cg.width() / 2, ly + cg.height() / 2};

    const Screen* best = nullptr;
    const OutputInfo* bestOutput = nullptr;
    double bestArea = -1;
    for (const Screen& s : screens_) {
        const OutputInfo* o = nullptr;
        for (const OutputInfo& candidate : outputs_)
            if (s.displayID && candidate.globalName == *s.displayID) o = &candidate;
        if (!o) continue;
        // An output's logical size is taken from its screen frame, and its position from the
        // output.
        const double ow = s.frame.width(), oh = s.frame.height();
        const Rect logical(o->x, o->y, ow, oh);
        // An output holding the centre scores 1e300, so it beats any overlap. The strict
        // comparison keeps the first of equal scores, and zero overlap never qualifies, so a frame
        // off every output gives nullopt.
        double area =
            logical.contains(centre)
                ? 1e300
                : logical.intersection(Rect(lx, ly, cg.width(), cg.height())).width() *
                      logical.intersection(Rect(lx, ly, cg.width(), cg.height())).height();
        if (area > bestArea && area > 0) {
            bestArea = area;
            best = &s;
            bestOutput = o;
        }
    }
    if (!best) return std::nullopt;
    Placement p;
    p.outputName = bestOutput->globalName;
    p.outputWidth = int(best->frame.width());
    p.outputHeight = int(best->frame.height());
    p.scale = best->backingScale;
    // The part of the frame on this output.
    const int x0 = std::max(0, int(std::lround(lx - bestOutput->x)));
    const int y0 = std::max(0, int(std::lround(ly - bestOutput->y)));
    const int x1 = std::min(p.outputWidth, int(std::lround(lx + cg.width() - bestOutput->x)));
    const int y1 = std::min(p.outputHeight, int(std::lround(ly + cg.height() - bestOutput->y)));
    p.x = x0;
    p.y = y0;
    p.width = x1 - x0;
    p.height = y1 - y0;
    return p;
}

bool WaylandWindowServer::outputsChanged() {
    std::vector<OutputInfo> outputs = connection_.outputs();
    std::vector<Screen> screens = screensFromOutputs(outputs);
    // outputs_ is stored even when nothing changed. The return value reports screen changes only;
    // output-only differences still re-place the windows and notify.
    const bool changed = !sameDisplayConfiguration(screens, screens_) || outputs != outputs_;
    outputs_ = std::move(outputs);
    if (!changed) return false;
    const bool displaysChanged = !sameDisplayConfiguration(screens, screens_);
    screens_ = std::move(screens);
    for (WaylandWindow* w : windows_)
        w->outputsChanged();
    rebuildTrackedList();
    stacked_->changed();
    windowChanged();
    return displaysChanged;
}

// ------------------------------------------------------------------ compositor services

void WaylandWindowServer::setCompositorServices(CompositorServices services) {
    // The old watches are dropped before the services are replaced, so no callback from the
    // previous tracker or pointer source arrives afterwards.
    trackerWatch_.reset();
    pointerSourceWatch_.reset();
    services_ = std::move(services);
    std::weak_ptr<int> weak = life_;
    if (services_.windows)
        trackerWatch_ = services_.windows->watch([this, weak] {
            if (weak.lock()) trackedWindowsChanged();
        });
    if (services_.pointer)
        pointerSourceWatch_ = services_.pointer->watch([this, weak] {
            if (weak.lock()) sourcePointerMoved();
        });
    // The list is rebuilt at once, and a position the new source already knows is applied without
    // waiting for its first move.
    trackedWindowsChanged();
    if (services_.pointer && services_.pointer->position()) sourcePointerMoved();
}

Point WaylandWindowServer::primaryOrigin() const {
    if (screens_.empty()) return {};
    const Screen& primary = screens_.front();
    for (const OutputInfo& o : outputs_)
        if (primary.displayID && o.globalName == *primary.displayID)
            return {double(o.x), double(o.y)};
    return {};
}

std::optional<int32_t> WaylandWindowServer::focusedPID() const {
    if (!services_.windows) return std::nullopt;
    for (const TrackedWindow& w : services_.windows->windows())
        if (w.focused && w.pid > 0) return w.pid;
    return std::nullopt;
}

// The list is rebuilt before the stacked surfaces and the watchers run, so they read the new list.
// The platform callback comes last.
void WaylandWindowServer::trackedWindowsChanged() {
    rebuildTrackedList();
    stacked_->changed();
    windowChanged();
    if (trackedChanged_) trackedChanged_();
}

// Without a tracker, the numbers are forgotten too.
void WaylandWindowServer::rebuildTrackedList() {
    trackedList_.clear();
    if (!services_.windows) {
        trackedNumbers_.clear();
        return;
    }
    const Point origin = primaryOrigin();
    // A tracker id keeps its number across rebuilds. Ids no longer reported drop out of the map,
    // and new ids take the next number from 0x40000000 upward.
    std::map<uint64_t, WindowNumber> numbers;
    for (const TrackedWindow& w : services_.windows->windows()) {
        auto known = trackedNumbers_.find(w.id);
        const WindowNumber number =
            known != trackedNumbers_.end() ? known->second : nextTrackedNumber_++;
        numbers[w.id] = number;
        WindowInfo info;
        info.number = number;
        info.pid = w.pid;
        info.layer = w.layer == TrackedWindow::Layer::KeepAbove ? WindowLayer::Floating
                                                                : WindowLayer::Normal;
        // The tracker's global logical frame minus the primary origin gives CG bounds, with no
        // flip.
        const Rect cg(w.frame.minX() - origin.x, w.frame.minY() - origin.y, w.frame.width(),
                      w.frame.height());
        info.bounds = cg;
        info.ownerName = w.appID;
        info.appID = w.appID;
        info.name = w.title;
        info.onScreen = w.visible;
        info.active = w.focused;
        info.cornerRadius = w.cornerRadius;
        trackedList_.push_back(std::move(info));
    }
    trackedNumbers_ = std::move(numbers);
}

void WaylandWindowServer::sourcePointerMoved() {
    auto position = services_.pointer ? services_.pointer->position() : std::nullopt;
    if (!position || screens_.empty()) return;
    const Point origin = primaryOrigin();
    const Point cg{position->x - origin.x, position->y - origin.y};
    const Point location = flipPoint(cg, screens_.front().frame.height());
    // An unchanged position notifies nobody and bumps no serial.
    if (location == pointer_) return;
    pointer_ = location;
    notifyPointerWatchers();
    Event e;
    e.type = EventType::MouseMoved;
    e.location = pointer_;
    e.timestamp = loop_.now();
    // The monitors are copied, so a callback may remove monitors. The count check skips any
    // removed during the loop. Only MouseMoved events come from the pointer source.
    auto monitors = globalMonitors_;
    for (auto& [token, m] : monitors)
        if ((m.mask & maskOf(e.type)) && globalMonitors_.count(token)) m.fn(e);
}

void WaylandWindowServer::notifyPointerWatchers() {
    // The serial increases on every notification, so a reader can tell that the pointer moved by
    // comparing serials.
    ++pointerSerial_;
    auto watchers = pointerWatchers_;
    for (auto& [token, fn] : watchers)
        if (pointerWatchers_.count(token)) fn();
}

void WaylandWindowServer::windowChanged() {
    // The serial grows on every call, but at most one notification is posted per run-loop turn.
    // Nothing is posted while there are no watchers.
    ++listSerial_;
    if (listNotifyPosted_ || listWatchers_.empty()) return;
    listNotifyPosted_ = true;
    std::weak_ptr<int> weak = life_;
    loop_.post([this, weak] {
        if (!weak.lock()) return;
        // The flag is cleared before notifying, so a watcher that changes the list posts a fresh
        // notification.
        listNotifyPosted_ = false;
        notifyListWatchers();
    });
}

void WaylandWindowServer::notifyListWatchers() {
    auto watchers = listWatchers_;
    for (auto& [token, fn] : watchers)
        if (listWatchers_.count(token)) fn();
}

bool WaylandWindowServer::isOwnWindow(WindowNumber number) const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const WaylandWindow* w) { return w->number() == number; });
}

void WaylandWindowServer::windowGone(WaylandWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    windowChanged();
}

// Scale has no counterpart here; the remaining counters are summed over our windows.
WaylandWindowServer::Stats WaylandWindowServer::stats() const {
    Stats s;
    for (const WaylandWindow* w : windows_) {
        auto ws = w->stats();
        s.commits += ws.commits;
        s.drawnFrames += ws.drawnFrames;
        s.pannedFrames += ws.pannedFrames;
        s.pixelBytes += ws.pixelBytes;
        s.imageUploads += ws.imageUploads;
        s.warpedPixels += ws.warpedPixels;
        s.drawSeconds += ws.drawSeconds;
        s.surfaces += ws.surfaces;
    }
    return s;
}

// ------------------------------------------------------------------------------- pointer

void WaylandWindowServer::pointerAt(double x, double y) {
    // The position is known only while the pointer is over a surface. Only the first window owning
    // that surface gets the event.
    if (!pointerSurface_) return;
    for (const WaylandWindow* w : windows_) {
        auto origin = w->surfaceOrigin(pointerSurface_);
        if (!origin || screens_.empty()) continue;
        // Logical to AppKit, through the primary output's logical position.
        const Screen& primary = screens_.front();
        double px = 0, py = 0;
        for (const OutputInfo& o : outputs_)
            if (primary.displayID && o.globalName == *primary.displayID) {
                px = o.x;
                py = o.y;
            }
        // Surface origin plus surface-local position gives the global logical point. Subtracting
        // the primary output's position gives CG, which is then flipped to AppKit.
        const Point cg{origin->x + x - px, origin->y + y - py};
        pointer_ = flipPoint(cg, primary.frame.height());
        notifyPointerWatchers();
        Event e;
        // A held button turns a move into a drag, checked in the order left, right, other.
        e.type = buttonDown_[0]   ? EventType::LeftMouseDragged
                 : buttonDown_[1] ? EventType::RightMouseDragged
                 : buttonDown_[2] ? EventType::OtherMouseDragged
                                  : EventType::MouseMoved;
        e.location = pointer_;
        e.window = w->number();
        deliverLocal(e);
        return;
    }
}

void WaylandWindowServer::pointerEntered(wl_surface* surface, double x, double y) {
    pointerSurface_ = surface;
    pointerAt(x, y);
}

void WaylandWindowServer::pointerLeft(wl_surface* surface) {
    // A leave for a surface other than the current one changes nothing.
    if (pointerSurface_ == surface) pointerSurface_ = nullptr;
}

void WaylandWindowServer::pointerMoved(double x, double y) {
    pointerAt(x, y);
}

void WaylandWindowServer::pointerButton(uint32_t button, bool pressed) {
    // Every button that is not left or right shares index 2. For example, BTN_MIDDLE and the side
    // buttons all report Other events.
    const int index = button == BTN_LEFT ? 0 : button == BTN_RIGHT ? 1 : 2;
    buttonDown_[index] = pressed;
    static constexpr EventType down[3] = {EventType::LeftMouseDown, EventType::RightMouseDown,
                                          EventType::OtherMouseDown};
    static constexpr EventType up[3] = {EventType::LeftMouseUp, EventType::RightMouseUp,
                                        EventType::OtherMouseUp};
    Event e;
    e.type = pressed ? down[index] : up[index];
    e.location = pointer_;
    // Each press counts as a single click; multi-clicks are not counted.
    e.clickCount = pressed ? 1 : 0;
    // The last window owning the pointer's surface is used. The window stays unset when the
    // pointer is not over ours.
    for (const WaylandWindow* w : windows_)
        if (w->surfaceOrigin(pointerSurface_)) e.window = w->number();
    deliverLocal(e);
}

void WaylandWindowServer::pointerScrolled() {
    Event e;
    e.type = EventType::ScrollWheel;
    e.location = pointer_;
    // The event carries only the location, with no scroll amount.
    deliverLocal(e);
}

void WaylandWindowServer::deliverLocal(const Event& ev) {
    Event e = ev;
    // Every local event is stamped with the loop's time at delivery, and monitors are copied as in
    // the global case.
    e.timestamp = loop_.now();
    auto monitors = localMonitors_;
    for (auto& [token, m] : monitors)
        if ((m.mask & maskOf(e.type)) && localMonitors_.count(token)) m.fn(e);
}

} // namespace lumora::wayland
