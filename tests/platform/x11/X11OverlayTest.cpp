// Our overlay windows: stacking against other applications' windows, levels, click-through.

#include "X11TestSupport.h"
#include "platform/x11/Xcb.h"

#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

constexpr double screenHeight = 800;

// An AppKit frame from a rectangle given in root (= CG, single monitor) coordinates.
Rect appKit(double x, double y, double w, double h) {
    return Rect(x, screenHeight - y - h, w, h);
}

// A managed application window of our own on a second connection, recording button presses.
class ClickTarget {
public:
    ClickTarget(int x, int y, int w, int h) {
        auto c = x11::Connection::open(nullptr, nullptr);
        EXPECT_TRUE(c);
        conn_ = std::move(*c);
        xcb_connection_t* c_ = conn_->get();
        window_ = xcb_generate_id(c_);
        uint32_t values[] = {conn_->screen()->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, conn_->root(), int16_t(x), int16_t(y),
                          uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        std::string title = "click-target";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                            8, uint32_t(title.size()), title.data());
        xcb_map_window(c_, window_);
        xcb_flush(c_);
    }
    // Reads what arrived; true once a button press did.
    bool pressed() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_->get())) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) presses_++;
            free(e);
        }
        return presses_ > 0;
    }
    void reset() {
        pressed();
        presses_ = 0;
    }

private:
    std::unique_ptr<x11::Connection> conn_;
    xcb_window_t window_ = 0;
    int presses_ = 0;
};

} // namespace

TEST(X11Overlay, IsCreatedAsConfiguredAndListed) {
    Desktop d;
    auto w = d.server().createWindow(
        {.frame = appKit(200, 100, 300, 150), .level = WindowLevel::normal(), .title = "ovl"});
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(d.window("ovl"));
    w->setAlpha(0.25);
    w->orderFront();
    EXPECT_TRUE(w->isVisible());
    d.sync();
    // The list shows it at once, with our pid and its frame converted to CG coordinates.
    auto info = d.window("ovl");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->number, w->number());
    EXPECT_EQ(info->pid, d.server().processID());
    EXPECT_EQ(info->layer, WindowLayer::Normal);
    EXPECT_EQ(info->bounds, Rect(200, 100, 300, 150));
    EXPECT_NEAR(info->alpha.value_or(1), 0.25, 1e-6);
    // The root layer covers the frame, in points, with its origin at the lower-left.
    EXPECT_EQ(w->rootLayer()->bounds(), Rect(0, 0, 300, 150));
    EXPECT_EQ(w->rootLayer()->anchorPoint(), Point(0, 0));

    // Other clients see what the compositor and tools need: the ARGB visual, opacity, class,
    // override-redirect and the exact geometry.
    std::string id = std::to_string(w->number());
    EXPECT_NE(capture("xwininfo -id " + id + " | grep -i depth").find("32"), std::string::npos);
    EXPECT_NE(capture("xwininfo -id " + id + " | grep -i 'override redirect'").find("yes"),
              std::string::npos);
    EXPECT_NE(capture("xwininfo -id " + id + " | grep -i 'Absolute upper-left X'").find("200"),
              std::string::npos);
    EXPECT_NE(capture("xprop -id " + id + " WM_CLASS").find("\"lumora\""), std::string::npos);
    EXPECT_NE(capture("xprop -id " + id + " _NET_WM_WINDOW_OPACITY").find("1073741824"),
              std::string::npos);

    // Moving it moves the X window; a new size resizes the root layer.
    w->setFrame(appKit(10, 20, 400, 100));
    d.sync();
    EXPECT_EQ(d.window("ovl")->bounds, Rect(10, 20, 400, 100));
    EXPECT_EQ(w->rootLayer()->bounds(), Rect(0, 0, 400, 100));
    EXPECT_NE(capture("xwininfo -id " + id + " | grep -i 'Absolute upper-left Y'").find("20"),
              std::string::npos);

    w->orderOut();
    EXPECT_FALSE(d.window("ovl"));
    w->close();
    EXPECT_FALSE(d.window("ovl", {.onScreenOnly = false}));
}

TEST(X11Overlay, StaysDirectlyAboveOrBelowItsWindowWhenTheManagerRaisesOthers) {
    Desktop d;
    WindowNumber a = startXterm(d, "target-a", "60x20+100+100");
    WindowNumber b = startXterm(d, "other-b", "60x20+150+150");
    ASSERT_TRUE(a && b);
    auto veil = d.server().createWindow(
        {.frame = appKit(0, 0, 1280, 800), .level = WindowLevel::normal(), .title = "veil"});
    // Ordered against the client window: the backend finds its frame.
    veil->orderAbove(WindowNumber(std::stoul(clientOf("target-a"))));
    auto directlyAbove = [&] {
        auto o = d.order();
        return indexOf(o, veil->number()) >= 0 && indexOf(o, veil->number()) + 1 == indexOf(o, a);
    };
    auto directlyBelow = [&] {
        auto o = d.order();
        return indexOf(o, a) >= 0 && indexOf(o, a) + 1 == indexOf(o, veil->number());
    };
    EXPECT_TRUE(d.waitFor(directlyAbove));

    // The manager raises the other window on activation, then ours: the veil follows a.
    for (const char* title : {"other-b", "target-a", "other-b", "target-a"}) {
        run(std::string("xdotool search --name '^") + title + "$' windowactivate --sync");
        EXPECT_TRUE(d.waitFor([&] {
            return directlyAbove() && (std::string(title) == "target-a"
                                           ? indexOf(d.order(), a) < indexOf(d.order(), b)
                                           : indexOf(d.order(), b) < indexOf(d.order(), a));
        })) << "after activating "
            << title;
    }
    // The server's own stack agrees with the cache.
    d.sync();
    {
        PollRunLoop loop;
        auto fresh = X11Platform::connect(loop);
        ASSERT_TRUE(fresh);
        std::vector<WindowNumber> order;
        for (auto& w : (*fresh)->windowServer().windowList({}))
            order.push_back(w.number);
        EXPECT_EQ(order, d.order());
    }

    // Our own restack: in place once the server has answered a round trip.
    veil->orderBelow(a);
    d.sync();
    EXPECT_TRUE(directlyBelow());
    run("xdotool search --name '^target-a$' windowactivate --sync");
    run("xdotool search --name '^other-b$' windowactivate --sync");
    EXPECT_TRUE(d.waitFor(
        [&] { return directlyBelow() && indexOf(d.order(), b) < indexOf(d.order(), a); }));
    // Nothing keeps moving once the places hold.
    auto before = d.order();
    d.settle(0.5);
    EXPECT_EQ(d.order(), before);
}

TEST(X11Overlay, LevelsKeepTheirPlaces) {
    Desktop d;
    WindowNumber normal = startXterm(d, "plain", "60x20+100+100");
    WindowNumber above = startXterm(d, "kept-above", "60x20+200+200");
    setKeepAbove(clientOf("kept-above"));
    ASSERT_TRUE(d.waitFor([&] {
        auto w = d.window("kept-above");
        return w && w->layer == WindowLayer::Floating;
    }));

    auto shield = d.server().createWindow(
        {.frame = appKit(0, 0, 1280, 800), .level = WindowLevel::shielding(), .title = "shield"});
    auto pane = d.server().createWindow(
        {.frame = appKit(0, 0, 1280, 800), .level = WindowLevel::desktopIcon(-1), .title = "pane"});
    auto cover = d.server().createWindow(
        {.frame = appKit(0, 0, 640, 800), .level = WindowLevel::desktopIcon(1), .title = "cover"});
    auto front = d.server().createWindow(
        {.frame = appKit(0, 0, 100, 100), .level = WindowLevel::normal(), .title = "front"});
    shield->orderFront();
    cover->orderFront();
    pane->orderFront(); // ordered last, still below the cover: levels decide
    front->orderFront();

    auto check = [&] {
        auto o = d.order();
        int s = indexOf(o, shield->number()), p = indexOf(o, pane->number()),
            c = indexOf(o, cover->number()), f = indexOf(o, front->number()),
            n = indexOf(o, normal), k = indexOf(o, above);
        // The root window is the bottom entry; without a desktop window the pane lies on it.
        return s == 0 && k < f && f < n && n < c && c + 1 == p && p == int(o.size()) - 2;
    };
    EXPECT_TRUE(d.waitFor(check)) << "initial levels";
    // Activating windows and a new window do not change that.
    run("xdotool search --name '^plain$' windowactivate --sync");
    run("xdotool search --name '^kept-above$' windowactivate --sync");
    WindowNumber late = startXterm(d, "late", "30x10+300+300");
    EXPECT_TRUE(d.waitFor([&] {
        return check() && indexOf(d.order(), late) < indexOf(d.order(), cover->number());
    })) << "after activations";

    // With a desktop window (a file manager's), desktop levels sit just above it.
    spawn("xterm -geometry 40x5+0+0 -T 'the-desktop'");
    ASSERT_TRUE(d.waitFor([&] { return d.window("the-desktop").has_value(); }));
    run("xprop -id " + clientOf("the-desktop") +
        " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DESKTOP");
    run("xdotool search --name '^the-desktop$' windowactivate");
    EXPECT_TRUE(d.waitFor([&] {
        auto o = d.order();
        auto desk = d.window("the-desktop");
        return desk && desk->layer == WindowLayer::Desktop &&
               indexOf(o, pane->number()) + 1 == indexOf(o, desk->number) &&
               indexOf(o, cover->number()) + 1 == indexOf(o, pane->number());
    })) << "desktop levels above the desktop window";
}

TEST(X11Overlay, ClicksPassThroughUnlessTheWindowTakesTheMouse) {
    Desktop d;
    ClickTarget target(300, 300, 200, 200);
    ASSERT_TRUE(d.waitFor([&] { return d.window("click-target").has_value(); }));
    // The manager places the window where it likes: click at its centre.
    Rect b = *d.window("click-target")->bounds;
    std::string at = std::to_string(int(b.midX())) + " " + std::to_string(int(b.midY()));
    auto overlay = d.server().createWindow({.frame = appKit(0, 0, 1280, 800),
                                            .level = WindowLevel::shielding(),
                                            .ignoresMouse = true,
                                            .title = "glass"});
    overlay->orderFront();
    int localDowns = 0;
    auto monitor =
        d.platform->events().addLocalMonitor(maskOf(EventType::LeftMouseDown), [&](const Event& e) {
            ++localDowns;
            EXPECT_EQ(e.window, overlay->number());
        });
    d.sync();
    run("xdotool mousemove " + at + " click 1");
    EXPECT_TRUE(d.waitFor([&] { return target.pressed(); })) << "click did not pass through";
    EXPECT_EQ(localDowns, 0);

    overlay->setIgnoresMouse(false);
    target.reset();
    d.sync();
    run("xdotool mousemove_relative 3 3 click 1");
    EXPECT_TRUE(d.waitFor([&] { return localDowns == 1; })) << "overlay did not get the click";
    EXPECT_FALSE(target.pressed());
}
