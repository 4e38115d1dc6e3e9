/*
 * Builds the maps that place a layer, stack its sublayer transform and stretch an image over
 * bounds; each product applies its left factor first.
 */
#include "render/LayerMaps.h"

namespace lumora::render {

// Example: bounds 0,0,100,50 with anchor 0.5,0.5 give anchor 50,25, which position 200,100 then
// receives.
Mat3 placement(const Layer& l) {
    const Rect& b = l.bounds();
    double ax = b.minX() + l.anchorPoint().x * b.width();
    double ay = b.minY() + l.anchorPoint().y * b.height();
    Mat3 m = Mat3::translation(-ax, -ay);
    if (!l.transform().isIdentity()) m = m * Mat3::fromMatrix4(l.transform());
    return m * Mat3::translation(l.position().x, l.position().y);
}

Mat3 sublayerMatrix(const Layer& l, const Mat3& m) {
    if (l.sublayerTransform().isIdentity()) return m;
    const Rect& b = l.bounds();
    double ax = b.minX() + l.anchorPoint().x * b.width();
    double ay = b.minY() + l.anchorPoint().y * b.height();
    return Mat3::translation(-ax, -ay) * Mat3::fromMatrix4(l.sublayerTransform()) *
           Mat3::translation(ax, ay) * m;
}

// Texel 0,0 lands on minX, maxY, so the image's top row sits at the top of the bounds.
Mat3 stretch(const ImageData& img, const Rect& bounds) {
    return Mat3::axis(bounds.width() / img.width(), -bounds.height() / img.height(), bounds.minX(),
                      bounds.maxY());
}

} // namespace lumora::render
