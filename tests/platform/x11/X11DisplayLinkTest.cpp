// Frame pacing of the X11 display link, in virtual time, on a loop whose timers wait whole
// milliseconds the way the Qt loop's do.
#include "core/VirtualRunLoop.h"
#include "platform/FramePacer.h"
#include "platform/x11/X11Services.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace lumora;

namespace {

// Virtual time whose timers round their waits up to whole milliseconds (QTimer's resolution).
class MillisecondLoop : public RunLoop {
public:
    void post(std::function<void()> fn) override { inner.post(std::move(fn)); }
    WorkItemPtr after(double seconds, std::function<void()> fn) override {
        double late = std::exchange(lateBy, 0);
        return inner.after(std::ceil(seconds * 1000) / 1000 + late, std::move(fn));
    }
    TimerPtr every(double seconds, std::function<void()> fn) override {
        return inner.every(std::max(1.0, std::ceil(seconds * 1000)) / 1000, std::move(fn));
    }
    double now() const override { return inner.now(); }
    VirtualRunLoop inner;
    double lateBy = 0; // the next timer fires this much later than asked (a busy loop)
};

} // namespace

TEST(FramePacer, DeadlinesStayOnTheGridAndMissedOnesAreDropped) {
    FramePacer pacer;
    pacer.start(60, 10.0);
    // Each frame runs almost a millisecond late: the grid does not move.
    for (int k = 1; k <= 120; ++k) {
        double due = 10.0 + k / 60.0;
        ASSERT_NEAR(pacer.deadline(), due, 1e-9) << "frame " << k;
        EXPECT_EQ(pacer.frameRan(due + 0.0009), 0);
    }
    // A stall of 105 ms: six deadlines passed during it, and the next one is back on the grid.
    double now = pacer.deadline() + 0.105;
    EXPECT_EQ(pacer.frameRan(now), 6);
    EXPECT_GT(pacer.deadline(), now);
    EXPECT_LE(pacer.deadline() - now, 1.0 / 60 + 1e-9);
    double k = (pacer.deadline() - 10.0) * 60;
    EXPECT_NEAR(k, std::round(k), 1e-6);
    // A timer that fires a little early still runs the frame of that deadline.
    double due = pacer.deadline();
    EXPECT_EQ(pacer.frameRan(due - 0.0004), 0);
    EXPECT_NEAR(pacer.deadline(), due + 1.0 / 60, 1e-9);
}

TEST(X11DisplayLink, KeepsTheRefreshRateOnMillisecondTimers) {
    struct Case {
        double hz;
        double preferred; // 0: the refresh rate
        int frames;       // in 10 s
    };
    const Case cases[] = {{60, 0, 600},  {75, 0, 750},   {144, 0, 1440},
                          {60, 30, 300}, {144, 10, 100}, {59.94, 0, 599}};
    for (const Case& c : cases) {
        MillisecondLoop loop;
        x11::X11DisplayLinkFactory factory(loop);
        int frames = 0;
        auto link = factory.createDisplayLink(c.hz, [&] { ++frames; });
        if (c.preferred > 0)
            link->setPreferredFrameRateRange(
                {std::min(10.0, c.preferred), c.preferred, c.preferred});
        loop.inner.advance(10.0);
        EXPECT_NEAR(frames, c.frames, 1) << c.hz << " Hz, preferred " << c.preferred;
    }
}

TEST(X11DisplayLink, AStalledLoopSkipsTheMissedFramesInsteadOfBurstingThem) {
    MillisecondLoop loop;
    x11::X11DisplayLinkFactory factory(loop);
    std::vector<double> times;
    double start = loop.now();
    auto link = factory.createDisplayLink(60, [&] {
        times.push_back(loop.now());
        // The frame after the next one is delivered 100 ms late: the loop is busy elsewhere.
        if (times.size() == 9) loop.lateBy = 0.1;
    });
    loop.inner.advance(1.0);
    ASSERT_GT(times.size(), 50u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i] - times[i - 1], 0.015) << "frames " << i - 1 << " and " << i;
        // On the grid of the start, 1/60 s steps, run up to 1 ms late, also after the stall.
        double k = (times[i] - start) * 60;
        EXPECT_LT(k - std::floor(k), 0.07) << "frame " << i;
    }
    EXPECT_NEAR(times[10] - times[9], 0.1 + 1.0 / 60, 0.02);
}

TEST(X11DisplayLink, AFrameMayChangeTheRateOrEndTheLink) {
    MillisecondLoop loop;
    x11::X11DisplayLinkFactory factory(loop);
    int frames = 0;
    std::unique_ptr<DisplayLink> link;
    link = factory.createDisplayLink(60, [&] {
        if (++frames == 3) link->setPreferredFrameRateRange({10, 10, 10});
        if (frames == 13) link.reset();
    });
    loop.inner.advance(0.06);
    EXPECT_EQ(frames, 3);
    loop.inner.advance(1.0);
    EXPECT_EQ(frames, 13); // ten more at 10 Hz
    EXPECT_FALSE(link);
    loop.inner.advance(1.0);
    EXPECT_EQ(frames, 13);
    EXPECT_EQ(loop.inner.pendingCount(), 0u);
}

TEST(X11DisplayLink, APausedLinkWakesForNothingAndResumesOnItsGrid) {
    MillisecondLoop loop;
    x11::X11DisplayLinkFactory factory(loop);
    std::vector<double> times;
    double start = loop.now();
    auto link = factory.createDisplayLink(60, [&] { times.push_back(loop.now()); });
    loop.inner.advance(0.1);
    link->setPaused(true);
    EXPECT_TRUE(link->isPaused());
    size_t before = times.size();
    loop.inner.advance(0.5012);
    EXPECT_EQ(times.size(), before);
    EXPECT_EQ(loop.inner.pendingCount(), 0u) << "a paused link keeps a timer";
    link->setPaused(false);
    loop.inner.advance(0.1);
    ASSERT_GT(times.size(), before);
    // The first frame after the pause comes at the next frame time of the old grid, not one
    // period after the resume.
    double first = times[before];
    EXPECT_LT(first - (start + 0.6012), 1.0 / 60);
    double k = (first - start) * 60;
    EXPECT_LT(k - std::floor(k), 0.07);
}
