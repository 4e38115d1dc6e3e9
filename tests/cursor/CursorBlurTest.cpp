#include "core/Log.h"
#include "core/Shared.h"
#include "cursor/CursorBlurModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// 1920 points over 480 mm: 40 points per centimetre.
constexpr double kPointsPerCm = 40;
const Rect kLeft(0, 0, 1920, 1080);
const Rect kRight(1920, 0, 1920, 1080);

Screen screenOf(DisplayID id, Rect frame, double fps = 60) {
    Screen s = sim::SimWindowServer::makeScreen(id, frame, 1, fps);
    s.physicalSizeMM = {480, 270};
    return s;
}

struct BlurTest : ::testing::Test {
    sim::SimPlatform sim;
    sim::SimWindowServer& server = sim.windowServer;
    Point pointer{400, 500};

    BlurTest() {
        sim.install();
        server.setScreens({screenOf(1, kLeft)});
        server.setMouseLocation(pointer);
        sim.cursor.image = CursorImage{makeSolidImage(16, 24, 0xff000000), {2, 3}, 1};
        // Thresholds: draw at 29 cm/s, hide at 30 cm/s.
        auto& d = sim.defaults.standardDomain();
        d.set("cursorDrawSpeed", int64_t(29));
        d.set("cursorHideSpeed", int64_t(30));
        d.set("cursorTrailMs", int64_t(100));
    }
    ~BlurTest() override {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
    }

    Store& store() { return Store::shared(); }
    Blur& start() {
        Blur::shared().start();
        sim.runLoop.runPending();
        return Blur::shared();
    }
    void set(auto& setting, auto value) {
        setting = value;
        sim.runLoop.runPending();
    }
    // Moves the pointer by (dx, dy) points per frame of 1/60 s for `frames` frames, with a
    // moved event each frame.
    void move(double dx, double dy, int frames, double frame = 1.0 / 60) {
        for (int i = 0; i < frames; ++i) {
            pointer = {pointer.x + dx, pointer.y + dy};
            server.setMouseLocation(pointer);
            Event e;
            e.location = pointer;
            sim.events.injectGlobal(e);
            sim.runLoop.advance(frame);
        }
    }
    // Points per frame of 1/60 s for a speed in cm/s.
    static double perFrame(double cmPerSecond) { return cmPerSecond * kPointsPerCm / 60; }
    size_t copiesShown() const {
        size_t n = 0;
        for (const BlurView* v : Blur::shared().views())
            for (size_t i = 0; i < v->used(); ++i)
                if (!v->pool()[i]->hidden()) ++n;
        return n;
    }
};

} // namespace

TEST_F(BlurTest, DrawsAboveTheDrawSpeedAndHidesTheCursorAboveTheHideSpeed) {
    struct Case {
        double speed; // cm/s
        bool drawn, hidden;
    };
    for (Case c : {Case{20, false, false}, Case{29.5, true, false}, Case{45, true, true}}) {
        SCOPED_TRACE(c.speed);
        Blur& blur = start();
        ASSERT_EQ(blur.views().size(), 1u);
        move(perFrame(c.speed), 0, 12);
        EXPECT_EQ(copiesShown() > 0, c.drawn);
        EXPECT_EQ(blur.cursorHidden(), c.hidden);
        EXPECT_EQ(sim.cursor.isHidden(), c.hidden);
        resetSharedInstances();
        Store::resetShared();
        EXPECT_FALSE(sim.cursor.isHidden());
    }
}

TEST_F(BlurTest, TheCursorComesBackTenMillisecondsAfterTheLastFastSample) {
    server.setScreens({screenOf(1, kLeft, 240)});
    Blur& blur = start();
    move(perFrame(60) / 4, 0, 40, 1.0 / 240);
    ASSERT_TRUE(blur.cursorHidden());
    double previous = sim.runLoop.now();
    for (int i = 0; i < 60 && blur.cursorHidden(); ++i) {
        previous = sim.runLoop.now();
        sim.runLoop.advance(1.0 / 240);
    }
    ASSERT_FALSE(blur.cursorHidden());
    EXPECT_GT(sim.runLoop.now() - blur.lastHideFastTime(), 0.01);
    EXPECT_LE(previous - blur.lastHideFastTime(), 0.01);
    EXPECT_EQ(sim.cursor.hideCalls, 1);
    EXPECT_EQ(sim.cursor.showCalls, 1);
}

// Hand-edited thresholds outside the offered range act at its nearest bound (10 and 300 cm/s):
// the cursor is never hidden at rest, and the timer stops.
TEST_F(BlurTest, AHideSpeedOutsideItsRangeActsAtTheNearestBound) {
    struct Case {
        int64_t stored;
        double speed; // cm/s
        bool hidden;
    };
    for (Case c : {Case{0, 12, true}, Case{-5, 12, true}, Case{0, 8, false}, Case{1000, 290, false},
                   Case{1000, 320, true}}) {
        SCOPED_TRACE(testing::Message() << c.stored << " at " << c.speed);
        auto& d = sim.defaults.standardDomain();
        d.set("cursorHideSpeed", c.stored);
        d.set("cursorDrawSpeed", int64_t(-10));
        Blur& blur = start();
        EXPECT_FALSE(blur.cursorHidden()); // at rest
        move(perFrame(c.speed), 0, 12);
        EXPECT_EQ(blur.cursorHidden(), c.hidden);
        sim.runLoop.advance(0.5);
        EXPECT_FALSE(blur.cursorHidden());
        EXPECT_FALSE(sim.cursor.isHidden());
        EXPECT_FALSE(blur.isRunning());
        EXPECT_EQ(store().cursorHideSpeed.get(), c.stored);
        EXPECT_EQ(d.object("cursorHideSpeed"), DefaultsValue(c.stored));
        resetSharedInstances();
        Store::resetShared();
    }
}

TEST_F(BlurTest, ATrailFadesAfterAFlickAndTheTimerStopsAtRest) {
    set(store().cursorHideWhenFast, false);
    Blur& blur = start();
    move(perFrame(80), 0, 10);
    ASSERT_GT(copiesShown(), 0u);
    const double stop = sim.runLoop.now();
    const int reads = sim.cursor.imageReads;

    // The last fast sample is at most 0.03 s old when the pointer stops; drawing ends trail +
    // 0.02 s after it.
    sim.runLoop.advance(0.1 + 0.02 - 0.03 - 0.005);
    EXPECT_GT(copiesShown(), 0u);
    sim.runLoop.advance(0.05);
    EXPECT_EQ(copiesShown(), 0u);
    EXPECT_FALSE(blur.drawnBounds());
    // The cursor image is read at most every 0.05 s.
    EXPECT_LE(sim.cursor.imageReads - reads, 3);

    // The timer stops 0.2 s after the last movement, and nothing runs at rest.
    EXPECT_TRUE(blur.isRunning());
    sim.runLoop.advance(stop + 0.2 + 0.02 - sim.runLoop.now());
    EXPECT_FALSE(blur.isRunning());
    const int commits = server.ownWindows()[0]->commits;
    sim.runLoop.advance(5);
    EXPECT_EQ(server.ownWindows()[0]->commits, commits);
    EXPECT_EQ(sim.runLoop.pendingCount(), 0u);

    move(1, 0, 1); // the next movement wakes it
    EXPECT_TRUE(blur.isRunning());
}

TEST_F(BlurTest, CopiesFollowThePathWithTheOpacityAndOverlapRules) {
    const double now = 10;
    std::vector<TrailCopy> out;
    const Size sprite{32, 32};
    const Point hot{2, 3};

    // Opacity 50 %, overlap 32 * 10 / 32 / 1 = 10: each copy 1 - 0.5^(1/10), about 0.067.
    Blur::makeCopies({{{100, 100}, now}, {{150, 100}, now}}, now, 0.1, 0.5, sprite, hot, out);
    ASSERT_EQ(out.size(), 50u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i].alpha, 1 - std::pow(0.5, 0.1), 1e-12);
        // Whole points, the hot spot on the sampled position.
        EXPECT_EQ(out[i].origin, (Point{100.0 + double(i) - 2, 100 - 29}));
    }

    // A long path: the spacing grows to keep about 100 copies; with an overlap of 1 the alpha
    // is (1 - w^2) * opacity, w the copy's age over the trail.
    Blur::makeCopies({{{0, 0}, now - 0.05}, {{1000, 0}, now}}, now, 0.1, 0.5, sprite, hot, out);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out[1].origin.x - out[0].origin.x, 10);
    EXPECT_NEAR(out[0].alpha, (1 - 0.25) * 0.5, 1e-12);
    EXPECT_NEAR(out[50].alpha, (1 - 0.0625) * 0.5, 1e-12);

    // Copies as old as the trail, and nearly invisible ones, are left out.
    Blur::makeCopies({{{0, 0}, now - 0.2}, {{1000, 0}, now}}, now, 0.1, 0.5, sprite, hot, out);
    EXPECT_EQ(out.size(), 49u); // the copy at exactly the trail's age goes too
    Blur::makeCopies({{{0, 0}, now - 0.1}, {{1000, 0}, now}}, now, 0.1, 0.004, sprite, hot, out);
    EXPECT_EQ(out.size(), 71u); // (1 - w^2) * 0.004 * 255 >= 0.5 from w = 0.71 down
    for (const TrailCopy& c : out)
        EXPECT_GE(c.alpha * 255, 0.5);

    // Halves round away from zero.
    Blur::makeCopies({{{-10.5, 20.5}, now}, {{-10.5, 22.5}, now}}, now, 0.1, 1, sprite, {0, 32},
                     out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].origin, (Point{-11, 21}));
    EXPECT_EQ(out[1].origin, (Point{-11, 22}));

    // A path under half a point draws nothing; a segment under half a point adds nothing.
    Blur::makeCopies({{{0, 0}, now}, {{0.3, 0.2}, now}}, now, 0.1, 1, sprite, hot, out);
    EXPECT_TRUE(out.empty());
    Blur::makeCopies({{{0, 0}, now}, {{0.4, 0}, now}, {{10.4, 0}, now}}, now, 0.1, 1, sprite, hot,
                     out);
    EXPECT_EQ(out.size(), 10u);
    EXPECT_EQ(out.front().origin.x, 0 - 2);
}

TEST_F(BlurTest, EachDisplayShowsTheCopiesThatTouchItAndAChangeRebuildsTheWindows) {
    server.setScreens({screenOf(1, kLeft), screenOf(2, kRight)});
    Blur& blur = start();
    ASSERT_EQ(blur.views().size(), 2u);
    for (sim::SimWindow* w : server.ownWindows()) {
        EXPECT_EQ(w->level(), WindowLevel::shielding());
        EXPECT_TRUE(w->ignoresMouse());
        EXPECT_TRUE(w->isVisible());
    }
    pointer = {1700, 500};
    move(perFrame(80), 0, 6); // across x = 1920

    size_t straddling = 0;
    for (size_t v = 0; v < 2; ++v) {
        const BlurView* view = blur.views()[v];
        const Rect frame = server.ownWindows()[v]->frame();
        ASSERT_GT(view->used(), 0u);
        for (size_t i = 0; i < view->used(); ++i) {
            const Rect local = view->pool()[i]->frame();
            EXPECT_TRUE(local.intersects(Rect(0, 0, frame.width(), frame.height())));
            EXPECT_EQ(local.size, (Size{16, 24}));
            if (v == 0 && local.maxX() > 1920) ++straddling;
        }
    }
    EXPECT_GT(straddling, 0u);

    server.setScreens({screenOf(1, kLeft)});
    sim.workspace.post(Notification::ScreenParametersChanged);
    sim.runLoop.runPending();
    EXPECT_EQ(blur.views().size(), 1u);
    EXPECT_EQ(server.ownWindows().size(), 1u);
    EXPECT_EQ(server.ownWindows()[0]->frame(), kLeft);
}

TEST_F(BlurTest, SwitchingOffWhileHiddenShowsTheCursorAndClearsTheTrail) {
    Blur& blur = start();
    move(perFrame(60), 0, 10);
    ASSERT_TRUE(sim.cursor.isHidden());
    ASSERT_GT(copiesShown(), 0u);

    set(store().cursorEnabled, false);
    EXPECT_FALSE(sim.cursor.isHidden());
    EXPECT_EQ(copiesShown(), 0u);
    EXPECT_FALSE(blur.isRunning());
    EXPECT_TRUE(blur.history().empty());
    move(perFrame(60), 0, 5); // events no longer wake it
    EXPECT_FALSE(blur.isRunning());

    set(store().cursorEnabled, true);
    EXPECT_TRUE(blur.isRunning());
}

TEST_F(BlurTest, ShowCursorUndoesOnlyItsOwnHide) {
    Blur& blur = start();
    blur.showCursor();
    EXPECT_EQ(sim.cursor.showCalls, 0);
    move(perFrame(60), 0, 10);
    ASSERT_TRUE(sim.cursor.isHidden());
    blur.showCursor();
    EXPECT_FALSE(sim.cursor.isHidden());
    EXPECT_EQ(sim.cursor.hideCalls, sim.cursor.showCalls);
}

TEST_F(BlurTest, WithoutACompositorNothingIsDrawnButTheCursorStillHides) {
    LogCapture log;
    sim.setCompositing({false, false});
    sim.runLoop.runPending();
    Blur& blur = start();
    EXPECT_TRUE(blur.views().empty());
    EXPECT_TRUE(server.ownWindows().empty());
    move(perFrame(60), 0, 10);
    EXPECT_TRUE(sim.cursor.isHidden());
    set(store().cursorOpacity, int64_t(60)); // more changes: still one line
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(),
                         std::string(kCursorTrailNeedsCompositorText)),
              1);

    sim.setCompositing({true, false});
    sim.runLoop.runPending();
    EXPECT_EQ(blur.views().size(), 1u);
    move(perFrame(60), 0, 10);
    EXPECT_GT(copiesShown(), 0u);
}

// A Wayland compositor may keep the pointer to itself (then the trail does not run at all) and
// never lets a client hide its cursor (then the trail is drawn by the draw speed alone). Each
// is logged once.
TEST_F(BlurTest, WhatTheDesktopDoesNotOfferIsLeftOutAndLoggedOnce) {
    LogCapture log;
    auto count = [&log](const char* text) {
        return std::count(log.lines().begin(), log.lines().end(), std::string(text));
    };
    store().cursorHideWhenFast = true;
    sim.cursor.hidable = false;
    server.knowsPointerEverywhere = false;
    Blur& blur = start();
    EXPECT_FALSE(blur.isRunning());
    move(perFrame(60), 0, 10); // events over our own windows
    Event local;
    local.location = pointer;
    sim.events.injectLocal(local);
    sim.runLoop.advance(0.1);
    EXPECT_FALSE(blur.isRunning());
    EXPECT_EQ(copiesShown(), 0u);

    server.knowsPointerEverywhere = true;
    move(perFrame(60), 0, 10);
    EXPECT_TRUE(blur.isRunning());
    EXPECT_GT(copiesShown(), 0u);
    EXPECT_FALSE(blur.cursorHidden());
    EXPECT_EQ(sim.cursor.hideCalls, 0);
    set(store().cursorOpacity, int64_t(60));
    EXPECT_EQ(count(kCursorTrailNeedsPointerText), 1);
    EXPECT_EQ(count(kCursorCannotHideText), 1);
}

TEST_F(BlurTest, PhysicalSizeGivesPointsPerCentimetre) {
    struct Case {
        double widthMM;
        bool hasID;
        double expected;
    };
    for (Case c : {Case{480, true, 40}, Case{150, true, 128}, Case{149, true, 28.35},
                   Case{2501, true, 28.35}, Case{0, true, 28.35}, Case{480, false, 28.35}}) {
        Screen s = screenOf(1, kLeft);
        s.physicalSizeMM.width = c.widthMM;
        if (!c.hasID) s.displayID.reset();
        server.setScreens({s});
        EXPECT_NEAR(Blur::shared().pointsPerCm({100, 100}), c.expected, 1e-9) << c.widthMM;
    }
    // A point outside every screen is measured on the first one; no screens: the fallback.
    server.setScreens({screenOf(1, kLeft), [] {
                           Screen s = screenOf(2, kRight);
                           s.physicalSizeMM.width = 960;
                           return s;
                       }()});
    EXPECT_NEAR(Blur::shared().pointsPerCm({2000, 100}), 20, 1e-9);
    EXPECT_NEAR(Blur::shared().pointsPerCm({-50, 100}), 40, 1e-9);
    server.setScreens({});
    EXPECT_NEAR(Blur::shared().pointsPerCm({0, 0}), 28.35, 1e-9);
}
