#pragma once
// The main() of a benchmark binary that measures on a virtual desktop of its own (Xvfb, openbox
// and, unless `options` say --no-compositor, picom): one desktop for all its benchmarks, which
// reach it through `desktop` while they run. A desktop that does not start ends the run with
// status 1 and the script's message.

#include "X11TestSupport.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace lumora::test {

inline int runBenchmarksOnDesktop(int argc, char** argv, const char* name,
                                  const std::string& options, VirtualDesktop*& desktop) {
    benchmark::Initialize(&argc, argv);
    VirtualDesktop vd(options);
    if (!vd.ok()) {
        std::fprintf(stderr, "%s: the virtual desktop did not start: %s\n", name,
                     vd.error().c_str());
        return 1;
    }
    desktop = &vd;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop = nullptr;
    return 0;
}

} // namespace lumora::test
