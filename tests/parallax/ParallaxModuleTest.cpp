#include "ParallaxFixture.h"

#include <set>

using namespace lumora;
using lumora::test::ParallaxFixture;

namespace {

struct DriverTest : ParallaxFixture {
    void startTwoDisplays() {
        sim.windowServer.setScreens({primary(), secondary()});
        module().start();
        presentAll();
    }
    std::set<WindowNumber> paneWindows() {
        std::set<WindowNumber> r;
        for (auto& p : module().panes)
            r.insert(p->window->number());
        return r;
    }
    sim::SimDisplayLink* link() {
        return sim.displayLinks.links.empty() ? nullptr : sim.displayLinks.links.back();
    }
    // A window of another application covering `r` (CG coordinates).
    WindowInfo window(WindowNumber n, Rect r) {
        WindowInfo w;
        w.number = n;
        w.pid = 77;
        w.layer = 0;
        w.bounds = r;
        w.ownerName = "Player";
        return w;
    }
    // Moves the pointer (AppKit coordinates) and lets 2 seconds of frames run.
    void pointTo(Point p, double seconds = 2) {
        sim.windowServer.setMouseLocation(p);
        run(seconds);
    }
};

} // namespace

TEST_F(DriverTest, StartBuildsOnePanePerDisplayWithOneLinkAndTwoTimers) {
    sim.windowServer.setScreens({primary(), secondary()});
    module().start();
    auto& m = module();
    ASSERT_EQ(m.panes.size(), 2u);
    EXPECT_EQ(m.panes[0]->displayID, 1u);
    EXPECT_EQ(m.panes[1]->displayID, 2u);
    EXPECT_EQ(m.fps, 120);
    EXPECT_EQ(sim.displayLinks.links.size(), 1u);
    EXPECT_EQ(m.rateMode, -1);
    EXPECT_TRUE(m.maintenanceTimer && m.pauseTimer);
    EXPECT_EQ(sim.workspace.observerCount(Notification::ScreenParametersChanged), 1u);
    EXPECT_EQ(sim.workspace.observerCount(Notification::DidWake), 1u);
    EXPECT_EQ(sim.workspace.observerCount(Notification::ActiveSpaceChanged), 1u);
    // Nothing is shown before the first image.
    EXPECT_TRUE(sim.windowServer.visibleOwnWindows().empty());

    m.shutdown();
    EXPECT_TRUE(m.panes.empty());
    EXPECT_TRUE(sim.displayLinks.links.empty());
    EXPECT_TRUE(sim.windowServer.ownWindows().empty());
    EXPECT_FALSE(m.maintenanceTimer || m.pauseTimer);
}

// The desktop's wallpaper may change without a notification: it is looked up again 0.4 s after a
// Space change and on a 2-second timer.
TEST_F(DriverTest, WallpaperIsLookedUpAfterASpaceChangeAndEveryTwoSeconds) {
    constexpr uint32_t kA = 0xff0000aa, kB = 0xff00bb00;
    sim.media.files["/w/a.jpg"] = {3000, 2000, {kA}, {}, 0};
    sim.media.files["/w/b.jpg"] = {3000, 2000, {kB}, {}, 0};
    sim.workspace.desktopImages[0] = "/w/a.jpg";
    module().start();
    auto shown = [&] {
        while (sim.background.runAll() > 0)
            sim.runLoop.runPending();
        auto image = module().panes.at(0)->img->contents();
        return image ? image->pixel(0, 0) : 0u;
    };
    ASSERT_EQ(shown(), kA);

    sim.workspace.desktopImages[0] = "/w/b.jpg";
    sim.workspace.post(Notification::ActiveSpaceChanged);
    run(0.35);
    EXPECT_EQ(shown(), kA);
    run(0.1); // 0.45 s: long before the timer's first turn
    EXPECT_EQ(shown(), kB);

    sim.workspace.desktopImages[0] = "/w/a.jpg";
    run(1.45); // 1.9 s
    EXPECT_EQ(shown(), kB);
    run(0.15); // 2.05 s
    EXPECT_EQ(shown(), kA);
}

TEST_F(DriverTest, FrameRateIsClampedAndNoScreensMeansNoLink) {
    struct Case {
        std::vector<double> hz;
        double fps;
    };
    for (const auto& c : {Case{{}, 60}, Case{{24}, 30}, Case{{60, 500}, 240}, Case{{0}, 30}}) {
        std::vector<Screen> screens;
        for (size_t i = 0; i < c.hz.size(); ++i)
            screens.push_back(sim::SimWindowServer::makeScreen(
                DisplayID(i + 1), Rect(1000.0 * double(i), 0, 1000, 800), 1, c.hz[i]));
        sim.windowServer.setScreens(screens);
        module().rebuild();
        EXPECT_EQ(module().fps, c.fps);
        EXPECT_EQ(sim.displayLinks.links.size(), c.hz.empty() ? 0u : 1u);
        // Frames and pause checks on whatever there is never fail.
        run(1);
    }
}

TEST_F(DriverTest, FrameRateFollowsWhatMoves) {
    startTwoDisplays();
    // Settled: 30 frames per second while the parallax is on.
    run(0.1);
    EXPECT_EQ(link()->preferredFrameRateRange(), (FrameRateRange{10, 30, 30}));
    // The pointer moves: the full rate of the fastest display.
    sim.windowServer.setMouseLocation({1400, 100});
    run(0.05);
    EXPECT_EQ(link()->preferredFrameRateRange(), (FrameRateRange{10, 120, 120}));
    EXPECT_EQ(module().rateMode, 0);
    run(10);
    EXPECT_EQ(link()->preferredFrameRateRange(), (FrameRateRange{10, 30, 30}));
    // The link hears only changes of mode.
    int changes = link()->rangeChanges;
    run(1);
    EXPECT_EQ(link()->rangeChanges, changes);

    // Everything paused by full-screen windows: idle.
    for (auto& p : module().panes) {
        const Rect& f = p->screen.frame;
        sim.windowServer.addWindow(window(p->displayID + 10, flipRect(f, 900)));
    }
    run(0.5);
    EXPECT_EQ(link()->preferredFrameRateRange(), (FrameRateRange{10, 10, 10}));
}

TEST_F(DriverTest, IconsOnlyPanesIdleAtTenFrames) {
    store().parallaxEnabled = false;
    store().iconsAutoHide = true;
    module().start();
    ASSERT_EQ(module().panes.size(), 1u);
    presentAll();
    sim.windowServer.setMouseLocation({100, 100});
    run(1);
    EXPECT_EQ(link()->preferredFrameRateRange(), (FrameRateRange{10, 10, 10}));
    // Without parallax the pane neither follows the pointer nor shows its window.
    EXPECT_EQ(module().panes[0]->accX, 0);
}

TEST_F(DriverTest, IndependentDisplaysKeepTheirLastTarget) {
    startTwoDisplays();
    auto& a = *module().panes[0];
    auto& b = *module().panes[1];
    pointTo({1300, 800}); // right, near the top of the first display
    EXPECT_GT(a.accX, 0.5);
    EXPECT_LT(a.accY, -0.5);
    EXPECT_EQ(b.accX, 0);
    double ax = a.accX, x = a.x;
    EXPECT_FALSE(a.isMoving());

    pointTo({1500, 540}); // left edge, middle of the second display
    EXPECT_EQ(a.accX, ax);
    EXPECT_EQ(a.x, x);
    EXPECT_LT(b.accX, -0.85);
    EXPECT_NEAR(b.accY, 0, 0.07);

    store().independent = false;
    pointTo({2000, 540});
    // Every display follows the pointer's position on the display it is on: each target now
    // trails (−0.4167, 0) on the leash.
    for (auto* p : {&a, &b})
        EXPECT_NEAR(std::hypot(p->accX + 0.41667, p->accY), 0.06, 1e-4) << p->displayID;
}

TEST_F(DriverTest, PointerOutsideEveryDisplayChangesNoTarget) {
    startTwoDisplays();
    auto& a = *module().panes[0];
    sim.windowServer.setMouseLocation({1300, 800});
    run(0.1);
    ASSERT_TRUE(a.isMoving());
    double ax = a.accX, ay = a.accY;
    // Above both displays (a gap in the arrangement), then on the top edge, which belongs to the
    // display in unflipped coordinates, unlike the bottom one.
    pointTo({500, 5000});
    EXPECT_EQ(a.accX, ax);
    EXPECT_EQ(a.accY, ay);
    EXPECT_FALSE(a.isMoving()); // the springs settled all the same
    pointTo({500, 0});
    EXPECT_EQ(a.accX, ax);
    pointTo({720, 900});
    EXPECT_NE(a.accX, ax);
}

TEST_F(DriverTest, FullScreenWindowPausesOnlyItsDisplayWithAOnePointTolerance) {
    startTwoDisplays();
    auto& a = *module().panes[0];
    auto& b = *module().panes[1];
    // The second display spans x 1440…3360 and, in window-list coordinates, y −180…900.
    struct Case {
        const char* name;
        Rect bounds;
        bool paused;
    };
    const Case cases[] = {
        {"exactly the display", Rect(1440, -180, 1920, 1080), true},
        {"1 point short on every side", Rect(1441, -179, 1918, 1078), true},
        {"1.5 points short at the top", Rect(1440, -178.5, 1920, 1078.5), false},
        {"larger than the display", Rect(1000, -500, 3000, 2000), true},
        {"on the other display", Rect(0, 0, 1440, 900), false},
    };
    for (const auto& c : cases) {
        sim.windowServer.editWindows([](auto& list) { list.clear(); });
        sim.windowServer.addWindow(window(50, c.bounds));
        run(0.25);
        bool onFirst = c.bounds == Rect(0, 0, 1440, 900);
        EXPECT_EQ(b.paused, c.paused && !onFirst) << c.name;
        EXPECT_EQ(a.paused, onFirst) << c.name;
    }
}

// While neither the window list nor the setting changes the check reads nothing and arms
// nothing; a change is checked at the 0.25 s tick that would have seen it anyway.
TEST_F(DriverTest, TheFullScreenCheckSleepsWhileNothingChanges) {
    const double t0 = sim.runLoop.now();
    startTwoDisplays();
    auto& a = *module().panes[0];
    run(1);
    const int reads = sim.windowServer.windowListReads;
    run(10);
    EXPECT_EQ(sim.windowServer.windowListReads, reads);
    EXPECT_TRUE(module().pauseTimer->asleep());

    auto nextTick = [&] { return t0 + 0.25 * std::ceil((sim.runLoop.now() - t0) / 0.25); };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool paused;
    };
    const Step steps[] = {
        {"a full-screen window",
         [&] { sim.windowServer.addWindow(window(50, Rect(0, 0, 1440, 900))); }, true},
        {"the setting off", [&] { store().pauseFullscreen = false; }, false},
        {"the setting on", [&] { store().pauseFullscreen = true; }, true},
        {"the window gone", [&] { sim.windowServer.removeWindow(50); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        run(0.1);
        const double tick = nextTick();
        step.change();
        run(tick - sim.runLoop.now() - 0.01);
        EXPECT_NE(a.paused, step.paused); // not before the tick
        run(0.02);
        EXPECT_EQ(a.paused, step.paused);
        run(1);
        EXPECT_TRUE(module().pauseTimer->asleep());
    }
}

TEST_F(DriverTest, NewlyCoveredPaneStopsDeadAndHoldsItsPlace) {
    startTwoDisplays();
    auto& a = *module().panes[0];
    sim.windowServer.setMouseLocation({1300, 800});
    run(0.1);
    ASSERT_TRUE(a.isMoving());
    sim.windowServer.addWindow(window(50, Rect(0, 0, 1440, 900)));
    run(0.25);
    ASSERT_TRUE(a.paused);
    EXPECT_EQ(a.vx, 0);
    EXPECT_EQ(a.vy, 0);
    double x = a.x;
    pointTo({100, 100});
    EXPECT_EQ(a.x, x);
    // Uncovered: it follows again.
    sim.windowServer.removeWindow(50);
    pointTo({100, 100});
    EXPECT_FALSE(a.paused);
    EXPECT_NE(a.x, x);
}

TEST_F(DriverTest, WindowsThatNeverPause) {
    startTwoDisplays();
    const Rect full(0, 0, 1440, 900);
    auto w = window(50, full);
    auto own = w, dock = w, server = w, faint = w, floating = w, nolayer = w, nobounds = w;
    own.pid = sim.windowServer.processID();
    dock.ownerName = "Dock";
    server.ownerName = "Window Server";
    faint.alpha = 0.01;
    floating.layer = 3;
    nolayer.layer.reset();
    nobounds.bounds.reset();
    for (auto* c : {&own, &dock, &server, &faint, &floating, &nolayer, &nobounds}) {
        sim.windowServer.editWindows([](auto& list) { list.clear(); });
        sim.windowServer.addWindow(*c);
        run(0.25);
        EXPECT_FALSE(module().panes[0]->paused) << c->ownerName << " pid " << c->pid;
    }
    auto visible = w;
    visible.alpha = 0.02;
    sim.windowServer.editWindows([](auto& list) { list.clear(); });
    sim.windowServer.addWindow(visible);
    run(0.25);
    EXPECT_TRUE(module().panes[0]->paused);

    // An unreadable window list pauses nothing; the setting off pauses nothing.
    sim.windowServer.setFailWindowList(true);
    run(0.25);
    EXPECT_FALSE(module().panes[0]->paused);
    sim.windowServer.setFailWindowList(false);
    store().pauseFullscreen = false;
    run(0.25);
    EXPECT_FALSE(module().panes[0]->paused);
}

TEST_F(DriverTest, BurstOfDisplayChangesRebuildsOnceAfterTheLast) {
    module().start();
    int created = sim.windowServer.windowsCreated();
    sim.workspace.post(Notification::ScreenParametersChanged);
    run(0.2);
    sim.workspace.post(Notification::DidWake);
    run(0.2);
    sim.windowServer.setScreens({primary(), secondary()});
    sim.workspace.post(Notification::ScreenParametersChanged);
    run(0.59);
    EXPECT_EQ(sim.windowServer.windowsCreated(), created);
    EXPECT_EQ(module().panes.size(), 1u);
    run(0.02);
    EXPECT_EQ(sim.windowServer.windowsCreated(), created + 2);
    EXPECT_EQ(module().panes.size(), 2u);
    run(2);
    EXPECT_EQ(sim.windowServer.windowsCreated(), created + 2);
    // The old pane's window is gone.
    EXPECT_EQ(sim.windowServer.ownWindows().size(), 2u);
}

TEST_F(DriverTest, SettingsChangesTakeTheSmallestPath) {
    store().iconsAutoHide = true;
    startTwoDisplays();
    auto windows = paneWindows();
    auto* pane = module().panes[0].get();

    // Same snapshot (a value set to itself, a setting outside the snapshot): nothing happens.
    sim.windowServer.setMouseLocation({1300, 800});
    run(0.1);
    double x = pane->x;
    store().preset = "elegance";
    store().independent = false;
    store().iconsDelay = 30;
    settle();
    EXPECT_EQ(pane->x, x);
    EXPECT_EQ(pane->subX, x);
    EXPECT_EQ(paneWindows(), windows);

    // A motion setting updates the panes in place.
    store().preset = "cinema";
    settle();
    EXPECT_EQ(paneWindows(), windows);
    EXPECT_EQ(pane->opts, presetOptions("cinema"));
    EXPECT_EQ(pane->x, 0);
    EXPECT_EQ(pane->cacheW, 2 * (1440 + 84));

    // Switching the parallax rebuilds with new windows, even though the icons keep panes alive.
    store().parallaxEnabled = false;
    settle();
    ASSERT_EQ(module().panes.size(), 2u);
    for (auto n : paneWindows())
        EXPECT_FALSE(windows.count(n));
    windows = paneWindows();
    store().parallaxEnabled = true;
    settle();
    for (auto n : paneWindows())
        EXPECT_FALSE(windows.count(n));

    // Both features off: no panes, no link, no timers.
    store().iconsAutoHide = false;
    store().parallaxEnabled = false;
    settle();
    EXPECT_TRUE(module().panes.empty());
    EXPECT_TRUE(sim.displayLinks.links.empty());
    EXPECT_FALSE(module().pauseTimer);
    // And back on.
    store().parallaxEnabled = true;
    settle();
    EXPECT_EQ(module().panes.size(), 2u);
}

TEST_F(DriverTest, IconsSwitchedOffWithParallaxOffDropsThePanesAfterTheFade) {
    store().parallaxEnabled = false;
    store().iconsAutoHide = true;
    store().iconsFadeMs = 150;
    startTwoDisplays();
    ASSERT_EQ(module().panes.size(), 2u);
    store().iconsAutoHide = false;
    settle();
    run(0.34);
    EXPECT_EQ(module().panes.size(), 2u);
    run(0.02);
    EXPECT_TRUE(module().panes.empty());
    EXPECT_TRUE(sim.windowServer.ownWindows().empty());
    EXPECT_TRUE(sim.displayLinks.links.empty());
}

TEST_F(DriverTest, ShutdownCancelsAPendingRebuild) {
    module().start();
    sim.workspace.post(Notification::ScreenParametersChanged);
    run(0.1);
    module().shutdown();
    run(1);
    EXPECT_TRUE(module().panes.empty());
    EXPECT_TRUE(sim.windowServer.ownWindows().empty());
}

TEST_F(DriverTest, BurstOfAssignmentsAppliesTheLastValues) {
    module().start();
    auto windows = paneWindows();
    store().preset = "silk";
    store().preset = "depth";
    store().perspective = true;
    store().perspectiveDegrees = 7;
    settle();
    auto& p = *module().panes[0];
    EXPECT_EQ(paneWindows(), windows);
    EXPECT_EQ(p.opts, presetOptions("depth"));
    EXPECT_EQ(p.zoom, perspectiveZoom(7, 1440, 900, 32, 18));
    EXPECT_EQ(*module().lastSnap, module().snapshot());
}

TEST_F(DriverTest, StoredNonsenseNeverBreaksTheFrames) {
    defaults.set("preset", std::string("Turbo"));
    defaults.set("perspective", true);
    defaults.set("perspDeg", 1000.0);
    defaults.set("wallpaperBlur", -5);
    Screen empty = sim::SimWindowServer::makeScreen(3, Rect(0, 900, 0, 0), 1, 60);
    sim.windowServer.setScreens({primary(), empty});
    module().start();
    presentAll();
    for (Point p : {Point{10, 10}, Point{0, 900}, Point{1439, 899}})
        pointTo(p, 0.5);
    for (auto& pane : module().panes) {
        EXPECT_EQ(pane->opts, presetOptions("elegance"));
        EXPECT_TRUE(std::isfinite(pane->img->position().x));
        EXPECT_TRUE(std::isfinite(pane->img->position().y));
        EXPECT_TRUE(finite(pane->root->sublayerTransform()));
    }
}

TEST_F(DriverTest, CallbacksOutliveTheModuleHarmlessly) {
    module().start();
    sim.workspace.post(Notification::ScreenParametersChanged);
    sim.workspace.post(Notification::ActiveSpaceChanged);
    run(0.1);
    store().preset = "silk"; // queues a deferred apply
    resetSharedInstances();
    EXPECT_TRUE(sim.windowServer.ownWindows().empty());
    EXPECT_TRUE(sim.displayLinks.links.empty());
    run(5); // the debounced rebuild, the space refresh and the apply find no module
    EXPECT_TRUE(sim.windowServer.ownWindows().empty());
}

TEST_F(DriverTest, AtRestTheLinkPausesAndWhatThePanesShowIsTheSame) {
    // One scenario run twice: with the pointer tracked (the link pauses while frames would
    // change nothing) and on a platform that cannot tell whether the pointer moved (every frame
    // runs). What the panes show must be the same at every step.
    struct Step {
        double x, y, tiltX, tiltY;
    };
    auto scenario = [&](bool tracked, int* readsAtRest, bool* pausedAtRest) {
        resetSharedInstances();
        sim.windowServer.canTrackPointer = tracked;
        store().perspective = true;
        sim.windowServer.setMouseLocation({700, 450});
        sim.windowServer.setScreens({primary(), secondary()});
        module().start();
        presentAll();
        // Samples between frame times (all of them multiples of 1/120 s from the start), so that
        // no sample and frame fall on the same instant.
        run(0.0037);
        std::vector<Step> steps;
        auto record = [&](double seconds) {
            for (double t = 0; t < seconds; t += 0.01) {
                run(0.01);
                for (auto& p : module().panes)
                    steps.push_back({p->x, p->y, p->tiltX, p->tiltY});
            }
        };
        record(3); // settles
        int before = sim.windowServer.mouseLocationReads;
        record(3); // at rest
        *readsAtRest = sim.windowServer.mouseLocationReads - before;
        *pausedAtRest = link()->isPaused();
        EXPECT_EQ(module().rateMode, 1);
        sim.windowServer.setMouseLocation({1300, 800});
        record(1.5);
        sim.windowServer.setMouseLocation({1800, 300}); // the second display
        record(1.5);
        store().independent = true; // read by the frame: no pointer move needed
        settle();
        sim.windowServer.setMouseLocation({200, 100});
        record(2);
        return steps;
    };
    int readsTracked = 0, readsUntracked = 0;
    bool pausedTracked = false, pausedUntracked = true;
    auto tracked = scenario(true, &readsTracked, &pausedTracked);
    EXPECT_EQ(sim.windowServer.pointerTrackers, 1);
    run(5);
    EXPECT_TRUE(link()->isPaused()) << "the link runs after the panes came to rest";
    EXPECT_GE(link()->pauses, 2) << "the link paused once only";
    auto untracked = scenario(false, &readsUntracked, &pausedUntracked);
    EXPECT_EQ(readsTracked, 0) << "the pointer was read while nothing moved";
    EXPECT_TRUE(pausedTracked);
    EXPECT_FALSE(pausedUntracked);
    EXPECT_GT(readsUntracked, 80); // 30 frames a second
    ASSERT_EQ(tracked.size(), untracked.size());
    for (size_t i = 0; i < tracked.size(); ++i) {
        // The frames that ran in place of the skipped ones re-accept the same position, which
        // may move a spring by a rounding error: far below what a layout shows.
        ASSERT_NEAR(tracked[i].x, untracked[i].x, 1e-9) << "step " << i;
        ASSERT_NEAR(tracked[i].y, untracked[i].y, 1e-9) << "step " << i;
        ASSERT_NEAR(tracked[i].tiltX, untracked[i].tiltX, 1e-9) << "step " << i;
        ASSERT_NEAR(tracked[i].tiltY, untracked[i].tiltY, 1e-9) << "step " << i;
    }
    module().shutdown();
    EXPECT_EQ(sim.windowServer.pointerTrackers, 0);
}
