// The cost of Focus Dim's planning pass over 50 windows of 25 applications on the simulated
// platform (its window list is an in-memory copy, as the X11 backend's cached list is), with
// grain on so that blur veils and their holes take part.

#include "core/Shared.h"
#include "dim/DimModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <benchmark/benchmark.h>

using namespace lumora;

namespace {

struct FiftyWindows {
    sim::SimPlatform sim;
    explicit FiftyWindows(int windows = 50) {
        sim.install();
        auto& d = sim.defaults.standardDomain();
        d.set("dimEnabled", true);
        d.set("dimGrain", int64_t(30));
        sim.windowServer.setScreens(
            {sim::SimWindowServer::makeScreen(1, Rect(0, 0, 1920, 1080)),
             sim::SimWindowServer::makeScreen(2, Rect(1920, 0, 2560, 1440))});
        for (int i = 0; i < windows; ++i) {
            WindowInfo w;
            w.number = WindowNumber(100 + i);
            w.pid = 1000 + i / 2; // two windows per application
            w.layer = 0;
            w.bounds = Rect(40.0 * (i % 25) + (i >= 25 ? 1920 : 0), 30.0 * (i % 10), 800, 600);
            w.ownerName = w.appID = "app" + std::to_string(w.pid);
            w.name = "window " + std::to_string(i);
            sim.workspace.appIDs[w.pid] = w.appID;
            sim.windowServer.addWindow(w);
        }
        DimModule::shared().start();
        sim.runLoop.runPending();
        sim.runLoop.advance(0.5); // the fades end
    }
    ~FiftyWindows() {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
    }
};

// The pass itself over a list read once (copied in each time, as a fresh read hands it over):
// the cost on top of reading the window server's cached list.
void BM_PlanningPassOnReadList(benchmark::State& state) {
    FiftyWindows f;
    const std::vector<WindowInfo> list = f.sim.windowServer.windowList({true, true});
    for (auto _ : state)
        DimModule::shared().sync(list);
    state.counters["entries"] = double(list.size());
}
BENCHMARK(BM_PlanningPassOnReadList)->Unit(benchmark::kMicrosecond);

// Reading the simulated window list alone (50 windows and the module's 49 overlays; the
// simulation looks each overlay up by a linear search, unlike the X11 cache).
void BM_SimWindowList(benchmark::State& state) {
    FiftyWindows f;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.sim.windowServer.windowList({true, true}));
}
BENCHMARK(BM_SimWindowList)->Unit(benchmark::kMicrosecond);

// A pass that changes nothing: the steady state of a poll tick that does not skip.
void BM_PlanningPass50Windows(benchmark::State& state) {
    FiftyWindows f;
    for (auto _ : state)
        DimModule::shared().sync();
    state.counters["veils"] = double(DimModule::shared().veils.size());
}
BENCHMARK(BM_PlanningPass50Windows)->Unit(benchmark::kMicrosecond);

// A dragged window: its frame changes before every pass, so its veil is placed again.
void BM_PlanningPassDraggedWindow(benchmark::State& state) {
    FiftyWindows f;
    double x = 0;
    for (auto _ : state) {
        x = x > 400 ? 0 : x + 3;
        f.sim.windowServer.editWindows([x](auto& list) { list[5].bounds->origin.x = x; });
        DimModule::shared().sync();
    }
}
BENCHMARK(BM_PlanningPassDraggedWindow)->Unit(benchmark::kMicrosecond);

// The focus alternates between two windows: veils retire and come back, everything re-stacks.
void BM_PlanningPassFocusSwitch(benchmark::State& state) {
    FiftyWindows f;
    for (auto _ : state) {
        f.sim.windowServer.editWindows([](auto& list) { std::swap(list[0], list[1]); });
        DimModule::shared().sync();
    }
}
BENCHMARK(BM_PlanningPassFocusSwitch)->Unit(benchmark::kMicrosecond);

// A poll tick with nothing changed, on a window server that cannot tell list changes: the window
// list is read and compared, the pass skipped.
void BM_PollTickUnchanged(benchmark::State& state) {
    FiftyWindows f;
    f.sim.windowServer.canWatchWindowList = false;
    DimModule::shared().pollTick();
    for (auto _ : state)
        DimModule::shared().pollTick();
}
BENCHMARK(BM_PollTickUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
