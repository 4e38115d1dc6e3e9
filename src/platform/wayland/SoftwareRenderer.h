#pragma once
// Draws a layer tree into client memory (premultiplied BGRA, as wl_shm's ARGB8888), with Cairo
// for shapes and affine images and a bilinear projective warp of its own for tilted contents.
// Also recognises the one tree a compositor can show without any drawing: an image panned and
// zoomed under an opaque window (the parallax wallpaper), given as a source rectangle.

#include "core/Geometry.h"
#include "core/Image.h"
#include "core/Layer.h"
#include "platform/wayland/SurfaceRoles.h"
#include "render/Mat3.h"

#include <cstdint>
#include <optional>

namespace lumora::wayland {

struct RenderStats {
    uint64_t warpedPixels = 0; // pixels drawn by the projective warp
};

// Clears `pixels` (width x height, rows of `stride` bytes) and draws `root`, a window's root
// layer, into it at `scale` pixels per point. The window's lower-left corner is the layer
// tree's origin (y up); pixel rows run top to bottom. With a `region`, only its pixels are
// cleared and drawn; the others keep what they hold.
RenderStats renderLayerTree(const Layer& root, uint8_t* pixels, int width, int height, int stride,
                            double scale, const PixelBox* region = nullptr);

// The pixels (of a window of width x height at `scale`) that the tree can paint, when that is
// cheaply known: a root that draws nothing itself, untransformed, whose visible sublayers have
// no sublayers or paths and affine placements (the cursor trail's sprites). Empty when nothing
// is visible; absent for other trees. Rounded outwards, with a pixel to spare for smoothing.
std::optional<PixelBox> paintedBox(const Layer& root, int width, int height, double scale);

// An image shown under the whole window with no drawing of ours: `image` covers the window, and
// the window shows its part `source` (image pixels, y down), stretched to the window.
struct PannedImage {
    Image image;
    Rect source;
};
// The panned image of a window of `size` points when its tree is exactly: a root without
// drawing of its own and with an identity sublayer transform, holding one visible layer that
// shows an image (no fade running), at full opacity, unrotated and unsheared, without shape,
// mask or sublayers, covering the window. Absent for every other tree, which is drawn.
std::optional<PannedImage> pannedImage(const Layer& root, Size size);

} // namespace lumora::wayland
