// The corner overlays on a real X server: two RandR monitors on Xvfb with openbox, with picom and
// without a compositor (started and stopped during a test). The screen is read back from the root
// window (what the user sees, after compositing), clicks are sent with XTest, and the monitors
// are changed with xrandr.
#include "X11TestSupport.h"
#include "core/PollRunLoop.h"
#include "core/Shared.h"
#include "corners/CornersModule.h"
#include "platform/sim/SimPlatform.h"
#include "platform/x11/X11Platform.h"
#include "settings/Store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace lumora;
using test::VirtualDesktop;

namespace {

constexpr int kMonitorW = 800, kMonitorH = 600;
constexpr uint32_t kBlack = 0x000000, kWhite = 0xffffff;

// The test's own connection: a window under the corners, pixels and clicks.
struct Probe {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t below = 0;

    // An opaque override-redirect window of `colour` (0xRRGGBB on a 24-bit TrueColor root)
    // listening for clicks, over the whole screen when `rect` is absent.
    explicit Probe(const std::string& display, uint32_t colour = kWhite,
                   std::optional<xcb_rectangle_t> rect = std::nullopt) {
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_rectangle_t r =
            rect.value_or(xcb_rectangle_t{0, 0, screen->width_in_pixels, screen->height_in_pixels});
        below = xcb_generate_id(c);
        uint32_t values[] = {colour, 1, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, below, screen->root, r.x, r.y, r.width, r.height,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, below);
        sync();
    }
    ~Probe() {
        if (c) xcb_disconnect(c);
    }
    bool ok() const { return c && !xcb_connection_has_error(c) && below; }
    void sync() const { test::roundTrip(c); }

    // The screen at root coordinates (x, y), as 0xRRGGBB.
    uint32_t pixel(int x, int y) const {
        return test::shoot(c, screen->root, x, y, 1, 1).rgb(x, y);
    }

    void click(int x, int y) const {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, int16_t(x),
                            int16_t(y), 0);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    // Whether a button press reached the window below since the last call.
    bool takeClickOnBelow() const {
        bool seen = false;
        while (auto* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS &&
                reinterpret_cast<xcb_button_press_event_t*>(e)->event == below)
                seen = true;
            free(e);
        }
        return seen;
    }
};

// One monitor in root coordinates.
struct Monitor {
    int x, y, w, h;
};

// Two monitors of kMonitorW x kMonitorH side by side, with or without a compositor, shared by
// the tests of one fixture.
class CornersFixture : public ::testing::Test {
protected:
    static VirtualDesktop* startDesktop(bool compositor) {
        return new VirtualDesktop("--size " + std::to_string(kMonitorW) + "x" +
                                  std::to_string(kMonitorH) + " --monitors 2" +
                                  (compositor ? "" : " --no-compositor"));
    }
    // The desktop of the running fixture.
    virtual VirtualDesktop& desk() = 0;
    // What lies under the corners; a white window over the whole screen by default.
    virtual std::unique_ptr<Probe> makeProbe() { return std::make_unique<Probe>(desk().display()); }

    void SetUp() override {
        ASSERT_TRUE(desk().ok()) << "the virtual desktop did not start: " << desk().error();
        probe = makeProbe();
        ASSERT_TRUE(probe->ok());
        auto connected = X11Platform::connect(loop, desk().display().c_str());
        ASSERT_TRUE(connected) << connected.error();
        x11 = std::move(*connected);
        attached = x11->attachTo(loop);
        // X11 for the window server and its neighbours; the simulated platform for the rest.
        platform = std::make_unique<Platform>(Platform{
            .runLoop = loop,
            .background = background,
            .defaults = rest.defaults,
            .windowServer = x11->windowServer(),
            .events = x11->events(),
            .cursor = x11->cursor(),
            .workspace = x11->workspace(),
            .displayLinks = x11->displayLinks(),
            .screenCapture = x11->screenCapture(),
            .application = rest.application,
            .media = rest.media,
        });
        Platform::install(platform.get());
        rest.defaults.standardDomain().set("cornersEnabled", true);
        rest.defaults.standardDomain().set("cornersRadius", 40);
    }
    void TearDown() override {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
        attached.reset();
        x11.reset();
    }

    // Waits (real time, with a generous deadline for a loaded machine) until every corner of every
    // monitor is black while a point 18 px inside each corner, beyond the curve, and the middle of
    // each edge show what lies below (white).
    ::testing::AssertionResult cornersShown(const std::vector<Monitor>& monitors,
                                            double timeout = 15) {
        return test::pollUntil([&] { return check(monitors); }, timeout, &loop);
    }
    // The first wrong pixel, described; empty when all are as expected.
    virtual std::string check(const std::vector<Monitor>& monitors) const {
        char buf[160];
        for (const Monitor& m : monitors) {
            const int x0 = m.x, y0 = m.y, x1 = m.x + m.w - 1, y1 = m.y + m.h - 1;
            struct Probe {
                int x, y;
                uint32_t want;
            };
            const Probe probes[] = {
                {x0, y0, kBlack},
                {x1, y0, kBlack},
                {x0, y1, kBlack},
                {x1, y1, kBlack},
                {x0 + 3, y0 + 3, kBlack},
                {x1 - 3, y1 - 3, kBlack},
                {x0 + 18, y0 + 18, kWhite},
                {x1 - 18, y0 + 18, kWhite},
                {x0 + 18, y1 - 18, kWhite},
                {x1 - 18, y1 - 18, kWhite},
                {(x0 + x1) / 2, y0, kWhite},
                {x0, (y0 + y1) / 2, kWhite},
                {(x0 + x1) / 2, y1, kWhite},
                {x1, (y0 + y1) / 2, kWhite},
            };
            for (const Probe& p : probes) {
                uint32_t got = probe->pixel(p.x, p.y);
                if (got != p.want) {
                    std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %06x, expected %06x", p.x,
                                  p.y, got, p.want);
                    return buf;
                }
            }
        }
        return {};
    }

    PollRunLoop loop;
    ManualBackgroundQueue background{loop};
    sim::SimPlatform rest;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<X11Platform> x11;
    Subscription attached;
    std::unique_ptr<Platform> platform;
};

class CornersX11Test : public CornersFixture {
protected:
    static void SetUpTestSuite() { desktop = startDesktop(true); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    VirtualDesktop& desk() override { return *desktop; }
    static VirtualDesktop* desktop;
};

VirtualDesktop* CornersX11Test::desktop = nullptr;

} // namespace

TEST_F(CornersX11Test, CornersCoverEachMonitorAndClicksPassThrough) {
    CornersModule::shared().start();
    const std::vector<Monitor> monitors = {{0, 0, kMonitorW, kMonitorH},
                                           {kMonitorW, 0, kMonitorW, kMonitorH}};
    ASSERT_TRUE(cornersShown(monitors));
    EXPECT_EQ(CornersModule::shared().windowCount(), 2u);

    // A click in a black corner reaches the window below.
    probe->takeClickOnBelow();
    probe->click(kMonitorW + 1, 1);
    EXPECT_TRUE(test::pollUntil(
        [&] {
            return probe->takeClickOnBelow()
                       ? ""
                       : "the click in the corner did not reach the window below";
        },
        3, &loop));

    // Switched off: the corners go.
    Store::shared().cornersEnabled = false;
    EXPECT_TRUE(test::pollUntil(
        [&] { return probe->pixel(0, 0) == kWhite ? "" : "the corner at (0, 0) is still black"; },
        5, &loop));
}

// Reshapes the screen: a desktop of its own, so that the tests around it start from the layout
// they expect (RandR changes still settle after the command returned).
class CornersRandRTest : public CornersX11Test {};

TEST_F(CornersRandRTest, CornersFollowARandRChange) {
    CornersModule::shared().start();
    ASSERT_TRUE(cornersShown({{0, 0, kMonitorW, kMonitorH}, {kMonitorW, 0, kMonitorW, kMonitorH}}));

    // The second monitor becomes 600 px wide, and the screen with it.
    const int narrow = 600, screenW = kMonitorW + narrow;
    const std::string mode = std::to_string(screenW) + "x" + std::to_string(kMonitorH);
    ASSERT_TRUE(desktop->run("xrandr --delmonitor VIRT-2"));
    ASSERT_TRUE(desktop->run("xrandr --setmonitor VIRT-2 " + std::to_string(narrow) + "/300x" +
                             std::to_string(kMonitorH) + "/286+" + std::to_string(kMonitorW) +
                             "+0 none"));
    desktop->run("xrandr --newmode " + mode + " 0 " + std::to_string(screenW) + " 0 0 0 " +
                 std::to_string(kMonitorH) + " 0 0 0");
    desktop->run("xrandr --addmode screen " + mode);
    ASSERT_TRUE(desktop->run("xrandr --output screen --mode " + mode));

    const std::vector<Monitor> after = {{0, 0, kMonitorW, kMonitorH},
                                        {kMonitorW, 0, narrow, kMonitorH}};
    EXPECT_TRUE(cornersShown(after));
    EXPECT_EQ(CornersModule::shared().windowCount(), 2u);
}

TEST_F(CornersX11Test, AWorkAreaChangeLeavesTheCornersOnScreen) {
    CornersModule::shared().start();
    const std::vector<Monitor> monitors = {{0, 0, kMonitorW, kMonitorH},
                                           {kMonitorW, 0, kMonitorW, kMonitorH}};
    ASSERT_TRUE(cornersShown(monitors)) << check(monitors);

    // What a panel does when it appears or changes size: a new _NET_WORKAREA on the root.
    xcb_connection_t* c = probe->c;
    const char* name = "_NET_WORKAREA";
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    ASSERT_TRUE(atom);
    for (uint32_t top : {30u, 0u, 44u}) {
        const uint32_t area[4] = {0, top, 2 * kMonitorW, kMonitorH - top};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe->screen->root, atom->atom,
                            XCB_ATOM_CARDINAL, 32, 4, area);
        probe->sync();
        // Longer than the corners' rebuild delay: a rebuild would show a white corner.
        const double until = loop.now() + 0.6;
        while (loop.now() < until) {
            loop.runFor(0.02);
            ASSERT_EQ(probe->pixel(0, 0), kBlack) << "the corner went while the work area changed";
            ASSERT_EQ(probe->pixel(2 * kMonitorW - 1, kMonitorH - 1), kBlack);
        }
    }
    free(atom);
}

namespace {

constexpr uint32_t kWindowColour = 0x2060c0;

// No compositor: the desktop shows a white wallpaper (the root's background) and one opaque
// blue window in the middle of the first monitor. A compositor is started and stopped by the
// test itself.
class CornersWithoutCompositorTest : public CornersFixture {
protected:
    static void SetUpTestSuite() {
        desktop = startDesktop(false);
        if (desktop->ok()) desktop->run("hsetroot -solid '#ffffff'");
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    VirtualDesktop& desk() override { return *desktop; }
    std::unique_ptr<Probe> makeProbe() override {
        return std::make_unique<Probe>(desk().display(), kWindowColour,
                                       xcb_rectangle_t{200, 150, 400, 300});
    }
    void TearDown() override {
        stopCompositor();
        CornersFixture::TearDown();
    }

    std::string check(const std::vector<Monitor>& monitors) const override {
        std::string wrong = CornersFixture::check(monitors);
        if (!wrong.empty()) return wrong;
        if (uint32_t got = probe->pixel(400, 300); got != kWindowColour) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "the window below shows %06x, expected %06x", got,
                          kWindowColour);
            return buf;
        }
        return {};
    }
    // Pixels on the diagonal through the first monitor's top-left corner that are neither black
    // nor white: the antialiased edge of the curve.
    int greyPixelsOnCornerDiagonal() const {
        int grey = 0;
        for (int i = 0; i < 40; ++i)
            if (uint32_t v = probe->pixel(i, i); v != kBlack && v != kWhite) ++grey;
        return grey;
    }

    void startCompositor() {
        std::string display = "DISPLAY=" + desk().display();
        char* argv[] = {const_cast<char*>("picom"),
                        const_cast<char*>("--config"),
                        const_cast<char*>("/dev/null"),
                        const_cast<char*>("--backend"),
                        const_cast<char*>("xrender"),
                        const_cast<char*>("--no-fading-openclose"),
                        nullptr};
        char* envp[] = {display.data(), nullptr};
        ASSERT_EQ(posix_spawnp(&compositor, "picom", nullptr, nullptr, argv, envp), 0);
    }
    void stopCompositor() {
        if (compositor <= 0) return;
        kill(compositor, SIGTERM);
        waitpid(compositor, nullptr, 0);
        compositor = 0;
    }

    static VirtualDesktop* desktop;
    pid_t compositor = 0;
};

VirtualDesktop* CornersWithoutCompositorTest::desktop = nullptr;

} // namespace

// The black corners stay the same while a compositor starts and stops: cut to a bounding shape
// without one (no grey edge), antialiased with one; the wallpaper and the window show elsewhere.
TEST_F(CornersWithoutCompositorTest, CornersFollowTheCompositorBothWays) {
    int changes = 0;
    Subscription observed =
        x11->workspace().observe(Notification::CompositingChanged, [&] { ++changes; });
    EXPECT_FALSE(x11->windowServer().compositing().active);
    CornersModule::shared().start();
    const std::vector<Monitor> monitors = {{0, 0, kMonitorW, kMonitorH},
                                           {kMonitorW, 0, kMonitorW, kMonitorH}};
    ASSERT_TRUE(cornersShown(monitors));
    EXPECT_EQ(greyPixelsOnCornerDiagonal(), 0) << "the shaped corners are not cut pixel-exact";

    startCompositor();
    ASSERT_TRUE(loop.runUntil([&] { return x11->windowServer().compositing().active; }, 15))
        << "the compositor's selection was not seen";
    EXPECT_TRUE(loop.runUntil([&] { return changes == 1; }, 5));
    EXPECT_TRUE(test::pollUntil(
        [&] {
            std::string wrong = check(monitors);
            if (wrong.empty() && greyPixelsOnCornerDiagonal() == 0) wrong = "no antialiased edge";
            return wrong;
        },
        15, &loop));

    stopCompositor();
    ASSERT_TRUE(loop.runUntil([&] { return !x11->windowServer().compositing().active; }, 15))
        << "the compositor's leaving was not seen";
    EXPECT_TRUE(loop.runUntil([&] { return changes == 2; }, 5));
    EXPECT_TRUE(test::pollUntil(
        [&] {
            std::string wrong = check(monitors);
            if (wrong.empty() && greyPixelsOnCornerDiagonal() != 0)
                wrong = std::to_string(greyPixelsOnCornerDiagonal()) + " grey edge pixels";
            return wrong;
        },
        15, &loop));
}
