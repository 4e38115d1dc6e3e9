// What a frame of the moving perspective tilt costs the X server, sampled bilinear and with the
// nearest texel, at 1080p and 4K, on a 3840 x 2160 virtual desktop (Xvfb, software rendering;
// picom unless LUMORA_BENCH_NO_COMPOSITOR is set); and which of the two the renderer picks
// when the frames come at 60 Hz as on a desktop.
#include "DesktopBenchmarks.h"
#include "core/Layer.h"
#include "platform/x11/render/LayerRenderer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace lumora;
using namespace lumora::test;

namespace {

VirtualDesktop* desktop = nullptr;

// The display sizes measured: a 1920 x 1080 display with the 1948 x 1096 image a pane loads
// for it, and a 3840 x 2160 one with its 3896 x 2192 image.
struct Size {
    int w, h, imageW, imageH;
    const char* name;
};
constexpr Size kSizes[] = {{1920, 1080, 1948, 1096, "1080p"}, {3840, 2160, 3896, 2192, "4K"}};

// A display pane: opaque black root, an enlarged wallpaper layer centred in it, tilted.
struct Pane {
    double w, h;
    LayerPtr root = Layer::make("root");
    LayerPtr img = Layer::make("img");
    explicit Pane(const Size& s) : w(s.w), h(s.h) {
        root->setAnchorPoint({0, 0});
        root->setBounds(Rect(0, 0, w, h));
        root->setBackgroundColor(Color::black());
        root->setMasksToBounds(true);
        double mx = (s.imageW - s.w) / 2.0, my = (s.imageH - s.h) / 2.0;
        img->setBounds(Rect(0, 0, w + 2 * mx, h + 2 * my));
        img->setPosition({w / 2, h / 2});
        img->setLinearFiltering(true);
        img->setContents(detailedImage(s.imageW, s.imageH));
        root->addSublayer(img);
    }
    // One step of a pointer sweep: a new tilt (6 degrees at most) and offset.
    void step(double t) {
        double tx = 0.8 * std::sin(t), ty = 0.6 * std::cos(t);
        Matrix4 p;
        p.m34 = -1 / std::max(w, h);
        Matrix4 m = rotate(p, -tx * 6 * M_PI / 180, 0, 1, 0);
        m = rotate(m, -ty * 6 * M_PI / 180, 1, 0, 0);
        m = scale(m, 1.0717, 1.0717, 1);
        root->setSublayerTransform(concat(concat(Matrix4::translation(-w / 2, -h / 2, 0), m),
                                          Matrix4::translation(w / 2, h / 2, 0)));
        img->setPosition({w / 2 + 10 * std::sin(t), h / 2 + 6 * std::cos(t)});
    }
};

struct Fixture {
    TestConnection conn{desktop->display()};
    LayerRenderer renderer{conn.c, conn.screen};
    Size size;
    Pane pane{size};
    xcb_window_t win;
    explicit Fixture(int sizeIndex)
        : size(kSizes[sizeIndex]), win(conn.window(0, 0, size.w, size.h)) {
        pane.step(0);
        // Uploads the image and settles, with frames that tell the renderer's choice nothing
        // (nearest moving frames while it starts on bilinear, a still one).
        renderer.setWarpOptions({.moving = LayerRenderer::WarpOptions::Moving::Nearest});
        for (int i = 0; i < 4; ++i)
            renderer.render(win, size.w, size.h, 1, *pane.root, 0);
        conn.sync();
        renderer.collectFrameTimes();
        renderer.setWarpOptions({});
    }
    void frame() { renderer.render(win, size.w, size.h, 1, *pane.root, 0); }
};

double serverSeconds() {
    auto pids = desktop->pids();
    return pids.empty() ? 0 : cpuSeconds(pids[0]);
}

// One frame of a moving tilt drawn with a fixed filter, then a round trip: wall time per frame
// is the time from the start of the draw until the server has done it. Args: filter (0 nearest,
// 1 bilinear), size (kSizes).
void BM_MovingTiltFrame(benchmark::State& state) {
    bool bilinear = state.range(0) != 0;
    Fixture f(int(state.range(1)));
    f.renderer.setWarpOptions({.moving = bilinear ? LayerRenderer::WarpOptions::Moving::Bilinear
                                                  : LayerRenderer::WarpOptions::Moving::Nearest});
    double t = 0, server = serverSeconds(), measured = 0;
    for (auto _ : state) {
        f.pane.step(t += 0.05);
        f.frame();
        f.conn.sync();
        f.renderer.collectFrameTimes();
        measured += f.renderer.stats().lastFrameSeconds;
    }
    double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["server_cpu_ms"] = (serverSeconds() - server) * 1000 / n;
    // The renderer's own measurement of the same frames (start of draw to reply).
    state.counters["measured_ms"] = measured * 1000 / n;
    state.SetLabel(std::string(bilinear ? "bilinear, " : "nearest, ") + f.size.name);
}
BENCHMARK(BM_MovingTiltFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// Frames of a moving tilt at 60 Hz, the filter chosen by the renderer from its own measurements
// (no round trip waited for): the share of frames drawn bilinear and what it picks at the end;
// frames left undrawn because the server was still drawing the last one (skipped) and deadlines
// missed because sending a frame held the loop up (dropped). One iteration is 5 s of frames.
// Arg: size (kSizes).
void BM_PacedMovingTilt(benchmark::State& state) {
    Fixture f(int(state.range(0)));
    f.renderer.setFrameInterval(1.0 / 60);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 60);
    double t = 0;
    uint64_t frames = 0, dropped = 0;
    auto before = f.renderer.stats();
    for (auto _ : state) {
        auto next = Clock::now();
        for (int i = 0; i < 300; ++i) {
            next += period;
            std::this_thread::sleep_until(next);
            // A frame whose deadline passed while the last one was being sent is dropped, as
            // the display link drops it.
            while (Clock::now() > next + period) {
                next += period;
                ++dropped;
            }
            f.renderer.collectFrameTimes();
            f.pane.step(t += 0.05);
            f.frame();
            ++frames;
        }
    }
    f.conn.sync();
    auto s = f.renderer.stats();
    double moving = double(s.movingBilinearFrames + s.movingNearestFrames -
                           before.movingBilinearFrames - before.movingNearestFrames);
    state.counters["bilinear_share"] =
        moving > 0 ? double(s.movingBilinearFrames - before.movingBilinearFrames) / moving : 0;
    // Frames not drawn because the server had not done the window's last one yet.
    state.counters["skipped_share"] =
        double(s.skippedFrames - before.skippedFrames) / double(std::max<uint64_t>(1, frames));
    state.counters["drawn_per_s"] =
        double(s.frames - before.frames) / std::max(1e-9, state.iterations() * 5.0);
    state.counters["dropped_share"] =
        double(dropped) / double(std::max<uint64_t>(1, frames + dropped));
    state.counters["last_measured_ms"] = s.lastFrameSeconds * 1000;
    state.SetLabel(std::string(kSizes[state.range(0)].name) + ", picks " +
                   (s.movingBilinear ? "bilinear" : "nearest"));
}
BENCHMARK(BM_PacedMovingTilt)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    std::string options = "--size 3840x2160";
    if (std::getenv("LUMORA_BENCH_NO_COMPOSITOR")) options += " --no-compositor";
    return runBenchmarksOnDesktop(argc, argv, "tilt_bench", options, desktop);
}
