/*
 * Exercises one Pane on the fixture's simulated 1440 × 900 display at scale 2. It covers the
 * window and layer setup, how settings updates keep or reset the spring state, the time-step rules
 * of advance, the pointer leash, follow and opposite modes, perspective layout and blur. Tests
 * feed pointer positions through accept and step the springs with advance, which reports whether a
 * layout is due. applyLayout then writes the offsets into the image position and the root's
 * sublayer transform. make reads the shared store, so settings written before make take effect at
 * creation.
 */
#include "ParallaxFixture.h"

#include <limits>

using namespace lumora;
using lumora::test::ParallaxFixture;

namespace {

struct PaneTest : ParallaxFixture {
    std::shared_ptr<Pane> make(const Screen& s) { return std::make_shared<Pane>(s, store()); }
    std::shared_ptr<Pane> make() { return make(primary()); }

    // Drives the springs for `seconds` in 60 Hz steps, feeding a fixed pointer position.
    static void drive(Pane& p, double nx, double ny, double seconds) {
        // Each 1000/60 ms step accepts the pointer first, so the target is updated before the
        // springs move.
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            p.accept(nx, ny);
            p.advance(1000.0 / 60);
        }
    }
};

} // namespace

TEST_F(PaneTest, CreationBuildsAHiddenDesktopWindowAndLayers) {
    auto p = make();
    auto* win = sim.windowServer.ownWindow(p->window->number());
    ASSERT_TRUE(win);
    EXPECT_EQ(win->level(), WindowLevel::desktopIcon(-1));
    EXPECT_TRUE(win->ignoresMouse());
    EXPECT_EQ(win->frame(), Rect(0, 0, 1440, 900));
    EXPECT_FALSE(win->isVisible()); // shown when its first image arrives
    EXPECT_EQ(p->displayID, 1u);

    EXPECT_TRUE(p->root->masksToBounds());
    EXPECT_EQ(p->root->backgroundColor(), Color::black());
    ASSERT_EQ(p->root->sublayers().size(), 1u);
    EXPECT_EQ(p->root->sublayers()[0], p->img);
    EXPECT_EQ(p->img->anchorPoint(), (Point{0.5, 0.5}));
    EXPECT_EQ(p->img->contentsScale(), 2);
    EXPECT_TRUE(p->img->linearFiltering());

    // Elegance margins 14 x 8 at scale 2.
    EXPECT_EQ(p->img->bounds(), Rect(0, 0, 1468, 916));
    EXPECT_EQ(p->cacheW, 2936);
    EXPECT_EQ(p->cacheH, 1832);
    EXPECT_EQ(p->zoom, 1);
    EXPECT_TRUE(p->dirty);
    EXPECT_FALSE(p->visible);
    EXPECT_EQ(p->blurSourceFactor, 1);
}

TEST_F(PaneTest, ScreenWithoutIdentifierRecordsZero) {
    Screen s = primary();
    s.displayID.reset();
    EXPECT_EQ(make(s)->displayID, 0u);
}

TEST_F(PaneTest, EveryPresetSwitchSnapsTheOffsetBackToTheCentre) {
    // All 16 preset pairs: keeping the preset keeps offset and velocity, and any change zeroes
    // both axes. The options always follow the new preset.
    for (const auto& from : presetOrder)
        for (const auto& to : presetOrder) {
            store().preset = from;
            auto p = make();
            drive(*p, 1, 1, 0.2);
            ASSERT_NE(p->x, 0);
            ASSERT_NE(p->vx, 0);
            double x = p->x, vx = p->vx;
            store().preset = to;
            p->update(store());
            if (from == to) {
                EXPECT_EQ(p->x, x) << from;
                EXPECT_EQ(p->vx, vx) << from;
            } else {
                EXPECT_EQ(p->x, 0) << from << " -> " << to;
                EXPECT_EQ(p->y, 0) << from << " -> " << to;
                EXPECT_EQ(p->vx, 0) << from << " -> " << to;
                EXPECT_EQ(p->vy, 0) << from << " -> " << to;
            }
            EXPECT_EQ(p->opts, presetOptions(to));
            p->close();
        }
}

TEST_F(PaneTest, UpdateForcesALayoutEvenWhenNothingMoved) {
    auto p = make();
    // A fresh pane at rest reports no layout due. After update it reports one exactly once.
    EXPECT_FALSE(p->advance(16));
    p->update(store());
    EXPECT_TRUE(p->advance(16));
    EXPECT_FALSE(p->advance(16));
}

TEST_F(PaneTest, LongStallCountsAsFiftyMilliseconds) {
    auto a = make(), b = make();
    for (auto* p : {a.get(), b.get()})
        p->accept(1, 1);
    // A 2000 ms gap is capped at 50 ms, so it must land on the very state that advance(50)
    // produces.
    a->advance(2000);
    b->advance(50);
    EXPECT_NE(a->x, 0);
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->vx, b->vx);
    EXPECT_EQ(a->y, b->y);
    // Zero, negative and NaN gaps advance nothing.
    for (double ms : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
        double x = a->x;
        a->advance(ms);
        EXPECT_EQ(a->x, x) << ms;
    }
}

TEST_F(PaneTest, TargetTrailsThePointerOnALeash) {
    auto p = make(); // threshold 0.06
    // The elegance leash is 0.06. A pointer 0.05 from the target moves nothing, while 0.5 drags
    // the target to 0.5 − 0.06 = 0.44.
    p->accept(0.05, 0);
    EXPECT_EQ(p->accX, 0);
    EXPECT_EQ(p->accY, 0);
    p->accept(0.5, 0);
    EXPECT_DOUBLE_EQ(p->accX, 0.44);
    // Within the leash of the new target nothing moves, in any direction.
    for (auto [nx, ny] : {std::pair{0.49, 0.0}, {0.44, 0.059}, {0.4, -0.04}}) {
        p->accept(nx, ny);
        EXPECT_DOUBLE_EQ(p->accX, 0.44);
        EXPECT_EQ(p->accY, 0);
    }
    // The pointer is 1.06 straight above the target, so the target moves up to 1.06 − 0.06 = 1.0.
    p->accept(0.44, 1.06);
    EXPECT_DOUBLE_EQ(p->accX, 0.44);
    EXPECT_NEAR(p->accY, 1.0, 1e-12);
}

TEST_F(PaneTest, FollowModeMovesTheImageWithThePointer) {
    store().opposite = false;
    auto p = make();
    // Pointer at the right and top edges; the target stays a leash length short of it.
    drive(*p, 1, -1, 5);
    ASSERT_GT(p->accX, 0.9);
    ASSERT_LT(p->accY, -0.9);
    // Once settled in follow mode, the offset is the target scaled by the elegance margins 14 × 8
    // with its sign flipped.
    EXPECT_DOUBLE_EQ(p->x, -p->accX * 14);
    EXPECT_DOUBLE_EQ(p->y, -p->accY * 8);
    p->applyLayout();
    EXPECT_FALSE(p->dirty);
    // The image centre moves right of and above the display centre.
    EXPECT_EQ(p->img->position(), (Point{720 - p->x, 450 + p->y}));
    EXPECT_GT(p->img->position().x, 720 + 13);
    EXPECT_GT(p->img->position().y, 450 + 7);
    EXPECT_TRUE(p->root->sublayerTransform().isIdentity());

    // Opposite mode flips the sign, so the same pointer now moves the image left and down.
    store().opposite = true;
    p->update(store());
    drive(*p, 1, -1, 5);
    p->applyLayout();
    EXPECT_LT(p->img->position().x, 720 - 13);
    EXPECT_LT(p->img->position().y, 450 - 7);
}

TEST_F(PaneTest, SettledLayoutIsNotTouchedAgain) {
    auto p = make();
    drive(*p, 1, 1, 5);
    EXPECT_FALSE(p->isMoving());
    EXPECT_FALSE(p->advance(16));
    p->accept(1, 0.9); // within the leash
    EXPECT_FALSE(p->advance(16));
}

TEST_F(PaneTest, PerspectiveTiltsAboutTheDisplayCentre) {
    store().perspective = true;
    store().perspectiveDegrees = 4;
    auto p = make();
    // At 4 degrees with margins 14 × 8 the tilt needs more than the bare 1.006 allowance.
    EXPECT_GT(p->zoom, 1.006);
    EXPECT_EQ(p->zoom, perspectiveZoom(4, 1440, 900, 14, 8));
    drive(*p, 1, 1, 5);
    // Once settled the tilt matches the normalised offset.
    EXPECT_DOUBLE_EQ(p->tiltX, p->x / p->opts.x);
    EXPECT_DOUBLE_EQ(p->tiltY, p->y / p->opts.y);
    p->applyLayout();
    Matrix4 m = p->root->sublayerTransform();
    // The tilt is wrapped in translations to and from the display centre (720, 450), so the centre
    // is the pivot. The tilt sits on the root's sublayer transform, which leaves the image's own
    // transform as identity.
    Matrix4 want = concat(concat(Matrix4::translation(-720, -450, 0),
                                 tiltTransform(p->tiltX, p->tiltY, 4, p->zoom, 1440, 900)),
                          Matrix4::translation(720, 450, 0));
    EXPECT_EQ(m, want);
    // The display centre stays where it is.
    auto c = project(m, 720, 450);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->x, 720, 1e-9);
    EXPECT_NEAR(c->y, 450, 1e-9);
    EXPECT_EQ(p->img->transform(), Matrix4::identity());
}

TEST_F(PaneTest, PerspectiveWithZeroDegreesRunsNoTilt) {
    // These settings go through the stored defaults before make. Zero degrees turns perspective
    // off: the zoom stays 1 and the tilt spring never moves.
    defaults.set("perspective", true);
    defaults.set("perspDeg", 0.0);
    auto p = make();
    EXPECT_FALSE(p->usesPerspective());
    EXPECT_EQ(p->zoom, 1);
    drive(*p, 1, 1, 1);
    EXPECT_EQ(p->tiltX, 0);
    EXPECT_EQ(p->tvx, 0);
    p->applyLayout();
    EXPECT_TRUE(p->root->sublayerTransform().isIdentity());
}

TEST_F(PaneTest, OutlandishSettingsKeepLayoutsFinite) {
    struct Case {
        const char* preset;
        double degrees;
        Screen screen;
    };
    Screen empty = primary();
    empty.frame = Rect(0, 0, 0, 0);
    empty.backingScale = 0;
    // These cases cover the unknown presets "warp" and "" (elegance options), angles up to 1000
    // and below 0, and a screen with zero size and zero scale. Each must keep the zoom finite and
    // at most the 8.006 cap.
    const Case cases[] = {
        {"warp", 1000, primary()},
        {"cinema", 89, primary()},
        {"silk", 4, empty},
        {"", -3, empty},
    };
    for (const auto& c : cases) {
        defaults.set("preset", std::string(c.preset));
        defaults.set("perspective", true);
        defaults.set("perspDeg", c.degrees);
        // Resets the shared store after the defaults are written, before make reads it.
        Store::resetShared();
        auto p = make(c.screen);
        EXPECT_EQ(p->opts, presetOptions(c.preset));
        EXPECT_TRUE(std::isfinite(p->zoom));
        EXPECT_LE(p->zoom, 8.006);
        drive(*p, -1, 1, 0.5);
        p->applyLayout();
        EXPECT_TRUE(std::isfinite(p->img->position().x) && std::isfinite(p->img->position().y))
            << c.preset;
        EXPECT_TRUE(finite(p->root->sublayerTransform())) << c.preset;
        p->close();
    }
}

TEST_F(PaneTest, BlurRadiusFollowsTheSettingOnlyWithParallaxOn) {
    auto p = make();
    // Values outside 0...100 (a hand-edited file) act at the nearest bound.
    for (auto [stored, radius] : {std::pair<int64_t, int>{12, 12}, {-5, 0}, {100000, 100}}) {
        SCOPED_TRACE(stored);
        store().wallpaperBlur = stored;
        p->update(store());
        EXPECT_EQ(p->blurRadius, radius);
    }
    // With parallax off the radius is 0 whatever the stored value.
    store().parallaxEnabled = false;
    p->update(store());
    EXPECT_EQ(p->blurRadius, 0);
}

TEST_F(PaneTest, CloseTakesTheWindowDown) {
    auto p = make();
    // present shows the window because parallax is on. close must then close it and empty the
    // root's sublayers.
    present(*p);
    auto n = p->window->number();
    EXPECT_TRUE(sim.windowServer.ownWindow(n)->isVisible());
    p->close();
    EXPECT_TRUE(sim.windowServer.ownWindow(n)->isClosed());
    EXPECT_TRUE(p->root->sublayers().empty());
}
