// The stacking plan: the table of cases on the plan itself and on the simulated window server,
// and the moves that bring a stack to its plan.
#include "platform/StackPlan.h"

#include "StackCases.h"
#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace lumora;
using namespace lumora::test;

namespace lumora::test {
// A failure names the case, not the bytes of its row.
void PrintTo(const StackCase& c, std::ostream* os) {
    *os << c.name;
}
} // namespace lumora::test

namespace {

class StackTable : public ::testing::TestWithParam<StackCase> {};

std::vector<StackRequest> sequenced(std::vector<StackRequest> ours) {
    for (size_t i = 0; i < ours.size(); ++i)
        ours[i].sequence = i + 1;
    return ours;
}

TEST_P(StackTable, Plan) {
    const StackCase& c = GetParam();
    StackPlan plan = planStack(c.others, sequenced(c.ours), c.iconCutoutUsable);
    EXPECT_EQ(plan.order, c.order);
    EXPECT_EQ(plan.cut, c.cut);
}

// The simulated server has no desktop windows that paint or show through: those rows are the
// X11 server's alone.
TEST_P(StackTable, SimulatedServer) {
    const StackCase& c = GetParam();
    if (std::any_of(c.others.begin(), c.others.end(),
                    [](const StackedWindow& w) { return w.seeThrough || w.paintsWallpaper; }))
        GTEST_SKIP() << "desktop windows of the X server only";
    sim::SimWindowServer server;
    for (const StackedWindow& w : c.others) // added at the front: bottom to top
        server.addWindow({.number = w.number, .layer = w.layer});
    std::map<WindowNumber, std::unique_ptr<Window>> ours;
    std::map<WindowNumber, WindowNumber> tableNumber;
    for (const StackRequest& r : c.ours) {
        auto w = server.createWindow({.level = r.level});
        tableNumber[w->number()] = r.number;
        if (r.placement == StackRequest::Placement::Front)
            w->orderFront();
        else if (r.placement == StackRequest::Placement::Above)
            w->orderAbove(r.relativeTo);
        else
            w->orderBelow(r.relativeTo);
        ours[r.number] = std::move(w);
    }
    std::vector<WindowNumber> order;
    for (const WindowInfo& info : server.windowList({})) { // front to back
        auto it = tableNumber.find(info.number);
        order.insert(order.begin(), it == tableNumber.end() ? info.number : it->second);
    }
    EXPECT_EQ(order, c.order);
}

INSTANTIATE_TEST_SUITE_P(Cases, StackTable, ::testing::ValuesIn(stackCases()),
                         [](const auto& info) { return info.param.name; });

// Applies moves to a stack the way the X server does: each window goes directly above another.
std::vector<WindowNumber> applied(std::vector<WindowNumber> stack,
                                  const std::vector<StackMove>& moves) {
    for (const StackMove& m : moves) {
        std::erase(stack, m.window);
        auto at = m.above ? std::find(stack.begin(), stack.end(), m.above) + 1 : stack.begin();
        stack.insert(at, m.window);
    }
    return stack;
}

TEST(StackMoves, FewestMovesThatReachThePlan) {
    struct Row {
        std::vector<WindowNumber> current, target, movable;
        std::vector<StackMove> moves;
    };
    const Row rows[] = {
        {{1, 2, 100}, {1, 2, 100}, {100}, {}},         // in place: nothing
        {{1, 100, 2}, {1, 2, 100}, {100}, {{100, 2}}}, // the manager raised 2 over ours
        {{100, 1, 2}, {1, 2, 100}, {100}, {{100, 2}}}, // one move, not two
        {{101, 100, 1}, {1, 100, 101}, {100, 101}, {{100, 1}, {101, 100}}},
        {{1, 2, 3, 100}, {100, 1, 2, 3}, {100}, {{100, 0}}}, // to the bottom
    };
    for (const Row& r : rows) {
        auto moves = stackMoves(r.current, r.target, r.movable);
        EXPECT_EQ(moves, r.moves);
        EXPECT_EQ(applied(r.current, moves), r.target);
    }
}

// Random stacks: the moves always reach the target, never move another application's window,
// and move no more of ours than are out of place.
TEST(StackMoves, AlwaysReachTheTarget) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<WindowNumber> others, ours, current, target;
        int nOthers = int(random() % 6), nOurs = 1 + int(random() % 5);
        for (int i = 0; i < nOthers; ++i)
            others.push_back(WindowNumber(i + 1));
        for (int i = 0; i < nOurs; ++i)
            ours.push_back(WindowNumber(100 + i));
        // Both orders keep the others' order and scatter ours.
        auto scatter = [&] {
            std::vector<WindowNumber> s = others;
            std::vector<WindowNumber> o = ours;
            std::shuffle(o.begin(), o.end(), random);
            for (WindowNumber n : o)
                s.insert(s.begin() + std::ptrdiff_t(random() % (s.size() + 1)), n);
            return s;
        };
        current = scatter();
        target = scatter();
        auto moves = stackMoves(current, target, ours);
        ASSERT_EQ(applied(current, moves), target) << "round " << round;
        EXPECT_LE(moves.size(), ours.size());
        for (const StackMove& m : moves)
            EXPECT_GE(m.window, 100u);
    }
}

} // namespace
