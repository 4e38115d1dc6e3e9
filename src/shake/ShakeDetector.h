#pragma once
// Turns timed pointer positions into shake events: direction reversals of at least `minSwing`
// points between consecutive turning points, counted per axis, `needed` of them within `window`
// seconds make a shake; a shake less than 1.3 s after the previous one is held back. A plain
// value; coordinates are global points (one consistent unit for both axes), times are media
// time in seconds.

#include <vector>

namespace lumora {

struct ShakeDetector {
    struct Axis {
        int dir = 0;        // +1 increasing, -1 decreasing, 0 not yet known
        double extreme = 0; // coordinate of the last turning point (or where movement started)
        double last = 0;    // coordinate of the previous sample
        std::vector<double> reversals; // times of recent counted reversals, oldest first

        // One sample of this axis; true when it completes `needed` reversals within `window`.
        bool step(double v, double t, double minSwing, int needed, double window);
    };

    Axis x, y;
    double minSwing = 70;
    int needed = 4;
    double window = 0.8;
    double lastFire = -10; // so that the first shake is never held back

    // The "Normal" row.
    ShakeDetector() = default;
    // 0 "Low", 1 "Normal", 2 "High"; any other value gives the "Normal" row.
    explicit ShakeDetector(long long sensitivity);

    // Feeds one sample; true exactly when it completes a shake.
    bool feed(double px, double py, double t);

    // Seconds after a shake during which a further shake is held back.
    static constexpr double cooldown = 1.3;
};

} // namespace lumora
