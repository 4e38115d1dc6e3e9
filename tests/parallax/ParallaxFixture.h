#pragma once
// A simulated desktop for the parallax tests: the sim platform installed, the shared store and
// module created fresh for each test and destroyed before the platform goes.

#include "core/Shared.h"
#include "parallax/ParallaxModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <cmath>
#include <gtest/gtest.h>

namespace lumora::test {

struct ParallaxFixture : ::testing::Test {
    sim::SimPlatform sim;
    sim::SimDefaultsDomain& defaults = sim.defaults.standardDomain();

    ParallaxFixture() {
        sim.install();
        sim.windowServer.setScreens({primary()});
    }
    ~ParallaxFixture() override { resetSharedInstances(); }

    static Screen primary() {
        return sim::SimWindowServer::makeScreen(1, Rect(0, 0, 1440, 900), 2, 120);
    }
    static Screen secondary() {
        return sim::SimWindowServer::makeScreen(2, Rect(1440, 0, 1920, 1080), 1, 60);
    }

    Store& store() { return Store::shared(); }
    ParallaxModule& module() { return ParallaxModule::shared(); }

    // Stands in for the first image arriving (whichever image pipeline is built in): the pane is
    // shown, with parallax on, and laid out from now on.
    void present(Pane& pane) {
        pane.install(makeSolidImage(4, 4, 0xff336699));
        if (!pane.visible && store().parallaxEnabled()) pane.window->orderFront();
        pane.visible = true;
        pane.noPicture.clear();
        pane.dirty = true;
    }
    void presentAll() {
        for (auto& p : module().panes)
            present(*p);
    }
    // Lets deferred settings reactions run.
    void settle() { sim.runLoop.runPending(); }
    void run(double seconds) { sim.runLoop.advance(seconds); }

    static bool finite(const Matrix4& m) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (!std::isfinite(m.at(i, j))) return false;
        return true;
    }
};

} // namespace lumora::test
