#include "shake/ShakeDetector.h"

#include <cmath>

namespace lumora {

ShakeDetector::ShakeDetector(long long sensitivity) {
    switch (sensitivity) {
    case 0:
        minSwing = 120;
        needed = 5;
        break;
    case 2:
        minSwing = 40;
        needed = 3;
        break;
    default:
        minSwing = 70;
        needed = 4;
        break;
    }
    window = 0.8;
}

bool ShakeDetector::Axis::step(double v, double t, double minSwing, int needed, double window) {
    // Not yet started: the first sample only sets the position. An axis whose first sample was
    // exactly 0 stays in this state until it sees another coordinate, which then starts it.
    if (reversals.empty() && dir == 0 && extreme == 0) {
        extreme = v;
        last = v;
        return false;
    }
    const double delta = v - last;
    if (delta == 0) {
        last = v;
        return false;
    }
    const int s = delta > 0 ? 1 : -1;
    if (dir == 0) {
        dir = s;
        extreme = last;
        last = v;
        return false;
    }
    if (s == dir) {
        last = v;
        return false;
    }
    // A reversal at `last`; the swing is measured between consecutive turning points.
    if (std::abs(last - extreme) >= minSwing) reversals.push_back(t);
    extreme = last;
    dir = s;
    std::erase_if(reversals, [&](double r) { return t - r > window; });
    last = v;
    return int(reversals.size()) >= needed;
}

bool ShakeDetector::feed(double px, double py, double t) {
    const bool bx = x.step(px, t, minSwing, needed, window);
    const bool by = y.step(py, t, minSwing, needed, window);
    if (!bx && !by) return false;
    if (!(t - lastFire > cooldown)) return false;
    lastFire = t;
    x.reversals.clear();
    y.reversals.clear();
    return true;
}

} // namespace lumora
