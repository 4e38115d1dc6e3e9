/*
 * Implements the 3×3 plane maps: building them from a Matrix4 or from axis scales and offsets,
 * projecting points with the perspective divide, inverting, composing, and finding the integer
 * pixel box a mapped rectangle covers within a clip. Points are row vectors throughout, so
 * translations sit in the last row and a product applies its left factor first.
 */
#include "render/Mat3.h"

#include <algorithm>
#include <cmath>

namespace lumora::render {

Mat3 Mat3::fromMatrix4(const Matrix4& t) {
    Mat3 r;
    r.m[0][0] = t.m11, r.m[0][1] = t.m12, r.m[0][2] = t.m14;
    r.m[1][0] = t.m21, r.m[1][1] = t.m22, r.m[1][2] = t.m24;
    r.m[2][0] = t.m41, r.m[2][1] = t.m42, r.m[2][2] = t.m44;
    return r;
}

Mat3 Mat3::translation(double tx, double ty) {
    return axis(1, 1, tx, ty);
}
Mat3 Mat3::scaling(double sx, double sy) {
    return axis(sx, sy, 0, 0);
}

Mat3 Mat3::axis(double a, double d, double tx, double ty) {
    Mat3 r;
    r.m[0][0] = a;
    r.m[1][1] = d;
    r.m[2][0] = tx;
    r.m[2][1] = ty;
    return r;
}

bool Mat3::isAffine() const {
    return m[0][2] == 0 && m[1][2] == 0 && m[2][2] != 0;
}

bool Mat3::isAxisAligned() const {
    // Requires w' to be positive, so no point lies behind the eye; the shear tolerance scales with
    // the larger diagonal entry, so a scale of 2 allows off-diagonal terms up to 2e-9.
    if (!isAffine() || !(m[2][2] > 0)) return false;
    double s = std::max(std::abs(m[0][0]), std::abs(m[1][1]));
    return std::abs(m[0][1]) <= 1e-9 * s && std::abs(m[1][0]) <= 1e-9 * s;
}

void Mat3::applyH(double x, double y, double out[3]) const {
    for (int j = 0; j < 3; ++j)
        out[j] = x * m[0][j] + y * m[1][j] + m[2][j];
}

std::optional<Point> Mat3::apply(Point p) const {
    double h[3];
    applyH(p.x, p.y, h);
    // The test is written as !(w > 1e-9) so that a NaN w' also gives no point.
    if (!(h[2] > 1e-9)) return std::nullopt;
    return Point{h[0] / h[2], h[1] / h[2]};
}

bool Mat3::isFinite() const {
    for (const auto& row : m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

std::optional<Mat3> Mat3::inverse() const {
    const auto& a = m;
    // Cofactors of the first row: det expands along that row, and the remaining entries form the
    // adjugate, each divided by det.
    double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (!std::isfinite(det) || det == 0) return std::nullopt;
    Mat3 r;
    r.m[0][0] = c00 / det;
    r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r.m[1][0] = c01 / det;
    r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r.m[2][0] = c02 / det;
    r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    // A tiny but nonzero det can still overflow the entries, so each one is checked.
    for (auto& row : r.m)
        for (double v : row)
            if (!std::isfinite(v)) return std::nullopt;
    return r;
}

Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

PixelRect PixelRect::intersect(const PixelRect& o) const {
    int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    int x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
    // Disjoint or merely touching rectangles give the default empty {0, 0, 0, 0}.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect coverage(const Mat3& m, const Rect& r, const PixelRect& clip) {
    if (r.isEmpty() || clip.empty()) return {};
    const Point corners[4] = {
        {r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Point& c : corners) {
        auto p = m.apply(c);
        // A corner behind the eye has no image, so the whole clip is assumed to be covered.
        if (!p) return clip;
        x0 = std::min(x0, p->x), y0 = std::min(y0, p->y);
        x1 = std::max(x1, p->x), y1 = std::max(y1, p->y);
    }
    // Clamp in doubles first: far-away layers must not overflow the integer conversion.
    x0 = std::max(std::floor(x0), double(clip.x));
    y0 = std::max(std::floor(y0), double(clip.y));
    x1 = std::min(std::ceil(x1), double(clip.x + clip.w));
    y1 = std::min(std::ceil(y1), double(clip.y + clip.h));
    // Rounding outward keeps partly hit pixels: x from 10.3 to 20.7 gives 10 to 21, width 11. The
    // negated test also rejects NaN.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

} // namespace lumora::render
