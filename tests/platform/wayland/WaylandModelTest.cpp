// The Wayland platform's pure parts: screens from outputs, the surface rules, the software
// renderer's drawing and its panned-image shortcut, the wallpaper tools' settings, and the
// choice of platform at start.

#include "app/PlatformChoice.h"
#include "corners/CornersModule.h"
#include "platform/wayland/Outputs.h"
#include "platform/wayland/SoftwareRenderer.h"
#include "platform/wayland/SurfaceRoles.h"
#include "platform/wayland/WallpaperConfigs.h"

#include <gtest/gtest.h>
#include <vector>

using namespace lumora;
using namespace lumora::wayland;

namespace {

OutputInfo output(uint32_t id, const char* name, int x, int y, int lw, int lh, int mw, int mh) {
    OutputInfo o;
    o.globalName = id;
    o.name = name;
    o.make = "Dell Inc.";
    o.model = "U2720Q";
    o.description = std::string("Dell Inc. U2720Q 8ABC") + char('0' + id) + " (" + name + ")";
    o.x = x;
    o.y = y;
    o.logicalWidth = lw;
    o.logicalHeight = lh;
    o.modeWidth = mw;
    o.modeHeight = mh;
    o.refreshMilliHz = 59951;
    o.complete = true;
    return o;
}

} // namespace

TEST(WaylandScreens, PrimaryFirstInAppKitCoordinatesWithTheirScales) {
    // A 1.5-scaled 4K output right of the primary, lower by 100 logical pixels, announced first.
    std::vector<OutputInfo> outputs = {output(7, "DP-2", 1920, 100, 2560, 1440, 3840, 2160),
                                       output(3, "DP-1", 0, 0, 1920, 1080, 1920, 1080)};
    auto screens = screensFromOutputs(outputs);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].name, "DP-1");
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(screens[0].displayID, 3u);
    EXPECT_EQ(screens[1].frame, Rect(1920, 1080 - 100 - 1440, 2560, 1440));
    EXPECT_DOUBLE_EQ(screens[1].backingScale, 1.5);
    EXPECT_NEAR(screens[1].maxFramesPerSecond, 59.951, 1e-9);
    EXPECT_EQ(screens[1].uuid, "wayland-Dell Inc.-U2720Q-8ABC7");
    EXPECT_NE(screens[0].serial, screens[1].serial);
    EXPECT_EQ(screens[0].vendor, screens[1].vendor);
}

TEST(WaylandScreens, WithoutXdgOutputTurnedOrIncomplete) {
    OutputInfo plain = output(1, "HDMI-A-1", 0, 0, 0, 0, 2160, 3840); // no logical size
    plain.integerScale = 2;
    plain.transform = 1; // a quarter turn: 3840 wide, 2160 high in pixels
    plain.physicalWidthMM = plain.physicalHeightMM = -1; // KWin's virtual outputs: unknown
    OutputInfo pending = output(2, "DP-3", 1920, 0, 1920, 1080, 1920, 1080);
    pending.complete = false;
    auto screens = screensFromOutputs({plain, pending});
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 1920, 1080));
    EXPECT_DOUBLE_EQ(screens[0].backingScale, 2);
    EXPECT_EQ(screens[0].physicalSizeMM, Size(0, 0));
    EXPECT_TRUE(screensFromOutputs({}).empty());
}

TEST(WaylandScreens, SerialFromTheDescription) {
    struct Case {
        const char* description;
        const char* serial;
    } cases[] = {
        {"Dell Inc. U2720Q 8ABC123 (DP-1)", "8ABC123"},
        {"Dell Inc. U2720Q Unknown (DP-1)", ""},
        {"Dell Inc. U2720Q (DP-1)", ""},
        {"Built-in display", ""},
        {"Dell Inc. U2720Q 8ABC123", "8ABC123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serialFromDescription(c.description, "Dell Inc.", "U2720Q", "DP-1"), c.serial)
            << c.description;
}

TEST(WaylandSurfaceRoles, LevelsToLayersInOnePlace) {
    struct Case {
        WindowLevel level;
        bool ignoresMouse;
        CompositorKind kind;
        ShellLayer layer;
        bool takesPointer;
    } cases[] = {
        // The wallpaper: above the desktop's wallpaper tool, taking the pointer except over
        // Plasma's desktop.
        {WindowLevel::desktopIcon(-1), true, CompositorKind::Generic, ShellLayer::Bottom, true},
        {WindowLevel::desktopIcon(-1), true, CompositorKind::KWin, ShellLayer::Bottom, false},
        {WindowLevel::desktopIcon(1), true, CompositorKind::KWin, ShellLayer::Bottom, false},
        {WindowLevel::desktopIcon(3), true, CompositorKind::Generic, ShellLayer::Bottom, false},
        {WindowLevel::normal(), true, CompositorKind::Generic, ShellLayer::Top, false},
        {WindowLevel::shielding(), true, CompositorKind::Generic, ShellLayer::Overlay, false},
        {WindowLevel::shielding(), false, CompositorKind::KWin, ShellLayer::Overlay, true},
    };
    for (const Case& c : cases) {
        SurfaceRole role = surfaceRole(c.level, c.ignoresMouse, "Lumora corners", c.kind);
        EXPECT_EQ(role.layer, c.layer) << int(c.level.base) << "+" << c.level.offset;
        EXPECT_EQ(role.takesPointer, c.takesPointer) << int(c.level.base) << "+" << c.level.offset;
    }
    EXPECT_EQ(
        surfaceRole(WindowLevel::normal(), true, "Lumora icons cover", CompositorKind::Generic)
            .nameSpace,
        "lumora-icons-cover");
    EXPECT_EQ(surfaceRole(WindowLevel::normal(), true, "", CompositorKind::Generic).nameSpace,
              "lumora-window");
    // The trail's drawing moves every frame: one steady surface, never corner cut-outs.
    const SurfaceRole trail =
        surfaceRole(WindowLevel::shielding(), true, "Lumora cursor trail", CompositorKind::KWin);
    EXPECT_EQ(trail.layer, ShellLayer::Overlay);
    EXPECT_FALSE(trail.takesPointer);
    EXPECT_FALSE(trail.cutToCorners);
    EXPECT_TRUE(surfaceRole(WindowLevel::shielding(), true, "Lumora corners", CompositorKind::KWin)
                    .cutToCorners);
}

// The corner window as the corners module builds it, drawn: four small surfaces.
TEST(WaylandSurfaceRoles, CornersAreFourSmallSurfacesAFullWindowOneAnEmptyOneNone) {
    const int w = 640, h = 360;
    LayerPtr root = Layer::make("root");
    root->setAnchorPoint({0, 0});
    root->setBounds(Rect(0, 0, w, h));
    LayerPtr shape = Layer::make("corners");
    Path path;
    path.addRect(Rect(-4, -4, w + 8, h + 8));
    path.append(CornersModule::squircle(Rect(0, 0, w, h), 24, 0.6));
    shape->setPath(path);
    shape->setFillRule(FillRule::EvenOdd);
    shape->setFrame(Rect(0, 0, w, h));
    root->addSublayer(shape);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    renderLayerTree(*root, px.data(), w, h, w * 4, 1);

    auto boxes = surfaceBoxes(px.data(), w, h, w * 4);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].x, 0);
    EXPECT_EQ(boxes[0].y, 0);
    EXPECT_EQ(boxes[3].x + boxes[3].w, w);
    EXPECT_EQ(boxes[3].y + boxes[3].h, h);
    // A smoothed corner reaches further along the edges than its radius, never twice as far.
    for (const PixelBox& b : boxes) {
        EXPECT_LE(b.w, 48);
        EXPECT_LE(b.h, 48);
    }
    // The corner pixel is opaque black, the centre untouched.
    EXPECT_EQ(px[0 + 3], 255);
    EXPECT_EQ(px[(size_t(h / 2) * w + w / 2) * 4 + 3], 0);

    root->setBackgroundColor(Color{1, 1, 1, 0.5});
    renderLayerTree(*root, px.data(), w, h, w * 4, 1);
    EXPECT_EQ(surfaceBoxes(px.data(), w, h, w * 4), (std::vector<PixelBox>{{0, 0, w, h}}));
    root->setBackgroundColor(std::nullopt);
    shape->setHidden(true);
    renderLayerTree(*root, px.data(), w, h, w * 4, 1);
    EXPECT_TRUE(surfaceBoxes(px.data(), w, h, w * 4).empty());
}

namespace {

// A parallax pane's tree: a black clipping root and a larger image centred at an offset.
struct PaneTree {
    LayerPtr root = Layer::make("root"), img = Layer::make("img");
    PaneTree(double w, double h, double mx, double my, Image image) {
        root->setAnchorPoint({0, 0});
        root->setBounds(Rect(0, 0, w, h));
        root->setMasksToBounds(true);
        root->setBackgroundColor(Color::black());
        img->setBounds(Rect(0, 0, w + 2 * mx, h + 2 * my));
        img->setContents(std::move(image));
        img->setLinearFiltering(true);
        root->addSublayer(img);
    }
};

} // namespace

// The cursor trail's tree: sprites moved about a window that draws nothing else. Drawing only
// the pixels painted before and now gives the same picture as drawing it all.
TEST(WaylandRenderer, ASpriteTreeIsDrawnWhereItPaintedAndPaints) {
    const int w = 320, h = 200;
    LayerPtr root = Layer::make("root");
    root->setAnchorPoint({0, 0});
    root->setBounds(Rect(0, 0, w, h));
    std::vector<LayerPtr> sprites;
    for (int i = 0; i < 2; ++i) {
        LayerPtr s = Layer::make();
        s->setAnchorPoint({0, 0});
        s->setContents(makeSolidImage(24, 24, 0xff20c040));
        root->addSublayer(s);
        sprites.push_back(s);
    }
    sprites[0]->setFrame(Rect(10.5, 20, 24, 24)); // lower-left origin, y up
    sprites[1]->setFrame(Rect(100, 150, 24, 24));
    sprites[1]->setOpacity(0.5);
    const double scale = 1.5;
    const int pw = int(w * scale), ph = int(h * scale);
    auto painted = paintedBox(*root, pw, ph, scale);
    ASSERT_TRUE(painted);
    // From the first sprite's left edge to the second's right, top of the second (y down) to
    // the bottom of the first, a pixel to spare.
    EXPECT_EQ(*painted, (PixelBox{14, 38, 173, 233}));

    std::vector<uint8_t> part(size_t(pw) * ph * 4), whole(part.size());
    renderLayerTree(*root, part.data(), pw, ph, pw * 4, scale);
    sprites[0]->setFrame(Rect(200, 60, 24, 24));
    sprites[1]->setHidden(true);
    auto now = paintedBox(*root, pw, ph, scale);
    ASSERT_TRUE(now);
    const PixelBox region{
        std::min(painted->x, now->x), std::min(painted->y, now->y),
        std::max(painted->x + painted->w, now->x + now->w) - std::min(painted->x, now->x),
        std::max(painted->y + painted->h, now->y + now->h) - std::min(painted->y, now->y)};
    renderLayerTree(*root, part.data(), pw, ph, pw * 4, scale, &region);
    renderLayerTree(*root, whole.data(), pw, ph, pw * 4, scale);
    EXPECT_TRUE(part == whole);

    sprites[0]->setHidden(true);
    EXPECT_EQ(paintedBox(*root, pw, ph, scale), PixelBox{});
    // Trees whose painting is not told by their sublayers' frames.
    root->setBackgroundColor(Color{0, 0, 0, 0.5});
    EXPECT_FALSE(paintedBox(*root, pw, ph, scale));
    root->setBackgroundColor(std::nullopt);
    sprites[0]->setHidden(false);
    sprites[0]->addSublayer(Layer::make());
    EXPECT_FALSE(paintedBox(*root, pw, ph, scale));
}

TEST(WaylandRenderer, APannedImageIsASourceRectangle) {
    // 800x600 points, margins of 40 and 30, an image of 2x the points (a 2x screen).
    PaneTree pane(800, 600, 40, 30, makeSolidImage(1760, 1320, 0xff336699));
    pane.img->setPosition({400 - 10, 300 + 5}); // moved 10 left and 5 up
    auto panned = pannedImage(*pane.root, Size{800, 600});
    ASSERT_TRUE(panned);
    EXPECT_EQ(panned->image, pane.img->contents());
    // The image's left edge is at x = -50: the window starts 50 points (100 texels) into it;
    // its top edge at y = 600 + 35: the window's top is 35 points (70 texels) below it.
    EXPECT_NEAR(panned->source.minX(), 100, 1e-9);
    EXPECT_NEAR(panned->source.minY(), 70, 1e-9);
    EXPECT_NEAR(panned->source.width(), 1600, 1e-9);
    EXPECT_NEAR(panned->source.height(), 1200, 1e-9);

    // Trees that must be drawn instead.
    pane.img->setPosition({400 + 60, 300}); // uncovers the window's left edge
    EXPECT_FALSE(pannedImage(*pane.root, Size{800, 600}));
    pane.img->setPosition({400, 300});
    EXPECT_TRUE(pannedImage(*pane.root, Size{800, 600}));
    // New contents cross-faded in are shown at once here, drawn or panned: the layer keeps its
    // last transition, which must not keep the image from panning ever after.
    pane.img->setContents(makeSolidImage(1760, 1320, 0xff663399), 0.5, 0);
    ASSERT_TRUE(pannedImage(*pane.root, Size{800, 600}));
    EXPECT_EQ(pannedImage(*pane.root, Size{800, 600})->image, pane.img->contents());
    Matrix4 tilt;
    tilt.m14 = 0.0002; // a perspective term
    pane.root->setSublayerTransform(tilt);
    EXPECT_FALSE(pannedImage(*pane.root, Size{800, 600}));
    pane.root->setSublayerTransform(Matrix4::identity());
    pane.img->setOpacity(0.5);
    EXPECT_FALSE(pannedImage(*pane.root, Size{800, 600}));
}

TEST(WaylandRenderer, ATiltedImageIsWarpedBilinearOverTheWholeWindow) {
    // Left half red, right half blue.
    const int iw = 200, ih = 100;
    std::vector<uint8_t> pixels(size_t(iw) * ih * 4);
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) {
            uint8_t* p = &pixels[(size_t(y) * iw + x) * 4];
            p[0] = x < iw / 2 ? 0 : 255; // B
            p[2] = x < iw / 2 ? 255 : 0; // R
            p[3] = 255;
        }
    PaneTree pane(160, 80, 20, 10, std::make_shared<ImageData>(iw, ih, std::move(pixels), iw * 4));
    pane.img->setPosition({80, 40});
    Matrix4 tilt = Matrix4::rotation(0.05, 0, 1, 0);
    tilt.m14 = 0.0004;
    pane.root->setSublayerTransform(tilt);
    std::vector<uint8_t> out(160 * 80 * 4);
    RenderStats stats = renderLayerTree(*pane.root, out.data(), 160, 80, 160 * 4, 1);
    EXPECT_GT(stats.warpedPixels, 160u * 80u * 9 / 10);
    auto at = [&](int x, int y) { return &out[(size_t(y) * 160 + x) * 4]; };
    EXPECT_EQ(at(10, 40)[2], 255);  // red at the left
    EXPECT_EQ(at(150, 40)[0], 255); // blue at the right
    EXPECT_EQ(at(10, 40)[3], 255);
    // Between them a blend, not a hard step: the samples are bilinear.
    bool blended = false;
    for (int x = 60; x < 100; ++x)
        blended = blended || (at(x, 40)[0] > 20 && at(x, 40)[0] < 235);
    EXPECT_TRUE(blended);
}

TEST(WaylandRenderer, APatternIsTiledFromTheTopLeftAtItsContentsScale) {
    // A 4 x 4 tile whose pixels are all different, shown at 2 pixels per point (2 x 2 points),
    // on a layer of 5 x 3 points at 2 pixels per point, half opaque: the tile repeats from the
    // layer's top-left corner, texel for pixel, at half strength.
    std::vector<uint8_t> tile(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        tile[size_t(i) * 4 + 2] = uint8_t(16 * i); // R
        tile[size_t(i) * 4 + 3] = 255;
    }
    LayerPtr root = Layer::make("root");
    root->setAnchorPoint({0, 0});
    root->setBounds(Rect(0, 0, 5, 3));
    LayerPtr grain = Layer::make("grain");
    grain->setFrame(Rect(0, 0, 5, 3));
    grain->setPattern(std::make_shared<ImageData>(4, 4, std::move(tile), 16));
    grain->setContentsScale(2);
    grain->setOpacity(0.5);
    root->addSublayer(grain);
    const int w = 10, h = 6;
    std::vector<uint8_t> out(size_t(w) * h * 4);
    renderLayerTree(*root, out.data(), w, h, w * 4, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &out[(size_t(y) * w + x) * 4];
            EXPECT_NEAR(p[3], 128, 1) << x << "," << y;
            EXPECT_NEAR(p[2], 8 * ((y % 4) * 4 + x % 4), 1) << x << "," << y;
        }
}

TEST(PlatformChoice, SessionAndOverride) {
    struct Case {
        const char *lumora, *wayland, *session, *display;
        bool built;
        std::optional<PlatformKind> kind; // absent: refused
        const char* instance;
    } cases[] = {
        {nullptr, "wayland-1", "wayland", ":0", true, PlatformKind::Wayland, "wayland:wayland-1"},
        {nullptr, nullptr, "wayland", ":0", true, PlatformKind::Wayland, "wayland:wayland-0"},
        {nullptr, "", "x11", ":1", true, PlatformKind::X11, ":1"},
        {nullptr, nullptr, nullptr, nullptr, true, PlatformKind::X11, ""},
        {"x11", "wayland-1", "wayland", ":0", true, PlatformKind::X11, ":0"},
        {"wayland", nullptr, "x11", ":0", true, PlatformKind::Wayland, "wayland:wayland-0"},
        {"Wayland", "wayland-1", nullptr, nullptr, true, std::nullopt, ""},
        {nullptr, "wayland-1", nullptr, ":0", false, std::nullopt, ""},
        {"x11", "wayland-1", nullptr, ":0", false, PlatformKind::X11, ":0"},
    };
    for (const Case& c : cases) {
        auto choice = choosePlatform({c.lumora, c.wayland, c.session, c.display}, c.built);
        const std::string what = std::string(c.lumora ? c.lumora : "-") + " " +
                                 (c.wayland ? c.wayland : "-") + " " +
                                 (c.session ? c.session : "-");
        ASSERT_EQ(bool(choice), bool(c.kind)) << what;
        if (!choice) {
            EXPECT_FALSE(choice.error().empty());
            continue;
        }
        EXPECT_EQ(choice->kind, *c.kind) << what;
        EXPECT_EQ(choice->display, c.instance) << what;
    }
}

TEST(WaylandWallpaper, TheWallpaperToolsSettings) {
    const std::string home = "/home/u";
    // swaybg as sway starts it: one -o/-i pair per output line of the config.
    const std::vector<std::string> argv = {"swaybg", "-o", "*",    "-i", "/w/all.png", "-m",
                                           "fill",   "-o", "DP-1", "-i", "~/dp1.jpg"};
    EXPECT_EQ(swaybgWallpaper(argv, "DP-1", home), "/home/u/dp1.jpg");
    EXPECT_EQ(swaybgWallpaper(argv, "HDMI-A-1", home), "/w/all.png");
    EXPECT_EQ(swaybgWallpaper({"swaybg", "-c", "#000000"}, "DP-1", home), std::nullopt);

    const std::string sway = "set $wall \"~/Pictures/my wall.png\"\n"
                             "# output * bg /nope.png fill\n"
                             "output * bg $wall fill\n"
                             "output HDMI-A-1 background /w/hdmi.png center\n"
                             "output DP-1 resolution 1920x1080\n";
    EXPECT_EQ(swayConfigWallpaper(sway, "DP-1", home), "/home/u/Pictures/my wall.png");
    EXPECT_EQ(swayConfigWallpaper(sway, "HDMI-A-1", home), "/w/hdmi.png");
    EXPECT_EQ(swayConfigWallpaper("output * bg #112233 solid_color\n", "DP-1", home), std::nullopt);

    const std::string swww = "DP-1: 2560x1440, scale: 1, currently displaying: image: /w/a b.png\n"
                             "HDMI-A-1: 1920x1080, scale: 1, currently displaying: color: 000000\n";
    EXPECT_EQ(swwwWallpaper(swww, "DP-1"), "/w/a b.png");
    EXPECT_EQ(swwwWallpaper(swww, "HDMI-A-1"), std::nullopt);

    const std::string hypr =
        "preload = ~/w.png\nwallpaper = ,~/w.png\nwallpaper = DP-1, /w/dp.png\n";
    EXPECT_EQ(hyprpaperWallpaper(hypr, "DP-1", home), "/w/dp.png");
    EXPECT_EQ(hyprpaperWallpaper(hypr, "eDP-1", home), "/home/u/w.png");

    const std::string wpaperd = "[default]\npath = \"~/Pictures/default.jpg\"\n"
                                "[DP-1]\npath = \"/w/dp.jpg\" # mine\nduration = \"30m\"\n";
    EXPECT_EQ(wpaperdWallpaper(wpaperd, "DP-1", home), "/w/dp.jpg");
    EXPECT_EQ(wpaperdWallpaper(wpaperd, "eDP-1", home), "/home/u/Pictures/default.jpg");
    EXPECT_EQ(wpaperdWallpaper("[DP-1]\nduration = \"30m\"\n", "DP-1", home), std::nullopt);
}
