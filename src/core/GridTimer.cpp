#include "core/GridTimer.h"

namespace lumora {

GridTimer::GridTimer(RunLoop& loop, double interval, std::function<void()> tick)
    : loop_(loop), interval_(interval), tick_(std::move(tick)), lastDue_(loop.now()) {
    startRepeating();
}

GridTimer::~GridTimer() {
    if (timer_) timer_->invalidate();
    if (resume_) resume_->cancel();
}

void GridTimer::startRepeating() {
    timer_ = loop_.every(interval_, [this, life = std::weak_ptr<int>(life_)] {
        if (life.expired()) return;
        lastDue_ = loop_.now();
        tick_();
    });
}

void GridTimer::sleep() {
    if (asleep_) return;
    asleep_ = true;
    // Invalidated, not destroyed: this may run inside the timer's own tick.
    if (timer_) timer_->invalidate();
    if (resume_) resume_->cancel();
    resume_.reset();
}

void GridTimer::wake() {
    if (!asleep_) return;
    asleep_ = false;
    const double now = loop_.now();
    // The grid times are sums of the interval, as the loop's repeating timer makes them, so
    // that a resumed tick falls on exactly the time the unbroken timer's would (a product would
    // round differently; the sum costs a few microseconds per hour asleep).
    double next = lastDue_ + interval_;
    while (next <= now)
        next += interval_;
    resume_ = loop_.after(next - now, [this, life = std::weak_ptr<int>(life_)] {
        if (life.expired()) return;
        resume_.reset();
        lastDue_ = loop_.now();
        startRepeating(); // before the tick, which may put the timer to sleep again
        tick_();
    });
}

} // namespace lumora
