// Whether a compositing manager runs, followed live, and what our windows look like without one:
// a desktop without a compositor on which the test starts and stops picom itself.

#include "X11TestSupport.h"
#include "core/Layer.h"
#include "platform/x11/Xcb.h"

#include <cstdio>
#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new VirtualDesktopEnvironment("--size 640x480 --no-compositor"));

constexpr double kScreenHeight = 480;
constexpr uint32_t kWallpaper = 0xffffff, kRed = 0xff0000;

// An overlay of ours at root rectangle (x, y, w, h), filled with an opaque red background and
// shown.
std::unique_ptr<Window> redOverlay(Desktop& d, int x, int y, int w, int h, double alpha) {
    auto win = d.server().createWindow({.frame = Rect(x, kScreenHeight - y - h, w, h),
                                        .level = WindowLevel::normal(),
                                        .title = "red"});
    win->rootLayer()->setBackgroundColor(Color{1, 0, 0, 1});
    win->setAlpha(alpha);
    win->orderFront();
    return win;
}

} // namespace

// The compositor's selection is followed both ways, each change announced once; meanwhile a
// translucent window never shows as an opaque block, and an opaque one shows throughout.
TEST(X11Compositing, FollowsTheCompositorAndKeepsTranslucentWindowsOffTheScreenWithoutOne) {
    ASSERT_EQ(run("hsetroot -solid '#ffffff'"), 0);
    Desktop d;
    int changes = 0;
    Subscription observed =
        d.platform->workspace().observe(Notification::CompositingChanged, [&] { ++changes; });
    EXPECT_EQ(d.server().compositing(), (Compositing{false, false}));

    auto opaque = redOverlay(d, 20, 20, 100, 100, 1);
    auto translucent = redOverlay(d, 300, 20, 100, 100, 0.5);
    // Without a compositor: the opaque one shows, the translucent one does not (the wallpaper
    // shows where it is, not black, not red).
    auto shown = [&](int x, int y) { return d.shoot(x, y, 1, 1).rgb(x, y); };
    // `want` at (x, y), within the deadline.
    auto shows = [&](int x, int y, uint32_t want, const char* what) {
        return d.pollScreen([&] {
            char buf[96];
            uint32_t got = shown(x, y);
            std::snprintf(buf, sizeof buf, "%s: (%d, %d) shows %06x", what, x, y, got);
            return got == want ? std::string() : std::string(buf);
        });
    };
    EXPECT_TRUE(shows(70, 70, kRed, "the opaque window"));
    d.sync();
    EXPECT_EQ(shown(350, 70), kWallpaper) << std::hex << shown(350, 70);

    pid_t picom = spawn("picom --config /dev/null --backend xrender --no-fading-openclose");
    ASSERT_TRUE(d.waitFor([&] { return d.server().compositing().active; }, 15));
    EXPECT_TRUE(d.waitFor([&] { return changes == 1; }));
    // Now blended: half red over white.
    EXPECT_TRUE(d.pollScreen(
        [&] {
            uint32_t v = shown(350, 70);
            char buf[64];
            std::snprintf(buf, sizeof buf, "half red over white: (350, 70) shows %06x", v);
            return (v >> 16) == 0xff && (v & 0xff) > 0x60 && (v & 0xff) < 0xa0 ? std::string()
                                                                               : std::string(buf);
        },
        15));
    EXPECT_EQ(shown(70, 70), kRed);

    endProcess(picom);
    ASSERT_TRUE(d.waitFor([&] { return !d.server().compositing().active; }, 15));
    EXPECT_TRUE(d.waitFor([&] { return changes == 2; }));
    EXPECT_TRUE(shows(350, 70, kWallpaper, "the translucent window without a compositor"));
    EXPECT_EQ(shown(70, 70), kRed);

    // Raised to full opacity without a compositor, it shows.
    translucent->setAlpha(1);
    EXPECT_TRUE(shows(350, 70, kRed, "the window raised to full opacity"));
}

// A compositor that announces blurring a named region (KWin's blur effect puts the property on
// the root; here the test does) gets the area of our blur layers, less their holes, in window
// pixels; the name goes when the blur is switched off or the compositor stops offering it.
TEST(X11Compositing, BackdropBlurIsNamedToACompositorThatOffersIt) {
    Desktop d;
    int changes = 0;
    Subscription observed =
        d.platform->workspace().observe(Notification::CompositingChanged, [&] { ++changes; });
    pid_t picom = spawn("picom --config /dev/null --backend xrender --no-fading-openclose");
    ASSERT_TRUE(d.waitFor([&] { return d.server().compositing().active; }, 15));
    EXPECT_FALSE(d.server().compositing().backdropBlur);
    ASSERT_TRUE(d.waitFor([&] { return changes == 1; }));

    ASSERT_EQ(run("xprop -root -f _KDE_NET_WM_BLUR_BEHIND_REGION 32c -set "
                  "_KDE_NET_WM_BLUR_BEHIND_REGION 0"),
              0);
    ASSERT_TRUE(d.waitFor([&] { return d.server().compositing().backdropBlur; }));
    EXPECT_TRUE(d.waitFor([&] { return changes == 2; }));

    auto win = d.server().createWindow(
        {.frame = Rect(0, 0, 200, 100), .level = WindowLevel::normal(), .title = "blur"});
    LayerPtr blur = Layer::make("blur");
    blur->setFrame(Rect(0, 0, 200, 100));
    Path hole;
    hole.addRect(Rect(0, 50, 100, 50)); // the upper-left quarter, in points with y up
    blur->setBackdropBlur({10, hole});
    win->rootLayer()->addSublayer(blur);
    win->orderFront();
    const std::string id = std::to_string(win->number());
    auto region = [&] { return capture("xprop -id " + id + " _KDE_NET_WM_BLUR_BEHIND_REGION"); };
    // The lower half whole, then the upper-right quarter: y down in window pixels.
    EXPECT_TRUE(d.waitFor([&] {
        return region().find("= 100, 0, 100, 50, 0, 50, 200, 50") != std::string::npos;
    })) << region();

    blur->setBackdropBlur({0, {}});
    EXPECT_TRUE(d.waitFor([&] { return region().find("not found") != std::string::npos; }))
        << region();
    blur->setBackdropBlur({10, {}});
    EXPECT_TRUE(d.waitFor([&] { return region().find("= 0, 0, 200, 100") != std::string::npos; }))
        << region();

    ASSERT_EQ(run("xprop -root -remove _KDE_NET_WM_BLUR_BEHIND_REGION"), 0);
    EXPECT_TRUE(d.waitFor([&] { return !d.server().compositing().backdropBlur; }));
    EXPECT_TRUE(d.waitFor([&] { return region().find("not found") != std::string::npos; }))
        << region();
    endProcess(picom);
}
