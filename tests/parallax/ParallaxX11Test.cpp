// The parallax wallpaper on a real X server (Xvfb, openbox, picom): the pane window shows its
// image, and the image moves (and tilts) after the pointer.

#include "X11TestSupport.h"
#include "parallax/Motion.h"
#include "parallax/ParallaxModule.h"
#include "platform/x11/Xcb.h"

#include <cmath>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

constexpr int screenW = 1280;

// A gradient (red across, green down, blue 0x40) with a white band 4 pixels wide down the
// image's centre, so that the image's horizontal place can be read back from the screen.
Image testImage(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            bool band = std::abs(2 * x + 1 - w) <= 4;
            p[0] = band ? 0xff : 0x40;                       // B
            p[1] = band ? 0xff : uint8_t(y * 255 / (h - 1)); // G
            p[2] = band ? 0xff : uint8_t(x * 255 / (w - 1)); // R
            p[3] = 0xff;
        }
    return std::make_shared<ImageData>(w, h, std::move(px), w * 4);
}

// The white band as read back from screen row y of the root window: its centre (NaN if there
// is none), and whether its edges blend into the background (bilinear filtering; the nearest
// texel gives only band and background values).
struct Band {
    double centre = NAN;
    bool blended = false;
};
Band bandOnRow(const ScreenShot& row) {
    Band band;
    if (row.empty()) return band;
    double sum = 0, weight = 0;
    for (int x = 0; x < row.w; ++x) {
        double blue = row.argb(x, row.y) & 0xff;
        if (blue <= 0x48) continue;
        double wgt = (blue - 0x40) / (0xff - 0x40);
        sum += wgt * x;
        weight += wgt;
        band.blended = band.blended || (blue > 0x58 && blue < 0xe8);
    }
    if (weight > 0) band.centre = sum / weight + 0.5;
    return band;
}

} // namespace

// With the image moving flat, and with the perspective tilt: the tilted image is drawn with the
// filter the renderer picks while it moves and with bilinear filtering once it has settled.
class ParallaxX11 : public ::testing::TestWithParam<bool> {};

TEST_P(ParallaxX11, WallpaperFollowsThePointer) {
    const bool perspective = GetParam();
    ModuleDesktop x;
    ASSERT_TRUE(x.platform);
    x.defaults.standardDomain().set("perspective", perspective);
    x.defaults.standardDomain().set("perspDeg", 6.0);

    ASSERT_EQ(run("xdotool mousemove 40 400"), 0);
    auto& m = ParallaxModule::shared();
    m.start();
    ASSERT_EQ(m.panes.size(), 1u);
    // The module's pane, showing the test image. Nothing changes the display on a ready
    // desktop: the pane is never rebuilt (which would drop the test image).
    std::shared_ptr<Pane> pane = m.panes[0];
    pane->install(testImage(pane->cacheW, pane->cacheH));
    pane->window->orderFront(); // as the first loaded image would
    pane->visible = true;
    EXPECT_EQ(pane->usesPerspective(), perspective);

    // The pane's resting offset for a pointer at root column px (the pointer came from the
    // other side, so the leash trails it by its length).
    auto restingX = [&](int px) {
        double nx = 2.0 * px / screenW - 1;
        double acc = nx - std::copysign(pane->opts.threshold, nx);
        return (pane->opposite ? 1 : -1) * acc * pane->opts.x;
    };
    // Waits until the springs have brought the pane to rest at `wantX` and the screen shows the
    // band, with blended edges, where the pane's layers put the image centre (offset by the
    // motion, then tilted). Returns the band's column on the screen.
    auto settledAt = [&](double wantX, double& column) {
        return x.desktop.waitFor(
            [&] {
                if (pane->isMoving() || std::abs(pane->x - wantX) > 0.05) return false;
                auto centre = project(pane->root->sublayerTransform(), pane->w / 2 - pane->x,
                                      pane->h / 2 + pane->y);
                if (!centre) return false;
                Band band = bandOnRow(
                    x.desktop.shoot(0, int(std::lround(pane->h - centre->y)), screenW, 1));
                column = band.centre;
                return band.blended && std::abs(column - centre->x) < 1.5;
            },
            // Generous: on a loaded machine the server may draw only a few frames a second.
            30);
    };
    double before = NAN, after = NAN;
    ASSERT_TRUE(settledAt(restingX(40), before))
        << "band at " << before << ", pane at " << pane->x << ", wanted " << restingX(40);
    // Pointer at the left edge, image opposite to it: the band lies right of the centre.
    EXPECT_GT(before, 650);

    ASSERT_EQ(run("xdotool mousemove_relative -- 1200 0"), 0);
    ASSERT_TRUE(settledAt(restingX(1240), after))
        << "band at " << after << ", pane at " << pane->x << ", wanted " << restingX(1240);
    EXPECT_LT(after, 630);
    ASSERT_EQ(m.panes.size(), 1u);
    EXPECT_EQ(m.panes[0], pane) << "the pane was rebuilt";
    m.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Motion, ParallaxX11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tilt" : "Flat"; });
