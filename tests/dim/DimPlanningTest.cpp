#include "DimFixture.h"

#include <algorithm>
#include <functional>

using namespace lumora;
using lumora::test::DimFixture;

namespace {

// Two overlapping windows of two apps on the main display, the front one (20) in focus.
struct PlanTest : DimFixture {
    const Rect kBack{100, 100, 600, 400};
    const Rect kFront{400, 300, 600, 400};

    void twoWindows() {
        add(10, 100, kBack);
        add(20, 200, kFront);
    }
    // The bare desktop: the desktop window behind everything (a negative layer).
    void desktopWindow() {
        WindowInfo d;
        d.number = 1;
        d.pid = 1;
        d.layer = WindowLayer::Desktop;
        d.bounds = Rect(0, 0, 1440 + 1920, 1080);
        d.ownerName = "desktop";
        d.isDesktopElement = true;
        server.addWindow(d, server.otherWindows().size());
    }
    void click(Point appKit, bool down = true) {
        Event e;
        e.type = down ? EventType::LeftMouseDown : EventType::LeftMouseUp;
        e.location = appKit;
        server.setMouseLocation(appKit);
        sim.events.injectGlobal(e);
    }
};

} // namespace

TEST_F(PlanTest, WindowsTheFiltersDropAreNeitherDimmedNorInFront) {
    struct Case {
        const char* what;
        std::function<void(WindowInfo&)> edit;
        bool counts; // passes the filters: it is the front window
    };
    const Case cases[] = {
        {"119 points wide", [](WindowInfo& w) { w.bounds->size.width = 119; }, false},
        {"59 points high", [](WindowInfo& w) { w.bounds->size.height = 59; }, false},
        {"alpha 0.01", [](WindowInfo& w) { w.alpha = 0.01; }, false},
        {"on layer 3", [](WindowInfo& w) { w.layer = 3; }, false},
        {"on a negative layer", [](WindowInfo& w) { w.layer = -20; }, false},
        {"without a layer", [](WindowInfo& w) { w.layer.reset(); }, false},
        {"without a pid", [](WindowInfo& w) { w.pid = 0; }, false},
        {"without bounds", [](WindowInfo& w) { w.bounds.reset(); }, false},
        {"120 x 60 at alpha 0.02",
         [](WindowInfo& w) {
             w.bounds->size = {120, 60};
             w.alpha = 0.02;
         },
         true},
    };
    twoWindows();
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowInfo w = window(30, 300, Rect(800, 100, 300, 200));
        c.edit(w);
        server.addWindow(w);
        dim().sync();
        std::vector<WindowNumber> expected =
            c.counts ? std::vector<WindowNumber>{10, 20} : std::vector<WindowNumber>{10};
        EXPECT_EQ(veiled(), expected);
        server.removeWindow(30);
        raise(20);
        dim().sync();
    }
}

TEST_F(PlanTest, NoFocusFadesEverythingOutTogether) {
    defaults.set("dimGrain", int64_t(50));
    twoWindows();
    start();
    run(0.3);
    ASSERT_TRUE(shown(veilOver(10)) && shown(desktopVeil(kMain)) && shown(blurVeil(kMain)));

    // The front window's app is excluded: no focus.
    store().dimExcluded = std::vector<std::string>{"app200"};
    settle();
    run(0.1);
    for (Veil* v : {veilOver(10), desktopVeil(kMain), blurVeil(kMain)}) {
        ASSERT_TRUE(v);
        EXPECT_NEAR(v->fraction, 0.5, 0.1);
    }
    run(0.15);
    EXPECT_FALSE(veilOver(10)); // retired to the pool
    EXPECT_TRUE(hidden(desktopVeil(kMain)));
    EXPECT_TRUE(hidden(blurVeil(kMain)));
    EXPECT_FALSE(DimModule::running(dim().fadeTimer));

    // No window at all: nothing comes back.
    store().dimExcluded = std::vector<std::string>{};
    server.editWindows([](auto& list) { list.clear(); });
    settle();
    run(0.3);
    EXPECT_TRUE(veiled().empty());
    EXPECT_TRUE(hidden(desktopVeil(kMain)));
}

TEST_F(PlanTest, TheFocusWindowIsTheOneTheWindowManagerSaysElseTheFrontOne) {
    // Tiled side by side: the manager gives 10 the focus without raising it.
    add(10, 100, Rect(0, 0, 720, 900));
    add(20, 200, Rect(720, 0, 720, 900));
    auto setActive = [&](std::optional<WindowNumber> n) {
        server.editWindows([&](std::vector<WindowInfo>& list) {
            for (WindowInfo& w : list)
                w.active = n && w.number == *n;
        });
        settle();
        run(0.1);
    };
    start();
    setActive(10);
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{20});
    setActive(20);
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{10});
    // The manager names a window the filters drop (a small dialog, the desktop), or none: the
    // front one has the focus, as where managers raise it.
    add(30, 300, Rect(100, 100, 100, 50));
    setActive(30);
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{10});
    setActive(std::nullopt);
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{10});
    raise(10);
    settle();
    run(0.1);
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{20});
}

TEST_F(PlanTest, VeilsAndHolesCoverWhatIsSeenOfAWindowRoundedAsItIs) {
    defaults.set("dimGrain", int64_t(50));
    // 10: a frame with 10 points of invisible border and square corners; 11 (of the focus app,
    // kept bright) rounded by 6 points; 12: nothing known beyond its frame.
    WindowInfo framed = window(10, 100, Rect(100, 100, 600, 400));
    framed.visibleBounds = Rect(110, 110, 580, 380);
    framed.cornerRadius = 0;
    server.addWindow(framed);
    WindowInfo kept = window(11, 200, Rect(0, 600, 300, 200));
    kept.cornerRadius = 6;
    server.addWindow(kept);
    add(12, 300, Rect(800, 100, 300, 200));
    add(20, 200, kFront);
    start();
    ASSERT_TRUE(veilOver(10) && veilOver(12));
    EXPECT_EQ(simWindow(veilOver(10))->frame(), flipRect(Rect(110, 110, 580, 380), 900));
    EXPECT_EQ(simWindow(veilOver(10))->rootLayer()->cornerRadius(), 0);
    EXPECT_EQ(simWindow(veilOver(12))->rootLayer()->cornerRadius(), 16);
    EXPECT_EQ(dim().blurHoles, (std::vector<Hole>{{Rect(0, 600, 300, 200), 6}}));
    // The hole of 11 starts 6 points along its top edge.
    const auto& e = simWindow(blurVeil(kMain))->rootLayer()->maskPath()->elements();
    ASSERT_GT(e.size(), 5u);
    EXPECT_EQ(e[5].p[0], (Point{6, 900 - 600 - 200}));

    // A window that changes its rounding (maximised, say) gets its veil reshaped.
    framed.cornerRadius = 8;
    server.updateWindow(framed);
    run(0.1);
    EXPECT_EQ(simWindow(veilOver(10))->rootLayer()->cornerRadius(), 8);
}

TEST_F(PlanTest, AWindowWithinThreePointsOfADimmedWindowOfItsAppIsNotDimmedAgain) {
    struct Case {
        const char* what;
        int32_t pid;
        Rect frame;
        bool dimmed;
    };
    const Case cases[] = {
        {"same app, 3 points out", 100, Rect(97, 97, 606, 406), false},
        {"same app, inside", 100, Rect(300, 200, 200, 100), false},
        {"same app, 4 points out on one side", 100, Rect(96, 100, 300, 200), true},
        {"another app, inside", 300, Rect(300, 200, 200, 100), true},
    };
    add(11, 100, kBack);
    add(20, 200, kFront);
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add(12, c.pid, c.frame, "", 2); // behind the dimmed window 11
        dim().sync();
        EXPECT_EQ(veilOver(12) != nullptr && !veilOver(12)->leaving, c.dimmed);
        server.removeWindow(12);
        dim().sync();
    }
}

TEST_F(PlanTest, AtMostFortyWindowsAreDimmedTheFrontMostOnes) {
    for (WindowNumber n = 100; n < 145; ++n) // 100 at the back, 144 in front
        add(n, int32_t(n), Rect(double(n), 50, 400, 300));
    add(20, 20, kFront);
    start();
    ASSERT_EQ(dim().veils.size(), 40u);
    EXPECT_EQ(dim().veils.begin()->first, 105u);
    EXPECT_EQ(dim().veils.rbegin()->first, 144u);
    EXPECT_EQ(server.windowsCreated(), 41); // a pool of 8, then 33 more for 40 veils and a desktop
}

TEST_F(PlanTest, KeptWindowsOfTheFocusAppStayBrightAsHolesInTheBlur) {
    defaults.set("dimGrain", int64_t(50));
    add(10, 100, kBack);
    add(11, 200, Rect(0, 500, 300, 200)); // another window of the focus app
    add(20, 200, kFront);
    start();
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{10});
    EXPECT_EQ(dim().blurHoles, std::vector<Hole>{{Rect(0, 500, 300, 200)}});
    Veil* blur = blurVeil(kMain);
    ASSERT_TRUE(blur);
    LayerPtr root = simWindow(blur)->rootLayer();
    ASSERT_TRUE(root->maskPath());
    EXPECT_EQ(root->maskFillRule(), FillRule::EvenOdd);
    // The display rectangle, then the hole: 300 x 200 at (0, 900 - 500 - 200) with radius 16.
    const auto& e = root->maskPath()->elements();
    ASSERT_GT(e.size(), 5u);
    EXPECT_EQ(e[5].op, Path::Op::Move);
    EXPECT_EQ(e[5].p[0], (Point{16, 200}));

    // Kept windows do not count against the 40 and do not get a veil: off, they are dimmed.
    store().dimKeepApp = false;
    settle();
    EXPECT_EQ(veiled(), (std::vector<WindowNumber>{10, 11}));
    EXPECT_TRUE(dim().blurHoles.empty());
    EXPECT_FALSE(root->maskPath());

    // An excluded app stays bright too.
    store().dimExcluded = std::vector<std::string>{"app100"};
    settle();
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{11});
    EXPECT_EQ(dim().blurHoles, std::vector<Hole>{{kBack}});
}

TEST_F(PlanTest, BlurVeilsLieBelowTheFocusWindowAndCarryOnlyBlurAndGrain) {
    defaults.set("dimGrain", int64_t(50));
    defaults.set("dimBlur", int64_t(12));
    twoWindows();
    start();
    run(0.3);
    Veil* blur = blurVeil(kMain);
    ASSERT_TRUE(shown(blur));
    EXPECT_TRUE(blur->below);
    EXPECT_EQ(simWindow(blur)->orderedRelativeTo, std::make_pair(WindowNumber(20), false));
    LayerPtr root = simWindow(blur)->rootLayer();
    ASSERT_EQ(root->sublayers().size(), 3u);
    EXPECT_EQ(root->sublayers()[0]->name(), "blur");
    EXPECT_EQ(root->sublayers()[1]->name(), "dim");
    EXPECT_EQ(root->sublayers()[2]->name(), "grain");
    EXPECT_FALSE(root->sublayers()[0]->hidden());
    EXPECT_EQ(root->sublayers()[0]->backdropBlur().radius, 12);
    EXPECT_EQ(root->sublayers()[1]->backgroundColor(), Color::clear());
    LayerPtr grain = root->sublayers()[2];
    EXPECT_FLOAT_EQ(float(grain->opacity()), 0.2f);
    EXPECT_FALSE(grain->hidden());
    ASSERT_TRUE(grain->pattern());
    EXPECT_EQ(grain->pattern()->width(), 256);
    EXPECT_TRUE(DimModule::running(dim().grainTimer));
    // The grain jitters within one tile.
    std::set<double> xs;
    for (int i = 0; i < 5; ++i) {
        run(0.05);
        const Rect f = grain->frame();
        EXPECT_EQ(f.width(), 1440 + 512);
        EXPECT_GE(f.minX(), -256);
        EXPECT_LT(f.minX(), -128);
        EXPECT_GE(f.minY(), -256);
        EXPECT_LT(f.minY(), -128);
        xs.insert(f.minX());
    }
    EXPECT_GT(xs.size(), 1u);

    // Focus moves: the blur goes below the new focus window at once.
    raise(10);
    dim().sync();
    EXPECT_EQ(blur->target, 10u);
    EXPECT_EQ(simWindow(blur)->orderedRelativeTo, std::make_pair(WindowNumber(10), false));

    // Blur 0: the backdrop layer hides; the blur veil stays for the grain. Grain still: no timer.
    store().dimBlur = 0;
    store().dimGrainAnimated = false;
    settle();
    EXPECT_TRUE(root->sublayers()[0]->hidden());
    EXPECT_TRUE(shown(blurVeil(kMain)));
    EXPECT_FALSE(dim().grainTimer);
    EXPECT_FALSE(grain->hidden());
    // No grain either: no effects, the blur veil fades out.
    store().dimGrain = 0;
    settle();
    run(0.3);
    EXPECT_TRUE(hidden(blurVeil(kMain)));
    EXPECT_TRUE(grain->hidden());
}

TEST_F(PlanTest, WithoutTheCompositorsBlurOnlyGrainIsShown) {
    sim.setCompositing({true, false});
    defaults.set("dimBlur", int64_t(12));
    twoWindows();
    start();
    EXPECT_FALSE(blurVeil(kMain)); // blur alone has nothing to show
    store().dimGrain = 30;
    settle();
    Veil* blur = blurVeil(kMain);
    ASSERT_TRUE(blur);
    LayerPtr root = simWindow(blur)->rootLayer();
    EXPECT_FALSE(root->sublayerNamed("blur"));
    // No tint on top of the window and desktop veils: they dim already.
    EXPECT_EQ(root->sublayerNamed("dim")->backgroundColor(), Color::clear());
    EXPECT_FALSE(root->sublayerNamed("grain")->hidden());
}

// The jitter timer wakes the process only while some blur veil shows its grain.
TEST_F(PlanTest, GrainJittersOnlyWhileABlurVeilShowsIt) {
    defaults.set("dimGrain", int64_t(30));
    twoWindows();
    start();
    EXPECT_TRUE(DimModule::running(dim().grainTimer)); // fading in
    run(0.3);
    ASSERT_TRUE(shown(blurVeil(kMain)));
    EXPECT_TRUE(DimModule::running(dim().grainTimer));

    // No focus: everything fades out; the jitter lasts as long as the fade.
    store().dimExcluded = std::vector<std::string>{"app200"};
    settle();
    run(0.1);
    EXPECT_TRUE(DimModule::running(dim().grainTimer));
    run(0.2);
    EXPECT_TRUE(hidden(blurVeil(kMain)));
    EXPECT_FALSE(dim().grainTimer);

    // Focus back: the grain shows and jitters again.
    store().dimExcluded = std::vector<std::string>{};
    settle();
    EXPECT_TRUE(DimModule::running(dim().grainTimer));
    const Rect before = simWindow(blurVeil(kMain))->rootLayer()->sublayerNamed("grain")->frame();
    run(0.3);
    EXPECT_NE(simWindow(blurVeil(kMain))->rootLayer()->sublayerNamed("grain")->frame(), before);
}

TEST_F(PlanTest, WithOneDisplayDimmedTheVeilsFollowTheFocusWindow) {
    defaults.set("dimAllDisplays", false);
    defaults.set("dimGrain", int64_t(50));
    server.setScreens({mainScreen(), sideScreen()});
    add(10, 100, kBack);                     // main display
    add(30, 300, Rect(1600, 100, 600, 400)); // side display
    add(20, 200, kFront);                    // focus, main display
    start();
    run(0.3);
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{10});
    EXPECT_TRUE(shown(desktopVeil(kMain)));
    EXPECT_FALSE(desktopVeil(kSide));
    EXPECT_TRUE(shown(blurVeil(kMain)));
    EXPECT_FALSE(blurVeil(kSide));

    // The focus window moves to the side display.
    move(20, Rect(1800, 300, 600, 400));
    dim().sync();
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{30});
    EXPECT_FALSE(veilOver(10)); // gone at once
    run(0.3);
    EXPECT_TRUE(shown(veilOver(30)));
    EXPECT_TRUE(shown(desktopVeil(kMain))); // the desktop veil stays on the main screen
    EXPECT_FALSE(desktopVeil(kSide));
    EXPECT_TRUE(hidden(blurVeil(kMain))); // the blur follows the focus window
    EXPECT_TRUE(shown(blurVeil(kSide)));

    // All displays: everything is dimmed everywhere.
    store().dimAllDisplays = true;
    settle();
    run(0.3);
    EXPECT_EQ(veiled(), (std::vector<WindowNumber>{10, 30}));
    for (DisplayID d : {kMain, kSide}) {
        EXPECT_TRUE(shown(desktopVeil(d)));
        EXPECT_TRUE(shown(blurVeil(d)));
    }
    EXPECT_EQ(simWindow(desktopVeil(kSide))->frame(), Rect(1440, 0, 1920, 1080));
}

TEST_F(PlanTest, ADesktopClickReleasesItsDisplayUntilAnotherWindowComesForward) {
    defaults.set("dimGrain", int64_t(50));
    server.setScreens({mainScreen(), sideScreen()});
    desktopWindow();
    twoWindows();
    add(30, 300, Rect(1600, 100, 600, 400), "", 2); // side display, behind
    start();
    run(0.3);

    click({50, 850}); // the bare desktop of the main display
    EXPECT_EQ(dim().desktopFocus, std::set<DisplayID>{kMain});
    EXPECT_EQ(dim().desktopFocusTop, std::optional<WindowNumber>(20));
    EXPECT_FALSE(veilOver(10)); // window veils of the display go at once
    EXPECT_TRUE(veilOver(30));  // the other display stays dimmed
    run(0.3);
    EXPECT_TRUE(hidden(desktopVeil(kMain)));
    EXPECT_TRUE(hidden(blurVeil(kMain)));
    EXPECT_TRUE(shown(desktopVeil(kSide)));
    EXPECT_TRUE(shown(blurVeil(kSide)));
    click({50, 850}, false);
    run(1);
    EXPECT_EQ(dim().desktopFocus, std::set<DisplayID>{kMain}); // lasts while 20 is in front

    // Another window comes forward: the release ends.
    raise(10);
    run(0.05);
    EXPECT_TRUE(dim().desktopFocus.empty());
    EXPECT_FALSE(dim().desktopFocusTop);
    run(0.3);
    EXPECT_TRUE(shown(veilOver(20)));
    EXPECT_TRUE(shown(desktopVeil(kMain)));

    // The icons auto-hide ends it for one display.
    click({50, 850});
    EXPECT_EQ(dim().desktopFocus, std::set<DisplayID>{kMain});
    dim().setDesktopFocus(kMain, false);
    EXPECT_TRUE(dim().desktopFocus.empty());
    EXPECT_TRUE(veilOver(20) && !veilOver(20)->leaving);
    click({50, 850}, false);

    // A click on a window, or with the setting off, releases nothing.
    click({500, 600}); // window 10 (CG (500, 300))
    EXPECT_TRUE(dim().desktopFocus.empty());
    EXPECT_TRUE(DimModule::running(dim().trackTimer));
    click({500, 600}, false);
    store().dimReleaseOnDesktop = false;
    settle();
    click({50, 850});
    EXPECT_TRUE(dim().desktopFocus.empty());
}

TEST_F(PlanTest, VeilsFollowADraggedWindowAtSixtyHertzUntilShortlyAfterTheRelease) {
    twoWindows();
    start();
    run(0.3);
    click({500, 600});
    ASSERT_TRUE(DimModule::running(dim().trackTimer));
    for (int i = 1; i <= 10; ++i) {
        move(10, Rect(100 + 10 * i, 100, 600, 400));
        run(1.0 / 60);
        EXPECT_EQ(simWindow(veilOver(10))->frame(),
                  flipRect(Rect(100 + 10 * i, 100, 600, 400), 900));
    }
    run(2);
    EXPECT_TRUE(DimModule::running(dim().trackTimer)); // held
    click({600, 600}, false);
    run(0.35);
    EXPECT_TRUE(DimModule::running(dim().trackTimer));
    run(0.1);
    EXPECT_FALSE(DimModule::running(dim().trackTimer));
}

TEST_F(PlanTest, AVeilOutOfPlaceIsOrderedAboveItsWindowWhenTheTargetsChangeElseOnceASecond) {
    add(10, 100, kBack);
    add(20, 200, Rect(800, 500, 400, 300));
    add(30, 300, kFront);
    start();
    run(0.5);
    auto directlyAbove = [&](WindowNumber n) {
        const std::vector<WindowInfo> list = server.windowList({true, false});
        auto at = [&](WindowNumber w) {
            return std::find_if(list.begin(), list.end(),
                                [&](const WindowInfo& i) { return i.number == w; }) -
                   list.begin();
        };
        return at(veilOver(n)->win->number()) + 1 == at(n);
    };
    ASSERT_TRUE(directlyAbove(10));
    ASSERT_TRUE(directlyAbove(20));
    // Something else stacks the veil over window 10 elsewhere (here: in front of everything).
    auto pushOut = [&] {
        simWindow(veilOver(10))->orderFront();
        run(0.1);
        ASSERT_FALSE(directlyAbove(10));
    };

    pushOut();
    add(40, 400, Rect(50, 600, 300, 200), "", server.otherWindows().size()); // one more target
    run(0.1);
    EXPECT_TRUE(directlyAbove(10));

    // The same targets: passes within a second of the last ordering leave the veils alone; the
    // first one after it orders them again.
    pushOut();
    move(20, Rect(810, 500, 400, 300));
    run(0.1);
    EXPECT_FALSE(directlyAbove(10));
    run(1);
    move(20, Rect(820, 500, 400, 300));
    run(0.1);
    EXPECT_TRUE(directlyAbove(10));
    EXPECT_TRUE(directlyAbove(20));
}

TEST_F(PlanTest, FadesTakeTheirShareOfTheFadeTimeWithSmoothstep) {
    twoWindows();
    start();
    Veil* v = veilOver(10);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->animating);
    EXPECT_DOUBLE_EQ(v->dur, 0.2);
    const double t0 = v->start;
    sim.runLoop.advance(0.05 - (sim.runLoop.now() - t0));
    dim().fadeTick();
    EXPECT_NEAR(v->fraction, 0.15625, 1e-9);
    EXPECT_NEAR(simWindow(v)->alpha(), 0.15625, 1e-9);
    sim.runLoop.advance(0.05);
    dim().fadeTick();
    EXPECT_NEAR(v->fraction, 0.5, 1e-9);

    // From one half back to nothing takes half the time.
    server.editWindows([](auto& list) { list.clear(); });
    dim().sync();
    EXPECT_NEAR(v->dur, 0.1, 1e-9);
    run(0.1 + 1.0 / 60);
    EXPECT_FALSE(veilOver(10));
    EXPECT_FALSE(DimModule::running(dim().fadeTimer));
}

TEST_F(PlanTest, WithoutAFadeTimeEveryChangeIsImmediate) {
    defaults.set("dimFadeMs", 0.0);
    twoWindows();
    start();
    EXPECT_TRUE(shown(veilOver(10)));
    EXPECT_TRUE(shown(desktopVeil(kMain)));
    EXPECT_FALSE(dim().fadeTimer);
    server.editWindows([](auto& list) { list.clear(); });
    dim().sync();
    EXPECT_TRUE(veiled().empty());
    EXPECT_TRUE(hidden(desktopVeil(kMain)));
    EXPECT_FALSE(dim().fadeTimer);
}

TEST_F(PlanTest, LookAndPlaceFollowTheSettings) {
    defaults.set("dimIntensity", int64_t(40));
    defaults.set("dimColorHex", std::string("#0000ff"));
    add(10, 100, Rect(0, 0, 1440, 900)); // screen-sized: a square veil
    add(11, 101, Rect(0, 0, 1442, 900)); // 2 points larger: rounded
    add(20, 200, kFront);
    start();
    EXPECT_EQ(simWindow(veilOver(10))->rootLayer()->cornerRadius(), 0);
    EXPECT_EQ(simWindow(veilOver(11))->rootLayer()->cornerRadius(), 16);
    LayerPtr tint = simWindow(veilOver(10))->rootLayer()->sublayerNamed("dim");
    EXPECT_EQ(tint->backgroundColor(), (Color{0, 0, 1, 0.4}));
    // Every window follows a colour change at once, the pool included.
    store().dimColorHex = std::string("FF0000");
    settle();
    EXPECT_EQ(tint->backgroundColor(), (Color{1, 0, 0, 0.4}));
    EXPECT_EQ(dim().spare.back()->rootLayer()->sublayerNamed("dim")->backgroundColor(),
              (Color{1, 0, 0, 0.4}));

    Window& w = *dim().spare.back();
    struct Case {
        Rect cg;
        bool rounded;
        double radius;
    };
    for (const Case& c :
         {Case{Rect(10, 10, 300, 80), true, 16}, Case{Rect(10, 10, 20, 10), true, 5},
          Case{Rect(10, 10, 300, 80), false, 0}}) {
        dim().place(w, c.cg, c.rounded);
        EXPECT_EQ(w.frame(), flipRect(c.cg, 900));
        EXPECT_EQ(w.rootLayer()->cornerRadius(), c.radius);
    }
}

TEST_F(PlanTest, HolesAreSquareOnlyForWindowsFillingTheirDisplay) {
    defaults.set("dimGrain", int64_t(50));
    twoWindows();
    start();
    Veil* blur = blurVeil(kMain);
    ASSERT_TRUE(blur);
    const Screen screen = mainScreen();
    auto holeStart = [&](Rect hole) {
        dim().blurHoles = {{hole}};
        dim().updateBlurMask(screen, *blur);
        return simWindow(blur)->rootLayer()->maskPath()->elements().at(5).p[0];
    };
    EXPECT_EQ(holeStart(Rect(100, 100, 100, 30)), (Point{100 + 15, 900 - 100 - 30}));
    EXPECT_EQ(holeStart(Rect(1, 0, 1438, 899)), (Point{1, 1})); // a plain rectangle
    dim().blurHoles = {{Rect(2000, 0, 100, 100)}};              // on no part of this display
    dim().updateBlurMask(screen, *blur);
    EXPECT_FALSE(simWindow(blur)->rootLayer()->maskPath());
}

TEST_F(PlanTest, DisplayChangesRebuildDesktopAndBlurVeilsHalfASecondLater) {
    defaults.set("dimGrain", int64_t(50));
    twoWindows();
    start();
    run(0.3);
    sim::SimWindow* desktopWindow = simWindow(desktopVeil(kMain));
    sim::SimWindow* blurWindow = simWindow(blurVeil(kMain));
    sim::SimWindow* windowVeil = simWindow(veilOver(10));
    server.setScreens({mainScreen(), sideScreen()});
    sim.workspace.post(Notification::ScreenParametersChanged);
    settle();
    EXPECT_TRUE(dim().desktop.empty());
    EXPECT_TRUE(dim().blurs.empty());
    EXPECT_FALSE(desktopWindow->isVisible());
    // The blur veil's window is released with it: only its address may be compared.
    const auto own = server.ownWindows();
    EXPECT_EQ(std::ranges::find(own, blurWindow), own.end());
    EXPECT_TRUE(shown(veilOver(10)));
    EXPECT_EQ(simWindow(veilOver(10)), windowVeil);
    run(0.5);
    run(0.3);
    EXPECT_TRUE(shown(desktopVeil(kMain)));
    EXPECT_TRUE(shown(desktopVeil(kSide)));
    EXPECT_TRUE(shown(blurVeil(kMain)));
    EXPECT_TRUE(shown(blurVeil(kSide)));
}

// The display change plans again by itself 0.5 s later. (The poll, which sees the veils go, most
// often plans sooner; it is stopped here so that the delay alone shows.)
TEST_F(PlanTest, ADisplayChangePlansAgainHalfASecondLater) {
    twoWindows();
    start();
    run(0.3);
    dim().pollTimer.reset();
    server.setScreens({mainScreen(), sideScreen()});
    sim.workspace.post(Notification::ScreenParametersChanged);
    settle();
    run(0.49);
    EXPECT_TRUE(dim().desktop.empty());
    run(0.02);
    EXPECT_EQ(dim().desktop.size(), 2u);
}

TEST_F(PlanTest, TurningOffClosesEveryWindowAndOnBuildsAFreshPool) {
    twoWindows();
    start();
    run(0.3);
    store().dimEnabled = false;
    settle();
    EXPECT_TRUE(server.ownWindows().empty());
    EXPECT_TRUE(dim().veils.empty() && dim().desktop.empty() && dim().spare.empty());
    EXPECT_FALSE(dim().pollTimer);
    EXPECT_TRUE(dim().ownWindowNumbers().empty());
    // Clicks and notifications do nothing while off.
    click({500, 600});
    sim.workspace.post(Notification::DidActivateApplication);
    settle();
    EXPECT_TRUE(server.ownWindows().empty());
    EXPECT_FALSE(dim().trackTimer);

    store().dimEnabled = true;
    settle();
    EXPECT_EQ(server.windowsCreated(), 18);
    EXPECT_TRUE(veilOver(10));
    run(0.3);
    EXPECT_TRUE(shown(veilOver(10)));
}

TEST_F(PlanTest, WithoutACompositorNothingShowsUntilOneStarts) {
    LogCapture log;
    sim.setCompositing({false, false});
    settle();
    twoWindows();
    start();
    run(1);
    EXPECT_TRUE(server.ownWindows().empty());
    EXPECT_FALSE(dim().pollTimer);
    store().dimIntensity = 60; // another settings change: no second line
    settle();
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), kDimNeedsCompositorText), 1);

    sim.setCompositing({true, true});
    settle();
    EXPECT_TRUE(veilOver(10));
    run(0.3);
    EXPECT_TRUE(shown(veilOver(10)));

    // The compositor goes away: every window goes at once.
    sim.setCompositing({false, false});
    settle();
    EXPECT_TRUE(server.ownWindows().empty());
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), kDimNeedsCompositorText), 2);
}

TEST_F(PlanTest, ScreenOfARectangleIsTheScreenHoldingItsCentreElseTheMain) {
    server.setScreens({mainScreen(), sideScreen()});
    start();
    EXPECT_EQ(dim().screenID(Rect(100, 100, 200, 200)), kMain);
    EXPECT_EQ(dim().screenID(Rect(1500, 100, 200, 200)), kSide);
    EXPECT_EQ(dim().screenID(Rect(1340, 100, 200, 200)), kSide); // centre on the edge x = 1440
    EXPECT_EQ(dim().screenID(Rect(5000, 100, 200, 200)), kMain);
    Screen anonymous = sideScreen();
    anonymous.displayID.reset();
    server.setScreens({mainScreen(), anonymous});
    EXPECT_EQ(dim().screenID(Rect(1500, 100, 200, 200)), std::nullopt);
    server.setScreens({});
    EXPECT_EQ(dim().screenID(Rect(100, 100, 200, 200)), std::nullopt);
}

TEST_F(PlanTest, AnApplicationIsLookedUpOncePerProcessOnceItIsKnown) {
    twoWindows();
    sim.workspace.appIDs.erase(200); // not known yet: not excluded, and asked again
    defaults.set("dimExcluded", DefaultsArray{DefaultsValue("late")});
    start();
    EXPECT_EQ(veiled(), std::vector<WindowNumber>{10});
    sim.workspace.appIDs[200] = "late";
    dim().sync();
    EXPECT_TRUE(veiled().empty()); // the front window's app is excluded now: no focus
    EXPECT_EQ(dim().bundleCache.at(200), "late");
    sim.workspace.appIDs[200] = "renamed"; // cached for the life of the process
    dim().sync();
    EXPECT_TRUE(veiled().empty());
}

// A hand-edited file: each value outside its range acts at the nearest bound; a negative fade is
// no fade.
TEST_F(PlanTest, OutOfRangeValuesActAtTheNearestBound) {
    defaults.set("dimBlur", int64_t(1000));
    defaults.set("dimGrain", int64_t(1000));
    defaults.set("dimFadeMs", -100.0);
    twoWindows();
    start();
    Veil* v = veilOver(10);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->fraction, 1.0); // at once, without time passing
    LayerPtr tint = simWindow(v)->rootLayer()->sublayerNamed("dim");
    ASSERT_TRUE(tint);
    for (auto [stored, alpha] : {std::pair<int64_t, double>{-5, 0}, {500, 0.9}, {90, 0.9}}) {
        SCOPED_TRACE(stored);
        store().dimIntensity = stored;
        settle();
        EXPECT_EQ(tint->backgroundColor(), (Color{0, 0, 0, alpha}));
    }

    Veil* blur = blurVeil(kMain);
    ASSERT_TRUE(shown(blur));
    LayerPtr root = simWindow(blur)->rootLayer();
    ASSERT_EQ(root->sublayers().size(), 3u);
    EXPECT_EQ(root->sublayers()[0]->backdropBlur().radius, 40);
    EXPECT_FLOAT_EQ(float(root->sublayers()[2]->opacity()), 0.4f);
    // Below the range: no blur, no grain, so no blur veil.
    store().dimBlur = -3;
    store().dimGrain = -10;
    settle();
    EXPECT_TRUE(root->sublayers()[0]->hidden());
    EXPECT_TRUE(root->sublayers()[2]->hidden());
    EXPECT_TRUE(hidden(blurVeil(kMain)));
}
