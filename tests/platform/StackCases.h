/*
 * Builds one shared table of stacking cases. Each StackCase lists the other applications' windows
 * bottom to top, our requests in the order they are issued, and the bottom-to-top order and cut
 * set a correct plan must give. The builders make requests: front sets only number and level, and
 * relative starts from front and adds a placement and an anchor window. above and below fix that
 * placement at normal level. Rows marked onX11 use exactly the three windows the X server test
 * opens.
 */
#pragma once
// One table of stacking cases, run against the plan itself, the simulated window server and (the
// rows marked for it) a real X server.

#include "platform/StackPlan.h"

// Table rows name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

namespace lumora::test {

// Window numbers in the table: others 1..99, ours 100 and up (each platform maps them to its
// own numbers). Orders are bottom to top.
struct StackCase {
    std::string name;
    std::vector<StackedWindow> others;
    std::vector<StackRequest> ours; // in the order they are ordered (sequence = position)
    // Handed to the plan as its cutout flag. The two wallpaper-painter rows differ only in it:
    // with it set, our below-icons window 100 stays above the painting desktop window and is
    // listed in cut; without it, 100 drops under that window.
    bool iconCutoutUsable = false;
    // Expected stack bottom to top, mixing the others' numbers with our table numbers from 100 up.
    std::vector<WindowNumber> order;
    // Windows the plan must report as cut; empty in every row but one.
    std::vector<WindowNumber> cut;
    // The others are exactly the X11 test's windows: 1 and 2 normal, 3 kept above.
    bool onX11 = false;
};

// Sets only number and level; every other field keeps StackRequest's defaults, and the rows built
// with it expect an order to the front within that level.
inline StackRequest front(WindowNumber n, WindowLevel level) {
    StackRequest r;
    r.number = n;
    r.level = level;
    return r;
}
// Level defaults to normal, so above and below always ask for a normal-level window placed against
// the anchor.
inline StackRequest relative(WindowNumber n, StackRequest::Placement p, WindowNumber other,
                             WindowLevel level = WindowLevel::normal()) {
    StackRequest r = front(n, level);
    r.placement = p;
    r.relativeTo = other;
    return r;
}
inline StackRequest above(WindowNumber n, WindowNumber other) {
    return relative(n, StackRequest::Placement::Above, other);
}
inline StackRequest below(WindowNumber n, WindowNumber other) {
    return relative(n, StackRequest::Placement::Below, other);
}

// Example, DirectlyBelowAWindowTakesItsLayer: with 1 and 2 normal and 3 kept above, below(100, 3)
// puts 100 directly under 3 although it asked for normal level. above(101, 1) slots 101 between 1
// and 2, giving 1, 101, 2, 100, 3.
inline std::vector<StackCase> stackCases() {
    namespace L = WindowLayer;
    const StackedWindow desktop{1, L::Desktop}, a{2, L::Normal}, b{3, L::Normal},
        keptAbove{4, L::Floating}, dock{5, L::Dock}, menu{6, L::PopUp};
    const std::vector<StackedWindow> x11Others = {{1, L::Normal}, {2, L::Normal}, {3, L::Floating}};
    // desktopIcon takes an offset from the icon level: offsets -1, 0 and 1 stack as 101, 100, 102,
    // all above desktop window 1 and below normal window 2.
    const WindowLevel icon = WindowLevel::desktopIcon(), belowIcons = WindowLevel::desktopIcon(-1),
                      normal = WindowLevel::normal(), shielding = WindowLevel::shielding(),
                      floating{WindowLevel::Base::Floating, 0};
    return {
        {.name = "NormalLevelGoesAboveNormalWindowsBelowKeptAboveOnes",
         .others = x11Others,
         .ours = {front(100, normal)},
         .order = {1, 2, 100, 3},
         .onX11 = true},
        {.name = "ShieldingGoesOnTopOfEverything",
         .others = {desktop, a, keptAbove, dock, menu},
         .ours = {front(100, shielding)},
         .order = {1, 2, 4, 5, 6, 100}},
        {.name = "ShieldingOverKeptAboveWindows",
         .others = x11Others,
         .ours = {front(100, shielding), front(101, normal)},
         .order = {1, 2, 101, 3, 100},
         .onX11 = true},
        {.name = "LaterOrderStandsInFrontWithinALevel",
         .others = {a, b},
         .ours = {front(100, normal), front(101, normal), front(102, floating)},
         .order = {2, 3, 100, 101, 102}},
        {.name = "HigherLevelStandsAboveWhateverTheOrder",
         .others = {a},
         .ours = {front(100, WindowLevel{WindowLevel::Base::Normal, 2}), front(101, normal)},
         .order = {2, 101, 100}},
        {.name = "DirectlyBelowAWindowTakesItsLayer",
         .others = x11Others,
         .ours = {below(100, 3), above(101, 1)},
         .order = {1, 101, 2, 100, 3},
         .onX11 = true},
        {.name = "RelativeToAMissingWindowGoesToTheBottomOfItsLevel",
         .others = {desktop, a, b},
         .ours = {{.number = 100,
                   .level = normal,
                   .placement = StackRequest::Placement::Below,
                   .relativeTo = 77}},
         .order = {1, 100, 2, 3}},
        {.name = "DesktopLevelsWithoutADesktopWindowGoToTheBottom",
         .others = x11Others,
         .ours = {front(100, icon), front(101, belowIcons)},
         .order = {101, 100, 1, 2, 3},
         .onX11 = true},
        {.name = "BelowTheIconsJustAboveTheDesktopWindowIconLevelAboveIt",
         .others = {desktop, a},
         .ours = {front(100, icon), front(101, belowIcons),
                  front(102, WindowLevel::desktopIcon(1))},
         .order = {1, 101, 100, 102, 2}},
        {.name = "SeeThroughIconLayerStaysAboveWindowsBelowTheIcons",
         .others = {{1, L::Desktop}, {7, L::Desktop, true}, a},
         .ours = {front(100, belowIcons)},
         .order = {1, 100, 7, 2}},
        {.name = "WallpaperPainterWithUsableCutoutHasOursAboveItCut",
         .others = {{1, L::Desktop, false, true}, a},
         .ours = {front(100, belowIcons), front(101, icon)},
         .iconCutoutUsable = true,
         .order = {1, 100, 101, 2},
         .cut = {100}},
        {.name = "WallpaperPainterWithoutCutoutHidesOursBelowIt",
         .others = {{1, L::Desktop, false, true}, a},
         .ours = {front(100, belowIcons), front(101, icon)},
         .order = {100, 1, 101, 2}},
    };
}

} // namespace lumora::test
