// Projective maps and path masks shared by the renderers, alone.
#include "render/Mat3.h"
#include "render/PathMask.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::render;

namespace {

// A translation of (10.5, 5) moves the 20 by 10 rect to x 10.5 to 30.5 and y 5 to 15. The expected
// pixel rect starts at x 10 and is 21 wide, so partly covered pixels at both ends count. Whole y
// bounds stay at 5 and 10.
TEST(Coverage, ClampsToTheClipAndDropsInvisibleRects) {
    PixelRect clip{0, 0, 100, 50};
    EXPECT_EQ(coverage(Mat3::translation(10.5, 5), Rect(0, 0, 20, 10), clip),
              (PixelRect{10, 5, 21, 10}));
    // Translations of plus or minus 1e12 leave nothing inside the clip, and the test expects an
    // empty rect on either side.
    EXPECT_TRUE(coverage(Mat3::translation(1e12, 0), Rect(0, 0, 20, 10), clip).empty());
    EXPECT_TRUE(coverage(Mat3::translation(-1e12, 0), Rect(0, 0, 20, 10), clip).empty());
    // A rect scaled by 1e9 reaches past every edge of the clip, and the expected coverage is the
    // clip itself, never more.
    EXPECT_EQ(coverage(Mat3::scaling(1e9, 1e9), Rect(-1, -1, 2, 2), clip), clip);
    Mat3 behind;
    behind.m[2][2] = -1; // every point behind the eye
    // When every point projects behind the eye, the expected coverage is the whole clip rather
    // than nothing.
    EXPECT_EQ(coverage(behind, Rect(0, 0, 1, 1), clip), clip);
}

// Rows are stride bytes apart. The size_t casts do the index arithmetic in size_t instead of int.
uint8_t alphaAt(const AlphaBitmap& b, int x, int y) {
    return b.pixels[size_t(y) * size_t(b.stride) + size_t(x)];
}

// Bounds 40 by 20 at scale 2 give an 80 by 40 mask. Texel (40, 20) maps to point (20, 10), the
// middle of the inner rect, so even-odd leaves it empty.
TEST(PathMask, HonoursFillRuleClipsAndScale) {
    Path ring;
    ring.addRect(Rect(0, 0, 40, 20));
    ring.addRect(Rect(10, 5, 20, 10));
    MaskRecipe recipe{Rect(0, 0, 40, 20), 2, ClipPath{ring, FillRule::EvenOdd}, {}};
    auto m = rasterize(recipe);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->width, 80);
    EXPECT_EQ(m->height, 40);
    EXPECT_EQ(alphaAt(*m, 4, 4), 255);
    EXPECT_EQ(alphaAt(*m, 40, 20), 0); // the hole
    // Mask texels map back to layer points (y up): texel (4, 4) is point (2, 18).
    auto p = m->texelToLayer.apply({4, 4});
    // x is 4 / 2; y is 20 - 4 / 2, counted up from the bottom of the 20-point bounds.
    EXPECT_DOUBLE_EQ(p->x, 2);
    EXPECT_DOUBLE_EQ(p->y, 18);

    recipe.shape->rule = FillRule::NonZero;
    // Under NonZero the test expects the inner rect filled as well.
    EXPECT_EQ(alphaAt(*rasterize(recipe), 40, 20), 255);

    // A clip keeps only the left half; a path-less mask is the clip itself.
    Path left;
    left.addRect(Rect(0, 0, 20, 20));
    // At scale 2, texel 10 is point 5, inside the clip rect's x range 0 to 20. Texel 60 is point
    // 30, outside it.
    recipe.clips.push_back({left, FillRule::NonZero});
    auto clipped = rasterize(recipe);
    EXPECT_EQ(alphaAt(*clipped, 10, 10), 255);
    EXPECT_EQ(alphaAt(*clipped, 60, 10), 0);
    // Scale 1 gives a 40 by 20 mask with radius-8 corners: texel (0, 0) lies outside the arc and
    // (20, 10) in the middle.
    MaskRecipe onlyClip{
        Rect(0, 0, 40, 20), 1, std::nullopt, {{roundedRect(Rect(0, 0, 40, 20), 8)}}};
    auto rounded = rasterize(onlyClip);
    EXPECT_EQ(alphaAt(*rounded, 0, 0), 0);
    EXPECT_EQ(alphaAt(*rounded, 20, 10), 255);
    EXPECT_GT(alphaAt(*rounded, 3, 3), 0); // antialiased arc edge
    EXPECT_LT(alphaAt(*rounded, 2, 2), 255);
}

// A 1e6 wide rect at scale 2 would need 2e6 texels, so the width is expected to stay within
// kMaxMaskSide. A zero or NaN width yields no mask at all.
TEST(PathMask, LimitsItsSizeAndRejectsEmptyAreas) {
    Path p;
    p.addRect(Rect(0, 0, 1e6, 10));
    auto m = rasterize({Rect(0, 0, 1e6, 10), 2, ClipPath{p}, {}});
    ASSERT_TRUE(m.has_value());
    EXPECT_LE(m->width, kMaxMaskSide);
    EXPECT_FALSE(rasterize({Rect(0, 0, 0, 10), 1, ClipPath{p}, {}}));
    EXPECT_FALSE(rasterize({Rect(0, 0, NAN, 10), 1, ClipPath{p}, {}}));
}

} // namespace
