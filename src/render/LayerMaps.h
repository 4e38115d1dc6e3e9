#pragma once
// Where a layer tree puts things, as plane projective maps (Mat3): the maps every renderer
// composes while it walks a tree.

#include "core/Geometry.h"
#include "core/Image.h"
#include "core/Layer.h"
#include "render/Mat3.h"

namespace lumora::render {

// Maps a layer's own coordinates to its superlayer's (before the superlayer's sublayer
// transform): the anchor point goes to `position`, `transform` applies about the anchor.
Mat3 placement(const Layer& l);

// Maps the coordinates a layer's sublayers are placed in to destination pixels, given the
// layer's own map `m`: the sublayer transform applies about the layer's anchor point.
Mat3 sublayerMatrix(const Layer& l, const Mat3& m);

// Image texels (y down) stretched over `bounds` (y up).
Mat3 stretch(const ImageData& img, const Rect& bounds);

} // namespace lumora::render
