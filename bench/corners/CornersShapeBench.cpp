// The corners without a compositor: the window is cut to a bounding shape made of the pixels its
// frame covers. What building and setting that shape costs when the outline changes (a display
// change or a new radius), at 1920 x 1080 and 3840 x 2160, next to what drawing the frame costs.
// The module runs on the simulated platform; its window's layer tree is drawn by the X11 layer
// renderer into a real ARGB window on a virtual desktop with no compositor (Xvfb, openbox).

#include "X11TestSupport.h"
#include "core/Shared.h"
#include "corners/CornersModule.h"
#include "platform/sim/SimPlatform.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/render/LayerRenderer.h"
#include "settings/Store.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

using namespace lumora;

namespace {

struct Fixture {
    const int w, h;
    test::VirtualDesktop desktop;
    std::unique_ptr<test::TestConnection> conn;
    std::unique_ptr<LayerRenderer> renderer;
    xcb_window_t window = 0;
    sim::SimPlatform sim;
    int64_t radius = 40;

    bool ok() const { return conn && window; }

    Fixture(int width, int height)
        : w(width), h(height),
          desktop("--size " + std::to_string(w) + "x" + std::to_string(h) + " --no-compositor") {
        if (!desktop.ok()) return;
        auto connection = std::make_unique<test::TestConnection>(desktop.display());
        if (!connection->ok() || !connection->argbVisual()) return;
        // XFixes answers only clients that told it their version.
        free(xcb_xfixes_query_version_reply(
            connection->c, xcb_xfixes_query_version(connection->c, 5, 0), nullptr));
        conn = std::move(connection);
        window = conn->window(0, 0, w, h);
        renderer = std::make_unique<LayerRenderer>(conn->c, conn->screen);

        sim.install();
        sim.defaults.standardDomain().set("cornersEnabled", true);
        sim.defaults.standardDomain().set("cornersRadius", radius);
        sim.windowServer.setScreens({sim::SimWindowServer::makeScreen(1, Rect(0, 0, w, h), 1)});
        CornersModule::shared().start();
        sim.runLoop.runPending();
    }
    ~Fixture() {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
        if (renderer) renderer->forget(window);
        renderer.reset();
        conn.reset();
    }

    // A new outline: the module rebuilds its paths for the other radius.
    void changeOutline() {
        radius = radius == 40 ? 41 : 40;
        Store::shared().cornersRadius = radius;
        sim.runLoop.runPending();
    }
    // Draws the module's window as it is now, and waits for the server to finish.
    void render() {
        auto own = sim.windowServer.ownWindows();
        if (!own.empty()) renderer->render(window, w, h, 1, *own[0]->rootLayer(), 0);
        conn->sync();
    }
    // What the window server does after each frame without a compositor: the frame's coverage
    // (alpha at least half) as a one-bit pixmap, a region of it, its rectangles read back to
    // compare with the shape set last, and the window's bounding shape set to it. Returns the
    // number of rectangles. `set` false: the rectangles are only read.
    size_t shape(bool set = true) {
        x11::Region area = x11::Region::fromBitmap(conn->c, renderer->coverageBitmap(window));
        auto rects = area.rectangles();
        if (!rects || !set) return rects ? rects->size() : 0;
        x11::Region shape(conn->c, *rects);
        xcb_xfixes_set_window_shape_region(conn->c, window, XCB_SHAPE_SK_BOUNDING, 0, 0,
                                           shape.get());
        conn->sync();
        return rects->size();
    }
};

// Arg: the display's height (1080 or 2160), 16:9.
std::unique_ptr<Fixture> start(benchmark::State& state) {
    const int h = int(state.range(0));
    auto f = std::make_unique<Fixture>(h * 16 / 9, h);
    if (!f->ok()) {
        state.SkipWithError("no virtual desktop");
        return nullptr;
    }
    f->render();
    f->shape();
    return f;
}

// The shape for a new outline (the frame drawn beforehand, outside the timing).
void BM_ShapeAfterOutlineChange(benchmark::State& state) {
    auto f = start(state);
    if (!f) return;
    size_t rects = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f->changeOutline();
        f->render();
        state.ResumeTiming();
        rects = f->shape();
    }
    state.counters["rectangles"] = double(rects);
}
BENCHMARK(BM_ShapeAfterOutlineChange)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A frame drawn again with the same outline: the window server still reads the coverage back
// (the bitmap kept from before, a new region, its rectangles) and, finding them unchanged, sets
// nothing. What every redraw of a shaped window costs.
void BM_ShapeUnchanged(benchmark::State& state) {
    auto f = start(state);
    if (!f) return;
    for (auto _ : state)
        f->shape(false);
}
BENCHMARK(BM_ShapeUnchanged)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: the module's apply and the frame drawn for a new outline, without the shape.
void BM_DrawAfterOutlineChange(benchmark::State& state) {
    auto f = start(state);
    if (!f) return;
    for (auto _ : state) {
        f->changeOutline();
        f->render();
    }
}
BENCHMARK(BM_DrawAfterOutlineChange)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
