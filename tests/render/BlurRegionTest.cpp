// The window pixels a window asks the compositor to blur: from the layers with a backdrop blur,
// their holes and the masks above them.
#include "render/BlurRegion.h"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::render;

namespace {

// A window of 200 x 100 points whose root holds one full-size blur layer, as a Focus Dim blur
// veil does.
struct Veil {
    LayerPtr root = Layer::make("root");
    LayerPtr blur = Layer::make("blur");
    Veil() {
        root->setAnchorPoint({0, 0});
        root->setBounds(Rect(0, 0, 200, 100));
        blur->setFrame(Rect(0, 0, 200, 100));
        blur->setBackdropBlur({8, {}});
        root->addSublayer(blur);
    }
    std::vector<PixelBox> region(double scale = 1) const {
        return blurRegion(blurRecipes(*root, scale), 100);
    }
};

int area(const std::vector<PixelBox>& boxes) {
    int a = 0;
    for (const PixelBox& b : boxes)
        a += b.w * b.h;
    return a;
}

bool covers(const std::vector<PixelBox>& boxes, int x, int y) {
    for (const PixelBox& b : boxes)
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return true;
    return false;
}

} // namespace

TEST(BlurRegion, TheBlurLayerWholeAtTheDisplaysScale) {
    Veil v;
    EXPECT_EQ(v.region(), (std::vector<PixelBox>{{0, 0, 200, 100}}));
    EXPECT_EQ(v.region(2), (std::vector<PixelBox>{{0, 0, 400, 200}}));
}

TEST(BlurRegion, NothingWhenOffHiddenOrAbsent) {
    Veil v;
    v.blur->setBackdropBlur({0, {}});
    EXPECT_TRUE(v.region().empty());
    v.blur->setBackdropBlur({8, {}});
    v.blur->setHidden(true);
    EXPECT_TRUE(v.region().empty());
    EXPECT_TRUE(blurRegion(blurRecipes(*Layer::make(), 1), 100).empty());
}

// A kept-bright window cut out of the veil by the root's even-odd mask, and a hole of the blur
// itself: neither is blurred; y runs down in window pixels.
TEST(BlurRegion, MaskHolesAndBlurHolesAreLeftOut) {
    Veil v;
    Path mask;
    mask.addRect(Rect(0, 0, 200, 100));
    mask.addRect(Rect(20, 60, 40, 30)); // points, y up: window pixels x 20..60, y 10..40
    v.root->setMask(mask, FillRule::EvenOdd);
    Path holes;
    holes.addRect(Rect(150, 0, 50, 20)); // window pixels x 150..200, y 80..100
    v.blur->setBackdropBlur({8, holes});
    auto r = v.region();
    EXPECT_EQ(area(r), 200 * 100 - 40 * 30 - 50 * 20);
    EXPECT_FALSE(covers(r, 30, 20));
    EXPECT_FALSE(covers(r, 160, 90));
    EXPECT_TRUE(covers(r, 30, 50));
    EXPECT_TRUE(covers(r, 160, 70));
    EXPECT_TRUE(covers(r, 0, 0));
}

// A rounded veil: the corners outside the radius are not blurred.
TEST(BlurRegion, RoundedRootClipsTheCorners) {
    Veil v;
    v.root->setMasksToBounds(true);
    v.root->setCornerRadius(20);
    auto r = v.region();
    EXPECT_FALSE(covers(r, 1, 1));
    EXPECT_FALSE(covers(r, 198, 98));
    EXPECT_TRUE(covers(r, 20, 1));
    EXPECT_TRUE(covers(r, 100, 50));
}
