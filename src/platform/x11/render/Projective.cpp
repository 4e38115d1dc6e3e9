#include "platform/x11/render/Projective.h"

#include <algorithm>
#include <cmath>

namespace lumora::x11render {

namespace {

// RENDER's transform for `t`, which maps composite-local destination pixels (u, v) in
// [0, w] x [0, h] to source texels.
std::optional<xcb_render_transform_t> fixedTransform(Mat3 t, int w, int h) {
    bool affine = t.isAffine();
    if (affine && !(t.m[2][2] > 0)) return std::nullopt;
    if (affine && t.m[2][2] != 1) {
        double k = 1 / t.m[2][2];
        for (auto& row : t.m)
            for (double& v : row)
                v *= k;
    }

    const double us[2] = {0, double(w)}, vs[2] = {0, double(h)};
    double largest = 0, smallestW = INFINITY;
    for (double u : us)
        for (double v : vs) {
            double h[3];
            t.applyH(u, v, h);
            // With the exact inverse, w' > 0 exactly where the source plane lies in front of
            // the eye; elsewhere (beyond the horizon) nothing may be drawn.
            if (!(h[2] > 0)) return std::nullopt;
            smallestW = std::min(smallestW, h[2]);
            for (double c : h)
                largest = std::max(largest, std::abs(c));
        }
    for (const auto& row : t.m)
        for (double v : row)
            largest = std::max(largest, std::abs(v));

    double k = 1;
    // Projective maps are scaled up to the limit as well: their small perspective terms need
    // every bit of the 16 fractional bits.
    if (!affine || largest > kFixedLimit) k = kFixedLimit / largest;
    if (!std::isfinite(k) || smallestW * k < 1.0 / 1024) return std::nullopt;

    auto fx = [&](double v) {
        double f = std::round(v * k * 65536.0);
        f = std::clamp(f, -2147483647.0, 2147483647.0);
        return xcb_render_fixed_t(f);
    };
    // RENDER's matrix is in column-vector form: the transpose of our row-vector matrix.
    xcb_render_transform_t x;
    x.matrix11 = fx(t.m[0][0]), x.matrix12 = fx(t.m[1][0]), x.matrix13 = fx(t.m[2][0]);
    x.matrix21 = fx(t.m[0][1]), x.matrix22 = fx(t.m[1][1]), x.matrix23 = fx(t.m[2][1]);
    x.matrix31 = fx(t.m[0][2]), x.matrix32 = fx(t.m[1][2]), x.matrix33 = fx(t.m[2][2]);
    return x;
}

} // namespace

std::optional<xcb_render_transform_t> renderTransform(const Mat3& srcToDst, const PixelRect& area) {
    auto inv = srcToDst.inverse();
    if (!inv || area.empty()) return std::nullopt;
    // Destination pixel (u, v) of the composite is window pixel (u + area.x, v + area.y).
    return fixedTransform(Mat3::translation(area.x, area.y) * *inv, area.w, area.h);
}

std::optional<std::pair<int, int>> integerOffset(const Mat3& m) {
    if (!m.isAffine() || m.m[2][2] != 1 || m.m[0][0] != 1 || m.m[1][1] != 1 || m.m[0][1] != 0 ||
        m.m[1][0] != 0)
        return std::nullopt;
    double tx = m.m[2][0], ty = m.m[2][1];
    if (std::abs(tx - std::round(tx)) > 1e-9 || std::abs(ty - std::round(ty)) > 1e-9 ||
        std::abs(tx) > 16384 || std::abs(ty) > 16384)
        return std::nullopt;
    return std::pair{int(std::lround(tx)), int(std::lround(ty))};
}

Point sampleFixed(const xcb_render_transform_t& t, double u, double v) {
    auto f = [](xcb_render_fixed_t x) { return double(x) / 65536.0; };
    double x = f(t.matrix11) * u + f(t.matrix12) * v + f(t.matrix13);
    double y = f(t.matrix21) * u + f(t.matrix22) * v + f(t.matrix23);
    double w = f(t.matrix31) * u + f(t.matrix32) * v + f(t.matrix33);
    if (w == 0) return {INFINITY, INFINITY};
    return {x / w, y / w};
}

namespace {

constexpr int kMinPieceSide = 32;

// The affine map closest to `dstToSrc` over `area` (matching it at the centre, with the mean
// edge vectors), in composite-local pixels; absent when it strays more than `maxError` texels
// at the corners, edge midpoints or centre, or part of the area lies beyond the horizon.
std::optional<Mat3> affineFit(const Mat3& dstToSrc, const PixelRect& area, double maxError) {
    const double w = area.w, h = area.h;
    Point p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            auto q = dstToSrc.apply({area.x + w * i / 2, area.y + h * j / 2});
            if (!q) return std::nullopt;
            p[i][j] = *q;
        }
    double dxx = (p[2][0].x - p[0][0].x + p[2][2].x - p[0][2].x) / (2 * w);
    double dxy = (p[2][0].y - p[0][0].y + p[2][2].y - p[0][2].y) / (2 * w);
    double dyx = (p[0][2].x - p[0][0].x + p[2][2].x - p[2][0].x) / (2 * h);
    double dyy = (p[0][2].y - p[0][0].y + p[2][2].y - p[2][0].y) / (2 * h);
    Mat3 a;
    a.m[0][0] = dxx, a.m[0][1] = dxy;
    a.m[1][0] = dyx, a.m[1][1] = dyy;
    a.m[2][0] = p[1][1].x - dxx * w / 2 - dyx * h / 2;
    a.m[2][1] = p[1][1].y - dxy * w / 2 - dyy * h / 2;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double u = w * i / 2, v = h * j / 2;
            double x = a.m[0][0] * u + a.m[1][0] * v + a.m[2][0];
            double y = a.m[0][1] * u + a.m[1][1] * v + a.m[2][1];
            if (std::abs(x - p[i][j].x) > maxError || std::abs(y - p[i][j].y) > maxError)
                return std::nullopt;
        }
    return a;
}

// Whether RENDER's fixed-point form of the exact projective map samples within `maxError` texels
// of it over `area` (pixel centres at the corners, edge midpoints and centre).
bool preciseEnough(const xcb_render_transform_t& t, const Mat3& dstToSrc, const PixelRect& area,
                   double maxError) {
    const double us[3] = {0.5, area.w / 2.0, area.w - 0.5};
    const double vs[3] = {0.5, area.h / 2.0, area.h - 0.5};
    for (double u : us)
        for (double v : vs) {
            double h[3];
            dstToSrc.applyH(u + area.x, v + area.y, h);
            Point got = sampleFixed(t, u, v);
            if (!(std::abs(got.x - h[0] / h[2]) <= maxError) ||
                !(std::abs(got.y - h[1] / h[2]) <= maxError))
                return false;
        }
    return true;
}

void split(const Mat3& srcToDst, const Mat3& dstToSrc, const PixelRect& area, double maxError,
           PieceMaps maps, std::vector<TransformPiece>& out) {
    bool small = area.w <= kMinPieceSide && area.h <= kMinPieceSide;
    if (maps == PieceMaps::Affine) {
        // An affine piece lets the server skip the per-pixel division of a projective fetch.
        if (auto a = affineFit(dstToSrc, area, maxError))
            if (auto t = fixedTransform(*a, area.w, area.h)) {
                out.push_back({area, *t});
                return;
            }
    } else if (auto t = renderTransform(srcToDst, area)) {
        if (small || preciseEnough(*t, dstToSrc, area, maxError)) {
            out.push_back({area, *t});
            return;
        }
    }
    if (small) {
        // Small enough for the exact projective map to be precise.
        if (auto t = renderTransform(srcToDst, area)) out.push_back({area, *t});
        return;
    }
    PixelRect a = area, b = area;
    if (area.w >= area.h) {
        a.w = area.w / 2;
        b.x = area.x + a.w;
        b.w = area.w - a.w;
    } else {
        a.h = area.h / 2;
        b.y = area.y + a.h;
        b.h = area.h - a.h;
    }
    split(srcToDst, dstToSrc, a, maxError, maps, out);
    split(srcToDst, dstToSrc, b, maxError, maps, out);
}

} // namespace

std::vector<TransformPiece> renderTransformPieces(const Mat3& srcToDst, const PixelRect& area,
                                                  double maxError, PieceMaps maps) {
    std::vector<TransformPiece> out;
    auto inv = srcToDst.inverse();
    if (!inv || area.empty()) return out;
    if (srcToDst.isAffine()) {
        if (auto t = renderTransform(srcToDst, area)) out.push_back({area, *t});
        return out;
    }
    split(srcToDst, *inv, area, maxError, maps, out);
    return out;
}

} // namespace lumora::x11render
