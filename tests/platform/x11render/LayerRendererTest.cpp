// Renders layer trees into real ARGB windows on a virtual desktop and reads the pixels back.
#include "platform/x11/render/LayerRenderer.h"

#include "X11TestSupport.h"
#include "core/Layer.h"
#include "platform/x11/render/Projective.h"
#include "render/PathMask.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::test;

namespace {

int channel(uint32_t px, int shift) {
    return int((px >> shift) & 0xff);
}

// Compares premultiplied ARGB pixels channel by channel.
::testing::AssertionResult near(uint32_t got, uint32_t want, int tolerance = 3) {
    for (int s : {24, 16, 8, 0})
        if (std::abs(channel(got, s) - channel(want, s)) > tolerance) {
            char text[64];
            snprintf(text, sizeof text, "pixel 0x%08x, expected 0x%08x", got, want);
            return ::testing::AssertionFailure() << text;
        }
    return ::testing::AssertionSuccess();
}

// An image of `cols` x `rows` pixels from 0xAARRGGBB values (straight alpha), top row first.
Image imageOf(int cols, int rows, std::vector<uint32_t> argb) {
    std::vector<uint8_t> px(size_t(cols) * size_t(rows) * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        uint32_t v = argb[i], a = v >> 24;
        px[i * 4 + 0] = uint8_t((v & 255) * a / 255);
        px[i * 4 + 1] = uint8_t(((v >> 8) & 255) * a / 255);
        px[i * 4 + 2] = uint8_t(((v >> 16) & 255) * a / 255);
        px[i * 4 + 3] = uint8_t(a);
    }
    return std::make_shared<ImageData>(cols, rows, std::move(px), cols * 4);
}

constexpr uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff, kWhite = 0xffffffff,
                   kClear = 0;

LayerPtr windowRoot(double w, double h) {
    auto root = Layer::make("root");
    root->setAnchorPoint({0, 0});
    root->setBounds(Rect(0, 0, w, h));
    return root;
}

LayerPtr layerWith(const Rect& frame) {
    auto l = Layer::make();
    l->setFrame(frame);
    return l;
}

class LayerRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new VirtualDesktop("--size 640x480"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop->ok()) << "the virtual desktop did not start: " << desktop->error();
        conn = std::make_unique<TestConnection>(desktop->display());
        ASSERT_TRUE(conn->ok());
        renderer = std::make_unique<LayerRenderer>(conn->c, conn->screen);
    }

    // Renders `root` into a new w x h window at scale 1 and returns the window.
    xcb_window_t show(const Layer& root, int w, int h, double now = 0, double scale = 1) {
        xcb_window_t win = conn->window(0, 0, w, h);
        renderer->render(win, w, h, scale, root, now);
        conn->sync();
        renderer->collectFrameTimes();
        return win;
    }

    // One frame, done by the server before this returns (a window draws its next frame only
    // once the server has done its last); true when the renderer asks for another.
    bool frame(xcb_window_t win, const Layer& root, int w, int h) {
        bool more = renderer->render(win, w, h, 1, root, 0);
        conn->sync();
        renderer->collectFrameTimes();
        return more;
    }
    // Frames until the renderer asks for no more (10 at most); returns how many were drawn.
    int settle(xcb_window_t win, const Layer& root, int w, int h) {
        int frames = 0;
        while (frame(win, root, w, h) && frames < 10)
            ++frames;
        return frames;
    }

    uint32_t at(xcb_window_t win, int x, int y) { return conn->pixel(win, x, y); }

    static VirtualDesktop* desktop;
    std::unique_ptr<TestConnection> conn;
    std::unique_ptr<LayerRenderer> renderer;
};

VirtualDesktop* LayerRendererTest::desktop = nullptr;

TEST_F(LayerRendererTest, TintOfHalfOpacityBlackReadsAsHalfOnTheComposedScreen) {
    xcb_window_t white = conn->window(300, 200, 100, 100, true);
    auto root = windowRoot(100, 100);
    auto dim = layerWith(Rect(0, 0, 100, 100));
    dim->setBackgroundColor(Color::black());
    dim->setOpacity(0.5);
    root->addSublayer(dim);
    xcb_window_t win = conn->window(300, 200, 100, 100);
    renderer->render(win, 100, 100, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 50, 50), 0x80000000));

    // The compositor repaints on its own schedule: poll the screen with a deadline.
    EXPECT_TRUE(pollUntil([&]() -> std::string {
        auto got = near(conn->pixel(conn->screen->root, 350, 250), 0xff7f7f7f, 2);
        return got ? "" : std::string("black at 0.5 over white on the root: ") + got.message();
    }));
    xcb_destroy_window(conn->c, white);
}

TEST_F(LayerRendererTest, ImagesAreStretchedUprightAndFollowTheirLayer) {
    // 2x2 image: red, green on the top row; blue, white below. Layer y grows upwards, but the
    // image's top row must show at the top.
    auto img = imageOf(2, 2, {kRed, kGreen, kBlue, kWhite});
    auto root = windowRoot(200, 100);
    auto l = layerWith(Rect(20, 10, 40, 40)); // window pixels x 20..60, y 50..90
    l->setContents(img);
    root->addSublayer(l);
    xcb_window_t win = show(*root, 200, 100);
    EXPECT_TRUE(near(at(win, 30, 60), kRed));
    EXPECT_TRUE(near(at(win, 50, 60), kGreen));
    EXPECT_TRUE(near(at(win, 30, 80), kBlue));
    EXPECT_TRUE(near(at(win, 50, 80), kWhite));
    EXPECT_TRUE(near(at(win, 10, 60), kClear));

    // A move is a new transform on the same picture.
    l->setPosition({l->position().x + 100, l->position().y + 20});
    renderer->render(win, 200, 100, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 130, 40), kRed));
    EXPECT_TRUE(near(at(win, 150, 60), kWhite));
    EXPECT_TRUE(near(at(win, 30, 60), kClear));

    // Twice the pixels per point: everything doubles, from the lower-left corner.
    xcb_window_t big = conn->window(0, 0, 400, 200);
    renderer->render(big, 400, 200, 2, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(big, 250, 80), kRed));    // points (125, 60)
    EXPECT_TRUE(near(at(big, 310, 120), kWhite)); // points (155, 40)
}

TEST_F(LayerRendererTest, RoundedCornersAndEvenOddShapesLeaveTheCornersAndHoles) {
    auto root = windowRoot(100, 100);
    root->setBackgroundColor(Color{1, 1, 1, 1});
    // The band between a grown rectangle and a rounded one, filled under even-odd: black corners.
    auto corners = layerWith(Rect(0, 0, 100, 100));
    Path p;
    p.addRect(Rect(-4, -4, 108, 108));
    p.append(render::roundedRect(Rect(0, 0, 100, 100), 20));
    corners->setPath(p);
    corners->setFillRule(FillRule::EvenOdd);
    corners->setFillColor(Color::black());
    root->addSublayer(corners);
    xcb_window_t win = show(*root, 100, 100);
    EXPECT_TRUE(near(at(win, 0, 0), 0xff000000));
    EXPECT_TRUE(near(at(win, 99, 99), 0xff000000));
    EXPECT_TRUE(near(at(win, 8, 8), kWhite)); // inside the arc (17 px from its centre)
    EXPECT_TRUE(near(at(win, 50, 0), kWhite));
    EXPECT_TRUE(near(at(win, 50, 50), kWhite));

    // The same path under non-zero fills everything.
    corners->setFillRule(FillRule::NonZero);
    renderer->render(win, 100, 100, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 50, 50), 0xff000000));
}

TEST_F(LayerRendererTest, MasksClipContentsAndSublayers) {
    auto root = windowRoot(300, 100);
    // Contents clipped by a rounded bounds mask.
    auto pic = layerWith(Rect(0, 0, 100, 100));
    pic->setContents(makeSolidImage(4, 4, kRed));
    pic->setCornerRadius(30);
    pic->setMasksToBounds(true);
    root->addSublayer(pic);
    // A veil: a mask path with a hole (even-odd) over two sublayers, at half opacity.
    auto veil = layerWith(Rect(100, 0, 200, 100));
    Path holes;
    holes.addRect(Rect(0, 0, 200, 100));
    holes.addRect(Rect(50, 25, 100, 50));
    veil->setMask(holes, FillRule::EvenOdd);
    auto tint = layerWith(Rect(0, 0, 200, 100));
    tint->setBackgroundColor(Color{0, 0, 1, 1});
    auto grain = layerWith(Rect(0, 0, 20, 20));
    grain->setBackgroundColor(Color{0, 1, 0, 1});
    veil->addSublayer(tint);
    veil->addSublayer(grain);
    root->addSublayer(veil);
    xcb_window_t win = show(*root, 300, 100);

    EXPECT_TRUE(near(at(win, 1, 1), kClear));
    EXPECT_TRUE(near(at(win, 12, 12), kRed)); // 25 px from the arc centre (30, 30)
    EXPECT_TRUE(near(at(win, 50, 50), kRed));
    EXPECT_TRUE(near(at(win, 110, 10), kBlue));
    EXPECT_TRUE(near(at(win, 200, 50), kClear)); // the hole
    EXPECT_TRUE(near(at(win, 110, 95), kGreen));
}

TEST_F(LayerRendererTest, OpacityOfAGroupAppliesOnceToOverlappingSublayers) {
    auto root = windowRoot(100, 100);
    auto group = layerWith(Rect(0, 0, 100, 100));
    group->setOpacity(0.5);
    auto under = layerWith(Rect(0, 0, 60, 100));
    under->setBackgroundColor(Color{1, 0, 0, 1});
    auto over = layerWith(Rect(40, 0, 60, 100));
    over->setBackgroundColor(Color{0, 0, 1, 1});
    group->addSublayer(under);
    group->addSublayer(over);
    root->addSublayer(group);
    xcb_window_t win = show(*root, 100, 100);
    EXPECT_TRUE(near(at(win, 20, 50), 0x80800000));
    EXPECT_TRUE(near(at(win, 50, 50), 0x80000080)); // no red shows through the blue
    EXPECT_TRUE(near(at(win, 80, 50), 0x80000080));
}

TEST_F(LayerRendererTest, PatternsRepeatAcrossTheLayer) {
    auto root = windowRoot(100, 100);
    auto grain = layerWith(Rect(-50, -50, 200, 200));
    grain->setPattern(imageOf(2, 1, {kWhite, 0xff000000}));
    root->addSublayer(grain);
    xcb_window_t win = show(*root, 100, 100);
    // The tile starts at the layer's top-left corner, 50 pixels left of the window.
    EXPECT_TRUE(near(at(win, 10, 10), kWhite));
    EXPECT_TRUE(near(at(win, 11, 10), 0xff000000));
    EXPECT_TRUE(near(at(win, 90, 77), kWhite));
}

Matrix4 tilt(double tiltX, double tiltY, double degrees, double zoom, double w, double h) {
    Matrix4 p;
    p.m34 = -1 / std::max(w, h);
    Matrix4 t = rotate(p, -tiltX * degrees * M_PI / 180, 0, 1, 0);
    t = rotate(t, -tiltY * degrees * M_PI / 180, 1, 0, 0);
    return scale(t, zoom, zoom, 1);
}

TEST_F(LayerRendererTest, PerspectiveSublayerTransformWarpsAndSettlesToBilinear) {
    const double w = 320, h = 200;
    auto root = windowRoot(w, h);
    root->setBackgroundColor(Color::black());
    auto img = Layer::make("img");
    img->setBounds(Rect(0, 0, w + 40, h + 24));
    img->setPosition({w / 2, h / 2});
    img->setLinearFiltering(true);
    // Quadrants: red, green / blue, white; the centre of the image is their meeting point.
    img->setContents(imageOf(2, 2, {kRed, kGreen, kBlue, kWhite}));
    root->addSublayer(img);
    auto layout = [&](double tx, double ty) {
        root->setSublayerTransform(
            concat(concat(Matrix4::translation(-w / 2, -h / 2, 0), tilt(tx, ty, 6, 1.08, w, h)),
                   Matrix4::translation(w / 2, h / 2, 0)));
    };
    layout(0.7, -0.4);
    renderer->setWarpOptions({.moving = LayerRenderer::WarpOptions::Moving::Nearest});
    xcb_window_t win = conn->window(0, 0, int(w), int(h));
    EXPECT_TRUE(frame(win, *root, int(w), int(h))) << "a moving warp asks for a settling frame";
    // Away from the seams each quadrant keeps its colour, and nothing is left uncovered.
    EXPECT_TRUE(near(at(win, 80, 50), kRed, 8));
    EXPECT_TRUE(near(at(win, 240, 50), kGreen, 8));
    EXPECT_TRUE(near(at(win, 80, 150), kBlue, 8));
    EXPECT_TRUE(near(at(win, 240, 150), kWhite, 8));
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 199}, {319, 199}})
        EXPECT_EQ(channel(at(win, x, y), 24), 255) << x << "," << y;

    // The image centre lands where the projective map puts it.
    Matrix4 m = root->sublayerTransform();
    double X = w / 2 * m.m11 + h / 2 * m.m21 + m.m41, Y = w / 2 * m.m12 + h / 2 * m.m22 + m.m42,
           W = w / 2 * m.m14 + h / 2 * m.m24 + m.m44;
    double cx = X / W, cy = h - Y / W;
    EXPECT_TRUE(near(at(win, int(cx) - 6, int(cy) - 6), kRed, 8));
    EXPECT_TRUE(near(at(win, int(cx) + 6, int(cy) + 6), kWhite, 8));

    // Unchanged frames settle, after which no more frames are asked for.
    int frames = settle(win, *root, int(w), int(h));
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 3);
}

// A tilted gradient, read back and compared with the exact warp sampled on the client: while
// the tilt moves (nearest texel) and once it has settled (bilinear), for either way of cutting
// the warp into pieces.
TEST_F(LayerRendererTest, TiltedImageMatchesTheExactWarp) {
    const double w = 320, h = 200, lw = w + 40, lh = h + 24;
    constexpr int cols = 96, rows = 60;
    // Red rises 2.5 per texel to the right, green 4 per texel downwards.
    std::vector<uint32_t> px;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            px.push_back(0xff000000u | uint32_t(std::lround(2.5 * x)) << 16 | uint32_t(4 * y) << 8 |
                         0x80);
    auto root = windowRoot(w, h);
    root->setBackgroundColor(Color::black());
    auto img = Layer::make("img");
    img->setBounds(Rect(0, 0, lw, lh));
    img->setPosition({w / 2, h / 2});
    img->setLinearFiltering(true);
    img->setContents(imageOf(cols, rows, px));
    root->addSublayer(img);
    root->setSublayerTransform(
        concat(concat(Matrix4::translation(-w / 2, -h / 2, 0), tilt(1, -0.8, 10, 1.15, w, h)),
               Matrix4::translation(w / 2, h / 2, 0)));

    // Window pixel centre -> texel coordinates (texel centres at i + 0.5), from the layer
    // geometry: the image's own points are offset by the centring, then tilted.
    using x11render::Mat3;
    Mat3 layerToPixel = Mat3::translation(w / 2 - lw / 2, h / 2 - lh / 2) *
                        Mat3::fromMatrix4(root->sublayerTransform()) * Mat3::axis(1, -1, 0, h);
    Mat3 texelToPixel = Mat3::axis(lw / cols, -lh / rows, 0, lh) * layerToPixel;
    Mat3 pixelToTexel = *texelToPixel.inverse();
    auto worstError = [&](xcb_window_t win, double& worst) {
        auto got = conn->shoot(win, 0, 0, int(w), int(h));
        ASSERT_EQ(got.px.size(), size_t(w * h));
        int checked = 0;
        for (int y = 2; y < h; y += 7)
            for (int x = 2; x < w; x += 7) {
                auto t = pixelToTexel.apply({x + 0.5, y + 0.5});
                ASSERT_TRUE(t);
                double sx = t->x - 0.5, sy = t->y - 0.5;
                if (sx < 1 || sy < 1 || sx > cols - 2 || sy > rows - 2) continue;
                // Both channels are linear in the texel index: bilinear sampling reproduces them.
                double red = 2.5 * sx, green = 4 * sy;
                uint32_t v = got.argb(x, y);
                worst = std::max(
                    {worst, std::abs(channel(v, 16) - red), std::abs(channel(v, 8) - green)});
                ++checked;
            }
        EXPECT_GT(checked, 400);
    };

    for (bool affine : {true, false}) {
        SCOPED_TRACE(affine ? "affine pieces" : "projective pieces");
        renderer = std::make_unique<LayerRenderer>(conn->c, conn->screen);
        renderer->setWarpOptions(
            {.affinePieces = affine, .moving = LayerRenderer::WarpOptions::Moving::Nearest});
        xcb_window_t win = conn->window(0, 0, int(w), int(h));
        ASSERT_TRUE(frame(win, *root, int(w), int(h)));
        double moving = 0;
        worstError(win, moving);
        // Up to half a texel from the nearest texel and half a texel from the pieces.
        EXPECT_LT(moving, 4 * 1.0 + 1.5);
        settle(win, *root, int(w), int(h));
        double settled = 0;
        worstError(win, settled);
        // A quarter texel from the pieces, and rounding.
        EXPECT_LT(settled, 4 * 0.25 + 1.5);
    }
}

// A tilted image of fine detail, its tilt set by one number.
struct TiltScene {
    double w = 320, h = 200;
    LayerPtr root = windowRoot(w, h);
    TiltScene() {
        std::vector<uint32_t> px;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 96; ++x)
                px.push_back(0xff000000u | uint32_t(x * 37 % 256) << 16 |
                             uint32_t(y * 53 % 256) << 8);
        root->setBackgroundColor(Color::black());
        auto img = Layer::make("img");
        img->setBounds(Rect(0, 0, w + 40, h + 24));
        img->setPosition({w / 2, h / 2});
        img->setLinearFiltering(true);
        img->setContents(imageOf(96, 60, px));
        root->addSublayer(img);
    }
    void layout(double t) {
        root->setSublayerTransform(
            concat(concat(Matrix4::translation(-w / 2, -h / 2, 0), tilt(t, 0.6 - t, 8, 1.1, w, h)),
                   Matrix4::translation(w / 2, h / 2, 0)));
    }
};

// A moving tilt is drawn bilinear while its frames come back well within the frame interval,
// and with the nearest texel once they do not. A still tilt is bilinear either way.
TEST_F(LayerRendererTest, MovingTiltIsBilinearWhileFramesKeepUp) {
    TiltScene scene;
    const int w = int(scene.w), h = int(scene.h);
    auto pixels = [&](xcb_window_t win) { return conn->shoot(win, 0, 0, w, h).px; };
    // The last tilt drawn still (bilinear), as the reference.
    scene.layout(0.9);
    xcb_window_t still = show(*scene.root, w, h);
    settle(still, *scene.root, w, h);
    auto reference = pixels(still);

    renderer = std::make_unique<LayerRenderer>(conn->c, conn->screen);
    xcb_window_t win = conn->window(0, 0, w, h);
    auto moveTo = [&](double t) {
        scene.layout(t);
        return frame(win, *scene.root, w, h);
    };
    renderer->setFrameInterval(10);
    for (int i = 0; i <= 9; ++i)
        EXPECT_FALSE(moveTo(0.1 * i)) << "a bilinear frame needs no settling frame";
    auto s = renderer->stats();
    EXPECT_EQ(s.movingBilinearFrames, 10u);
    EXPECT_EQ(s.movingNearestFrames, 0u);
    EXPECT_EQ(s.measuredFrames, 10u);
    EXPECT_GT(s.lastFrameSeconds, 0);
    EXPECT_TRUE(s.movingBilinear);
    EXPECT_EQ(pixels(win), reference) << "the moving frame is not the bilinear drawing";

    // With a tiny interval every frame is late.
    renderer->setFrameInterval(1e-6);
    for (int i = 0; i < 3; ++i)
        moveTo(0.5 + 0.1 * i);
    EXPECT_FALSE(renderer->stats().movingBilinear);
    EXPECT_TRUE(moveTo(0.9)) << "a nearest frame asks for a settling frame";
    s = renderer->stats();
    EXPECT_EQ(s.movingBilinearFrames, 13u);
    EXPECT_EQ(s.movingNearestFrames, 1u);
    EXPECT_EQ(s.measuredFrames, 14u);
    EXPECT_NE(pixels(win), reference) << "the moving frame was drawn bilinear";
    settle(win, *scene.root, w, h);
    EXPECT_EQ(pixels(win), reference) << "the still tilt is not drawn bilinear";
}

// While the server has not done a window's last frame, the window's next frames are not sent;
// once it has, the renderer says so (unless the window is drawing at that moment) and the next
// frame draws the layers as they are then.
TEST_F(LayerRendererTest, AWindowWaitsForItsLastFrameToBeDone) {
    TiltScene scene;
    const int w = int(scene.w), h = int(scene.h);
    std::vector<xcb_window_t> done;
    renderer->setFrameDone([&](xcb_window_t win) { done.push_back(win); });
    scene.layout(0.1);
    // The image uploaded, the windows known.
    xcb_window_t win = show(*scene.root, w, h), other = show(*scene.root, w, h),
                 third = show(*scene.root, w, h);
    EXPECT_TRUE(done.empty()) << "no frame was left undrawn";
    auto before = renderer->stats();

    // Another client holds the server: it does nothing for us meanwhile.
    TestConnection holder(desktop->display());
    xcb_grab_server(holder.c);
    holder.sync();
    for (xcb_window_t drawn : {win, third}) {
        scene.layout(0.2);
        renderer->render(drawn, w, h, 1, *scene.root, 0);
    }
    for (double t : {0.3, 0.4, 0.5}) {
        scene.layout(t);
        EXPECT_FALSE(renderer->render(win, w, h, 1, *scene.root, 0));
    }
    EXPECT_FALSE(renderer->render(third, w, h, 1, *scene.root, 0));
    renderer->collectFrameTimes();
    auto s = renderer->stats();
    EXPECT_EQ(s.frames, before.frames + 2);
    EXPECT_EQ(s.skippedFrames, before.skippedFrames + 4);
    EXPECT_TRUE(done.empty());
    xcb_ungrab_server(holder.c);
    holder.sync();
    conn->sync();
    // Drawing `third` takes in both replies: only `win` is told.
    renderer->render(third, w, h, 1, *scene.root, 0);
    EXPECT_EQ(renderer->stats().frames, before.frames + 3);
    EXPECT_EQ(done, std::vector<xcb_window_t>{win});

    // The frame drawn then shows the last tilt.
    conn->sync();
    renderer->collectFrameTimes();
    settle(win, *scene.root, w, h);
    settle(other, *scene.root, w, h);
    EXPECT_EQ(conn->shoot(win, 0, 0, w, h).px, conn->shoot(other, 0, 0, w, h).px);
}

// Each frame starts from a transparent window unless the root's own opaque background covers
// all of it: nothing of the frame before may show through.
TEST_F(LayerRendererTest, OnlyAWindowFillingOpaqueRootSkipsTheClear) {
    struct Case {
        const char* name;
        Rect bounds;
        double opacity, radius;
        Point probe;
        uint32_t want;
    };
    const Case cases[] = {
        {"covers", Rect(0, 0, 100, 100), 1, 0, {75, 50}, kGreen},
        {"half the width", Rect(0, 0, 50, 100), 1, 0, {75, 50}, kClear},
        {"translucent", Rect(0, 0, 100, 100), 0.5, 0, {75, 50}, 0x80008000},
        {"rounded", Rect(0, 0, 100, 100), 1, 20, {0, 0}, kClear},
    };
    xcb_window_t win = conn->window(0, 0, 100, 100);
    for (const auto& c : cases) {
        auto red = windowRoot(100, 100);
        red->setBackgroundColor(Color{1, 0, 0, 1});
        renderer->render(win, 100, 100, 1, *red, 0);
        auto root = windowRoot(100, 100);
        root->setBounds(c.bounds);
        root->setBackgroundColor(Color{0, 1, 0, 1});
        root->setOpacity(c.opacity);
        root->setCornerRadius(c.radius);
        renderer->render(win, 100, 100, 1, *root, 0);
        conn->sync();
        EXPECT_TRUE(near(at(win, int(c.probe.x), int(c.probe.y)), c.want)) << c.name;
    }
}

TEST_F(LayerRendererTest, ExtremeTransformsDrawNoGarbage) {
    auto root = windowRoot(100, 100);
    // A 3x3 image whose centre texel is blue, magnified 100000 times about its centre: the
    // window shows only that texel.
    std::vector<uint32_t> px(9, kRed);
    px[4] = kBlue;
    auto huge = layerWith(Rect(40, 40, 21, 21));
    huge->setContents(imageOf(3, 3, px));
    huge->setTransform(Matrix4::scaling(1e5, 1e5, 1));
    root->addSublayer(huge);
    // Far away and vanishingly small layers show nothing (no wrapped coordinates).
    auto far = layerWith(Rect(1e6 + 10, 10, 50, 50));
    far->setContents(makeSolidImage(2, 2, kGreen));
    far->setBackgroundColor(Color{0, 1, 0, 1});
    root->addSublayer(far);
    auto farLeft = layerWith(Rect(-70000, 0, 100, 100));
    farLeft->setContents(makeSolidImage(2, 2, kGreen));
    root->addSublayer(farLeft);
    // A sliver turned by 45 degrees: the corners of its bounding box sample 10^5 texels and more
    // away from the image, beyond what 16.16 holds.
    auto sliver = layerWith(Rect(-50.3, 49.8, 200, 0.0004));
    sliver->setContents(makeSolidImage(2, 2, kGreen));
    sliver->setTransform(Matrix4::rotation(M_PI / 4, 0, 0, 1));
    root->addSublayer(sliver);
    auto broken = layerWith(Rect(0, 0, 100, 100));
    broken->setBackgroundColor(Color{0, 1, 0, 1});
    broken->setPosition({NAN, 3});
    root->addSublayer(broken);
    auto tiny = layerWith(Rect(0, 0, 100, 100));
    tiny->setContents(makeSolidImage(2, 2, kGreen));
    tiny->setTransform(Matrix4::scaling(1e-7, 1e-7, 1));
    root->addSublayer(tiny);
    xcb_window_t win = show(*root, 100, 100);
    auto all = conn->shoot(win, 0, 0, 100, 100).px;
    ASSERT_EQ(all.size(), 10000u);
    int wrong = 0;
    for (uint32_t v : all)
        wrong += !near(v, kBlue, 3);
    EXPECT_LE(wrong, 1) << "pixels that are not the magnified centre texel";
}

TEST_F(LayerRendererTest, ContentsCrossFadeAndStayOpaqueAtTheMidpoint) {
    auto root = windowRoot(50, 50);
    auto l = layerWith(Rect(0, 0, 50, 50));
    l->setContents(makeSolidImage(2, 2, kRed));
    l->setContents(makeSolidImage(2, 2, kBlue), 1.0, 10.0);
    root->addSublayer(l);
    xcb_window_t win = conn->window(0, 0, 50, 50);
    EXPECT_TRUE(renderer->render(win, 50, 50, 1, *root, 10.5));
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 25), 0xff800080, 2));
    EXPECT_TRUE(renderer->render(win, 50, 50, 1, *root, 10.75));
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 25), 0xff4000bf, 2));
    EXPECT_FALSE(renderer->render(win, 50, 50, 1, *root, 11.01));
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 25), kBlue));

    // Fading in from nothing: half of the new contents' opacity at the midpoint.
    auto alone = windowRoot(50, 50);
    auto fresh = layerWith(Rect(0, 0, 50, 50));
    fresh->setContents(makeSolidImage(2, 2, kGreen), 2.0, 20.0);
    alone->addSublayer(fresh);
    EXPECT_TRUE(renderer->render(win, 50, 50, 1, *alone, 21.0));
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 25), 0x80008000, 2));
}

TEST_F(LayerRendererTest, ImagesAndMasksAreMadeOnceAndFreedWithTheirLastHandle) {
    auto root = windowRoot(100, 100);
    auto l = layerWith(Rect(0, 0, 50, 50));
    Image first = makeSolidImage(64, 64, kRed);
    l->setContents(first);
    l->setCornerRadius(10);
    l->setMasksToBounds(true);
    root->addSublayer(l);
    xcb_window_t win = conn->window(0, 0, 100, 100);
    for (int i = 0; i < 5; ++i) {
        l->setPosition({25.0 + i * 7, 25});
        renderer->render(win, 100, 100, 1, *root, 0);
    }
    auto s = renderer->stats();
    EXPECT_EQ(s.imageUploads, 1u);
    EXPECT_EQ(s.maskRasterizations, 1u);
    EXPECT_EQ(s.cachedImageBytes, 64u * 64u * 4u);

    l->setCornerRadius(12); // a new mask; the image stays
    renderer->render(win, 100, 100, 1, *root, 0);
    EXPECT_EQ(renderer->stats().maskRasterizations, 2u);

    // Replaced but still held elsewhere: kept for a while. Dropped for good: freed.
    l->setContents(makeSolidImage(64, 64, kBlue));
    renderer->render(win, 100, 100, 1, *root, 0);
    EXPECT_EQ(renderer->stats().cachedImages, 2u);
    first.reset();
    renderer->render(win, 100, 100, 1, *root, 0);
    s = renderer->stats();
    EXPECT_EQ(s.cachedImages, 1u);
    EXPECT_EQ(s.imageUploads, 2u);
    conn->sync();
    EXPECT_TRUE(near(at(win, 60, 75), kBlue));
}

// A disposable image lives on the server alone once uploaded: its pixels are released in the
// client, and it is still drawn (another window, a full redraw, a cross-fade away from it). An
// ordinary image keeps its pixels.
TEST_F(LayerRendererTest, ADisposableImageIsDrawnFromTheServerAfterItsPixelsAreReleased) {
    auto root = windowRoot(50, 50);
    auto l = layerWith(Rect(0, 0, 50, 50));
    const Image wall = makeSolidImage(16, 16, kRed);
    wall->setPixelsDisposable();
    l->setContents(wall);
    root->addSublayer(l);
    xcb_window_t win = conn->window(0, 0, 50, 50);
    renderer->render(win, 50, 50, 1, *root, 0);
    EXPECT_FALSE(wall->hasPixels());

    xcb_window_t other = conn->window(60, 0, 50, 50);
    renderer->render(other, 50, 50, 1, *root, 0);
    renderer->redrawAll(win);
    renderer->render(win, 50, 50, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 25), kRed));
    EXPECT_TRUE(near(at(other, 25, 25), kRed));
    EXPECT_EQ(renderer->stats().imageUploads, 1u);

    const Image next = makeSolidImage(16, 16, kBlue);
    l->setContents(next, 2.0, 10.0);
    EXPECT_TRUE(renderer->render(win, 50, 50, 1, *root, 11.0));
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 25), 0xff800080, 2));
    EXPECT_TRUE(next->hasPixels());
}

TEST_F(LayerRendererTest, AVanishedWindowIsNotFatal) {
    auto root = windowRoot(50, 50);
    root->setBackgroundColor(Color::black());
    xcb_window_t win = conn->window(0, 0, 50, 50);
    renderer->render(win, 50, 50, 1, *root, 0);
    xcb_destroy_window(conn->c, win); // destroyed behind the renderer's back
    conn->sync();
    renderer->render(win, 50, 50, 1, *root, 0);
    EXPECT_FALSE(renderer->render(xcb_window_t(0x3fffff0), 50, 50, 1, *root, 0));
    renderer->forget(win);
    conn->sync();
    EXPECT_EQ(xcb_connection_has_error(conn->c), 0);
    xcb_window_t again = show(*root, 50, 50);
    EXPECT_TRUE(near(at(again, 10, 10), 0xff000000));
}

TEST_F(LayerRendererTest, AFrameRedrawsOnlyWhatItAndTheLastOneCover) {
    auto root = windowRoot(200, 100);
    auto sprite = layerWith(Rect(20, 20, 10, 10));
    sprite->setContents(makeSolidImage(10, 10, kRed));
    sprite->setOpacity(0.5);
    root->addSublayer(sprite);
    xcb_window_t win = conn->window(0, 0, 200, 100);
    renderer->render(win, 200, 100, 1, *root, 0);
    EXPECT_EQ(renderer->stats().fullFrames, 1u);

    // Pixels outside both frames' drawings are left alone: a mark drawn behind the renderer's
    // back survives a move elsewhere.
    xcb_gcontext_t gc = xcb_generate_id(conn->c);
    uint32_t blue = kBlue;
    xcb_create_gc(conn->c, gc, win, XCB_GC_FOREGROUND, &blue);
    xcb_rectangle_t mark{150, 10, 5, 5};
    xcb_poly_fill_rectangle(conn->c, win, gc, 1, &mark);
    sprite->setPosition({100, 40});
    renderer->render(win, 200, 100, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 25, 75), kClear)); // the old place, cleared
    EXPECT_TRUE(near(at(win, 100, 60), 0x80800000));
    EXPECT_TRUE(near(at(win, 152, 12), kBlue));
    auto s = renderer->stats();
    EXPECT_EQ(s.frames, 2u);
    EXPECT_EQ(s.fullFrames, 1u);

    // Hidden: the last place is cleared. Once the window's contents are lost, all is redrawn.
    sprite->setHidden(true);
    renderer->render(win, 200, 100, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 100, 60), kClear));
    EXPECT_TRUE(near(at(win, 152, 12), kBlue));
    renderer->redrawAll(win);
    renderer->render(win, 200, 100, 1, *root, 0);
    conn->sync();
    EXPECT_TRUE(near(at(win, 152, 12), kClear));
    EXPECT_EQ(renderer->stats().fullFrames, 2u);
    xcb_free_gc(conn->c, gc);
}

} // namespace
