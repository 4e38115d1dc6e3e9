#pragma once
// A back-and-forth pointer motion along one axis, sampled every 10 ms: from `origin` to
// origin + swing and back, each leg taking `legSeconds`.

#include <cmath>
#include <functional>

namespace lumora::testing {

struct Shaking {
    double origin = 500;
    double swing = 80;
    double legSeconds = 0.1;
    double sampleSeconds = 0.01;

    // Calls fn(coordinate, seconds since the start) for every sample of `legs` legs.
    void run(int legs, const std::function<void(double, double)>& fn) const {
        const int perLeg = int(std::lround(legSeconds / sampleSeconds));
        for (int i = 0; i <= legs * perLeg; ++i) {
            const int leg = i / perLeg, k = i % perLeg;
            const double f = double(k) / perLeg;
            const double along = leg % 2 == 0 ? f : 1 - f;
            fn(origin + swing * along, i * sampleSeconds);
        }
    }
};

} // namespace lumora::testing
