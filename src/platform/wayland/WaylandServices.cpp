#include "platform/wayland/WaylandServices.h"

#include "core/Log.h"
#include "platform/x11/FramePacer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace lumora::wayland {

// ------------------------------------------------------------------------------ workspace

Subscription WaylandWorkspace::observe(Notification n, std::function<void()> handler) {
    auto& s = streams_[n];
    if (!s) s = std::make_shared<ChangeStream>();
    return s->subscribe(std::move(handler));
}

void WaylandWorkspace::post(Notification n) {
    auto it = streams_.find(n);
    if (it != streams_.end()) it->second->emit();
}

std::optional<std::string> WaylandWorkspace::applicationID(int32_t pid) const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!f || !std::getline(f, name) || name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> WaylandWorkspace::desktopImagePath(const Screen& screen) const {
    if (!provider_) return std::nullopt;
    return provider_(screen);
}

bool WaylandWorkspace::isDarkAppearance() const {
    if (darkProvider_)
        if (auto dark = darkProvider_()) return *dark;
    return false;
}

// ---------------------------------------------------------------------------- display link

namespace {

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
    struct State {
        State(RunLoop& l, std::function<void()> f) : loop(l), frame(std::move(f)) {}
        RunLoop& loop;
        std::function<void()> frame;
        FramePacer pacer;
        WorkItemPtr pending;
    };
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
            arm(self);
            self->frame();
        });
    }

    std::shared_ptr<State> state_;
    double refresh_;
    double rate_ = 0;
    FrameRateRange range_;
    bool paused_ = false;
};

} // namespace

std::unique_ptr<DisplayLink>
WaylandDisplayLinkFactory::createDisplayLink(double refreshHz, std::function<void()> frame) {
    return std::make_unique<TimerDisplayLink>(loop_, refreshHz, std::move(frame));
}

// ---------------------------------------------------------------------------------- cursor

void WaylandCursor::hide() {
    ++hidden_;
    if (!warned_) {
        warned_ = true;
        logf("Hiding the pointer is not available on this Wayland compositor: it stays visible");
    }
}

void WaylandCursor::show() {
    if (hidden_ > 0) --hidden_;
}

} // namespace lumora::wayland
