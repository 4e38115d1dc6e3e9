#include "desktop/DesktopHitTest.h"

#include "platform/sim/SimPlatform.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

// A 1440 x 900 primary display and one to its right. Window bounds are CG coordinates; the
// points asked about are AppKit coordinates (y up from the primary display's lower edge).
struct DesktopHitTest : ::testing::Test {
    sim::SimPlatform sim;
    sim::SimWindowServer& server = sim.windowServer;

    DesktopHitTest() {
        sim.install();
        server.setScreens({sim::SimWindowServer::makeScreen(1, Rect(0, 0, 1440, 900)),
                           sim::SimWindowServer::makeScreen(2, Rect(1440, 0, 1920, 1080))});
        // Behind everything: the desktop window and the icons (negative layers).
        add(1, WindowLayer::Desktop, Rect(0, 0, 1440, 900), "xfdesktop");
        add(2, WindowLayer::DesktopIcon, Rect(0, 0, 1440, 900), "xfdesktop");
    }
    ~DesktopHitTest() override { Platform::install(nullptr); }

    // Adds a window in front of those already there.
    void add(WindowNumber n, std::optional<int> layer, Rect cg, std::string owner = "app",
             std::optional<double> alpha = std::nullopt) {
        WindowInfo w;
        w.number = n;
        w.pid = int32_t(100 + n);
        w.layer = layer;
        w.bounds = cg;
        w.alpha = alpha;
        w.ownerName = std::move(owner);
        server.addWindow(w);
    }
    // The CG point (x, y) as the AppKit point the callers pass.
    static Point at(double x, double y) { return {x, 900 - y}; }
};

} // namespace

TEST_F(DesktopHitTest, BareDesktopAndIconsAreDesktopAndAWindowIsNot) {
    add(10, 0, Rect(100, 100, 400, 300));
    EXPECT_TRUE(isOnDesktop(at(50, 50), false, {}));
    EXPECT_FALSE(isOnDesktop(at(200, 200), false, {}));
    // Edges as Core Graphics counts them: the min edges inside, the max edges outside.
    EXPECT_FALSE(isOnDesktop(at(100, 100), false, {}));
    EXPECT_TRUE(isOnDesktop(at(500, 400), false, {}));
}

TEST_F(DesktopHitTest, WindowsInFrontDecideAsTheRulesSay) {
    struct Case {
        const char* what;
        std::optional<int> layer;
        Rect bounds;
        std::string owner;
        std::optional<double> alpha;
        bool ownVeil;
        bool dragging;
        bool onDesktop;
    };
    const Rect small(150, 150, 100, 80); // under the point (200, 200), smaller than 250 x 250
    const Rect big(100, 100, 300, 200);
    const Case cases[] = {
        {"normal window", 0, big, "app", {}, false, false, false},
        {"window without layer counts as normal",
         std::nullopt,
         big,
         "app",
         {},
         false,
         false,
         false},
        {"our veil is looked through", 0, big, "Lumora", {}, true, false, true},
        {"a veil number on another layer is not", 3, small, "Lumora", {}, true, false, false},
        {"alpha 0.01 is looked through", 0, big, "app", 0.01, false, false, true},
        {"alpha 0.02 is not", 0, big, "app", 0.02, false, false, false},
        {"window server above desktop", 0, big, "Window Server", {}, false, false, true},
        {"floating panel, no drag", 3, small, "app", {}, false, false, false},
        {"floating panel, dragging", 3, small, "app", {}, false, true, true},
        {"screen-filling overlay above normal",
         2147483630,
         Rect(0, 0, 1441, 901),
         "Lumora",
         {},
         false,
         false,
         true},
        {"overlay 2 points off a screen size counts",
         2147483630,
         Rect(0, 0, 1442, 900),
         "Lumora",
         {},
         false,
         false,
         false},
        {"drag image under the pointer", 0, small, "app", {}, false, true, true},
        {"tall window while dragging", 0, Rect(150, 0, 100, 250), "app", {}, false, true, false},
        {"wide window while dragging", 0, Rect(0, 150, 250, 100), "app", {}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add(10, c.layer, c.bounds, c.owner, c.alpha);
        std::set<WindowNumber> own;
        if (c.ownVeil) own.insert(10);
        EXPECT_EQ(isOnDesktop(at(200, 200), c.dragging, own), c.onDesktop);
        server.removeWindow(10);
    }
}

TEST_F(DesktopHitTest, WhatLiesBeneathDecidesWhenTheFrontWindowIsSkipped) {
    add(10, 0, Rect(100, 100, 400, 300));            // a normal window
    add(11, 0, Rect(150, 150, 100, 80), "app", 0.0); // invisible, in front of it
    add(12, 3, Rect(180, 180, 60, 60));              // floating palette in front
    EXPECT_FALSE(isOnDesktop(at(200, 200), true, {}));
    server.removeWindow(10);
    EXPECT_TRUE(isOnDesktop(at(200, 200), true, {}));
}

TEST_F(DesktopHitTest, NoWindowListOrNoScreensFailSafe) {
    server.setFailWindowList(true);
    EXPECT_FALSE(isOnDesktop(at(50, 50), false, {}));
    server.setFailWindowList(false);
    // With no screens H is 0, so the point (x, y) is tested at (x, -y): a desktop window
    // reaching above the origin catches it, one below does not.
    server.setScreens({});
    server.editWindows([](auto& list) { list.clear(); });
    add(1, WindowLayer::Desktop, Rect(0, -100, 200, 100), "xfdesktop");
    EXPECT_TRUE(isOnDesktop({50, 50}, false, {}));
    EXPECT_FALSE(isOnDesktop({50, -50}, false, {}));
}
