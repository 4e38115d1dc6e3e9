#pragma once
// Mouse event monitors from XInput 2 raw events (global) and our own windows' events (local),
// and the cursor through XFixes.

#include "core/RunLoop.h"
#include "platform/Events.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/Xcb.h"

#include <map>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace lumora::x11 {

class X11Events : public EventMonitors {
public:
    X11Events(Connection& c, RunLoop& loop, X11WindowServer& server);
    ~X11Events() override;

    Subscription addGlobalMonitor(EventMask mask, std::function<void(const Event&)> fn) override;
    Subscription addLocalMonitor(EventMask mask, std::function<void(const Event&)> fn) override;
    // For WindowServer::trackPointer: raw events and a slow poll while a token lives.
    Subscription trackPointer(std::function<void()> moved);

    // XI2 generic events and core pointer events on our windows; true when consumed.
    bool handleEvent(const xcb_generic_event_t* e);
    // Delivers the motion gathered during a drain (one event for a burst of raw motion).
    void finishBatch();
    bool hasPendingMotion() const { return motionPending_; }
    // How the slow poll takes in queued events first (the platform's processEvents).
    void setDrain(std::function<void()> drain) { drain_ = std::move(drain); }

private:
    struct Monitor {
        uint64_t id;
        EventMask mask;
        std::function<void(const Event&)> fn;
    };
    using MonitorList = std::vector<Monitor>;
    Subscription add(std::shared_ptr<MonitorList>& list, EventMask mask,
                     std::function<void(const Event&)> fn);
    void deliver(const std::shared_ptr<MonitorList>& list, const Event& e);
    void monitorsChanged();
    // Whether a global monitor asks for pointer motion (moves or drags).
    bool anyMotionMonitor() const;
    void selectRawEvents(bool on);
    void flushMotion(bool synthesisedOnly);
    EventType motionType() const;
    int clickCount(int button, Point p);
    void poll();

    Connection& c_;
    RunLoop& loop_;
    X11WindowServer& server_;
    std::shared_ptr<MonitorList> global_ = std::make_shared<MonitorList>();
    std::shared_ptr<MonitorList> local_ = std::make_shared<MonitorList>();
    uint64_t nextId_ = 1;
    bool rawSelected_ = false;
    // The serial moves on and the trackers hear of it.
    void pointerMoved();
    std::map<uint64_t, std::function<void()>> pointerTrackers_;
    double pollInterval_ = 0;
    bool motionPending_ = false;
    uint32_t buttons_ = 0; // bit n = button n held (1 left, 2 middle, 3 right, 8+ other)
    std::optional<Point> lastLocation_;
    TimerPtr pollTimer_;
    std::function<void()> drain_;
    // Click counting.
    int lastButton_ = 0;
    double lastClickTime_ = -1;
    Point lastClickPoint_;
    int clicks_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

class X11Cursor : public Cursor {
public:
    X11Cursor(Connection& c, X11WindowServer& server) : c_(c), server_(server) {}
    // The server shows the cursor again by itself when our connection closes.
    void hide() override;
    void show() override;
    bool isHidden() const override { return hideCount_ > 0; }
    // The same image (one Image handle) until the server reports another cursor: the first call
    // asks for cursor change events, and each one drops the cached image.
    std::optional<CursorImage> currentImage() const override;

    // XFixes cursor change events; true when consumed.
    bool handleEvent(const xcb_generic_event_t* e);
    // Number of cursor images read from the server (tests, measurements).
    int imageReads() const { return reads_; }

private:
    Connection& c_;
    X11WindowServer& server_;
    int hideCount_ = 0;
    mutable bool watching_ = false;
    mutable std::optional<CursorImage> cached_;
    mutable int reads_ = 0;
};

} // namespace lumora::x11
