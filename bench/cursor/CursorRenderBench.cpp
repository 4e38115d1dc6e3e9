// One frame of the cursor trail with about 100 copies, drawn: the module's tick on the simulated
// platform, then the trail window's layer tree drawn by the X11 layer renderer into a 1920 x 1080
// ARGB window on a virtual desktop (Xvfb, picom, no GPU). The CPU time is this process's (the
// client's); the server's share is in bench/scripts/cursor-cpu.sh.

#include "TrailFixture.h"
#include "X11TestSupport.h"
#include "platform/x11/render/LayerRenderer.h"

#include <benchmark/benchmark.h>
#include <memory>

using namespace lumora;

namespace {

void BM_TrailTickAndRender100Copies(benchmark::State& state) {
    test::VirtualDesktop desktop{"--size 1920x1080"};
    if (!desktop.ok()) {
        state.SkipWithError("no virtual desktop");
        return;
    }
    test::TestConnection conn(desktop.display());
    if (!conn.ok() || !conn.argbVisual()) {
        state.SkipWithError("no ARGB visual");
        return;
    }
    xcb_window_t win = conn.window(0, 0, 1920, 1080);
    LayerRenderer renderer(conn.c, conn.screen);
    {
        bench::TrailFixture f;
        auto render = [&] {
            renderer.render(win, 1920, 1080, 1, *f.sim.windowServer.ownWindows()[0]->rootLayer(),
                            f.sim.runLoop.now());
        };
        render();
        conn.sync();
        size_t copies = 0;
        for (auto _ : state) {
            f.step();
            render();
            copies += f.copies();
            // The server's work is not timed: wait for it outside the measured time.
            state.PauseTiming();
            conn.sync();
            state.ResumeTiming();
        }
        state.counters["copies"] = double(copies) / double(state.iterations());
        auto s = renderer.stats();
        state.counters["uploads"] = double(s.imageUploads);
        state.counters["fullFrames"] = double(s.fullFrames);
    }
}
BENCHMARK(BM_TrailTickAndRender100Copies)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
