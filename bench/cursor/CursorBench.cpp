// One frame of the cursor trail with about 100 copies on screen: sampling, speed, the copies and
// the sprite layers they update. Client CPU only (no drawing: see cursor_render_bench).

#include "TrailFixture.h"

#include <benchmark/benchmark.h>

using namespace lumora;

namespace {

void BM_TrailTick100Copies(benchmark::State& state) {
    bench::TrailFixture f;
    size_t copies = 0;
    for (auto _ : state) {
        f.step();
        copies += f.copies();
    }
    state.counters["copies"] = double(copies) / double(state.iterations());
}
BENCHMARK(BM_TrailTick100Copies);

// The copies alone, for a 100-sample history.
void BM_MakeCopies(benchmark::State& state) {
    std::vector<Sample> hist;
    for (int i = 0; i < 7; ++i)
        hist.push_back({{200.0 + 40 * i, 500}, 10 - 0.1 + i / 60.0});
    std::vector<TrailCopy> out;
    for (auto _ : state) {
        Blur::makeCopies(hist, 10, 0.1, 0.5, {24, 24}, {1, 1}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["copies"] = double(out.size());
}
BENCHMARK(BM_MakeCopies);

} // namespace

BENCHMARK_MAIN();
