#include "DimFixture.h"

using namespace lumora;
using lumora::test::DimFixture;

namespace {

struct DimTest : DimFixture {};

const Rect kBack(100, 100, 600, 400);
const Rect kFront(400, 300, 600, 400);

} // namespace

TEST_F(DimTest, StartDimsEveryWindowButTheFrontOneAndTheDesktop) {
    add(10, 100, kBack);
    add(20, 200, kFront);
    start();
    // The pool, which the window veils come from, and the desktop's veil, made at its level.
    EXPECT_EQ(server.windowsCreated(), 9);
    EXPECT_EQ(dim().spare.size(), 7u);
    ASSERT_TRUE(veilOver(10));
    EXPECT_FALSE(veilOver(20));
    ASSERT_TRUE(desktopVeil(kMain));
    EXPECT_FALSE(blurVeil(kMain)); // no blur, no grain

    run(0.25);
    Veil* v = veilOver(10);
    EXPECT_TRUE(shown(v));
    EXPECT_EQ(simWindow(v)->orderedRelativeTo, std::make_pair(WindowNumber(10), true));
    EXPECT_EQ(simWindow(v)->level(), WindowLevel::normal());
    EXPECT_EQ(simWindow(v)->frame(), flipRect(kBack, 900));
    Veil* d = desktopVeil(kMain);
    EXPECT_TRUE(shown(d));
    EXPECT_EQ(simWindow(d)->level(), WindowLevel::desktopIcon(3));
    EXPECT_EQ(simWindow(d)->frame(), Rect(0, 0, 1440, 900));
    EXPECT_EQ(simWindow(d)->rootLayer()->cornerRadius(), 0);

    // The tint: the colour at the intensity; the window alpha multiplies it.
    LayerPtr tint = simWindow(v)->rootLayer()->sublayerNamed("dim");
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->backgroundColor(), (Color{0, 0, 0, 0.5}));
    EXPECT_EQ(tint->frame(), Rect(0, 0, 600, 400));
    EXPECT_EQ(simWindow(v)->rootLayer()->cornerRadius(), 16);

    // Every overlay is one of ours, and looked through by the desktop hit test.
    std::set<WindowNumber> own = dim().ownWindowNumbers();
    EXPECT_EQ(own.size(), 9u);
    EXPECT_TRUE(own.count(simWindow(v)->number()));
    EXPECT_TRUE(own.count(simWindow(d)->number()));
    EXPECT_TRUE(own.count(dim().spare.front()->number()));
}

TEST_F(DimTest, ClickingADimmedWindowBrightensItInTheSamePass) {
    add(10, 100, kBack);
    add(20, 200, kFront);
    start();
    run(0.25);
    sim::SimWindow* veilWindow = simWindow(veilOver(10));
    raise(10);
    sim.workspace.post(Notification::DidActivateApplication);
    settle();
    EXPECT_FALSE(veilOver(10));
    ASSERT_TRUE(veilOver(20));
    // The retired window went back to the pool and, the last one in, came out again at once.
    EXPECT_EQ(simWindow(veilOver(20)), veilWindow);
    EXPECT_EQ(veilWindow->frame(), flipRect(kFront, 900));
    EXPECT_EQ(server.windowsCreated(), 9);
    run(0.1);
    EXPECT_GT(veilOver(20)->fraction, 0.3);
    EXPECT_LT(veilOver(20)->fraction, 0.7);
    run(0.15);
    EXPECT_TRUE(shown(veilOver(20)));
}

// At rest the poll reads nothing and arms nothing; a change is planned for at the poll tick that
// would have seen it had the poll never slept (the 0.05 s grid from the start), and a click at
// once. A window server that cannot tell list changes keeps the poll awake, with the same plan.
struct DimRestTest : DimFixture, ::testing::WithParamInterface<bool> {};

TEST_P(DimRestTest, AStillDesktopCostsNothingAndChangesAreSeenOnTheSameTick) {
    const bool tells = GetParam();
    server.canWatchWindowList = tells;
    add(10, 100, kBack);
    add(20, 200, kFront);
    const double t0 = sim.runLoop.now();
    start();
    run(0.5);
    ASSERT_TRUE(shown(veilOver(10)));

    const int reads = server.windowListReads;
    run(10);
    if (tells) {
        EXPECT_EQ(server.windowListReads, reads);
        EXPECT_TRUE(dim().pollTimer->asleep());
        EXPECT_EQ(sim.runLoop.pendingCount(), 0u); // nothing wakes the process
    } else {
        EXPECT_EQ(server.windowListReads, reads + 200);
    }

    // A move between two grid times: the veil follows at the next one, not before.
    const double grid = t0 + 0.05 * std::ceil((sim.runLoop.now() + 0.02 - t0) / 0.05);
    run(0.02);
    const Rect moved(150, 120, 600, 400);
    move(10, moved);
    run(grid - sim.runLoop.now() - 0.002);
    EXPECT_EQ(veilOver(10)->frame, kBack);
    run(0.004);
    EXPECT_EQ(veilOver(10)->frame, moved);
    run(1);
    if (tells) {
        EXPECT_TRUE(dim().pollTimer->asleep());
    }

    // A click that brings the dimmed window forward is planned for in the same turn.
    raise(10);
    Event down;
    down.type = EventType::LeftMouseDown;
    down.location = {300, 600};
    sim.events.injectGlobal(down);
    EXPECT_FALSE(veilOver(10));
    EXPECT_TRUE(veilOver(20));
}

INSTANTIATE_TEST_SUITE_P(Dim, DimRestTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Polled"; });
