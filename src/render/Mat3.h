#pragma once
// Plane projective maps, shared by the renderers of every platform.
//
// Mat3 follows Matrix4's row-vector convention: a point (x, y) maps to (x, y, 1)·M followed by
// the division by the third component. A Matrix4 acting on z = 0 points reduces to the rows and
// columns x, y, w (m11 m12 m14 / m21 m22 m24 / m41 m42 m44); dropping z at every level is the
// flattening a layer applies to its sublayers.

#include "core/Geometry.h"
#include "core/Matrix4.h"

#include <optional>

namespace lumora::render {

struct Mat3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    static Mat3 fromMatrix4(const Matrix4& t);
    static Mat3 translation(double tx, double ty);
    static Mat3 scaling(double sx, double sy);
    // Maps (x, y) to (a·x + tx, d·y + ty).
    static Mat3 axis(double a, double d, double tx, double ty);

    // No perspective terms: the third column is (0, 0, 1) up to a common factor.
    bool isAffine() const;
    bool isFinite() const;
    // Affine without rotation or shear, in front of the eye: rectangles stay axis-aligned
    // rectangles.
    bool isAxisAligned() const;
    // Homogeneous image of (x, y): {x', y', w'}.
    void applyH(double x, double y, double out[3]) const;
    // The projected point, absent when w' is not positive (at or behind the eye).
    std::optional<Point> apply(Point p) const;
    std::optional<Mat3> inverse() const;

    friend bool operator==(const Mat3&, const Mat3&) = default;
};

// a·b: a is applied first.
Mat3 operator*(const Mat3& a, const Mat3& b);

// The pixel rectangle, in integers, covered by the image of `r` under `m`, intersected with
// `clip`. Empty (width or height 0) when nothing is visible. When part of `r` lies behind the
// eye the whole clip is returned.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    PixelRect intersect(const PixelRect& o) const;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
PixelRect coverage(const Mat3& m, const Rect& r, const PixelRect& clip);

} // namespace lumora::render
