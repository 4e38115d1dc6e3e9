/*
 * Paints a layer tree depth first into a caller's pixel block through Cairo. Painter carries the
 * Cairo context, the raw pixels and a warp counter through the recursion. Each layer draws
 * background, pattern, contents, then path fill, then its sublayers, so later steps cover earlier
 * ones. Contents whose placement is projective bypass Cairo and go through warp, which writes the
 * pixels directly. paintedBox and pannedImage only inspect the tree, to bound what it paints or to
 * spot a single image that covers the window.
 */
#include "platform/wayland/SoftwareRenderer.h"

#include "render/LayerMaps.h"
#include "render/PathMask.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <memory>

namespace lumora::wayland {

using render::Mat3;
using render::placement;
using render::stretch;
using render::sublayerMatrix;

namespace {

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// ---------------------------------------------------------------------------------- paths

// Adds `path` (layer coordinates) to the current path, in pixels.
void addPath(cairo_t* cr, const Path& path, const Mat3& m) {
    render::appendPath(cr, path, m);
}

// The layer bounds as a rectangle rounded by `radius`, mapped to pixels by m.
void addBounds(cairo_t* cr, const Rect& b, double radius, const Mat3& m) {
    render::appendPath(cr, render::roundedRect(b, radius), m);
}

// The inherited alpha multiplies the colour's own; Cairo takes unpremultiplied components here.
void setColor(cairo_t* cr, const Color& c, double alpha) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

// ---------------------------------------------------------------------------------- warp

// Draws `img` over the target where `texelToPixel` puts it, sampling bilinear, blended over what
// is there with `alpha`, within the pixel box [x0, x1) x [y0, y1).
uint64_t warp(const ImageData& img, const Mat3& texelToPixel, double alpha, uint8_t* pixels,
              int stride, int x0, int y0, int x1, int y1) {
    // The inverse maps pixel centres back to texels; a singular map draws nothing.
    auto inv = texelToPixel.inverse();
    if (!inv || !img.hasPixels()) return 0;
    const Mat3& t = *inv;
    const int iw = img.width(), ih = img.height();
    // Alpha is scaled to 0..256, so full opacity is 256 and (s * 256) >> 8 leaves a channel
    // unchanged.
    const uint32_t a256 = uint32_t(std::clamp(alpha, 0.0, 1.0) * 256 + 0.5);
    uint64_t drawn = 0;
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride);
        const double py = y + 0.5;
        // Points are row vectors, so each step right in x adds the matrix's first row to the
        // homogeneous texel coordinates, without a full multiply per pixel.
        double u = (x0 + 0.5) * t.m[0][0] + py * t.m[1][0] + t.m[2][0];
        double v = (x0 + 0.5) * t.m[0][1] + py * t.m[1][1] + t.m[2][1];
        double w = (x0 + 0.5) * t.m[0][2] + py * t.m[1][2] + t.m[2][2];
        for (int x = x0; x < x1; ++x, u += t.m[0][0], v += t.m[0][1], w += t.m[0][2]) {
            // A non-positive w lies behind the projection and has no texel.
            if (!(w > 1e-12)) continue;
            const double fu = u / w - 0.5, fv = v / w - 0.5;
            // The half-texel fringe outside the image is still sampled; the clamps below repeat
            // the edge texels there.
            if (!(fu > -1 && fv > -1 && fu < iw && fv < ih)) continue;
            const int iu = int(std::floor(fu)), iv = int(std::floor(fv));
            // Example: fu = 2.25 gives iu = 2 and wx = 64, a quarter of the way from texel 2 to 3.
            const uint32_t wx = uint32_t((fu - iu) * 256), wy = uint32_t((fv - iv) * 256);
            const int u0 = std::clamp(iu, 0, iw - 1), u1 = std::clamp(iu + 1, 0, iw - 1);
            const int v0 = std::clamp(iv, 0, ih - 1), v1 = std::clamp(iv + 1, 0, ih - 1);
            const uint32_t* r0 = reinterpret_cast<const uint32_t*>(img.row(v0));
            const uint32_t* r1 = reinterpret_cast<const uint32_t*>(img.row(v1));
            const uint32_t p00 = r0[u0], p01 = r0[u1], p10 = r1[u0], p11 = r1[u1];
            uint32_t out = 0;
            for (int c = 0; c < 32; c += 8) {
                uint32_t top = ((p00 >> c) & 255) * (256 - wx) + ((p01 >> c) & 255) * wx;
                uint32_t bottom = ((p10 >> c) & 255) * (256 - wx) + ((p11 >> c) & 255) * wx;
                // Two 8-bit weights raise each channel by 2^16, which the shift takes back off.
                uint32_t s = (top * (256 - wy) + bottom * wy) >> 16;
                // The pixels are premultiplied, so alpha scales all four channels alike.
                out |= ((s * a256) >> 8) << c;
            }
            const uint32_t sa = out >> 24;
            if (sa == 255) {
                row[x] = out;
            } else if (sa || out) {
                const uint32_t d = row[x], k = 255 - sa;
                uint32_t blended = 0;
                for (int c = 0; c < 32; c += 8)
                    blended |= std::min<uint32_t>(255, ((out >> c) & 255) +
                                                           (((d >> c) & 255) * k + 127) / 255)
                               << c;
                row[x] = blended;
            }
            // Counts each pixel inside the image's footprint, transparent ones included.
            ++drawn;
        }
    }
    return drawn;
}

// ------------------------------------------------------------------------------- drawing

struct Painter {
    cairo_t* cr;
    cairo_surface_t* target;
    // The region's top-left byte; width and height are the region's.
    uint8_t* pixels;
    int width, height, stride;
    RenderStats stats;

    void drawContents(const Layer& l, const Mat3& m, double alpha) {
        const ImageData& img = *l.contents();
        if (!img.hasPixels() || img.width() <= 0 || img.height() <= 0) return;
        // Texels go to the layer's bounds first, then through m to pixels.
        const Mat3 texelToPixel = stretch(img, l.bounds()) * m;
        if (!texelToPixel.isAffine()) {
            double cx0, cy0, cx1, cy1;
            // The warp is held to the clip's bounding box, clamped to the region.
            cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
            // Flushing before the direct writes and marking dirty after keeps Cairo's view of the
            // surface in step with them.
            cairo_surface_flush(target);
            stats.warpedPixels +=
                warp(img, texelToPixel, alpha, pixels, stride, std::max(0, int(std::floor(cx0))),
                     std::max(0, int(std::floor(cy0))), std::min(width, int(std::ceil(cx1))),
                     std::min(height, int(std::ceil(cy1))));
            cairo_surface_mark_dirty(target);
            return;
        }
        // PAD repeats edge texels up to the bounds clip.
        paintImage(l, img, texelToPixel, CAIRO_EXTEND_PAD, m, alpha);
    }

    // The image placed by the affine `texelToPixel`, painted inside the layer's (rounded) bounds.
    void paintImage(const Layer& l, const ImageData& img, const Mat3& texelToPixel,
                    cairo_extend_t extend, const Mat3& m, double alpha) {
        // Cairo's pattern matrix maps pixels to pattern space, hence the inverse; a singular
        // placement paints nothing.
        auto inv = texelToPixel.inverse();
        if (!inv) return;
        // Cairo reads the image in place; it never writes to a source.
        SurfacePtr source(cairo_image_surface_create_for_data(const_cast<uint8_t*>(img.data()),
                                                              CAIRO_FORMAT_ARGB32, img.width(),
                                                              img.height(), img.stride()),
                          &cairo_surface_destroy);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source.get());
        cairo_matrix_t cm;
        const auto& t = inv->m;
        // An affine map's third column is (0, 0, k): the point is the first two over k.
        const double k = t[2][2];
        // cairo_matrix_init takes xx, yx, xy, yy, x0, y0, which match the row-vector layout: x' =
        // x * t00 + y * t10 + t20.
        cairo_matrix_init(&cm, t[0][0] / k, t[0][1] / k, t[1][0] / k, t[1][1] / k, t[2][0] / k,
                          t[2][1] / k);
        cairo_pattern_set_matrix(pattern, &cm);
        cairo_pattern_set_filter(pattern, l.linearFiltering() ? CAIRO_FILTER_BILINEAR
                                                              : CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(pattern, extend);
        // Save and restore confine the bounds clip to this image.
        cairo_save(cr);
        cairo_new_path(cr);
        addBounds(cr, l.bounds(), l.cornerRadius(), m);
        cairo_clip(cr);
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
        cairo_pattern_destroy(pattern);
    }

    // The pattern tiled over the (rounded) bounds, `contentsScale` pixels per point, from the
    // top-left corner; affine placements only (a tilted grain is not drawn).
    void drawPattern(const Layer& l, const Mat3& m, double alpha) {
        const ImageData& img = *l.pattern();
        if (!img.hasPixels() || img.width() <= 0 || img.height() <= 0) return;
        // A non-positive scale counts as one pixel per point.
        const double cs = l.contentsScale() > 0 ? l.contentsScale() : 1;
        const Rect& b = l.bounds();
        // Texel (0, 0) sits at the bounds' top-left (minX, maxY in y-up layer space) with rows
        // running down; example: with cs = 2 a 64-texel tile spans 32 points.
        const Mat3 texelToPixel = Mat3::axis(1 / cs, -1 / cs, b.minX(), b.maxY()) * m;
        if (!texelToPixel.isAffine()) return;
        paintImage(l, img, texelToPixel, CAIRO_EXTEND_REPEAT, m, alpha);
    }

    void draw(const Layer& l, const Mat3& m, double inherited) {
        if (l.hidden()) return;
        const double alpha = inherited * std::clamp(l.opacity(), 0.0, 1.0);
        // The check also fails for NaN, and skipping here skips the whole subtree.
        if (!(alpha > 0)) return;
        // The mask and masksToBounds clips end at the matching restore, so they cover only this
        // layer and its subtree.
        cairo_save(cr);
        if (l.maskPath()) {
            cairo_new_path(cr);
            addPath(cr, *l.maskPath(), m);
            cairo_set_fill_rule(cr, l.maskFillRule() == FillRule::EvenOdd
                                        ? CAIRO_FILL_RULE_EVEN_ODD
                                        : CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        if (const auto& bg = l.backgroundColor(); bg && bg->a > 0) {
            cairo_new_path(cr);
            addBounds(cr, l.bounds(), l.cornerRadius(), m);
            setColor(cr, *bg, alpha);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
        if (l.pattern()) drawPattern(l, m, alpha);
        if (l.contents()) drawContents(l, m, alpha);
        if (l.path() && !l.path()->empty() && l.fillColor().a > 0) {
            cairo_new_path(cr);
            addPath(cr, *l.path(), m);
            cairo_set_fill_rule(cr, l.fillRule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                      : CAIRO_FILL_RULE_WINDING);
            setColor(cr, l.fillColor(), alpha);
            cairo_fill(cr);
        }
        if (!l.sublayers().empty()) {
            // This clip is set after the layer's own drawing, so it bounds only the sublayers.
            if (l.masksToBounds()) {
                cairo_new_path(cr);
                addBounds(cr, l.bounds(), l.cornerRadius(), m);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr);
            }
            const Mat3 sm = sublayerMatrix(l, m);
            for (const LayerPtr& s : l.sublayers())
                draw(*s, placement(*s) * sm, alpha);
        }
        cairo_restore(cr);
    }
};

} // namespace

RenderStats renderLayerTree(const Layer& root, uint8_t* pixels, int width, int height, int stride,
                            double scale, const PixelBox* region) {
    PixelBox r{0, 0, width, height};
    if (region) {
        // Example: a region at x = -10, 50 wide, in a window 100 wide is cut to x 0 to 40, 40
        // wide.
        const int x0 = std::max(0, region->x), y0 = std::max(0, region->y);
        const int x1 = std::min(width, region->x + region->w);
        const int y1 = std::min(height, region->y + region->h);
        r = PixelBox{x0, y0, x1 - x0, y1 - y0};
        // An empty region draws nothing and returns zero stats.
        if (r.empty()) return {};
    }
    // The region is drawn as a window of its own, the tree moved by its top-left corner.
    uint8_t* base = pixels + size_t(r.y) * size_t(stride) + size_t(r.x) * 4;
    // Only the region's rows are cleared, because pixels outside it keep their old contents.
    for (int y = 0; y < r.h; ++y)
        std::memset(base + size_t(y) * stride, 0, size_t(r.w) * 4);
    // The surface starts at the region's corner but keeps the full stride, so its rows line up
    // with the buffer's.
    SurfacePtr target(
        cairo_image_surface_create_for_data(base, CAIRO_FORMAT_ARGB32, r.w, r.h, stride),
        &cairo_surface_destroy);
    cairo_t* cr = cairo_create(target.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Painter painter{cr, target.get(), base, r.w, r.h, stride, {}};
    // Flips y-up points to y-down pixels and shifts by the region's corner; example: window height
    // 600 and region y = 100 put layer y = 0 at region row 500.
    const Mat3 flip = Mat3::axis(scale, -scale, -r.x, height - r.y);
    painter.draw(root, placement(root) * flip, 1);
    // The context is destroyed and the surface flushed before return, so every drawn pixel is in
    // memory.
    cairo_destroy(cr);
    cairo_surface_flush(target.get());
    return painter.stats;
}

std::optional<PixelBox> paintedBox(const Layer& root, int width, int height, double scale) {
    // A hidden or fully transparent root paints nothing: an empty box.
    if (root.hidden() || !(root.opacity() > 0)) return PixelBox{};
    if (root.contents() || root.path() || root.pattern() || root.backgroundColor() ||
        !root.sublayerTransform().isIdentity() || !root.transform().isIdentity())
        return std::nullopt;
    const Mat3 toPixels = placement(root) * Mat3::axis(scale, -scale, 0, height);
    // The extents start inverted so that the first corner sets them.
    double x0 = width, y0 = height, x1 = 0, y1 = 0;
    bool any = false;
    for (const LayerPtr& s : root.sublayers()) {
        const Layer& l = *s;
        if (l.hidden() || !(l.opacity() > 0)) continue;
        // Nested layers or paths make the painted area too costly to bound.
        if (!l.sublayers().empty() || l.path()) return std::nullopt;
        const Mat3 m = placement(l) * toPixels;
        if (!m.isAffine()) return std::nullopt;
        const Rect& b = l.bounds();
        // The four mapped corners bound an affine image of the rectangle.
        for (Point p : {Point{b.minX(), b.minY()}, Point{b.maxX(), b.minY()},
                        Point{b.minX(), b.maxY()}, Point{b.maxX(), b.maxY()}}) {
            auto q = m.apply(p);
            if (!q) return std::nullopt;
            x0 = std::min(x0, q->x), y0 = std::min(y0, q->y);
            x1 = std::max(x1, q->x), y1 = std::max(y1, q->y);
        }
        any = true;
    }
    if (!any) return PixelBox{};
    // Example: x from 10.3 to 20.6 widens to pixels 9 to 22, then is clamped to the window.
    const int px0 = std::max(0, int(std::floor(x0)) - 1),
              py0 = std::max(0, int(std::floor(y0)) - 1);
    const int px1 = std::min(width, int(std::ceil(x1)) + 1);
    const int py1 = std::min(height, int(std::ceil(y1)) + 1);
    // A box wholly outside the window becomes empty.
    if (px1 <= px0 || py1 <= py0) return PixelBox{};
    return PixelBox{px0, py0, px1 - px0, py1 - py0};
}

std::optional<PannedImage> pannedImage(const Layer& root, Size size) {
    if (root.hidden() || root.opacity() < 1 || root.contents() || root.path() || root.pattern() ||
        root.maskPath() || !root.sublayerTransform().isIdentity() || !root.transform().isIdentity())
        return std::nullopt;
    const Layer* shown = nullptr;
    for (const LayerPtr& s : root.sublayers()) {
        if (s->hidden() || !(s->opacity() > 0)) continue;
        // A second visible sublayer means the tree does not qualify.
        if (shown) return std::nullopt;
        shown = s.get();
    }
    if (!shown) return std::nullopt;
    const Layer& l = *shown;
    if (!l.contents() || !l.sublayers().empty() || l.opacity() < 1 || l.path() || l.pattern() ||
        l.maskPath() || l.cornerRadius() > 0 || l.backgroundColor())
        return std::nullopt;
    const Matrix4& t = l.transform();
    // Scale and translation only.
    if (!t.isAffine2D() || t.m12 != 0 || t.m21 != 0 || !(t.m11 > 0) || !(t.m22 > 0))
        return std::nullopt;
    // Without the window scale, the mapped bounds are in window points.
    const Mat3 toWindow = placement(l) * placement(root);
    // The layer's bounds in window coordinates (y up).
    auto a = toWindow.apply({l.bounds().minX(), l.bounds().minY()});
    auto b = toWindow.apply({l.bounds().maxX(), l.bounds().maxY()});
    if (!a || !b) return std::nullopt;
    const double x0 = a->x, y0 = a->y, x1 = b->x, y1 = b->y;
    const double slack = 1e-6;
    // The layer must reach every window edge to within 1e-6 points.
    if (!(x1 > x0 && y1 > y0) || x0 > slack || y0 > slack || x1 < size.width - slack ||
        y1 < size.height - slack)
        return std::nullopt;
    const ImageData& img = *l.contents();
    // Texels per window point along each axis.
    const double kx = img.width() / (x1 - x0), ky = img.height() / (y1 - y0);
    // The window's lower-left corner is (0, 0); texel rows run from the layer's top edge.
    return PannedImage{l.contents(),
                       Rect(-x0 * kx, (y1 - size.height) * ky, size.width * kx, size.height * ky)};
}

} // namespace lumora::wayland
