// The window list cache against real windows under openbox.

#include "X11TestSupport.h"
#include "platform/x11/Xcb.h"

#include <cmath>
#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

// The list as a from-scratch read sees it: a second platform connected now.
std::vector<WindowInfo> freshList(const WindowListOptions& options) {
    PollRunLoop loop;
    auto p = X11Platform::connect(loop);
    EXPECT_TRUE(p);
    if (!p) return {};
    return (*p)->windowServer().windowList(options);
}

} // namespace

TEST(X11WindowList, DescribesARealWindow) {
    Desktop d;
    pid_t pid = spawn("xterm -geometry 80x24+100+150 -T 'list-a'");
    ASSERT_TRUE(d.waitFor([&] { return d.window("list-a").has_value(); }));
    WindowInfo w = *d.window("list-a");

    EXPECT_EQ(w.pid, pid);
    EXPECT_EQ(w.appID, "XTerm");
    EXPECT_EQ(w.ownerName, "XTerm");
    EXPECT_EQ(w.layer, WindowLayer::Normal);
    EXPECT_TRUE(w.onScreen);
    EXPECT_FALSE(w.isDesktopElement);
    EXPECT_FALSE(w.alpha.has_value());
    // The frame (decorations included) starts where the geometry asked, in CG coordinates
    // (the only monitor's top-left is the origin) and holds the 80x24 terminal.
    ASSERT_TRUE(w.bounds);
    EXPECT_NEAR(w.bounds->minX(), 100, 2);
    EXPECT_NEAR(w.bounds->minY(), 150, 2);
    EXPECT_GT(w.bounds->width(), 300);
    EXPECT_GT(w.bounds->height(), 200);
    // The window number is the top-level X window: the frame, not the client.
    EXPECT_NE(std::to_string(w.number), clientOf("list-a"));

    // Moving and resizing show up without a fresh read.
    run("xdotool search --name '^list-a$' windowmove 300 200");
    EXPECT_TRUE(d.waitFor([&] {
        auto m = d.window("list-a");
        return m && std::abs(m->bounds->minX() - 300) <= 2 &&
               std::abs(m->bounds->minY() - 200) <= 2;
    })) << "moved window not seen";
}

TEST(X11WindowList, FollowsStackingMappingAndProperties) {
    Desktop d;
    WindowNumber a = startXterm(d, "stack-a", "40x10+50+50");
    WindowNumber b = startXterm(d, "stack-b", "40x10+120+90");
    ASSERT_TRUE(a && b);
    // The newest window is in front.
    ASSERT_TRUE(d.waitFor([&] { return indexOf(d.order(), b) < indexOf(d.order(), a); }));

    // Activation raises a.
    run("xdotool search --name '^stack-a$' windowactivate --sync");
    EXPECT_TRUE(d.waitFor([&] { return indexOf(d.order(), a) < indexOf(d.order(), b); }))
        << "activated window not brought to the front of the list";

    // An opacity set by another program on the client shows as alpha.
    run("xprop -id " + clientOf("stack-b") +
        " -f _NET_WM_WINDOW_OPACITY 32c -set _NET_WM_WINDOW_OPACITY 0x7fffffff");
    EXPECT_TRUE(d.waitFor([&] {
        auto w = d.window("stack-b");
        return w && w->alpha && std::abs(*w->alpha - 0.5) < 0.01;
    })) << "opacity not seen";

    // Keep-above puts b on layer 3 (the manager also raises it).
    setKeepAbove(clientOf("stack-b"), true);
    EXPECT_TRUE(d.waitFor([&] {
        auto w = d.window("stack-b");
        return w && w->layer == WindowLayer::Floating;
    })) << "keep-above not seen";

    // A minimised window leaves the on-screen list but stays in the full one, off screen.
    run("xdotool search --name '^stack-a$' windowminimize --sync");
    EXPECT_TRUE(d.waitFor([&] { return !d.window("stack-a").has_value(); }));
    auto all = d.window("stack-a", {.onScreenOnly = false});
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->onScreen);
    // One its application unmaps (withdraws) leaves the on-screen list too.
    run("xdotool search --name '^stack-b$' windowunmap --sync");
    EXPECT_TRUE(d.waitFor([&] { return !d.window("stack-b").has_value(); }));
    run("xdotool search --name '^stack-b$' windowmap --sync");
    EXPECT_TRUE(d.waitFor([&] { return d.window("stack-b").has_value(); }));

    // After all of that the cache equals a from-scratch read.
    d.sync();
    for (bool onScreenOnly : {true, false}) {
        auto cached = d.server().windowList({.onScreenOnly = onScreenOnly});
        auto fresh = freshList({.onScreenOnly = onScreenOnly});
        EXPECT_EQ(cached, fresh) << "onScreenOnly=" << onScreenOnly;
    }

    // A closed window leaves the list.
    run("xdotool search --name '^stack-b$' windowkill");
    EXPECT_TRUE(d.waitFor([&] { return indexOf(d.order(), b) < 0; }));
}

static WindowConfig ownConfig() {
    WindowConfig config;
    config.frame = Rect(10, 10, 50, 50);
    config.title = "serial-own";
    return config;
}

// The serial stands still while nothing happens and moves on, with one call to the watchers per
// turn, when another program's window moves, changes a listed property or goes, and when one of
// ours changes.
TEST(X11WindowList, ChangesMoveTheSerialOnAndAreTold) {
    Desktop d;
    WindowNumber a = startXterm(d, "serial-a", "40x10+60+60");
    ASSERT_TRUE(a);
    int told = 0;
    Subscription watch = d.server().watchWindowList([&] { ++told; });
    d.settle(0.5);
    const uint64_t still = d.server().windowListSerial();
    told = 0;
    d.settle(1);
    EXPECT_EQ(d.server().windowListSerial(), still);
    EXPECT_EQ(told, 0);

    auto changes = [&](const std::string& what, const std::function<void()>& act,
                       const std::function<bool()>& seen) {
        const uint64_t before = d.server().windowListSerial();
        told = 0;
        act();
        EXPECT_TRUE(d.waitFor(seen)) << what << ": not in the list";
        EXPECT_NE(d.server().windowListSerial(), before) << what;
        EXPECT_TRUE(d.waitFor([&] { return told > 0; })) << what << ": watchers not told";
    };
    changes(
        "moved", [] { run("xdotool search --name '^serial-a$' windowmove 200 150"); },
        [&] {
            auto w = d.window("serial-a");
            return w && std::abs(w->bounds->minX() - 200) <= 2;
        });
    changes(
        "opacity",
        [] {
            run("xprop -id " + clientOf("serial-a") +
                " -f _NET_WM_WINDOW_OPACITY 32c -set _NET_WM_WINDOW_OPACITY 0x7fffffff");
        },
        [&] {
            auto w = d.window("serial-a");
            return w && w->alpha.has_value();
        });
    std::unique_ptr<Window> own;
    changes(
        "ours shown",
        [&] {
            own = d.server().createWindow(ownConfig());
            own->orderFront();
        },
        [&] { return indexOf(d.order(), own->number()) == 0; });
    changes(
        "ours faded", [&] { own->setAlpha(0.5); },
        [&] {
            for (const WindowInfo& w : d.server().windowList({}))
                if (w.number == own->number()) return w.alpha == 0.5;
            return false;
        });
    changes(
        "closed", [] { run("xdotool search --name '^serial-a$' windowkill"); },
        [&] { return !d.window("serial-a"); });
    own.reset();
    watch.reset();
    told = 0;
    d.server().createWindow(ownConfig())->orderFront();
    d.settle(0.3);
    EXPECT_EQ(told, 0); // the token has gone
}

TEST(X11WindowList, DesktopAndDockWindowsGetTheirLayers) {
    Desktop d;
    // Windows that declare themselves a desktop or a dock, as file managers and panels do.
    spawn("xterm -geometry 40x5+0+0 -T 'fake-desktop'");
    spawn("xterm -geometry 40x2+0+700 -T 'fake-dock'");
    ASSERT_TRUE(d.waitFor([&] { return d.window("fake-desktop") && d.window("fake-dock"); }));
    run("xprop -id " + clientOf("fake-desktop") +
        " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DESKTOP");
    run("xprop -id " + clientOf("fake-dock") +
        " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DOCK");
    EXPECT_TRUE(d.waitFor([&] {
        auto desk = d.window("fake-desktop");
        auto dock = d.window("fake-dock");
        return desk && dock && desk->layer == WindowLayer::Desktop && desk->isDesktopElement &&
               dock->layer == WindowLayer::Dock && dock->ownerName == "Dock";
    }));
    EXPECT_FALSE(d.window("fake-desktop", {.excludeDesktopElements = true}));
    EXPECT_TRUE(d.window("fake-dock", {.excludeDesktopElements = true}));
}

TEST(X11WindowList, TheRootIsTheBottomDesktopElement) {
    Desktop d;
    auto list = d.server().windowList({});
    ASSERT_FALSE(list.empty());
    const WindowInfo& root = list.back();
    EXPECT_TRUE(root.isDesktopElement);
    EXPECT_EQ(root.layer, WindowLayer::Desktop);
    EXPECT_EQ(root.bounds, Rect(0, 0, 1280, 800));
    EXPECT_EQ(root.alpha, std::nullopt);
    for (const auto& w : d.server().windowList({.excludeDesktopElements = true}))
        EXPECT_NE(w.number, root.number);
}
