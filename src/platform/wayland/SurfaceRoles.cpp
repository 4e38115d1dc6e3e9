/*
 * Pure functions that place a window on a Wayland desktop. surfaceRole maps its level, mouse
 * setting, title and compositor kind to a layer, a namespace and input and cutting flags.
 * surfaceScale picks the buffer scale from the compositor's hints, and surfaceBoxes finds the
 * painted boxes a window is shown with.
 */
#include "platform/wayland/SurfaceRoles.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lumora::wayland {

namespace {

// Strips a leading "Lumora " and joins the remaining alphanumeric runs in lower case. For example,
// "Lumora cursor trail" gives "lumora-cursor-trail", and a title with no letters or digits gives
// "lumora-window".
std::string nameSpaceFor(const std::string& title) {
    std::string rest = title;
    const std::string prefix = "Lumora ";
    if (rest.compare(0, prefix.size(), prefix) == 0) rest = rest.substr(prefix.size());
    std::string out = "lumora";
    // Starts true so the first character gets a '-'. Any run of other characters collapses into a
    // single '-'.
    bool gap = true;
    for (unsigned char c : rest) {
        if (std::isalnum(c)) {
            if (gap) out += '-';
            out += char(std::tolower(c));
            gap = false;
        } else {
            gap = true;
        }
    }
    return out == "lumora" ? "lumora-window" : out;
}

} // namespace

SurfaceRole surfaceRole(WindowLevel level, bool ignoresMouse, const std::string& title,
                        CompositorKind kind) {
    SurfaceRole role;
    role.nameSpace = nameSpaceFor(title);
    role.takesPointer = !ignoresMouse;
    role.cutToCorners = role.nameSpace != "lumora-cursor-trail";
    using B = WindowLevel::Base;
    const bool belowIcons =
        level.base == B::Desktop || (level.base == B::DesktopIcon && level.offset < 0);
    if (belowIcons) {
        // The bottom layer everywhere: the background layer belongs to the desktop's own
        // wallpaper tool (swaybg, swww, hyprpaper...), and two surfaces in one layer stack in
        // no defined order.
        role.layer = ShellLayer::Bottom;
        // Independent of ignoresMouse: false on KWin, true on every other compositor kind.
        role.takesPointer = kind != CompositorKind::KWin;
        return role;
    }
    switch (level.base) {
    case B::Desktop:
    case B::DesktopIcon:
        role.layer = ShellLayer::Bottom;
        break;
    case B::Normal:
    case B::Floating:
        role.layer = ShellLayer::Top;
        break;
    case B::Dock:
    case B::PopUp:
    case B::Shielding:
        role.layer = ShellLayer::Overlay;
        break;
    }
    return role;
}

double surfaceScale(std::optional<double> preferred, bool fractionalOffered, double outputScale,
                    int integerScale) {
    // Scales outside what any display uses are a compositor's mistake: 1 stands in.
    const auto sane = [](double s) { return std::isfinite(s) && s >= 0.25 && s <= 16; };
    if (preferred && sane(*preferred)) return *preferred;
    if (fractionalOffered && sane(outputScale)) return outputScale;
    return sane(integerScale) ? integerScale : 1;
}

std::vector<PixelBox> surfaceBoxes(const uint8_t* pixels, int width, int height, int stride) {
    const PixelBox whole{0, 0, width, height};
    // A zero or negative size returns that one box without reading any pixel.
    if (width <= 0 || height <= 0) return {whole};
    // For a width of 1, hw is 0, so the left quarters are empty and every pixel falls on the
    // right.
    const int hw = width / 2, hh = height / 2;
    // Quarters: x in [0, hw) or [hw, width), y likewise.
    int minX[4], minY[4], maxX[4], maxY[4];
    std::fill(minX, minX + 4, width);
    std::fill(minY, minY + 4, height);
    std::fill(maxX, maxX + 4, -1);
    std::fill(maxY, maxY + 4, -1);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * stride);
        const int qy = y < hh ? 0 : 2;
        for (int half = 0; half < 2; ++half) {
            const int x0 = half ? hw : 0, x1 = half ? width : hw;
            int first = -1, last = -1;
            for (int x = x0; x < x1; ++x)
                if (row[x] >> 24) {
                    first = x;
                    break;
                }
            if (first < 0) continue;
            // Scans back from the half's right edge; the loop always ends at or before `first`,
            // which is painted.
            for (int x = x1 - 1; x >= first; --x)
                if (row[x] >> 24) {
                    last = x;
                    break;
                }
            const int q = qy + half;
            minX[q] = std::min(minX[q], first);
            maxX[q] = std::max(maxX[q], last);
            minY[q] = std::min(minY[q], y);
            maxY[q] = std::max(maxY[q], y);
        }
    }
    std::vector<PixelBox> boxes;
    double area = 0;
    for (int q = 0; q < 4; ++q) {
        if (maxX[q] < 0) continue;
        PixelBox b{minX[q], minY[q], maxX[q] - minX[q] + 1, maxY[q] - minY[q] + 1};
        area += double(b.w) * b.h;
        boxes.push_back(b);
    }
    if (boxes.empty()) return {};
    // For example, a 1920×1080 window whose four corner boxes of 20×20 add up to 1600 keeps the
    // boxes. Once the boxes cover at least 518400, a quarter of the window, one whole-window
    // surface is used instead.
    if (area * 4 >= double(width) * height) return {whole};
    return boxes;
}

} // namespace lumora::wayland
