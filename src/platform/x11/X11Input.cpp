#include "platform/x11/X11Input.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

namespace lumora::x11 {

namespace {

constexpr EventMask motionMask =
    EventMask(EventType::MouseMoved) | EventMask(EventType::LeftMouseDragged) |
    EventMask(EventType::RightMouseDragged) | EventMask(EventType::OtherMouseDragged);
constexpr double slowPollInterval = 0.1;
// The poll for warps while the pointer is tracked: a warped pointer is seen within this time.
// X reports no raw motion for a warp, and the motion events it does send go to whichever client
// selected them on the window below the pointer, so only a query finds one. Warps are rare (a
// script, a game, a manager moving the pointer with the focus) and the tracker springs towards
// the new place once it is seen, so half a second late is the price for waking twice a second.
constexpr double trackingPollInterval = 0.5;
constexpr double doubleClickInterval = 0.5;

bool isScroll(int button) {
    return button >= 4 && button <= 7;
}

EventType downType(int button) {
    if (button == 1) return EventType::LeftMouseDown;
    if (button == 3) return EventType::RightMouseDown;
    return EventType::OtherMouseDown;
}

EventType upType(int button) {
    if (button == 1) return EventType::LeftMouseUp;
    if (button == 3) return EventType::RightMouseUp;
    return EventType::OtherMouseUp;
}

} // namespace

X11Events::X11Events(Connection& c, RunLoop& loop, X11WindowServer& server)
    : c_(c), loop_(loop), server_(server) {}

X11Events::~X11Events() {
    if (rawSelected_ && !c_.failed()) selectRawEvents(false);
}

Subscription X11Events::add(std::shared_ptr<MonitorList>& list, EventMask mask,
                            std::function<void(const Event&)> fn) {
    uint64_t id = nextId_++;
    list->push_back({id, mask, std::move(fn)});
    monitorsChanged();
    std::weak_ptr<MonitorList> weak = list;
    std::weak_ptr<int> life = life_;
    return Subscription([this, weak, life, id] {
        auto l = weak.lock();
        if (!l) return;
        std::erase_if(*l, [id](const Monitor& m) { return m.id == id; });
        if (!life.expired()) monitorsChanged();
    });
}

Subscription X11Events::addGlobalMonitor(EventMask mask, std::function<void(const Event&)> fn) {
    return add(global_, mask, std::move(fn));
}

Subscription X11Events::addLocalMonitor(EventMask mask, std::function<void(const Event&)> fn) {
    return add(local_, mask, std::move(fn));
}

Subscription X11Events::trackPointer(std::function<void()> moved) {
    uint64_t id = nextId_++;
    pointerTrackers_.emplace(id, std::move(moved));
    monitorsChanged();
    std::weak_ptr<int> life = life_;
    return Subscription([this, life, id] {
        if (life.expired()) return;
        pointerTrackers_.erase(id);
        monitorsChanged();
    });
}

void X11Events::pointerMoved() {
    server_.notePointerInput();
    if (pointerTrackers_.empty()) return;
    auto trackers = pointerTrackers_; // a callback may end its own tracking
    for (auto& [id, fn] : trackers)
        if (pointerTrackers_.count(id)) fn();
}

bool X11Events::anyMotionMonitor() const {
    return std::any_of(global_->begin(), global_->end(),
                       [](const Monitor& m) { return m.mask & motionMask; });
}

void X11Events::monitorsChanged() {
    bool any = !global_->empty() || !pointerTrackers_.empty();
    // Raw events only while someone listens: an idle program is not woken by every motion.
    if (any != rawSelected_ && c_.hasXInput2) selectRawEvents(any);
    server_.setPointerTracking(!pointerTrackers_.empty() && rawSelected_);
    const bool wantsMotion = anyMotionMonitor();
    // The poll wakes the program for nothing while the pointer rests, so it runs only where
    // it is the one way to learn of a move: without raw events, motion monitors hear of the
    // pointer only through it; with them, a warp (xdotool mousemove, a program's XWarpPointer)
    // is no mouse movement for the monitors, as a program's warp is none elsewhere, but a
    // tracked pointer's serial must follow it.
    double interval = wantsMotion && !rawSelected_                ? slowPollInterval
                      : !pointerTrackers_.empty() && rawSelected_ ? trackingPollInterval
                                                                  : 0;
    if (interval != pollInterval_) {
        pollTimer_.reset();
        pollInterval_ = interval;
        std::weak_ptr<int> life = life_;
        // The poll reports a pointer away from where it was last seen: start from where it is,
        // or the first poll would take an old (or no) sighting for a warp.
        if (interval > 0) lastLocation_ = server_.queryPointer();
        if (interval > 0)
            pollTimer_ = loop_.every(interval, [this, life] {
                if (!life.expired()) poll();
            });
    }
}

void X11Events::selectRawEvents(bool on) {
    // Our own connection's mask for the master devices; a toolkit's mask on the same root
    // (for device 0, on its connection) is separate, since XI2 masks are per client.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits =
        on ? (XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
           : 0;
    xcb_input_xi_select_events(c_, c_.root(), 1, &mask.head);
    // A round trip: once addGlobalMonitor returns, the server reports every later event.
    pending(c_.get(), xcb_get_input_focus(c_), xcb_get_input_focus_reply).get();
    rawSelected_ = on;
    if (!on) buttons_ = 0;
}

void X11Events::deliver(const std::shared_ptr<MonitorList>& list, const Event& e) {
    // Monitors may come and go while we call them: call a snapshot, skipping removed ones.
    auto snapshot = *list;
    for (auto& m : snapshot) {
        if (!(m.mask & EventMask(e.type))) continue;
        bool live =
            std::any_of(list->begin(), list->end(), [&](const Monitor& x) { return x.id == m.id; });
        if (live) m.fn(e);
    }
}

EventType X11Events::motionType() const {
    if (buttons_ & (1u << 1)) return EventType::LeftMouseDragged;
    if (buttons_ & (1u << 3)) return EventType::RightMouseDragged;
    if (buttons_) return EventType::OtherMouseDragged;
    return EventType::MouseMoved;
}

int X11Events::clickCount(int button, Point p) {
    double now = loop_.now();
    if (button == lastButton_ && now - lastClickTime_ < doubleClickInterval &&
        std::abs(p.x - lastClickPoint_.x) < 4 && std::abs(p.y - lastClickPoint_.y) < 4)
        ++clicks_;
    else
        clicks_ = 1;
    lastButton_ = button;
    lastClickTime_ = now;
    lastClickPoint_ = p;
    return clicks_;
}

void X11Events::flushMotion(bool synthesisedOnly) {
    if (!motionPending_ && !synthesisedOnly) return;
    motionPending_ = false;
    const bool wantsMotion = anyMotionMonitor();
    // Raw motion taken in only for pointer tracking: the serial has moved on already.
    if (!synthesisedOnly && !wantsMotion) return;
    Point p = server_.queryPointer();
    if (synthesisedOnly && lastLocation_ && *lastLocation_ == p) return;
    if (synthesisedOnly) pointerMoved(); // moved without an event: a warp
    lastLocation_ = p;
    if (!wantsMotion) return;
    Event e;
    e.type = motionType();
    e.location = p;
    e.timestamp = loop_.now();
    deliver(global_, e);
}

void X11Events::poll() {
    // Take in the events already sent (a raw button press before the motion it explains),
    // then report a move that no raw motion explained.
    if (drain_) drain_();
    flushMotion(true);
}

bool X11Events::handleEvent(const xcb_generic_event_t* e) {
    uint8_t type = e->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
        if (!c_.hasXInput2 || ge->extension != c_.xinputOpcode) return false;
        if (!rawSelected_) return true;
        pointerMoved();
        switch (ge->event_type) {
        case XCB_INPUT_RAW_MOTION:
            motionPending_ = true;
            return true;
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE: {
            auto* ev = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(e);
            int button = int(ev->detail);
            bool press = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
            flushMotion(false); // keep the order: the motion that led here comes first
            Point p = server_.queryPointer();
            lastLocation_ = p;
            Event out;
            out.location = p;
            out.timestamp = loop_.now();
            if (isScroll(button)) {
                if (!press) return true;
                out.type = EventType::ScrollWheel;
            } else if (press) {
                if (button < 32) buttons_ |= 1u << button;
                out.type = downType(button);
                out.clickCount = clickCount(button, p);
            } else {
                if (button < 32) buttons_ &= ~(1u << button);
                out.type = upType(button);
                out.clickCount = clicks_;
            }
            deliver(global_, out);
            return true;
        }
        default:
            return true;
        }
    }
    // Pointer events on our own windows (only windows that take the mouse receive them).
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY) {
        auto* ev = reinterpret_cast<const xcb_button_press_event_t*>(e);
        if (!server_.ownWindow(ev->event)) return true;
        if (local_->empty()) return true;
        Event out;
        out.location = server_.rootToAppKit(ev->root_x, ev->root_y);
        out.timestamp = loop_.now();
        out.window = ev->event;
        int button = ev->detail;
        if (type == XCB_MOTION_NOTIFY) {
            uint16_t s = ev->state;
            out.type = (s & XCB_BUTTON_MASK_1)   ? EventType::LeftMouseDragged
                       : (s & XCB_BUTTON_MASK_3) ? EventType::RightMouseDragged
                       : (s & (XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5))
                           ? EventType::OtherMouseDragged
                           : EventType::MouseMoved;
        } else if (isScroll(button)) {
            if (type == XCB_BUTTON_RELEASE) return true;
            out.type = EventType::ScrollWheel;
        } else {
            out.type = type == XCB_BUTTON_PRESS ? downType(button) : upType(button);
            out.clickCount = 1;
        }
        deliver(local_, out);
        return true;
    }
    return false;
}

void X11Events::finishBatch() {
    flushMotion(false);
}

// ------------------------------------------------------------------------------------ cursor

void X11Cursor::hide() {
    if (hideCount_++ == 0 && c_.hasXFixes) xcb_xfixes_hide_cursor(c_, c_.root());
}

void X11Cursor::show() {
    if (hideCount_ == 0) return;
    if (--hideCount_ == 0 && c_.hasXFixes) xcb_xfixes_show_cursor(c_, c_.root());
}

bool X11Cursor::handleEvent(const xcb_generic_event_t* e) {
    if (!c_.hasXFixes || (e->response_type & 0x7f) != c_.xfixesEventBase + XCB_XFIXES_CURSOR_NOTIFY)
        return false;
    cached_.reset();
    return true;
}

std::optional<CursorImage> X11Cursor::currentImage() const {
    if (!c_.hasXFixes) return std::nullopt;
    if (!watching_) {
        // Selected before the first read, so that no change after it goes unnoticed.
        xcb_xfixes_select_cursor_input(c_, c_.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        watching_ = true;
    }
    if (cached_) return cached_;
    ++reads_;
    auto r = pending(c_.get(), xcb_xfixes_get_cursor_image(c_), xcb_xfixes_get_cursor_image_reply);
    if (!r || r->width == 0 || r->height == 0) return std::nullopt;
    int w = r->width, h = r->height;
    int n = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
    if (n < w * h) return std::nullopt;
    const uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    // XFixes gives premultiplied ARGB in 32-bit words; stored as bytes that is B, G, R, A.
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    for (int i = 0; i < w * h; ++i) {
        uint32_t v = src[i];
        pixels[size_t(i) * 4 + 0] = uint8_t(v);
        pixels[size_t(i) * 4 + 1] = uint8_t(v >> 8);
        pixels[size_t(i) * 4 + 2] = uint8_t(v >> 16);
        pixels[size_t(i) * 4 + 3] = uint8_t(v >> 24);
    }
    CursorImage out;
    out.image = std::make_shared<ImageData>(w, h, std::move(pixels), w * 4);
    out.hotSpot = {double(r->xhot), double(r->yhot)};
    out.scale = server_.scale();
    cached_ = out;
    return out;
}

} // namespace lumora::x11
