/*
 * Turns mask recipes into Cairo A8 bitmaps: each clip path is intersected in turn, then the shape
 * is filled or the whole area painted, and the texels are copied out with a map back to layer
 * coordinates. appendPath feeds Path elements to Cairo through an optional Mat3, and roundedRect
 * builds rounded rectangles as cubic paths.
 */
#include "render/PathMask.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <memory>

namespace lumora::render {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void addPath(cairo_t* cr, const ClipPath& p) {
    // A fresh path keeps the previous clip or shape from joining this one. The fill rule set here
    // governs the next cairo_clip or cairo_fill.
    cairo_new_path(cr);
    appendPath(cr, p.path);
    cairo_set_fill_rule(cr, p.rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                        : CAIRO_FILL_RULE_WINDING);
}

} // namespace

void appendPath(cairo_t* cr, const Path& path, const Mat3& m) {
    for (const Path::Element& e : path.elements()) {
        switch (e.op) {
        case Path::Op::Move:
            if (auto q = m.apply(e.p[0])) cairo_move_to(cr, q->x, q->y);
            break;
        case Path::Op::Line:
            if (auto q = m.apply(e.p[0])) cairo_line_to(cr, q->x, q->y);
            break;
        case Path::Op::Cubic: {
            auto a = m.apply(e.p[0]), b = m.apply(e.p[1]), c = m.apply(e.p[2]);
            // A curve is kept only when all three of its points project; otherwise it is skipped,
            // and the next element continues from the last point.
            if (a && b && c) cairo_curve_to(cr, a->x, a->y, b->x, b->y, c->x, c->y);
            break;
        }
        case Path::Op::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

Path roundedRect(const Rect& r, double radius) {
    Path p;
    // Example: a 100×40 rectangle with radius 30 is clamped to 20, so its short sides become whole
    // semicircles.
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (radius <= 0) {
        p.addRect(r);
        return p;
    }
    const double k = radius * 0.5522847498; // cubic handle for a quarter circle
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    p.moveTo({x0 + radius, y0});
    p.lineTo({x1 - radius, y0});
    p.curveTo({x1 - radius + k, y0}, {x1, y0 + radius - k}, {x1, y0 + radius});
    p.lineTo({x1, y1 - radius});
    p.curveTo({x1, y1 - radius + k}, {x1 - radius + k, y1}, {x1 - radius, y1});
    p.lineTo({x0 + radius, y1});
    p.curveTo({x0 + radius - k, y1}, {x0, y1 - radius + k}, {x0, y1 - radius});
    p.lineTo({x0, y0 + radius});
    p.curveTo({x0, y0 + radius - k}, {x0 + radius - k, y0}, {x0 + radius, y0});
    p.close();
    return p;
}

std::optional<AlphaBitmap> rasterize(const MaskRecipe& recipe) {
    const Rect& a = recipe.area;
    if (a.isEmpty() || !(recipe.scale > 0) || !std::isfinite(a.width()) ||
        !std::isfinite(a.height()))
        return std::nullopt;
    double s = recipe.scale;
    // The scale is lowered until neither side exceeds kMaxMaskSide texels: an area 8192 points
    // wide at scale 2 is sampled at 1.
    s = std::min(s, kMaxMaskSide / a.width());
    s = std::min(s, kMaxMaskSide / a.height());
    // Texel edges on multiples of 1/s points, so that a layer at a whole-pixel position uses
    // its mask without resampling.
    double x0 = std::floor(a.minX() * s + 1e-6), x1 = std::ceil(a.maxX() * s - 1e-6);
    double y0 = std::floor(a.minY() * s + 1e-6), y1 = std::ceil(a.maxY() * s - 1e-6);
    // The 1e-6 nudges keep an edge that already lies on a texel line from gaining a column or row;
    // a degenerate span still gets one texel.
    int w = std::max(1, int(x1 - x0));
    int h = std::max(1, int(y1 - y0));

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    // Layer coordinates (y up) to mask pixels (y down, origin at the area's top-left corner).
    cairo_matrix_t m;
    // Device x is s·x − x0 and device y is y0 + h − s·y, so the area's top edge lands on row 0.
    cairo_matrix_init(&m, s, 0, 0, -s, -x0, y0 + h);
    cairo_set_matrix(cr.get(), &m);
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    // Successive cairo_clip calls intersect, so a texel survives only inside every clip path.
    for (const auto& clip : recipe.clips) {
        addPath(cr.get(), clip);
        cairo_clip(cr.get());
    }
    if (recipe.shape) {
        addPath(cr.get(), *recipe.shape);
        cairo_fill(cr.get());
    } else {
        cairo_paint(cr.get());
    }
    // Flushing completes Cairo's drawing before the pixel data is read.
    cairo_surface_flush(surface.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    AlphaBitmap out;
    out.width = w;
    out.height = h;
    out.stride = cairo_image_surface_get_stride(surface.get());
    const uint8_t* data = cairo_image_surface_get_data(surface.get());
    out.pixels.assign(data, data + size_t(out.stride) * size_t(h));
    // This is the inverse of the drawing matrix: texel 0,0 maps to x0/s, (y0 + h)/s, the snapped
    // area's top-left corner in layer coordinates.
    out.texelToLayer = Mat3::axis(1 / s, -1 / s, x0 / s, (y0 + h) / s);
    return out;
}

} // namespace lumora::render
