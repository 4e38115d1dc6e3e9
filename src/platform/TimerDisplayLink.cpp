#include "platform/TimerDisplayLink.h"

#include "platform/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Each frame is a one-shot task armed for the next deadline of a FramePacer, not a repeating
// timer: the loop's timers wait whole milliseconds, and a 1/60 s period would become 17 ms.
class TimerDisplayLink : public DisplayLink {
public:
    TimerDisplayLink(RunLoop& loop, double refreshHz, std::function<void()> frame)
        : state_(std::make_shared<State>(loop, std::move(frame))),
          refresh_(refreshHz > 0 && std::isfinite(refreshHz) ? refreshHz : 60) {
        schedule(refresh_);
    }
    ~TimerDisplayLink() override { invalidate(); }

    void setPreferredFrameRateRange(FrameRateRange range) override {
        range_ = range;
        if (!state_) return;
        double rate = range.preferred > 0 ? std::min(range.preferred, refresh_) : refresh_;
        if (rate != rate_) schedule(rate);
    }
    FrameRateRange preferredFrameRateRange() const override { return range_; }
    void setPaused(bool paused) override {
        if (paused == paused_) return;
        paused_ = paused;
        if (!state_) return;
        if (paused) {
            if (state_->pending) state_->pending->cancel();
            state_->pending.reset();
            return;
        }
        state_->pacer.resume(state_->loop.now());
        arm(state_);
    }
    bool isPaused() const override { return paused_; }
    void invalidate() override {
        if (!state_) return;
        if (state_->pending) state_->pending->cancel();
        state_.reset();
    }

private:
    // What the armed task needs. The task holds it weakly: a link that its own frame invalidates
    // or destroys arms nothing more.
    struct State {
        State(RunLoop& l, std::function<void()> f) : loop(l), frame(std::move(f)) {}
        RunLoop& loop;
        std::function<void()> frame;
        FramePacer pacer;
        WorkItemPtr pending;
    };

    // A new rate starts a new grid from now: the first frame at it comes one period later.
    void schedule(double rate) {
        rate_ = rate;
        if (state_->pending) state_->pending->cancel();
        state_->pending.reset();
        state_->pacer.start(rate, state_->loop.now());
        if (!paused_) arm(state_);
    }
    static void arm(const std::shared_ptr<State>& s) {
        double wait = std::max(0.0, s->pacer.deadline() - s->loop.now());
        std::weak_ptr<State> weak = s;
        s->pending = s->loop.after(wait, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->pacer.frameRan(self->loop.now());
            // Armed before the frame runs, which may set another rate (re-arming) or end the
            // link (cancelling); `self` keeps the state alive until the frame returns.
            arm(self);
            self->frame();
        });
    }

    std::shared_ptr<State> state_;
    double refresh_;
    double rate_ = 0;
    bool paused_ = false;
    FrameRateRange range_;
};

} // namespace

std::unique_ptr<DisplayLink> makeTimerDisplayLink(RunLoop& loop, double refreshHz,
                                                  std::function<void()> frame) {
    return std::make_unique<TimerDisplayLink>(loop, refreshHz, std::move(frame));
}

} // namespace lumora
