#include "core/GridTimer.h"

#include "core/VirtualRunLoop.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace lumora;

// Woken at any moment, the timer ticks at exactly the times an unbroken repeating timer started
// with it ticks at (to the bit), first at the one after the wake, and not at all while asleep.
TEST(GridTimer, WakesOntoTheGridOfAnUnbrokenTimer) {
    VirtualRunLoop loop;
    std::vector<double> reference, ticks;
    TimerPtr unbroken = loop.every(0.05, [&] { reference.push_back(loop.now()); });
    GridTimer timer(loop, 0.05, [&] { ticks.push_back(loop.now()); });
    struct Nap {
        double sleep, wake;
    };
    std::vector<Nap> naps;
    auto nap = [&](double asleep, double awake) {
        timer.sleep();
        timer.sleep();
        const double from = loop.now();
        loop.advance(asleep);
        naps.push_back({from, loop.now()});
        timer.wake();
        timer.wake();
        loop.advance(awake);
    };
    loop.advance(0.12);
    nap(0.5, 0.1);   // woken between grid times
    nap(0.03, 0.1);  // woken on a grid time, which the change is too late for
    nap(3600, 0.07); // a long sleep

    for (double t : ticks)
        EXPECT_NE(std::find(reference.begin(), reference.end(), t), reference.end()) << t;
    for (const Nap& n : naps) {
        for (double t : ticks)
            EXPECT_FALSE(t > n.sleep && t <= n.wake) << "a tick while asleep at " << t;
        auto first = std::upper_bound(reference.begin(), reference.end(), n.wake);
        ASSERT_NE(first, reference.end());
        EXPECT_NE(std::find(ticks.begin(), ticks.end(), *first), ticks.end())
            << "no tick at " << *first << " after the wake at " << n.wake;
    }
    EXPECT_GE(ticks.size(), 7u);
}

TEST(GridTimer, ATickMayPutItsTimerToSleep) {
    VirtualRunLoop loop;
    int ticks = 0;
    std::unique_ptr<GridTimer> timer;
    timer = std::make_unique<GridTimer>(loop, 0.05, [&] {
        if (++ticks == 2) timer->sleep();
    });
    loop.advance(1);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(timer->asleep());
    EXPECT_EQ(loop.pendingCount(), 0u); // nothing armed: the process is not woken
    timer->wake();
    loop.advance(0.05);
    EXPECT_EQ(ticks, 3);
    timer.reset(); // destroyed awake: nothing left behind
    loop.advance(1);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(loop.pendingCount(), 0u);
}
