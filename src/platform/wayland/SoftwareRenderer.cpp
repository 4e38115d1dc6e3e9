#include "platform/wayland/SoftwareRenderer.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <memory>

namespace lumora::wayland {

// ------------------------------------------------------------------------------------- Mat3

Mat3 Mat3::fromMatrix4(const Matrix4& t) {
    Mat3 r;
    const double rows[3][3] = {{t.m11, t.m12, t.m14}, {t.m21, t.m22, t.m24}, {t.m41, t.m42, t.m44}};
    std::memcpy(r.m, rows, sizeof rows);
    return r;
}

Mat3 Mat3::translation(double tx, double ty) {
    return axis(1, 1, tx, ty);
}

Mat3 Mat3::axis(double a, double d, double tx, double ty) {
    Mat3 r;
    r.m[0][0] = a;
    r.m[1][1] = d;
    r.m[2][0] = tx;
    r.m[2][1] = ty;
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

std::optional<Mat3> Mat3::inverse() const {
    const auto& a = m;
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
    Mat3 r;
    r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return r;
}

std::optional<Point> Mat3::apply(Point p) const {
    double x = p.x * m[0][0] + p.y * m[1][0] + m[2][0];
    double y = p.x * m[0][1] + p.y * m[1][1] + m[2][1];
    double w = p.x * m[0][2] + p.y * m[1][2] + m[2][2];
    if (!(w > 1e-9)) return std::nullopt;
    return Point{x / w, y / w};
}

namespace {

// ------------------------------------------------------------------------------ placement

// A layer's own coordinates to its superlayer's (before the superlayer's sublayer transform).
Mat3 placement(const Layer& l) {
    const Rect& b = l.bounds();
    double ax = b.minX() + l.anchorPoint().x * b.width();
    double ay = b.minY() + l.anchorPoint().y * b.height();
    Mat3 m = Mat3::translation(-ax, -ay);
    if (!l.transform().isIdentity()) m = m * Mat3::fromMatrix4(l.transform());
    return m * Mat3::translation(l.position().x, l.position().y);
}

// The space sublayers are placed in, to pixels, given the layer's own map `m`.
Mat3 sublayerMatrix(const Layer& l, const Mat3& m) {
    if (l.sublayerTransform().isIdentity()) return m;
    const Rect& b = l.bounds();
    double ax = b.minX() + l.anchorPoint().x * b.width();
    double ay = b.minY() + l.anchorPoint().y * b.height();
    return Mat3::translation(-ax, -ay) * Mat3::fromMatrix4(l.sublayerTransform()) *
           Mat3::translation(ax, ay) * m;
}

// Image texels (y down) stretched over the bounds (y up).
Mat3 stretch(const ImageData& img, const Rect& b) {
    return Mat3::axis(b.width() / img.width(), -b.height() / img.height(), b.minX(), b.maxY());
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// ---------------------------------------------------------------------------------- paths

void lineTo(cairo_t* cr, const Mat3& m, Point p, bool move) {
    auto q = m.apply(p);
    if (!q) return;
    if (move)
        cairo_move_to(cr, q->x, q->y);
    else
        cairo_line_to(cr, q->x, q->y);
}

// Adds `path` (layer coordinates) to the current path, in pixels.
void addPath(cairo_t* cr, const Path& path, const Mat3& m) {
    for (const Path::Element& e : path.elements()) {
        switch (e.op) {
        case Path::Op::Move:
            lineTo(cr, m, e.p[0], true);
            break;
        case Path::Op::Line:
            lineTo(cr, m, e.p[0], false);
            break;
        case Path::Op::Cubic: {
            auto a = m.apply(e.p[0]), b = m.apply(e.p[1]), c = m.apply(e.p[2]);
            if (a && b && c) cairo_curve_to(cr, a->x, a->y, b->x, b->y, c->x, c->y);
            break;
        }
        case Path::Op::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

void addBounds(cairo_t* cr, const Rect& b, double radius, const Mat3& m) {
    radius = std::min({radius, b.width() / 2, b.height() / 2});
    if (radius <= 0) {
        Path p;
        p.addRect(b);
        addPath(cr, p, m);
        return;
    }
    // Quarter circles as cubics (the usual 0.5523 handle length).
    const double k = radius * 0.5522847498;
    const double x0 = b.minX(), x1 = b.maxX(), y0 = b.minY(), y1 = b.maxY();
    Path p;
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
    addPath(cr, p, m);
}

void setColor(cairo_t* cr, const Color& c, double alpha) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

// ---------------------------------------------------------------------------------- warp

// Draws `img` over the target where `texelToPixel` puts it, sampling bilinear, blended over what
// is there with `alpha`, within the pixel box [x0, x1) x [y0, y1).
uint64_t warp(const ImageData& img, const Mat3& texelToPixel, double alpha, uint8_t* pixels,
              int stride, int x0, int y0, int x1, int y1) {
    auto inv = texelToPixel.inverse();
    if (!inv || !img.hasPixels()) return 0;
    const Mat3& t = *inv;
    const int iw = img.width(), ih = img.height();
    const uint32_t a256 = uint32_t(std::clamp(alpha, 0.0, 1.0) * 256 + 0.5);
    uint64_t drawn = 0;
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride);
        const double py = y + 0.5;
        double u = (x0 + 0.5) * t.m[0][0] + py * t.m[1][0] + t.m[2][0];
        double v = (x0 + 0.5) * t.m[0][1] + py * t.m[1][1] + t.m[2][1];
        double w = (x0 + 0.5) * t.m[0][2] + py * t.m[1][2] + t.m[2][2];
        for (int x = x0; x < x1; ++x, u += t.m[0][0], v += t.m[0][1], w += t.m[0][2]) {
            if (!(w > 1e-12)) continue;
            const double fu = u / w - 0.5, fv = v / w - 0.5;
            if (!(fu > -1 && fv > -1 && fu < iw && fv < ih)) continue;
            const int iu = int(std::floor(fu)), iv = int(std::floor(fv));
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
                uint32_t s = (top * (256 - wy) + bottom * wy) >> 16;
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
            ++drawn;
        }
    }
    return drawn;
}

// ------------------------------------------------------------------------------- drawing

struct Painter {
    cairo_t* cr;
    cairo_surface_t* target;
    uint8_t* pixels;
    int width, height, stride;
    RenderStats stats;

    void drawContents(const Layer& l, const Mat3& m, double alpha) {
        const ImageData& img = *l.contents();
        if (!img.hasPixels() || img.width() <= 0 || img.height() <= 0) return;
        const Mat3 texelToPixel = stretch(img, l.bounds()) * m;
        if (!texelToPixel.isAffine()) {
            double cx0, cy0, cx1, cy1;
            cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
            cairo_surface_flush(target);
            stats.warpedPixels +=
                warp(img, texelToPixel, alpha, pixels, stride, std::max(0, int(std::floor(cx0))),
                     std::max(0, int(std::floor(cy0))), std::min(width, int(std::ceil(cx1))),
                     std::min(height, int(std::ceil(cy1))));
            cairo_surface_mark_dirty(target);
            return;
        }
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
        cairo_matrix_init(&cm, t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1]);
        cairo_pattern_set_matrix(pattern, &cm);
        cairo_pattern_set_filter(pattern, l.linearFiltering() ? CAIRO_FILTER_BILINEAR
                                                              : CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_save(cr);
        cairo_new_path(cr);
        addBounds(cr, l.bounds(), l.cornerRadius(), m);
        cairo_clip(cr);
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
        cairo_pattern_destroy(pattern);
    }

    void draw(const Layer& l, const Mat3& m, double inherited) {
        if (l.hidden()) return;
        const double alpha = inherited * std::clamp(l.opacity(), 0.0, 1.0);
        if (!(alpha > 0)) return;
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
                            double scale) {
    for (int y = 0; y < height; ++y)
        std::memset(pixels + size_t(y) * stride, 0, size_t(width) * 4);
    SurfacePtr target(
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride),
        &cairo_surface_destroy);
    cairo_t* cr = cairo_create(target.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Painter painter{cr, target.get(), pixels, width, height, stride, {}};
    const Mat3 flip = Mat3::axis(scale, -scale, 0, height);
    painter.draw(root, placement(root) * flip, 1);
    cairo_destroy(cr);
    cairo_surface_flush(target.get());
    return painter.stats;
}

std::optional<PannedImage> pannedImage(const Layer& root, Size size) {
    if (root.hidden() || root.opacity() < 1 || root.contents() || root.path() || root.pattern() ||
        root.maskPath() || !root.sublayerTransform().isIdentity() || !root.transform().isIdentity())
        return std::nullopt;
    const Layer* shown = nullptr;
    for (const LayerPtr& s : root.sublayers()) {
        if (s->hidden() || !(s->opacity() > 0)) continue;
        if (shown) return std::nullopt;
        shown = s.get();
    }
    if (!shown) return std::nullopt;
    const Layer& l = *shown;
    if (!l.contents() || !l.sublayers().empty() || l.opacity() < 1 || l.path() || l.pattern() ||
        l.maskPath() || l.cornerRadius() > 0 || l.backgroundColor() || l.transition())
        return std::nullopt;
    const Matrix4& t = l.transform();
    // Scale and translation only.
    if (!t.isAffine2D() || t.m12 != 0 || t.m21 != 0 || !(t.m11 > 0) || !(t.m22 > 0))
        return std::nullopt;
    const Mat3 toWindow = placement(l) * placement(root);
    // The layer's bounds in window coordinates (y up).
    auto a = toWindow.apply({l.bounds().minX(), l.bounds().minY()});
    auto b = toWindow.apply({l.bounds().maxX(), l.bounds().maxY()});
    if (!a || !b) return std::nullopt;
    const double x0 = a->x, y0 = a->y, x1 = b->x, y1 = b->y;
    const double slack = 1e-6;
    if (!(x1 > x0 && y1 > y0) || x0 > slack || y0 > slack || x1 < size.width - slack ||
        y1 < size.height - slack)
        return std::nullopt;
    const ImageData& img = *l.contents();
    const double kx = img.width() / (x1 - x0), ky = img.height() / (y1 - y0);
    // The window's lower-left corner is (0, 0); texel rows run from the layer's top edge.
    return PannedImage{l.contents(),
                       Rect(-x0 * kx, (y1 - size.height) * ky, size.width * kx, size.height * ky)};
}

} // namespace lumora::wayland
