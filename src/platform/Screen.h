#pragma once
// A display as the modules see it.

#include "core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

using DisplayID = uint32_t;

struct Screen {
    // The display identifier ("NSScreenNumber"); absent for a screen that has none. Modules that
    // key windows by display skip such a screen.
    std::optional<DisplayID> displayID;
    Rect frame;              // AppKit coordinates, points
    Rect visibleFrame;       // frame less panels and docks, AppKit coordinates
    double backingScale = 1; // pixels per point
    double maxFramesPerSecond = 60;
    std::string name;                           // output name, e.g. "HDMI-1"
    Size physicalSizeMM;                        // 0 x 0 when unknown
    uint32_t vendor = 0, model = 0, serial = 0; // EDID numbers; 0 when absent
    std::string uuid; // stable identity derived from the EDID or the output name

    friend bool operator==(const Screen&, const Screen&) = default;
};

// Whether two screen lists describe the same display configuration: the same monitors in the
// same order, each with the same identity, frame, scale, refresh rate and physical size. The
// visible frame is left out: panels and docks changing the work area change no display.
inline bool sameDisplayConfiguration(const std::vector<Screen>& a, const std::vector<Screen>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        Screen x = a[i], y = b[i];
        x.visibleFrame = y.visibleFrame = Rect();
        if (!(x == y)) return false;
    }
    return true;
}

// The highest refresh rate among `screens` in frames per second; 0 when none tells one.
inline double highestRefreshRate(const std::vector<Screen>& screens) {
    double best = 0;
    for (const Screen& s : screens)
        if (std::isfinite(s.maxFramesPerSecond)) best = std::max(best, s.maxFramesPerSecond);
    return best;
}

} // namespace lumora
