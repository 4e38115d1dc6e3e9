#pragma once
// Plane projective maps (render/Mat3.h) as RENDER picture transforms.

#include "render/Mat3.h"

#include <optional>
#include <utility>
#include <vector>
#include <xcb/render.h>

namespace lumora::x11render {

using render::coverage;
using render::Mat3;
using render::PixelRect;

// RENDER samples a source at T·(u, v, 1) for destination pixel (u, v), T in 16.16 fixed point.
// Builds T for a source whose texels map to destination pixels by `srcToDst`, for a composite
// of the destination rectangle `area` with source origin (0, 0), so T sees only u in
// [0, area.w] and v in [0, area.h]. Every component of T·(u, v, 1) over that rectangle, and
// every entry, stays below 32768 in magnitude: an affine T that would exceed it, and every
// projective T, is scaled by a common factor (which leaves the mapping unchanged). Absent when
// the map is singular, part of the rectangle lies beyond the horizon, or the scaled result would
// lose the third component to rounding; the caller then draws nothing rather than garbage.
std::optional<xcb_render_transform_t> renderTransform(const Mat3& srcToDst, const PixelRect& area);

// Pieces of `area`, each with its transform, such that every piece samples within `maxError`
// texels of the exact map (checked at the corners, edge midpoints and centre). Affine maps need
// one piece. A perspective warp needs several either way: one projective transform over a whole
// screen is off by texels, because 16 fractional bits cannot hold its small perspective terms
// precisely. `Affine` cuts it into pieces small enough for an affine map to stand in for the
// warp, which the server fetches several times faster than a projective one; `Projective` keeps
// the exact map in each piece (fewer, larger pieces). Pieces beyond the horizon are left out.
enum class PieceMaps { Affine, Projective };
struct TransformPiece {
    PixelRect area;
    xcb_render_transform_t transform;
};
std::vector<TransformPiece> renderTransformPieces(const Mat3& srcToDst, const PixelRect& area,
                                                  double maxError = 0.25,
                                                  PieceMaps maps = PieceMaps::Affine);

// The offset (tx, ty) when `m` is a translation by whole pixels (no scaling, no perspective),
// small enough for RENDER's 16-bit source coordinates. Such a source is best composited with
// no transform at all, which lets the server take its fastest paths.
std::optional<std::pair<int, int>> integerOffset(const Mat3& m);

// Where RENDER samples for destination pixel (u, v) of a composite, from the fixed-point
// entries, as the server computes it.
Point sampleFixed(const xcb_render_transform_t& t, double u, double v);

// The largest magnitude RENDER accepts in a transform entry or product component, with margin.
inline constexpr double kFixedLimit = 30000.0;

} // namespace lumora::x11render
