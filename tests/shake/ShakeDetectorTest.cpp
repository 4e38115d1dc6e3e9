#include "shake/ShakeDetector.h"

#include "Shaking.h"

#include <gtest/gtest.h>
#include <vector>

using namespace lumora;
using lumora::testing::Shaking;

namespace {

// Times (from the start) at which a horizontal shaking fires.
std::vector<double> firesOf(ShakeDetector& d, const Shaking& s, int legs, double t0 = 0) {
    std::vector<double> fires;
    s.run(legs, [&](double v, double t) {
        if (d.feed(v, 300, t0 + t)) fires.push_back(t0 + t);
    });
    return fires;
}

} // namespace

TEST(ShakeDetector, SensitivityRows) {
    struct Row {
        long long sensitivity;
        double minSwing;
        int needed;
    };
    for (Row r : {Row{0, 120, 5}, Row{1, 70, 4}, Row{2, 40, 3}, Row{3, 70, 4}, Row{-1, 70, 4},
                  Row{99, 70, 4}}) {
        ShakeDetector d(r.sensitivity);
        EXPECT_EQ(d.minSwing, r.minSwing) << r.sensitivity;
        EXPECT_EQ(d.needed, r.needed) << r.sensitivity;
        EXPECT_EQ(d.window, 0.8);
        EXPECT_EQ(d.lastFire, -10);
        EXPECT_EQ(d.x.dir, 0);
        EXPECT_EQ(d.x.extreme, 0);
        EXPECT_TRUE(d.x.reversals.empty());
    }
    ShakeDetector normal;
    EXPECT_EQ(normal.minSwing, 70);
    EXPECT_EQ(normal.needed, 4);
}

TEST(ShakeDetector, NormalFiresOnTheFourthReversalOfEightyPointSwings) {
    ShakeDetector d(1);
    // Turning points every 0.1 s; each reversal shows on the first sample after one.
    auto fires = firesOf(d, Shaking{}, 5);
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_NEAR(fires[0], 0.41, 1e-9);
    EXPECT_TRUE(d.x.reversals.empty());
    EXPECT_NE(d.x.dir, 0); // direction and turning points stay
    EXPECT_NEAR(d.lastFire, 0.41, 1e-9);
}

TEST(ShakeDetector, SixtyPointSwingsFireOnlyAtHigh) {
    Shaking s{.swing = 60};
    ShakeDetector normal(1), high(2);
    EXPECT_TRUE(firesOf(normal, s, 12).empty());
    auto fires = firesOf(high, s, 4);
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_NEAR(fires[0], 0.31, 1e-9);
}

TEST(ShakeDetector, SlowReversalsNeverAccumulate) {
    ShakeDetector d(1);
    // Large swings, but a reversal only every 0.9 s: never more than one inside the window.
    EXPECT_TRUE(firesOf(d, Shaking{.swing = 300, .legSeconds = 0.9}, 20).empty());
    EXPECT_LE(d.x.reversals.size(), 1u);
}

TEST(ShakeDetector, ReversalsExactlyAWindowOldStay) {
    ShakeDetector d(2); // 3 needed
    d.x.dir = 1;
    d.x.extreme = 0;
    d.x.last = 100;
    d.x.reversals = {0.0, 0.5};
    // A reversal at t = 0.8: the one at 0.0 is exactly 0.8 old and counts.
    EXPECT_TRUE(d.x.step(50, 0.8, d.minSwing, d.needed, d.window));
    EXPECT_EQ(d.x.reversals.size(), 3u);
    d.x.reversals = {0.0, 0.5};
    d.x.dir = 1;
    d.x.last = 100;
    d.x.extreme = 0;
    EXPECT_FALSE(d.x.step(50, 0.8001, d.minSwing, d.needed, d.window));
    EXPECT_EQ(d.x.reversals, (std::vector<double>{0.5, 0.8001}));
}

TEST(ShakeDetector, CooldownHoldsBackASecondShake) {
    // A continued shaking with a reversal every 0.12 s: the first shake at 0.49; the reversals
    // that follow are held back until the first one more than 1.3 s later, at 1.81.
    ShakeDetector d(1);
    auto fires = firesOf(d, Shaking{.legSeconds = 0.12}, 20);
    ASSERT_GE(fires.size(), 2u);
    EXPECT_NEAR(fires[0], 0.49, 1e-9);
    EXPECT_NEAR(fires[1], 1.81, 1e-9);

    // A shake completed 1.0 s after the first (at 0.41) does not fire; one 1.4 s after does.
    ShakeDetector held(1), fresh(1);
    ASSERT_EQ(firesOf(held, Shaking{}, 5).size(), 1u);
    ASSERT_EQ(firesOf(fresh, Shaking{}, 5).size(), 1u);
    EXPECT_TRUE(firesOf(held, Shaking{.origin = 1000}, 5, 1.0).empty()); // completes at 1.41
    auto late = firesOf(fresh, Shaking{.origin = 1000}, 5, 1.4);         // completes at 1.81
    ASSERT_EQ(late.size(), 1u);
    EXPECT_NEAR(late[0], 1.81, 1e-9);
}

TEST(ShakeDetector, ASmallReversalMovesTheTurningPointWithoutCounting) {
    ShakeDetector d(1);
    double t = 0;
    auto at = [&](double x) { return d.feed(x, 300, t += 0.01); };
    at(500);
    at(510);
    at(600); // up from 500
    at(590); // reversal at 600: swing 100, counted
    EXPECT_EQ(d.x.reversals.size(), 1u);
    at(560); // down to 560
    at(570); // reversal at 560: swing 40, not counted, but the turning point moves
    EXPECT_EQ(d.x.reversals.size(), 1u);
    EXPECT_EQ(d.x.extreme, 560);
    at(625); // up to 625: 65 from 560 (though 125 from 500)
    at(600); // reversal at 625: not counted
    EXPECT_EQ(d.x.reversals.size(), 1u);
}

TEST(ShakeDetector, VerticalAndDiagonalShakesComplete) {
    ShakeDetector vertical(1), diagonal(1);
    std::vector<double> v, g;
    Shaking{}.run(5, [&](double c, double t) {
        if (vertical.feed(700, c, t)) v.push_back(t);
        if (diagonal.feed(c, c * 0.5, t)) g.push_back(t); // y swings only 40 points
    });
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NEAR(v[0], 0.41, 1e-9);
    EXPECT_NEAR(g[0], 0.41, 1e-9);
}

TEST(ShakeDetector, TheFirstSampleOnlySetsThePosition) {
    ShakeDetector d;
    EXPECT_FALSE(d.feed(400, 200, 1));
    EXPECT_EQ(d.x.extreme, 400);
    EXPECT_EQ(d.x.last, 400);
    EXPECT_EQ(d.x.dir, 0);
    EXPECT_FALSE(d.feed(420, 200, 1.01));
    EXPECT_EQ(d.x.dir, 1);
    EXPECT_EQ(d.x.extreme, 400);
    EXPECT_EQ(d.y.dir, 0);
}
