#pragma once
// Where a window asks the compositor to blur what lies behind it: the area of its layers with a
// backdrop blur, as window pixels, for compositors that blur a region a window names (KWin's
// _KDE_NET_WM_BLUR_BEHIND_REGION on X11, its blur protocol on Wayland). The blur itself is the
// compositor's; its strength is the user's setting there, not ours.

#include "core/Layer.h"
#include "render/PathMask.h"

#include <vector>

namespace lumora::render {

// A rectangle of window pixels: x right, y down from the window's top-left corner.
struct PixelBox {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// One mask per shown layer whose backdrop blur has a radius above 0: its frame, less its blur
// holes, inside the masks (mask paths, and rounded bounds where they clip) of its superlayers
// and itself. All in the coordinates of `root` (the window's root layer: points, y up, origin
// at the window's lower-left corner), sampled at `scale` pixels per point. Transforms are not
// followed: a blur layer is placed by its frame.
std::vector<MaskRecipe> blurRecipes(const Layer& root, double scale);

// The window pixels the recipes cover at least half, as rows of rectangles (equal rows merged);
// `windowHeight` in points.
std::vector<PixelBox> blurRegion(const std::vector<MaskRecipe>& recipes, double windowHeight);

} // namespace lumora::render
