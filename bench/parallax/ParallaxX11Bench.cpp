// Whole-process cost of the parallax wallpaper on X11: the module driving one 1920 x 1080 pane
// on a virtual desktop (Xvfb, openbox, picom) for 10 seconds of pointer motion and 10 seconds at
// rest, with and without the perspective tilt. Reports the CPU share of this process, of the X
// server (which does the drawing) and of the compositor. The rest figures should be near zero.

#include "DesktopBenchmarks.h"
#include "core/BackgroundQueue.h"
#include "core/PollRunLoop.h"
#include "core/Shared.h"
#include "parallax/ParallaxModule.h"
#include "platform/sim/SimPlatform.h"
#include "platform/x11/X11Platform.h"
#include "settings/Store.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xtest.h>

using namespace lumora;
using test::cpuSeconds;

namespace {

test::VirtualDesktop* desktop = nullptr;
constexpr double kSeconds = 10;

double ownCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The module on the X11 platform, with settings and background work of the simulated one (the
// background queue never runs: the pane keeps the image it is given).
struct Session {
    PollRunLoop loop;
    std::unique_ptr<X11Platform> x11;
    Subscription attachment;
    sim::SimDefaults defaults;
    ManualBackgroundQueue background{loop};
    sim::SimApplication application{loop};
    sim::SimMediaDecoder media;
    std::optional<Platform> platform;
    xcb_connection_t* probe = nullptr;
    xcb_window_t root = 0;

    explicit Session(bool perspective) {
        auto p = X11Platform::connect(loop, desktop->display().c_str());
        if (!p) return;
        x11 = std::move(*p);
        attachment = x11->attachTo(loop);
        defaults.standardDomain().set("perspective", perspective);
        defaults.standardDomain().set("perspDeg", 6.0);
        platform.emplace(Platform{loop, background, defaults, x11->windowServer(), x11->events(),
                                  x11->cursor(), x11->workspace(), x11->displayLinks(),
                                  x11->screenCapture(), application, media});
        Platform::install(&*platform);
        probe = xcb_connect(desktop->display().c_str(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(probe)).data->root;
    }
    ~Session() {
        if (platform) ParallaxModule::shared().shutdown();
        resetSharedInstances();
        Platform::install(nullptr);
        attachment.reset();
        if (probe) xcb_disconnect(probe);
    }
    bool ok() const { return platform && probe && !xcb_connection_has_error(probe); }

    void pointTo(double x, double y) {
        xcb_test_fake_input(probe, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(x),
                            int16_t(y), 0);
        xcb_flush(probe);
    }

    // Shows every pane with the test image (again after a rebuild made new panes).
    void present(const Image& image) {
        for (auto& pane : ParallaxModule::shared().panes) {
            if (pane->visible) continue;
            pane->install(image);
            pane->window->orderFront();
            pane->visible = true;
            pane->dirty = true;
        }
    }
};

// Args: (perspective, moving).
void BM_ParallaxProcessCpu(benchmark::State& state) {
    bool perspective = state.range(0) != 0, moving = state.range(1) != 0;
    Session s(perspective);
    if (!s.ok()) {
        state.SkipWithError("no X11 platform on the virtual desktop");
        return;
    }
    // What a pane loads for a 1920 x 1080 display.
    Image image = test::detailedImage(1948, 1096);
    s.pointTo(960, 540);
    auto& m = ParallaxModule::shared();
    m.start();
    // Let start-up notifications (and any rebuild they cause) pass, then come to rest.
    for (int i = 0; i < 20; ++i) {
        s.present(image);
        s.loop.runFor(0.1);
    }
    s.pointTo(200, 300);
    s.loop.runFor(3);
    s.present(image);

    std::vector<int> pids = desktop->pids();
    double server0 = pids.size() > 0 ? cpuSeconds(pids[0]) : 0;
    double comp0 = pids.size() > 2 ? cpuSeconds(pids[2]) : 0;
    double own0 = ownCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    double moved = 0;
    for (auto _ : state) {
        if (!moving) {
            // Nothing but the module's own timers wakes the process.
            s.loop.runFor(kSeconds);
            continue;
        }
        double start = s.loop.now();
        while (s.loop.now() - start < kSeconds) {
            // Across the display and back every 2 seconds, down and up every 3.
            double t = s.loop.now() - start;
            s.pointTo(960 - 800 * std::cos(t * M_PI), 540 - 400 * std::cos(t * 2 * M_PI / 3));
            s.loop.runFor(1.0 / 60);
            if (!m.panes.empty()) moved += m.panes[0]->isMoving();
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["process_cpu_pct"] = (ownCpuSeconds() - own0) / wall * 100;
    state.counters["server_cpu_pct"] =
        pids.size() > 0 ? (cpuSeconds(pids[0]) - server0) / wall * 100 : 0;
    state.counters["compositor_cpu_pct"] =
        pids.size() > 2 ? (cpuSeconds(pids[2]) - comp0) / wall * 100 : 0;
    state.SetLabel(std::string(perspective ? "tilt, " : "translation, ") +
                   (moving ? "10 s of pointer motion" : "10 s at rest"));
    if (moving && moved == 0) state.SkipWithError("the pane never moved");
}
BENCHMARK(BM_ParallaxProcessCpu)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return test::runBenchmarksOnDesktop(argc, argv, "parallax_x11_bench", "--size 1920x1080",
                                        desktop);
}
