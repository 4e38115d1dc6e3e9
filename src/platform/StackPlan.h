#pragma once
// Where our overlay windows go among the other applications' windows: one pure function used by
// every window server implementation, so that a module sees the same order on each.
//
// Orders are bottom to top. Layers are WindowLayer values.

#include "platform/WindowServer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

// A shown window of another application, as the window server stacks it.
struct StackedWindow {
    WindowNumber number = 0;
    int layer = WindowLayer::Normal;
    // For windows of the Desktop layer: may show what lies below it (a 32-bit icon layer over a
    // background the compositor paints), so windows below the icons go below it.
    bool seeThrough = false;
    // For windows of the Desktop layer: paints its own wallpaper over a whole monitor, so a
    // window below it is never seen.
    bool paintsWallpaper = false;
};

// One of our shown windows and how it asked to be placed.
struct StackRequest {
    enum class Placement { Front, Above, Below };
    WindowNumber number = 0;
    WindowLevel level;
    Placement placement = Placement::Front;
    WindowNumber relativeTo = 0; // Above and Below: the window to stand next to
    uint64_t sequence = 0;       // when it was ordered; a later order stands in front
};

struct StackPlan {
    std::vector<WindowNumber> order; // every window of the input, bottom to top
    // Ours that lie above a desktop window painting its own wallpaper and must have that
    // window's icons cut out of them.
    std::vector<WindowNumber> cut;
};

// The rules, in this order:
//  - Levels below the desktop icons: just above the topmost desktop window that is not
//    see-through (at the bottom when there is none). Where desktop windows paint their own
//    wallpaper: above them with the icons cut out when `iconCutoutUsable`, else just below the
//    lowest of them (hidden, but the icons stay visible).
//  - Other levels below the shielding level: above the topmost window whose layer is not above
//    theirs.
//  - The shielding level: on top of everything.
//  - Above or below a window: directly next to it, taking its layer. When that window is not in
//    the stack: above the topmost window whose layer is below theirs (the bottom of their level).
// Within one level a later order (greater sequence) stands above an earlier one.
StackPlan planStack(std::span<const StackedWindow> others, std::span<const StackRequest> ours,
                    bool iconCutoutUsable);

// The fewest moves that turn `current` into `target` (both bottom to top, the same windows): the
// windows of `movable` that are out of place, each with the window it must lie directly above
// (0: the bottom), to be applied in the order given. Windows not in `movable` never move.
struct StackMove {
    WindowNumber window = 0;
    WindowNumber above = 0;
    friend bool operator==(const StackMove&, const StackMove&) = default;
};
std::vector<StackMove> stackMoves(std::span<const WindowNumber> current,
                                  std::span<const WindowNumber> target,
                                  std::span<const WindowNumber> movable);

} // namespace lumora
