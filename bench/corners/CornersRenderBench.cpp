// The corner overlays' apply for two 4K displays with rasterisation: the module runs on the
// simulated platform, and each of its windows' layer trees is drawn by the X11 layer renderer
// into a 3840 x 2160 ARGB window on a virtual desktop (Xvfb, no GPU).

#include "X11TestSupport.h"
#include "core/Shared.h"
#include "corners/CornersModule.h"
#include "platform/sim/SimPlatform.h"
#include "platform/x11/render/LayerRenderer.h"
#include "settings/Store.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

using namespace lumora;

namespace {

constexpr int kW = 3840, kH = 2160;

struct Fixture {
    test::VirtualDesktop desktop{"--size " + std::to_string(kW) + "x" + std::to_string(kH) +
                                 " --monitors 2"};
    std::unique_ptr<test::TestConnection> conn;
    std::unique_ptr<LayerRenderer> renderer;
    xcb_window_t windows[2] = {0, 0};
    sim::SimPlatform sim;

    bool ok() const { return conn && windows[0] && windows[1]; }

    Fixture() {
        if (!desktop.ok()) return;
        auto connection = std::make_unique<test::TestConnection>(desktop.display());
        if (!connection->ok() || !connection->argbVisual()) return;
        conn = std::move(connection);
        for (int i = 0; i < 2; ++i)
            windows[i] = conn->window(i * kW, 0, kW, kH);
        renderer = std::make_unique<LayerRenderer>(conn->c, conn->screen);

        sim.install();
        sim.defaults.standardDomain().set("cornersEnabled", true);
        sim.windowServer.setScreens({sim::SimWindowServer::makeScreen(1, Rect(0, 0, kW, kH), 1),
                                     sim::SimWindowServer::makeScreen(2, Rect(kW, 0, kW, kH), 1)});
        CornersModule::shared().start();
        sim.runLoop.runPending();
    }
    ~Fixture() {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
        renderer.reset();
        conn.reset();
    }

    // Draws the module's windows as they are now, and waits for the server to finish.
    void render() {
        auto own = sim.windowServer.ownWindows();
        for (size_t i = 0; i < own.size() && i < 2; ++i)
            renderer->render(windows[i], kW, kH, 1, *own[i]->rootLayer(), 0);
        conn->sync();
    }
};

// A store event that changes the radius: apply rebuilds both outlines, and both are rasterised,
// uploaded and composited again.
void BM_ApplyAndRenderTwo4KDisplays(benchmark::State& state) {
    Fixture f;
    if (!f.ok()) {
        state.SkipWithError("no virtual desktop");
        return;
    }
    f.render();
    int64_t radius = 24;
    for (auto _ : state) {
        radius = radius == 24 ? 25 : 24;
        Store::shared().cornersRadius = radius;
        f.sim.runLoop.runPending();
        f.render();
    }
}
BENCHMARK(BM_ApplyAndRenderTwo4KDisplays)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store event for another setting: apply runs, the paths come out equal, nothing is redrawn.
void BM_ApplyUnchangedAndRenderTwo4KDisplays(benchmark::State& state) {
    Fixture f;
    if (!f.ok()) {
        state.SkipWithError("no virtual desktop");
        return;
    }
    f.render();
    for (auto _ : state) {
        Store::shared().dimEnabled = !Store::shared().dimEnabled();
        f.sim.runLoop.runPending();
        f.render();
    }
}
BENCHMARK(BM_ApplyUnchangedAndRenderTwo4KDisplays)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
