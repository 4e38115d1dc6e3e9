#pragma once
// The parallax wallpaper driver (and the host of the icons auto-hide policy): one pane per
// display while either feature is on, one display link driving them all at a frame rate that
// follows whether anything moves, a full-screen pause per display, debounced rebuilds on display
// changes, and settings changes turned into the smallest sufficient update. Main thread only.

#include "core/ChangeStream.h"
#include "core/GridTimer.h"
#include "core/RunLoop.h"
#include "parallax/Pane.h"
#include "platform/DisplayLink.h"
#include "platform/Events.h"
#include "platform/WindowServer.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumora {

struct Platform;
class Store;

class ParallaxModule {
public:
    // Created on first access from Platform::current() and Store::shared().
    static ParallaxModule& shared();
    ~ParallaxModule();
    ParallaxModule(const ParallaxModule&) = delete;
    ParallaxModule& operator=(const ParallaxModule&) = delete;

    // Observes display, wake and workspace changes and the settings, then builds.
    void start();
    // Takes every window, timer and monitor down.
    void shutdown();
    // Reacts to a settings change with the smallest sufficient update.
    void applySettings();
    void rebuild();
    void stopAll();
    // Display configuration change or wake: one rebuild 0.6 s after the last of a burst.
    void screensChanged();
    // Workspace switch: each workspace may show another wallpaper.
    void spaceChanged();
    // The display link callback.
    void frame();
    // Freezes the motion of displays a full-screen window covers.
    void updatePause();
    // The pause timer's tick: the check, unless neither the window list nor `pauseFullscreen`
    // changed since the last one (it would change nothing); then the timer sleeps until the
    // window server reports a change or a setting changes.
    void pauseTick();
    // Switches the icons auto-hide policy on or off. On (and a desktop-icon manager runs): every
    // display's icons fade away at once, a global mouse monitor and the 0.2 s idle check start.
    // Off: the icons come back, then the panes go if the parallax is off too.
    void configureIcons();
    // A mouse press, release or left drag anywhere outside our own windows.
    void handleMouse(const Event& event);
    // Hides, after `iconsDelay` seconds without a press, release or drag, the icons of each
    // display; every 0.2 s while the auto-hide is on.
    void iconTick();
    // Shows the icons of the display under `p` (AppKit coordinates), or of every display
    // without `iconsPerDisplay`.
    void reveal(Point p);
    // The cover fade in milliseconds: `iconsFadeMs`, or 0 without a compositor (a translucent
    // cover cannot be shown, so it appears and goes at once).
    double iconsFadeMs() const;
    // The icons auto-hide is on and there are icons to hide: a desktop-icon manager runs.
    bool iconsWanted() const;
    // The settings that the driver acts upon, as texts; only equality matters.
    std::vector<std::string> snapshot() const;

    // --- fields, in declaration order ------------------------------------------------------
    Store& settings;
    std::vector<std::shared_ptr<Pane>> panes; // one per display, in screen-list order
    std::unique_ptr<DisplayLink> link;
    double lastTick;   // media time of the previous frame
    double fps = 60;   // highest refresh rate among the displays, 30…240
    int rateMode = -1; // 0 moving, 1 active, 2 idle; −1 none requested yet
    TimerPtr maintenanceTimer;
    std::unique_ptr<GridTimer> pauseTimer; // 0.25 s, asleep while nothing can change
    WorkItemPtr rebuildWork;
    double lastInteraction;
    bool desktopHold = false;
    bool mouseDown = false;
    double lastDragCheck = 0;
    std::vector<Subscription> monitors;
    TimerPtr iconTimer;
    TimerPtr managerWatch; // auto-hide on, no desktop-icon manager yet: looks every 5 s
    std::optional<std::vector<std::string>> lastSnap;
    Subscription cancellable;

private:
    template <class T> friend class SharedInstance;
    ParallaxModule();

    // Wraps a member call so that the callback holds the module weakly. Whatever the call
    // changed, a paused display link runs again if a frame would show it.
    template <class F> auto weakly(F fn) {
        return [alive = std::weak_ptr<ParallaxModule*>(self_), fn]() {
            auto self = alive.lock();
            if (!self || !*self) return;
            fn(**self);
            if (*self) (**self).wakeIfNeeded(); // null once the call destroyed the module
        };
    }

    // Starts or stops managerWatch.
    void watchForManager();

    // Whether the frame about to run would change nothing: its inputs (pointer, the settings it
    // reads, the panes' visibility and pause) are those of the last frame run, the rate mode is
    // settled, and no pane moves, fades or waits for a layout.
    bool frameChangesNothing() const;
    // Unpauses the display link when the next frame would change something. The link is paused
    // by the first frame that changes nothing, so at rest nothing wakes for frames at all.
    void wakeIfNeeded();

    Platform& platform_;
    // Inputs of the last frame run, for frameChangesNothing().
    Subscription pointerTracking_;
    uint64_t framePointerSerial_ = 0;
    bool frameParallax_ = false, frameIndependent_ = false;
    std::vector<std::pair<bool, bool>> framePanes_; // visible, paused
    // The period of the link's rate, and whether the next frame is the first after a pause:
    // its elapsed time is one period, as if the paused frames had run (and changed nothing).
    double framePeriod_ = 1.0 / 30;
    bool resumed_ = false;
    // The window list serial and `pauseFullscreen` at the last full-screen check, and the watch
    // that wakes the pause timer.
    uint64_t pauseListSerial_ = 0;
    bool pauseSetting_ = false;
    Subscription listWatch_;
    std::shared_ptr<ParallaxModule*> self_;
    std::vector<Subscription> observers_;
};

} // namespace lumora
