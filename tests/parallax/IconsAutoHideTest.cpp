// The icons auto-hide on the simulated desktop, in virtual time: covers at the desktop-icon
// level + 1 that mirror each pane, fading in after the idle delay and out on a desktop click or
// a drag onto the desktop.

#include "ParallaxFixture.h"
#include "core/Log.h"
#include "dim/DimModule.h"

#include <algorithm>
#include <set>

using namespace lumora;
using lumora::test::ParallaxFixture;

namespace {

constexpr WindowNumber kDesktop = 500, kEditor = 501;

struct AutoHideTest : ParallaxFixture {
    AutoHideTest() {
        store().parallaxEnabled = false;
        store().iconsAutoHide = true;
        store().iconsDelay = 2;
        store().iconsFadeMs = 200;
        store().iconsPerDisplay = true;
        sim.windowServer.setScreens({primary(), secondary()});
        // The desktop-icon manager's desktop window spans both displays; an editor window lies
        // on the first one (CG coordinates).
        WindowInfo desktop;
        desktop.number = kDesktop;
        desktop.pid = 90;
        desktop.layer = WindowLayer::Desktop;
        desktop.bounds = Rect(0, 0, 3360, 1080);
        desktop.ownerName = "pcmanfm";
        desktop.isDesktopElement = true;
        sim.windowServer.addWindow(desktop);
        WindowInfo editor;
        editor.number = kEditor;
        editor.pid = 91;
        editor.layer = 0;
        editor.bounds = Rect(100, 100, 600, 400);
        editor.ownerName = "Editor";
        sim.windowServer.addWindow(editor);
    }
    // Starts with every pane's first image in place (the image pipeline then applies the
    // cover opacity set so far, as here).
    void start() {
        module().start();
        presentAll();
        for (auto& p : module().panes)
            p->setCoverAlpha(p->coverAlpha);
    }
    Pane& pane(size_t i) { return *module().panes.at(i); }
    // Cover opacity as shown: 0 when the cover window is not on screen.
    double shown(size_t i) {
        Pane& p = pane(i);
        if (!p.coverWin || !p.coverWin->isVisible()) return 0;
        return p.coverWin->alpha();
    }
    void mouse(EventType type, Point p) {
        sim.windowServer.setMouseLocation(p);
        Event e;
        e.type = type;
        e.location = p;
        sim.events.injectGlobal(e);
    }
    void click(Point p, bool right = false) {
        mouse(right ? EventType::RightMouseDown : EventType::LeftMouseDown, p);
        mouse(right ? EventType::RightMouseUp : EventType::LeftMouseUp, p);
    }
    // Points in AppKit coordinates: bare desktop on each display, and over the editor.
    static constexpr Point onFirst{1000, 100}, onSecond{2000, 500}, onEditor{300, 600};
};

TEST_F(AutoHideTest, SwitchingOnHidesEveryDisplayAtOnceWithCoversThatMirrorThePanes) {
    store().iconsAutoHide = false;
    store().parallaxEnabled = true;
    start();
    EXPECT_FALSE(pane(0).coverWin);
    store().iconsAutoHide = true;
    settle();
    for (size_t i : {0u, 1u}) {
        Pane& p = pane(i);
        ASSERT_TRUE(p.coverWin);
        EXPECT_TRUE(p.iconsHidden);
        EXPECT_EQ(p.coverWin->level(), WindowLevel::desktopIcon(1));
        EXPECT_TRUE(p.coverWin->ignoresMouse());
        EXPECT_EQ(p.coverWin->frame(), p.screen.frame);
        EXPECT_EQ(p.coverImg->contents(), p.img->contents());
        EXPECT_EQ(p.coverImg->bounds(), p.img->bounds());
    }
    run(0.1);
    EXPECT_GT(shown(0), 0);
    EXPECT_LT(shown(0), 1);
    run(0.2);
    EXPECT_EQ(shown(0), 1);
    EXPECT_EQ(shown(1), 1);
    // The cover follows the pane's motion.
    sim.windowServer.setMouseLocation({1400, 850});
    run(1);
    EXPECT_EQ(pane(0).coverImg->position(), pane(0).img->position());
    EXPECT_EQ(pane(0).coverRoot->sublayerTransform(), pane(0).root->sublayerTransform());
}

TEST_F(AutoHideTest, ClickOnTheDesktopRevealsAndIdleTimeHidesAgain) {
    struct Case {
        bool perDisplay;
        bool secondRevealed;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        store().iconsPerDisplay = c.perDisplay;
        start();
        run(1);
        ASSERT_EQ(shown(0), 1);
        click(onFirst);
        run(0.3);
        EXPECT_EQ(shown(0), 0) << c.perDisplay;
        EXPECT_EQ(shown(1) == 0, c.secondRevealed) << c.perDisplay;
        // A click into a window reveals nothing but restarts the idle time of every display.
        run(1.5);
        click(onEditor);
        run(1.5);
        EXPECT_FALSE(pane(0).iconsHidden);
        run(0.6);
        EXPECT_TRUE(pane(0).iconsHidden);
        run(0.3);
        EXPECT_EQ(shown(0), 1);
        module().shutdown();
        resetSharedInstances();
    }
}

TEST_F(AutoHideTest, RightClickHoldsTheIconsUntilAnotherPressOrAMinute) {
    start();
    run(1);
    click(onSecond, /*right=*/true);
    run(59.9);
    EXPECT_FALSE(pane(1).iconsHidden);
    run(0.5); // the next 0.2 s tick after 60 s without interaction ends the hold
    EXPECT_TRUE(pane(1).iconsHidden);
    click(onSecond, true);
    run(5);
    EXPECT_FALSE(pane(1).iconsHidden);
    click(onEditor); // a press elsewhere ends the hold
    run(2.3);
    EXPECT_TRUE(pane(1).iconsHidden);
}

TEST_F(AutoHideTest, HidingADisplaysIconsEndsFocusDimsDesktopRelease) {
    start();
    run(1);
    click(onSecond);
    DimModule::shared().setDesktopFocus(1, true);
    DimModule::shared().setDesktopFocus(2, true);
    run(2.5);
    ASSERT_TRUE(pane(1).iconsHidden);
    EXPECT_FALSE(DimModule::shared().desktopFocus.count(2));
    EXPECT_TRUE(DimModule::shared().desktopFocus.count(1)); // its icons were hidden already
}

TEST_F(AutoHideTest, NothingHidesWhileAButtonIsDown) {
    start();
    run(1);
    click(onFirst);
    mouse(EventType::LeftMouseDown, onEditor);
    run(10);
    EXPECT_FALSE(pane(0).iconsHidden);
    mouse(EventType::LeftMouseUp, onEditor);
    run(2.3);
    EXPECT_TRUE(pane(0).iconsHidden);
}

TEST_F(AutoHideTest, DragOntoTheDesktopRevealsCheckingAtMostEveryTenthSecond) {
    start();
    run(1);
    mouse(EventType::LeftMouseDown, onEditor);
    int reads = sim.windowServer.windowListReads;
    for (int i = 0; i < 20; ++i) { // 20 drag events over 0.19 s, still over the editor
        mouse(EventType::LeftMouseDragged, onEditor);
        run(0.01);
    }
    EXPECT_LE(sim.windowServer.windowListReads - reads, 2 + 20 / 5); // the 0.2 s ticks read none
    EXPECT_TRUE(pane(0).iconsHidden);
    // The interval's edges: a drag 0.09 s after a check reads nothing, one 0.11 s after reads.
    run(0.2);
    for (double wait : {0.0, 0.09, 0.02}) {
        run(wait);
        reads = sim.windowServer.windowListReads;
        mouse(EventType::LeftMouseDragged, onEditor);
        EXPECT_EQ(sim.windowServer.windowListReads - reads, wait == 0.09 ? 0 : 1) << wait;
    }
    run(0.2);
    mouse(EventType::LeftMouseDragged, onFirst);
    EXPECT_FALSE(pane(0).iconsHidden);
    EXPECT_TRUE(pane(1).iconsHidden);
    // No icons hidden: drags read no window list.
    click(onSecond);
    reads = sim.windowServer.windowListReads;
    mouse(EventType::LeftMouseDown, onEditor);
    run(0.2);
    reads = sim.windowServer.windowListReads;
    mouse(EventType::LeftMouseDragged, onFirst);
    EXPECT_EQ(sim.windowServer.windowListReads, reads);
}

TEST_F(AutoHideTest, AReversedFadeRunsFromItsCurrentOpacity) {
    start();
    run(0.1); // halfway into the first fade
    double a = pane(0).coverAlpha;
    EXPECT_NEAR(a, 0.5, 0.1);
    click(onFirst);
    EXPECT_NEAR(pane(0).fadeDur, a * 0.2, 1e-9);
    run(a * 0.2 + 0.02);
    EXPECT_EQ(shown(0), 0);
}

// A cover fade lasts the part of iconsFadeMs that is left to go, and 0.04 s at the least.
TEST_F(AutoHideTest, ACoverFadeLastsAtLeastFourHundredthsOfASecond) {
    for (auto [fadeMs, duration] : {std::pair{20.0, 0.04}, {39.0, 0.04}, {41.0, 0.041}}) {
        store().iconsFadeMs = fadeMs;
        start();
        EXPECT_NEAR(pane(0).fadeDur, duration, 1e-12) << fadeMs;
        run(duration - 0.01);
        EXPECT_LT(shown(0), 1) << fadeMs;
        run(0.05);
        EXPECT_EQ(shown(0), 1) << fadeMs;
        module().shutdown();
        resetSharedInstances();
    }
}

TEST_F(AutoHideTest, NoFadeOrNoCompositorMeansInstantCovers) {
    // A negative fade (a hand-edited file) is no fade.
    for (auto [compositor, fadeMs] : {std::pair{true, 0.0}, {true, -500.0}, {false, 300.0}}) {
        SCOPED_TRACE(fadeMs);
        store().iconsFadeMs = fadeMs;
        sim.windowServer.compositingState = {compositor, false};
        start();
        run(0.02);
        EXPECT_EQ(shown(0), 1) << compositor;
        click(onFirst);
        run(0.02);
        EXPECT_EQ(shown(0), 0) << compositor;
        // Switched off with the parallax off: covers and panes go after 0.2 s.
        store().iconsAutoHide = false;
        settle();
        run(0.19);
        EXPECT_EQ(module().panes.size(), 2u);
        run(0.02);
        EXPECT_TRUE(module().panes.empty());
        EXPECT_TRUE(sim.windowServer.ownWindows().empty());
        store().iconsAutoHide = true;
        module().shutdown();
        resetSharedInstances();
    }
}

TEST_F(AutoHideTest, CompositorGoingAwayEndsARunningFade) {
    start();
    run(0.05);
    ASSERT_TRUE(pane(0).fading);
    sim.setCompositing({false, false});
    settle();
    EXPECT_FALSE(pane(0).fading);
    EXPECT_EQ(shown(0), 1);
}

TEST_F(AutoHideTest, WithoutADesktopIconManagerNothingIsBuilt) {
    sim.desktopItems.running = false;
    module().start();
    EXPECT_TRUE(module().panes.empty());
    EXPECT_TRUE(sim.windowServer.ownWindows().empty());
    EXPECT_TRUE(sim.displayLinks.links.empty());
    EXPECT_EQ(sim.events.globalMonitorCount(), 0u);
    // The manager starts: the covers come within 5 s.
    sim.desktopItems.running = true;
    run(5.1);
    ASSERT_EQ(module().panes.size(), 2u);
    presentAll();
    for (auto& p : module().panes)
        p->setCoverAlpha(p->coverAlpha);
    run(0.5);
    EXPECT_EQ(shown(0), 1);
    EXPECT_EQ(sim.events.globalMonitorCount(), 1u);
}

// The covers show the wallpaper each display has now: with none found, or one that cannot be
// loaded, a display's icons stay visible (the pane may keep its last picture, the cover may
// not), one line says why, and its frame clock idles.
struct NoPictureTest : AutoHideTest {
    static constexpr uint32_t kA = 0xff0000aa, kB = 0xff00bb00;
    NoPictureTest() {
        sim.media.files["/w/a.jpg"] = {3000, 2000, {kA}, {}, 0};
        sim.media.files["/w/b.jpg"] = {3000, 2000, {kB}, {}, 0};
    }
    void loads() {
        while (sim.background.runAll() > 0)
            sim.runLoop.runPending();
    }
    size_t linesAbout(const LogCapture& log, DisplayID display) {
        const std::string says = "display " + std::to_string(display) + " shows no picture";
        return size_t(std::count_if(log.lines().begin(), log.lines().end(), [&](auto& l) {
            return l.find(says) != std::string::npos && l.find("icons stay visible") != l.npos;
        }));
    }
};

TEST_F(NoPictureTest, WithoutAWallpaperTheIconsStayTheLogSaysWhyAndTheClockIdles) {
    sim.workspace.desktopImages[2] = "/w/b.jpg"; // the first display has none
    LogCapture log;
    module().start();
    loads();
    run(6); // three lookups of the wallpaper
    loads();
    EXPECT_EQ(shown(0), 0);
    EXPECT_EQ(shown(1), 1);
    EXPECT_EQ(linesAbout(log, 1), 1u);
    EXPECT_EQ(linesAbout(log, 2), 0u);
    ASSERT_FALSE(sim.displayLinks.links.empty());
    EXPECT_TRUE(sim.displayLinks.links.back()->isPaused())
        << "the frame clock runs for a fade that cannot step";

    // A wallpaper appears: the icons hide there too.
    sim.workspace.desktopImages[1] = "/w/a.jpg";
    run(2);
    loads();
    run(0.5);
    EXPECT_EQ(shown(0), 1);
    EXPECT_EQ(pane(0).coverImg->contents()->pixel(0, 0), kA);
}

TEST_F(NoPictureTest, AWallpaperThatFailsTakesTheCoverAwayAndTheNextOneBringsItBack) {
    sim.workspace.desktopImages[0] = "/w/a.jpg";
    module().start();
    loads();
    run(0.5);
    ASSERT_EQ(shown(0), 1);
    ASSERT_EQ(pane(0).coverImg->contents()->pixel(0, 0), kA);

    LogCapture log;
    sim.workspace.desktopImages[0] = "/w/broken.svg"; // not readable
    run(2);
    loads();
    EXPECT_EQ(shown(0), 0) << "the cover shows the previous wallpaper";
    EXPECT_EQ(shown(1), 0);
    EXPECT_EQ(linesAbout(log, 1), 1u);
    EXPECT_TRUE(log.contains("Unable to load wallpaper: /w/broken.svg"));
    // A reveal and the idle time after it change nothing while there is no picture.
    click(onFirst);
    run(3);
    EXPECT_EQ(shown(0), 0);

    sim.workspace.desktopImages[0] = "/w/b.jpg";
    run(2);
    loads();
    run(0.5);
    EXPECT_EQ(shown(0), 1);
    EXPECT_EQ(pane(0).coverImg->contents()->pixel(0, 0), kB);
}

} // namespace
