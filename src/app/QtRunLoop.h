#pragma once
// The program's main loop: the RunLoop seam on Qt's event loop. Create it on the main thread
// after the QCoreApplication; it must outlive every timer and work item it hands out that is
// still scheduled (they live on the main thread's event loop).

#include "core/RunLoop.h"

#include <QObject>

namespace lumora {

class QtRunLoop : public RunLoop {
public:
    QtRunLoop();
    ~QtRunLoop() override;
    QtRunLoop(const QtRunLoop&) = delete;
    QtRunLoop& operator=(const QtRunLoop&) = delete;

    // Thread-safe: queued to the main thread's event loop, after work already queued there.
    void post(std::function<void()> fn) override;
    WorkItemPtr after(double seconds, std::function<void()> fn) override;
    // Below kCoarseFrom seconds a precise timer: fades and display-rate ticks must not drift by
    // 5 %. From there on (polls, slow upkeep) a coarse one, which Qt may move by up to 5 % of
    // its interval so that several of them wake the process once.
    TimerPtr every(double seconds, std::function<void()> fn) override;
    static constexpr double kCoarseFrom = 0.05;
    // Seconds of std::chrono::steady_clock (CLOCK_MONOTONIC).
    double now() const override;

private:
    QObject context_; // lives on the main thread; receives posted work
};

} // namespace lumora
