#pragma once
// Rasterises paths into 8-bit alpha masks with Cairo (antialiased, fill rule honoured).

#include "core/Geometry.h"
#include "core/Layer.h"
#include "core/Path.h"
#include "render/Mat3.h"

#include <cairo.h>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora::render {

struct ClipPath {
    Path path;
    FillRule rule = FillRule::NonZero;
    friend bool operator==(const ClipPath&, const ClipPath&) = default;
};

// What a mask covers, in layer coordinates (points, y up): the area inside `shape` (under its
// rule; the whole `area` when absent) and inside every clip path, limited to `area`, sampled at
// `scale` pixels per point.
struct MaskRecipe {
    Rect area;
    double scale = 1;
    std::optional<ClipPath> shape;
    std::vector<ClipPath> clips;
    friend bool operator==(const MaskRecipe&, const MaskRecipe&) = default;
};

// An A8 bitmap, rows of `stride` bytes (a multiple of 4), top row first.
struct AlphaBitmap {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;
    // Maps mask texels (x right, y down) to layer coordinates.
    Mat3 texelToLayer;
};

// Side limit of a mask in pixels; larger areas are sampled more coarsely.
inline constexpr int kMaxMaskSide = 8192;

// Absent when the area is empty or Cairo fails.
std::optional<AlphaBitmap> rasterize(const MaskRecipe& recipe);

// A closed rectangle with corners rounded by `radius` (clamped to half the shorter side).
Path roundedRect(const Rect& r, double radius);

// Appends `path` to `cr`'s current path, each point mapped by `m`. Points at or behind the eye
// are left out.
void appendPath(cairo_t* cr, const Path& path, const Mat3& m = {});

} // namespace lumora::render
