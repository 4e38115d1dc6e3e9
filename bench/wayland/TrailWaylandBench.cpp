// One frame of the cursor trail with about 100 copies as the Wayland platform draws it: the
// module's tick on the simulated platform, then the trail window's layer tree drawn into client
// memory of one 1920 x 1080 output (at scale 1, and at scale 2: 3840 x 2160 pixels) as the
// window does before its buffer goes to the compositor: only the pixels the sprites painted
// last and paint now. Client CPU only.

#include "../cursor/TrailFixture.h"
#include "platform/wayland/SoftwareRenderer.h"
#include "platform/wayland/SurfaceRoles.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <optional>
#include <vector>

using namespace lumora;

namespace {

void BM_TrailTickAndDraw100Copies(benchmark::State& state) {
    bench::TrailFixture f;
    const int scale = int(state.range(0));
    const int w = 1920 * scale, h = 1080 * scale;
    std::vector<uint8_t> canvas(size_t(w) * h * 4);
    const Layer& root = *f.sim.windowServer.ownWindows()[0]->rootLayer();
    std::optional<wayland::PixelBox> last = wayland::paintedBox(root, w, h, scale);
    wayland::renderLayerTree(root, canvas.data(), w, h, w * 4, scale);
    size_t copies = 0;
    double pixels = 0;
    for (auto _ : state) {
        f.step();
        const auto now = wayland::paintedBox(root, w, h, scale);
        if (!now || !last) {
            state.SkipWithError("the trail's tree no longer tells what it paints");
            return;
        }
        const wayland::PixelBox region{
            std::min(now->x, last->x), std::min(now->y, last->y),
            std::max(now->x + now->w, last->x + last->w) - std::min(now->x, last->x),
            std::max(now->y + now->h, last->y + last->h) - std::min(now->y, last->y)};
        wayland::renderLayerTree(root, canvas.data(), w, h, w * 4, scale, &region);
        pixels += double(region.w) * region.h;
        last = now;
        copies += f.copies();
    }
    state.counters["copies"] = double(copies) / double(state.iterations());
    state.counters["drawnPixels"] = pixels / double(state.iterations());
}
BENCHMARK(BM_TrailTickAndDraw100Copies)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
