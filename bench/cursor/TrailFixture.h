#pragma once
// The cursor trail on the simulated platform with the pointer sweeping fast across a 1920 x 1080
// display, so that every tick draws a trail of about 100 copies.

#include "core/Shared.h"
#include "cursor/CursorBlurModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

namespace lumora::bench {

struct TrailFixture {
    sim::SimPlatform sim;
    double x = 200;
    double dx = 40; // points per tick at 60 Hz: 2400 points/s

    TrailFixture() {
        sim.install();
        Screen s = sim::SimWindowServer::makeScreen(1, Rect(0, 0, 1920, 1080), 1, 60);
        s.physicalSizeMM = {480, 270};
        sim.windowServer.setScreens({s});
        sim.windowServer.setMouseLocation({x, 500});
        sim.cursor.image = CursorImage{makeSolidImage(24, 24, 0xff202020), {1, 1}, 1};
        auto& d = sim.defaults.standardDomain();
        d.set("cursorTrailMs", int64_t(100));
        d.set("cursorHideWhenFast", false);
        Blur::shared().start();
        sim.runLoop.runPending();
        for (int i = 0; i < 12; ++i)
            step();
    }
    ~TrailFixture() {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
    }

    // Moves the pointer one tick's way (back and forth across the display) and runs the tick.
    void step() {
        if (x + dx > 1800 || x + dx < 100) dx = -dx;
        x += dx;
        sim.windowServer.setMouseLocation({x, 500});
        sim.runLoop.advance(1.0 / 60);
    }
    size_t copies() const { return Blur::shared().views()[0]->used(); }
};

} // namespace lumora::bench
