/*
 * Drives the shake gesture end to end through the simulated platform, with a single 1920 by 1080
 * screen. Pointer motion is replayed in virtual run-loop time as injected mouse-moved events, each
 * sample first moving the simulated pointer. The module watches events through global and local
 * monitors, and the tests check that these exist only while dimShake is on. A quick enough shake
 * is expected to flip dimEnabled and write it through to the defaults. Only a changed sensitivity
 * replaces the detector's state. Shared Store, module and platform are torn down after every test,
 * so each test starts from a fresh domain.
 */
#include "shake/ShakeModule.h"

#include "Shaking.h"
#include "core/Shared.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <gtest/gtest.h>

using namespace lumora;
using lumora::testing::Shaking;

namespace {

struct ShakeModuleTest : ::testing::Test {
    sim::SimPlatform sim;

    ShakeModuleTest() {
        // The destructor undoes this with Platform::install(nullptr).
        sim.install();
        sim.windowServer.setScreens({sim::SimWindowServer::makeScreen(1, Rect(0, 0, 1920, 1080))});
        sim.windowServer.setMouseLocation({500, 400});
    }
    ~ShakeModuleTest() override {
        // Clearing the shared instances makes the next test's Store::shared() and
        // ShakeModule::shared() get built anew against that test's own sim.
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
    }

    Store& store() { return Store::shared(); }
    ShakeModule& start() {
        ShakeModule::shared().start();
        // Work that start() queued on the run loop runs before the test looks at monitors or the
        // detector.
        sim.runLoop.runPending();
        return ShakeModule::shared();
    }
    void set(auto& setting, auto value) {
        setting = value;
        // The module reacts to a setting only once the run loop has drained, so every change goes
        // through here before anything is checked.
        sim.runLoop.runPending();
    }
    // Moves the pointer along a horizontal shaking in virtual time, one event per sample.
    void shake(const Shaking& s, int legs) {
        double elapsed = 0;
        s.run(legs, [&](double x, double t) {
            // Advancing by the difference keeps the virtual clock equal to the sample time t: 0.01
            // s per step at the default sampling.
            sim.runLoop.advance(t - elapsed);
            elapsed = t;
            sim.windowServer.setMouseLocation({x, 400});
            Event e;
            e.type = EventType::MouseMoved;
            e.location = {-1, -1}; // never read: the module asks for the current location
            sim.events.injectGlobal(e);
        });
    }
    size_t monitors() const {
        // Both kinds are counted together: starting to watch adds one of each, and stopping must
        // remove both.
        return sim.events.globalMonitorCount() + sim.events.localMonitorCount();
    }
};

} // namespace

TEST_F(ShakeModuleTest, MonitorsOnlyWhileTheGestureIsOn) {
    // dimShake is off by default, so no monitor is installed and even a 300-point shake leaves
    // focus dim off.
    start();
    EXPECT_EQ(monitors(), 0u);
    shake(Shaking{.swing = 300}, 8);
    EXPECT_FALSE(store().dimEnabled());

    set(store().dimShake, true);
    EXPECT_EQ(sim.events.globalMonitorCount(), 1u);
    EXPECT_EQ(sim.events.localMonitorCount(), 1u);
    set(store().dimShake, true); // already watching: nothing more
    // Still 2: a repeated true must not add a second pair.
    EXPECT_EQ(monitors(), 2u);

    set(store().dimShake, false);
    EXPECT_EQ(monitors(), 0u);
    set(store().dimShake, true);
    // shutdown removes the monitors even while the setting stays on.
    ShakeModule::shared().shutdown();
    EXPECT_EQ(monitors(), 0u);
}

TEST_F(ShakeModuleTest, AShakeFlipsFocusDimEitherWayAndSlowWigglesDoNot) {
    // The setting is on before start, so the module watches from the first event.
    sim.defaults.standardDomain().set("dimShake", true);
    start();
    // Sensitivity 1 needs 4 reversals inside 0.8 s. With reversals 0.5 s apart, at most 2 ever
    // fall in the window.
    shake(Shaking{.swing = 300, .legSeconds = 0.5}, 10); // reversals 0.5 s apart
    EXPECT_FALSE(store().dimEnabled());

    // Default 0.1 s legs put the fourth reversal at about 0.41 s, and the flip is written through
    // to the defaults domain.
    shake(Shaking{.swing = 200}, 5);
    EXPECT_TRUE(store().dimEnabled());
    EXPECT_EQ(sim.defaults.standardDomain().object("dimEnabled"), DefaultsValue(true));

    // Waiting 2 s gets past the hold-back after a fire, which is over 1.3 s in the detector tests,
    // so the next shake turns dim off again.
    sim.runLoop.advance(2);
    shake(Shaking{.swing = 200}, 5);
    EXPECT_FALSE(store().dimEnabled());
}

TEST_F(ShakeModuleTest, ASensitivityChangeStartsAFreshDetector) {
    sim.defaults.standardDomain().set("dimShake", true);
    ShakeModule& m = start();
    // Default sensitivity 1 gives a minimum swing of 70.
    EXPECT_EQ(m.currentDetector().minSwing, 70);

    // Four legs give turning points at 0.1, 0.2 and 0.3 s: one short of the 4 needed, so nothing
    // fires and the state is visible.
    shake(Shaking{.swing = 200}, 4); // three reversals collected
    EXPECT_EQ(m.currentDetector().x.reversals.size(), 3u);
    set(store().dimShakeSensitivity, int64_t(1)); // unchanged: the state stays
    EXPECT_EQ(m.currentDetector().x.reversals.size(), 3u);
    set(store().dimShake, false);
    set(store().dimShake, true); // off and on again keeps it too
    EXPECT_EQ(m.currentDetector().x.reversals.size(), 3u);

    set(store().dimShakeSensitivity, int64_t(2));
    EXPECT_EQ(m.currentDetector().minSwing, 40);
    EXPECT_EQ(m.currentDetector().needed, 3);
    EXPECT_TRUE(m.currentDetector().x.reversals.empty());
    EXPECT_EQ(m.currentDetector().lastFire, -10);
}
