// Focus Dim on a Wayland compositor ($WAYLAND_DISPLAY, layer-shell): the planning pass over 50
// windows as a window tracker reports them, and one recomposition of the
// top-layer surfaces that show the veils (after a focus switch, which draws new veils, and after
// a fade step, which only composes again). The windows are a tracker's report, not real ones:
// the compositor only shows our surfaces. Run by bench/scripts/dim-wayland.sh.

#include "core/BackgroundQueue.h"
#include "core/PollRunLoop.h"
#include "core/Shared.h"
#include "dim/DimModule.h"
#include "platform/sim/SimPlatform.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/WaylandPlatform.h"
#include "platform/wayland/WaylandWindowServer.h"
#include "settings/Store.h"

#include <benchmark/benchmark.h>
#include <map>
#include <unistd.h>

using namespace lumora;
using namespace lumora::wayland;

namespace {

class FakeTracker : public WindowTracker {
public:
    explicit FakeTracker(RunLoop& loop) : loop_(loop) {}
    const std::vector<TrackedWindow>& windows() const override { return list_; }
    uint64_t serial() const override { return serial_; }
    Subscription watch(std::function<void()> changed) override {
        const uint64_t token = next_++;
        watchers_[token] = std::move(changed);
        return Subscription([this, token] { watchers_.erase(token); });
    }
    std::string name() const override { return "benchmark"; }

    void set(std::vector<TrackedWindow> list) {
        list_ = std::move(list);
        ++serial_;
        loop_.post([this] {
            for (auto& [token, fn] : watchers_)
                fn();
        });
    }

private:
    RunLoop& loop_;
    std::vector<TrackedWindow> list_;
    uint64_t serial_ = 1;
    uint64_t next_ = 1;
    std::map<uint64_t, std::function<void()>> watchers_;
};

// 50 windows cascaded over the first output, the front one focused.
std::vector<TrackedWindow> cascade(int focusedFirst) {
    std::vector<TrackedWindow> list;
    for (int i = 0; i < 50; ++i) {
        TrackedWindow w;
        w.id = uint64_t(100 + i);
        // A process that exists, so that its name is found once and kept (an unknown process
        // would be looked up again on every pass).
        w.pid = int32_t(getpid());
        w.appID = "app" + std::to_string(i / 2);
        w.frame = Rect(20.0 * (i % 25), 12.0 * (i % 25) + (i >= 25 ? 40 : 0), 640, 400);
        list.push_back(w);
    }
    std::rotate(list.begin(), list.begin() + focusedFirst, list.end());
    list.front().focused = true;
    return list;
}

struct Session {
    PollRunLoop loop;
    std::unique_ptr<WaylandPlatform> wl;
    Subscription attachment;
    sim::SimDefaults defaults;
    ManualBackgroundQueue background{loop};
    sim::SimApplication application{loop};
    sim::SimMediaDecoder media;
    std::optional<Platform> platform;
    FakeTracker* tracker = nullptr;

    Session() {
        auto p = WaylandPlatform::connect(loop);
        if (!p) return;
        wl = std::move(*p);
        attachment = wl->attachTo(loop);
        auto& d = defaults.standardDomain();
        d.set("dimEnabled", true);
        d.set("dimFadeMs", 0.0);
        d.set("dimKeepApp", false);
        auto t = std::make_unique<FakeTracker>(loop);
        tracker = t.get();
        tracker->set(cascade(0));
        CompositorServices services;
        services.windows = std::move(t);
        wl->setCompositorServices(std::move(services));
        platform.emplace(Platform{loop, background, defaults, wl->windowServer(), wl->events(),
                                  wl->cursor(), wl->workspace(), wl->displayLinks(),
                                  wl->screenCapture(), application, media});
        Platform::install(&*platform);
        DimModule::shared().start();
        settle();
    }
    ~Session() {
        if (platform) DimModule::shared().shutdown();
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
        attachment.reset();
    }
    bool ok() const { return platform.has_value(); }
    StackedSurfaces::Stats stats() { return wl->waylandWindowServer().stacked().stats(); }
    // Runs the loop until the top-layer surfaces have committed what the last change asked for.
    void settle() {
        wl->sync();
        loop.runFor(0.1);
        const uint64_t commits = stats().commits;
        loop.runUntil([&] { return stats().commits > commits; }, 0.2);
    }
};

// A pass that changes nothing: the steady state of a poll tick that does not skip.
void BM_WaylandPlanningPass(benchmark::State& state) {
    Session s;
    if (!s.ok()) {
        state.SkipWithError("no Wayland compositor with layer-shell ($WAYLAND_DISPLAY)");
        return;
    }
    for (auto _ : state)
        DimModule::shared().sync();
    state.counters["veils"] = double(DimModule::shared().veils.size());
}
BENCHMARK(BM_WaylandPlanningPass)->Unit(benchmark::kMicrosecond);

// The focus moves to another window: the pass retires one veil and places another, and the
// surfaces are composed again (the new veil's tree drawn, every veil clipped and blended).
// Timed: the composition's CPU time alone.
void BM_WaylandRecomposeAfterFocusSwitch(benchmark::State& state) {
    Session s;
    if (!s.ok()) {
        state.SkipWithError("no Wayland compositor with layer-shell ($WAYLAND_DISPLAY)");
        return;
    }
    int front = 0;
    uint64_t commits = 0;
    for (auto _ : state) {
        front = (front + 7) % 50;
        s.tracker->set(cascade(front));
        const auto before = s.stats();
        s.loop.runUntil([&] { return s.stats().compositions > before.compositions; }, 1);
        const auto after = s.stats();
        commits += after.commits - before.commits;
        state.SetIterationTime(after.composeSeconds - before.composeSeconds);
        s.settle();
    }
    state.counters["commits"] =
        benchmark::Counter(double(commits), benchmark::Counter::kAvgIterations);
    state.counters["surfaces"] = double(s.stats().surfaces);
}
BENCHMARK(BM_WaylandRecomposeAfterFocusSwitch)->UseManualTime()->Unit(benchmark::kMillisecond);

// One step of a fade: every veil's alpha changes, no tree is drawn again (CPU time).
void BM_WaylandRecomposeFadeStep(benchmark::State& state) {
    Session s;
    if (!s.ok()) {
        state.SkipWithError("no Wayland compositor with layer-shell ($WAYLAND_DISPLAY)");
        return;
    }
    double alpha = 1;
    for (auto _ : state) {
        alpha = alpha == 1 ? 0.9 : 1;
        const auto before = s.stats();
        for (auto& [num, veil] : DimModule::shared().veils)
            veil->win->setAlpha(alpha);
        s.loop.runUntil([&] { return s.stats().compositions > before.compositions; }, 1);
        state.SetIterationTime(s.stats().composeSeconds - before.composeSeconds);
        s.settle();
    }
    state.counters["surfaces"] = double(s.stats().surfaces);
}
BENCHMARK(BM_WaylandRecomposeFadeStep)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
