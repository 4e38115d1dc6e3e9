// Whether a compositing manager runs, followed live, and what our windows look like without one:
// a desktop without a compositor on which the test starts and stops picom itself.

#include "X11TestSupport.h"
#include "platform/x11/Xcb.h"

#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new VirtualDesktopEnvironment("--size 640x480 --no-compositor"));

constexpr double kScreenHeight = 480;
constexpr uint32_t kWallpaper = 0xffffff, kRed = 0xff0000;

// What the screen shows at root pixel (x, y), as 0xRRGGBB; 0xdeadbeef when unreadable.
uint32_t shown(int x, int y) {
    static auto c = x11::Connection::open(nullptr, nullptr);
    if (!c) return 0xdeadbeef;
    auto r = x11::pending((*c)->get(),
                          xcb_get_image(**c, XCB_IMAGE_FORMAT_Z_PIXMAP, (*c)->root(), int16_t(x),
                                        int16_t(y), 1, 1, ~0u),
                          xcb_get_image_reply);
    if (!r || xcb_get_image_data_length(r.get()) < 4) return 0xdeadbeef;
    const uint8_t* p = xcb_get_image_data(r.get());
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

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
    EXPECT_TRUE(d.waitFor([] { return shown(70, 70) == kRed; })) << std::hex << shown(70, 70);
    d.settle(0.3);
    EXPECT_EQ(shown(350, 70), kWallpaper) << std::hex << shown(350, 70);

    pid_t picom = spawn("picom --config /dev/null --backend xrender --no-fading-openclose");
    ASSERT_TRUE(d.waitFor([&] { return d.server().compositing().active; }, 15));
    EXPECT_TRUE(d.waitFor([&] { return changes == 1; }));
    // Now blended: half red over white.
    EXPECT_TRUE(d.waitFor(
        [] {
            uint32_t v = shown(350, 70);
            return (v >> 16) == 0xff && (v & 0xff) > 0x60 && (v & 0xff) < 0xa0;
        },
        15))
        << std::hex << shown(350, 70);
    EXPECT_EQ(shown(70, 70), kRed);

    endProcess(picom);
    ASSERT_TRUE(d.waitFor([&] { return !d.server().compositing().active; }, 15));
    EXPECT_TRUE(d.waitFor([&] { return changes == 2; }));
    EXPECT_TRUE(d.waitFor([] { return shown(350, 70) == kWallpaper; }))
        << std::hex << shown(350, 70);
    EXPECT_EQ(shown(70, 70), kRed);

    // Raised to full opacity without a compositor, it shows.
    translucent->setAlpha(1);
    EXPECT_TRUE(d.waitFor([] { return shown(350, 70) == kRed; })) << std::hex << shown(350, 70);
}
