#pragma once
// A repeating timer that can sleep. It ticks on the grid of times a repeating timer of the loop
// started at the same moment would tick on (start + interval, + interval, ...). While asleep it
// arms nothing, so the process is not woken; wake() resumes it at the first grid time after
// now, so that what a tick does happens at the tick it would have happened at had the timer
// never slept. Main thread only.

#include "core/RunLoop.h"

#include <functional>
#include <memory>

namespace lumora {

class GridTimer {
public:
    // Starts ticking: the first tick `interval` seconds from now.
    GridTimer(RunLoop& loop, double interval, std::function<void()> tick);
    ~GridTimer();
    GridTimer(const GridTimer&) = delete;
    GridTimer& operator=(const GridTimer&) = delete;

    // No ticks until wake(). A tick may put its own timer to sleep.
    void sleep();
    // Resumes ticking at the next grid time after now; does nothing while awake.
    void wake();
    bool asleep() const { return asleep_; }

private:
    void startRepeating();

    RunLoop& loop_;
    double interval_;
    std::function<void()> tick_;
    double lastDue_; // the grid time of the last tick (at first: the start)
    bool asleep_ = false;
    TimerPtr timer_;
    WorkItemPtr resume_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace lumora
