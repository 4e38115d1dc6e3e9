// Frame costs of the X11 layer renderer on a virtual desktop (Xvfb, software rendering). Every
// frame ends with a round trip, so the figures include the server's drawing time.
#include "DesktopBenchmarks.h"
#include "core/Layer.h"
#include "corners/CornersModule.h"
#include "platform/x11/render/LayerRenderer.h"
#include "render/PathMask.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace lumora;
using namespace lumora::test;

namespace {

VirtualDesktop* desktop = nullptr;

// Reports the X server's and the compositor's CPU time per iteration: on a shared machine these
// hold steadier than wall time.
class ServerCpu {
public:
    ServerCpu() : pids_(desktop->pids()) { start_ = total(); }
    void report(benchmark::State& state) {
        auto now = total();
        double n = double(std::max<int64_t>(1, state.iterations()));
        state.counters["server_ms"] = (now.first - start_.first) * 1000 / n;
        state.counters["compositor_ms"] = (now.second - start_.second) * 1000 / n;
    }

private:
    std::pair<double, double> total() const {
        double server = pids_.size() > 0 ? cpuSeconds(pids_[0]) : 0;
        double compositor = pids_.size() > 2 ? cpuSeconds(pids_[2]) : 0;
        return {server, compositor};
    }
    std::vector<int> pids_;
    std::pair<double, double> start_;
};

// A display pane: opaque black root, an enlarged wallpaper layer centred in it.
struct Pane {
    static constexpr double mx = 14, my = 8;
    double w, h; // points
    LayerPtr root = Layer::make("root");
    LayerPtr img = Layer::make("img");
    // 2936 x 1832: the image a pane loads for a 1440 x 900 display at 2x; a 1920 x 1080 display
    // at 1x loads 1948 x 1096.
    explicit Pane(int imageW = 2936, int imageH = 1832, double width = 1920, double height = 1080)
        : w(width), h(height) {
        root->setAnchorPoint({0, 0});
        root->setBounds(Rect(0, 0, w, h));
        root->setBackgroundColor(Color::black());
        root->setMasksToBounds(true);
        img->setBounds(Rect(0, 0, w + 2 * mx, h + 2 * my));
        img->setPosition({w / 2, h / 2});
        img->setLinearFiltering(true);
        img->setContents(detailedImage(imageW, imageH));
        root->addSublayer(img);
    }
    void tilt(double tx, double ty, double degrees = 6, double zoom = 1.0717) {
        Matrix4 p;
        p.m34 = -1 / std::max(w, h);
        Matrix4 t = rotate(p, -tx * degrees * M_PI / 180, 0, 1, 0);
        t = rotate(t, -ty * degrees * M_PI / 180, 1, 0, 0);
        t = scale(t, zoom, zoom, 1);
        root->setSublayerTransform(concat(concat(Matrix4::translation(-w / 2, -h / 2, 0), t),
                                          Matrix4::translation(w / 2, h / 2, 0)));
    }
};

struct Fixture {
    TestConnection conn{desktop->display()};
    LayerRenderer renderer{conn.c, conn.screen};
    xcb_window_t win = conn.window(0, 0, 1920, 1080);
};

// One frame that moves the wallpaper: a new picture transform, no pixels sent.
void BM_TranslateFrame(benchmark::State& state) {
    Fixture f;
    f.renderer.setBuffered(state.range(0) != 0);
    Pane pane;
    f.renderer.render(f.win, 1920, 1080, 1, *pane.root, 0); // uploads the image once
    f.conn.sync();
    double t = 0;
    ServerCpu cpu;
    for (auto _ : state) {
        t += 0.05;
        pane.img->setPosition({pane.w / 2 + 10 * std::sin(t), pane.h / 2 + 6 * std::cos(t)});
        f.renderer.render(f.win, 1920, 1080, 1, *pane.root, 0);
        f.conn.sync();
    }
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "buffered, frames/s" : "direct, frames/s");
}
BENCHMARK(BM_TranslateFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the perspective tilt (6 degrees), per way of drawing it: args (moving, affine
// pieces, nearest filter while moving, display). Moving: the tilt changes every frame; settled:
// the same tilt again (bilinear, after the settle frames). Displays: 0 = 1920 x 1080 at 1x with
// a 2936 x 1832 image, 1 = the same with the 1948 x 1096 image a pane loads for it, 2 = 1440 x
// 900 at 2x (2880 x 1800 pixels, larger than the virtual screen: drawn all the same) with its
// 2936 x 1832 image.
void BM_PerspectiveFrame(benchmark::State& state) {
    Fixture f;
    bool moving = state.range(0) != 0;
    LayerRenderer::WarpOptions warp;
    warp.affinePieces = state.range(1) != 0;
    warp.moving = state.range(2) != 0 ? LayerRenderer::WarpOptions::Moving::Nearest
                                      : LayerRenderer::WarpOptions::Moving::Bilinear;
    f.renderer.setWarpOptions(warp);
    int display = int(state.range(3));
    bool hidpi = display == 2;
    Pane pane(display == 1 ? 1948 : 2936, display == 1 ? 1096 : 1832, hidpi ? 1440 : 1920,
              hidpi ? 900 : 1080);
    double scale = hidpi ? 2 : 1;
    int pw = int(pane.w * scale), ph = int(pane.h * scale);
    xcb_window_t win = hidpi ? f.conn.window(0, 0, pw, ph) : f.win;
    pane.tilt(0.5, -0.3);
    for (int i = 0; i < 4; ++i)
        f.renderer.render(win, pw, ph, scale, *pane.root, 0);
    f.conn.sync();
    double t = 0;
    ServerCpu cpu;
    for (auto _ : state) {
        if (moving) {
            t += 0.05;
            pane.tilt(0.8 * std::sin(t), 0.6 * std::cos(t));
            pane.img->setPosition({pane.w / 2 + 10 * std::sin(t), pane.h / 2 + 6 * std::cos(t)});
        }
        f.renderer.render(win, pw, ph, scale, *pane.root, 0);
        f.conn.sync();
    }
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
    std::string label = moving ? "moving, " : "settled, ";
    label += warp.affinePieces ? "affine pieces, " : "projective pieces, ";
    label += moving && state.range(2) != 0 ? "nearest, " : "bilinear, ";
    const char* displays[] = {"1080p, 2936x1832", "1080p, 1948x1096", "900p@2x, 2936x1832"};
    label += displays[display];
    state.SetLabel(label + ", frames/s");
}
BENCHMARK(BM_PerspectiveFrame)
    ->ArgsProduct({{1}, {0, 1}, {0, 1}, {0}})
    ->Args({0, 0, 1, 0})
    ->Args({0, 1, 1, 0})
    ->Args({1, 1, 1, 1})
    ->Args({0, 1, 1, 1})
    ->Args({1, 1, 1, 2})
    ->Args({0, 1, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first frame of a new wallpaper: upload (MIT-SHM) and draw.
void BM_NewWallpaperFrame(benchmark::State& state) {
    Fixture f;
    Pane pane;
    std::vector<Image> images = {detailedImage(2936, 1832), detailedImage(2936, 1832)};
    size_t i = 0;
    ServerCpu cpu;
    for (auto _ : state) {
        pane.img->setContents(images[i++ % 2]);
        f.renderer.render(f.win, 1920, 1080, 1, *pane.root, 0);
        f.conn.sync();
    }
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewWallpaperFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

Path cornersPath(double w, double h, double radius) {
    Path p;
    p.addRect(Rect(-4, -4, w + 8, h + 8));
    p.append(CornersModule::squircle(Rect(0, 0, w, h), radius, 0.6));
    return p;
}

// Rasterising the corners shape of a 3840 x 2160 pixel display (1920 x 1080 points at 2x).
void BM_CornersMask4K(benchmark::State& state) {
    render::MaskRecipe recipe{Rect(-4, -4, 1928, 1088),
                              2,
                              render::ClipPath{cornersPath(1920, 1080, 24), FillRule::EvenOdd},
                              {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(render::rasterize(recipe));
}
BENCHMARK(BM_CornersMask4K)->Unit(benchmark::kMillisecond);

// A corners overlay frame on a 4K window: unchanged path (cached mask) or a new radius each
// frame (rasterise, upload, composite).
void BM_CornersFrame4K(benchmark::State& state) {
    Fixture f;
    xcb_window_t big = f.conn.window(0, 0, 3840, 2160);
    auto root = Layer::make("root");
    root->setAnchorPoint({0, 0});
    root->setBounds(Rect(0, 0, 1920, 1080));
    auto corners = Layer::make("corners");
    corners->setFrame(Rect(0, 0, 1920, 1080));
    corners->setFillRule(FillRule::EvenOdd);
    corners->setRasterizationScale(2);
    corners->setPath(cornersPath(1920, 1080, 24));
    root->addSublayer(corners);
    bool reshape = state.range(0) != 0;
    int i = 0;
    f.renderer.render(big, 3840, 2160, 2, *root, 0);
    f.conn.sync();
    ServerCpu cpu;
    for (auto _ : state) {
        if (reshape) corners->setPath(cornersPath(1920, 1080, 20 + (i++ % 8)));
        f.renderer.render(big, 3840, 2160, 2, *root, 0);
        f.conn.sync();
    }
    cpu.report(state);
    state.SetLabel(reshape ? "new path every frame" : "cached mask");
}
BENCHMARK(BM_CornersFrame4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOnDesktop(argc, argv, "x11render_bench", "--size 1920x1080", desktop);
}
