// A file manager that paints wallpaper and icons into one opaque desktop window (pcmanfm
// --desktop): a window below the icons lies above that desktop window with the icons cut out,
// follows icons that come and go, and stays hidden below it when the icons cannot be told from
// the wallpaper. A window above the icon level covers the icons.

#include "../x11/X11TestSupport.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/Xcb.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

constexpr int screenW = 1280, screenH = 800;
const Color magenta{1, 0, 1, 1};
const Color cyan{0, 1, 1, 1};

// The screen as the user sees it, 0x00RRGGBB per pixel.
struct ScreenShot {
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * screenW + size_t(x)] & 0xffffff; }
    // Share of the pixels in [x0, x1) × [y0, y1) that have colour `rgb`.
    double share(uint32_t rgb, int x0, int y0, int x1, int y1) const {
        size_t n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += at(x, y) == rgb;
        return double(n) / double((x1 - x0) * (y1 - y0));
    }
};

ScreenShot shoot(x11::Connection& c) {
    ScreenShot s;
    auto* r = xcb_get_image_reply(
        c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), 0, 0, screenW, screenH, ~0u),
        nullptr);
    if (!r) return s;
    if (xcb_get_image_data_length(r) == screenW * screenH * 4) {
        const auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
        s.px.assign(d, d + size_t(screenW) * screenH);
    }
    free(r);
    return s;
}

// pcmanfm managing the desktop from a home of its own: three icons down the left edge and a
// gradient wallpaper it paints itself (and publishes as the root background).
struct Pcmanfm {
    std::filesystem::path home;
    pid_t pid = 0;

    explicit Pcmanfm(Desktop& d) {
        home = std::filesystem::path(VirtualDesktopEnvironment::workDir()) / "pcmanfm-home";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / "Desktop" / "Photos");
        std::ofstream(home / "Desktop" / "notes.txt") << "notes\n";
        std::ofstream(home / "Desktop" / "report.txt") << "report\n";
        auto config = home / ".config" / "pcmanfm" / "default";
        std::filesystem::create_directories(config);
        run("convert -size 1280x800 gradient:darkgreen-gold '" + (home / "wall.png").string() +
            "'");
        std::ofstream(config / "desktop-items-0.conf")
            << "[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper="
            << (home / "wall.png").string()
            << "\ndesktop_bg=#000000\ndesktop_fg=#ffffff\ndesktop_shadow=#000000\n"
               "show_trash=0\nshow_documents=0\nshow_mounts=0\n";
        pid = spawn("env HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                    (home / ".config").string() +
                    "' DBUS_SESSION_BUS_ADDRESS=disabled: pcmanfm --desktop >/dev/null 2>&1");
        bool up = d.waitFor([&] {
            for (auto& w : d.server().windowList({}))
                if (w.isDesktopElement && w.appID == "Pcmanfm") return true;
            return false;
        });
        EXPECT_TRUE(up) << "pcmanfm's desktop window did not appear";
        d.settle(1); // the icons are drawn after the window maps
    }
    ~Pcmanfm() { endProcess(pid); }
};

bool havePcmanfm() {
    return run("command -v pcmanfm >/dev/null") == 0;
}

std::unique_ptr<Window> solidWindow(Desktop& d, WindowLevel level, Color colour,
                                    const char* title) {
    WindowConfig config;
    config.frame = d.server().screens().at(0).frame;
    config.level = level;
    config.title = title;
    auto w = d.server().createWindow(config);
    w->rootLayer()->setBackgroundColor(colour);
    w->orderFront();
    return w;
}

// Waits for what the screen shows: nothing on our connection says when it changes, so the loop
// is woken to look again every 50 ms.
bool waitForScreen(Desktop& d, const std::function<bool()>& pred, double timeout = 8) {
    auto tick = d.loop.every(0.05, [] {});
    return d.waitFor(pred, timeout);
}

x11::X11WindowServer& x11Server(Desktop& d) {
    return dynamic_cast<x11::X11WindowServer&>(d.server());
}

// A desktop-type window of another client, 32 bits deep, transparent but for an opaque yellow
// square: icons drawn over a background the compositor paints.
struct ForeignDesktopWindow {
    x11::Connection& c;
    xcb_window_t id;
    xcb_gcontext_t gc;

    ForeignDesktopWindow(x11::Connection& conn, xcb_rectangle_t r) : c(conn) {
        id = xcb_generate_id(c);
        gc = xcb_generate_id(c);
        uint32_t yellow = 0xffffff00u;
        uint32_t values[] = {0, 0, c.argbColormap()};
        uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP;
        xcb_create_window(c, 32, id, c.root(), r.x, r.y, r.width, r.height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, c.argbVisual(), mask, values);
        // Placed where asked, not where the window manager would put it.
        xcb_size_hints_t hints{};
        xcb_icccm_size_hints_set_position(&hints, 1, r.x, r.y);
        xcb_icccm_size_hints_set_size(&hints, 1, r.width, r.height);
        xcb_icccm_set_wm_normal_hints(c, id, &hints);
        xcb_atom_t type = c.atoms()._NET_WM_WINDOW_TYPE_DESKTOP;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, c.atoms()._NET_WM_WINDOW_TYPE,
                            XCB_ATOM_ATOM, 32, 1, &type);
        xcb_create_gc(c, gc, id, XCB_GC_FOREGROUND, &yellow);
        map();
    }
    // A window manager that is still starting up may drop the request: it is sent again until
    // the window shows up.
    void map() {
        xcb_map_window(c, id);
        xcb_flush(c);
    }
    // Draws the square at (100, 100), 200 pixels wide (again: nothing keeps it).
    void paint() {
        xcb_rectangle_t square{100, 100, 200, 200};
        xcb_poly_fill_rectangle(c, id, gc, 1, &square);
        xcb_flush(c);
    }
    ~ForeignDesktopWindow() {
        xcb_free_gc(c, gc);
        xcb_destroy_window(c, id);
        xcb_flush(c);
    }
};

// The icons lie in the first column, the 130 pixels at the left edge.
constexpr int iconsRight = 130;

} // namespace

TEST(X11DesktopWindow, WallpaperWindowLiesAboveWithTheIconsCutOut) {
    if (!havePcmanfm()) GTEST_SKIP() << "pcmanfm is not installed";
    Desktop d;
    ASSERT_TRUE(d.platform);
    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    Pcmanfm pcmanfm(d);

    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    ScreenShot s;
    bool cut = waitForScreen(d, [&] {
        s = shoot(**conn);
        return x11Server(d).iconCutoutActive() && !s.px.empty() &&
               s.share(0xff00ff, iconsRight, 0, screenW, screenH) == 1.0;
    });
    ASSERT_TRUE(cut) << "the window does not cover the desktop right of the icons";
    // The icons show through; around and between them the window is seen.
    double iconsSeen = 1 - s.share(0xff00ff, 0, 0, iconsRight, 300);
    EXPECT_GT(iconsSeen, 0.08);
    EXPECT_LT(iconsSeen, 0.8);
    // Below the third icon, nothing yet.
    EXPECT_EQ(s.share(0xff00ff, 0, 320, iconsRight, 420), 1.0);

    // A new file gets an icon below the others: it is cut out as well.
    std::ofstream(pcmanfm.home / "Desktop" / "zz-new.txt") << "new\n";
    bool follows = waitForScreen(d, [&] {
        s = shoot(**conn);
        return !s.px.empty() && s.share(0xff00ff, 0, 320, iconsRight, 420) < 0.97;
    });
    EXPECT_TRUE(follows) << "the new icon stays hidden under the window";
    EXPECT_GT(1 - s.share(0xff00ff, 0, 0, iconsRight, 300), 0.08) << "the other icons are hidden";

    // Selecting an icon (the window manager raises the desktop window it clicks) redraws only
    // that icon: the window is back above, the selection shows, the others stay cut out.
    double before = s.share(0xff00ff, 0, 0, iconsRight, 100);
    run("xdotool mousemove 60 40 click 1 mousemove 700 500");
    bool selected = waitForScreen(d, [&] {
        s = shoot(**conn);
        return !s.px.empty() && s.share(0xff00ff, 0, 0, iconsRight, 100) < before - 0.02 &&
               s.share(0xff00ff, iconsRight, 0, screenW, screenH) == 1.0;
    });
    EXPECT_TRUE(selected) << "the selection does not show";
    EXPECT_GT(1 - s.share(0xff00ff, 0, 100, iconsRight, 420), 0.08) << "the other icons are hidden";

    // A window above the icon level covers them.
    auto cover = solidWindow(d, WindowLevel::desktopIcon(1), cyan, "cover above icons");
    bool covered = waitForScreen(d, [&] {
        s = shoot(**conn);
        return !s.px.empty() && s.share(0x00ffff, 0, 0, screenW, screenH) == 1.0;
    });
    EXPECT_TRUE(covered) << "the icons still show through a window above them";
}

TEST(X11DesktopWindow, StaysBelowWhenTheIconsCannotBeToldFromTheWallpaper) {
    if (!havePcmanfm()) GTEST_SKIP() << "pcmanfm is not installed";
    Desktop d;
    ASSERT_TRUE(d.platform);
    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    Pcmanfm pcmanfm(d);

    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    ASSERT_TRUE(d.waitFor([&] { return x11Server(d).iconCutoutActive(); }));

    // Another program replaces the root background: the desktop window no longer matches it.
    ASSERT_EQ(run("hsetroot -solid '#203040' >/dev/null 2>&1"), 0);
    ScreenShot s;
    bool below = waitForScreen(d, [&] {
        s = shoot(**conn);
        return !x11Server(d).iconCutoutActive() && !s.px.empty() &&
               s.share(0xff00ff, 0, 0, screenW, screenH) == 0.0;
    });
    EXPECT_TRUE(below) << "the window still hides the desktop icons";
    // What shows is pcmanfm's own desktop: its wallpaper and icons.
    EXPECT_NE(s.at(640, 400), 0x203040u);
}

TEST(X11DesktopWindow, SeeThroughIconLayerStaysAbove) {
    Desktop d;
    ASSERT_TRUE(d.platform);
    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    ASSERT_NE((*conn)->argbVisual(), 0u);
    ForeignDesktopWindow icons(**conn, {0, 0, screenW, screenH});
    auto again = d.loop.every(1, [&] { icons.map(); });
    bool listed = d.waitFor([&] {
        for (auto& w : d.server().windowList({}))
            if (w.isDesktopElement && w.number != (*conn)->root() &&
                w.bounds == Rect(0, 0, screenW, screenH))
                return true;
        return false;
    });
    again.reset();
    ASSERT_TRUE(listed) << "the desktop window is not in the window list";

    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    ScreenShot s;
    bool below = waitForScreen(d, [&] {
        icons.paint();
        s = shoot(**conn);
        return !s.px.empty() && s.share(0xffff00, 100, 100, 300, 300) == 1.0 &&
               s.share(0xff00ff, 400, 0, screenW, screenH) == 1.0;
    });
    EXPECT_TRUE(below) << "yellow square " << s.share(0xffff00, 100, 100, 300, 300)
                       << ", window elsewhere " << s.share(0xff00ff, 400, 0, screenW, screenH);
    EXPECT_FALSE(x11Server(d).iconCutoutActive());
}
