// A file manager that paints wallpaper and icons into one opaque desktop window (pcmanfm
// --desktop): a window below the icons lies above that desktop window with the icons cut out,
// follows icons that come and go, and stays hidden below it when the icons cannot be told from
// the wallpaper. A window above the icon level covers the icons.

#include "X11TestSupport.h"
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

// pcmanfm managing the desktop from a home of its own: three icons down the left edge and a
// gradient wallpaper it paints itself (and publishes as the root background).
struct Pcmanfm {
    std::filesystem::path home;
    pid_t pid = 0;

    // `colour`: pcmanfm shows that colour and no wallpaper ("#rrggbb"); else its gradient.
    explicit Pcmanfm(Desktop& d, const std::string& colour = {}) {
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
            << "[*]\nwallpaper_mode=" << (colour.empty() ? "crop" : "color")
            << "\nwallpaper_common=1\nwallpaper=" << (home / "wall.png").string()
            << "\ndesktop_bg=" << (colour.empty() ? "#000000" : colour)
            << "\ndesktop_fg=#ffffff\ndesktop_shadow=#000000\n"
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
    }
    ~Pcmanfm() { endProcess(pid); }
};

// xfdesktop from a home of its own, with its default wallpaper and icons, on a session bus of
// its own (its settings daemon is started through the bus, as in an XFCE session). It publishes
// the root background as a 32-bit pixmap while its desktop window is 24 bits deep.
struct Xfdesktop {
    std::filesystem::path home;
    pid_t bus = 0, pid = 0;

    explicit Xfdesktop(Desktop& d) {
        home = std::filesystem::path(VirtualDesktopEnvironment::workDir()) / "xfdesktop-home";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / "Desktop");
        std::ofstream(home / "Desktop" / "notes.txt") << "notes\n";
        const std::string address = "unix:path=" + (home / "bus").string();
        bus = spawn("dbus-daemon --session --nofork --address='" + address + "' >/dev/null 2>&1");
        EXPECT_TRUE(d.waitFor([&] { return std::filesystem::exists(home / "bus"); }))
            << "no session bus";
        pid = spawn("env HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                    (home / ".config").string() + "' DBUS_SESSION_BUS_ADDRESS='" + address +
                    "' xfdesktop >/dev/null 2>&1");
        bool up = d.waitFor(
            [&] {
                for (auto& w : d.server().windowList({}))
                    if (w.isDesktopElement && w.appID == "Xfdesktop") return true;
                return false;
            },
            20);
        EXPECT_TRUE(up) << "xfdesktop's desktop window did not appear";
    }
    ~Xfdesktop() {
        endProcess(pid);
        endProcess(bus);
    }
};

bool haveXfdesktop() {
    return run("command -v xfdesktop >/dev/null && command -v dbus-daemon >/dev/null") == 0;
}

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

// "" when the condition holds, else `what` with the shares seen.
std::string unless(bool ok, const std::string& what) {
    return ok ? std::string() : what;
}
std::string percent(double share) {
    return std::to_string(int(std::lround(share * 100))) + "%";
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

// A desktop manager's opaque desktop window of another client, 24 bits deep: a plain background
// that it also publishes as the root background, and square "icons" drawn when asked. It can
// end and start again with the same window id, as a desktop manager that restarts often does.
struct OpaqueDesktopWindow {
    static constexpr uint32_t background = 0x204060, icon = 0xffff00;
    x11::Connection& c;
    xcb_window_t id;
    xcb_pixmap_t pixmap;
    xcb_gcontext_t gc;

    explicit OpaqueDesktopWindow(x11::Connection& conn) : c(conn) {
        id = xcb_generate_id(c);
        pixmap = xcb_generate_id(c);
        gc = xcb_generate_id(c);
        xcb_screen_t* s = c.screen();
        xcb_create_pixmap(c, s->root_depth, pixmap, c.root(), screenW, screenH);
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &background);
        xcb_rectangle_t all{0, 0, screenW, screenH};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms()._XROOTPMAP_ID,
                            XCB_ATOM_PIXMAP, 32, 1, &pixmap);
        create();
    }
    // Creates and maps the window, and paints its background.
    void create() {
        uint32_t values[] = {1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, c.root(), 0, 0, screenW, screenH, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, c.screen()->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_atom_t type = c.atoms()._NET_WM_WINDOW_TYPE_DESKTOP;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, c.atoms()._NET_WM_WINDOW_TYPE,
                            XCB_ATOM_ATOM, 32, 1, &type);
        xcb_map_window(c, id);
        paint(background, {0, 0, screenW, screenH});
    }
    void paint(uint32_t colour, xcb_rectangle_t r) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, id, gc, 1, &r);
        xcb_flush(c);
    }
    // Ends the window and makes a new one with the same id, in one go.
    void restart() {
        xcb_destroy_window(c, id);
        create();
    }
    ~OpaqueDesktopWindow() {
        xcb_delete_property(c, c.root(), c.atoms()._XROOTPMAP_ID);
        xcb_destroy_window(c, id);
        xcb_free_pixmap(c, pixmap);
        xcb_free_gc(c, gc);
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
    Pcmanfm pcmanfm(d);

    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    // The window covers the desktop right of the icons; the icons (drawn by pcmanfm in its own
    // time) show through, and around and between them the window is seen; below the third icon,
    // nothing yet.
    ASSERT_TRUE(d.pollScreen([&] {
        auto s = d.shoot();
        double right = s.share(0xff00ff, iconsRight, 0, screenW, screenH);
        double iconsSeen = 1 - s.share(0xff00ff, 0, 0, iconsRight, 300);
        double below = s.share(0xff00ff, 0, 320, iconsRight, 420);
        return unless(x11Server(d).iconCutoutActive() && right == 1.0 && iconsSeen > 0.08 &&
                          iconsSeen < 0.8 && below == 1.0,
                      "cutout " + std::to_string(x11Server(d).iconCutoutActive()) +
                          ", window right of the icons " + percent(right) + ", icons seen " +
                          percent(iconsSeen) + ", window below the icons " + percent(below));
    }));

    // A new file gets an icon below the others: it is cut out as well.
    std::ofstream(pcmanfm.home / "Desktop" / "zz-new.txt") << "new\n";
    EXPECT_TRUE(d.pollScreen([&] {
        auto s = d.shoot();
        double below = s.share(0xff00ff, 0, 320, iconsRight, 420);
        double others = 1 - s.share(0xff00ff, 0, 0, iconsRight, 300);
        return unless(below < 0.97 && others > 0.08, "window where the new icon is " +
                                                         percent(below) + ", other icons seen " +
                                                         percent(others));
    }));

    // Selecting an icon (the window manager raises the desktop window it clicks) redraws only
    // that icon: the window is back above, the selection shows, the others stay cut out.
    double before = d.shoot().share(0xff00ff, 0, 0, iconsRight, 100);
    run("xdotool mousemove 60 40 click 1 mousemove 700 500");
    EXPECT_TRUE(d.pollScreen([&] {
        auto s = d.shoot();
        double selected = s.share(0xff00ff, 0, 0, iconsRight, 100);
        double right = s.share(0xff00ff, iconsRight, 0, screenW, screenH);
        double others = 1 - s.share(0xff00ff, 0, 100, iconsRight, 420);
        return unless(selected < before - 0.02 && right == 1.0 && others > 0.08,
                      "window around the selected icon " + percent(selected) + " (before " +
                          percent(before) + "), right of the icons " + percent(right) +
                          ", other icons seen " + percent(others));
    }));

    // A window above the icon level covers them.
    auto cover = solidWindow(d, WindowLevel::desktopIcon(1), cyan, "cover above icons");
    EXPECT_TRUE(d.pollScreen([&] {
        double covered = d.shoot().share(0x00ffff, 0, 0, screenW, screenH);
        return unless(covered == 1.0, "the window above the icons covers " + percent(covered));
    }));
}

TEST(X11DesktopWindow, StaysBelowWhenTheIconsCannotBeToldFromTheWallpaper) {
    if (!havePcmanfm()) GTEST_SKIP() << "pcmanfm is not installed";
    Desktop d;
    ASSERT_TRUE(d.platform);
    Pcmanfm pcmanfm(d);

    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    ASSERT_TRUE(d.waitFor([&] { return x11Server(d).iconCutoutActive(); }));

    // Another program replaces the root background: the desktop window no longer matches it.
    // What shows is pcmanfm's own desktop: its wallpaper and icons.
    ASSERT_EQ(run("hsetroot -solid '#203040' >/dev/null 2>&1"), 0);
    EXPECT_TRUE(d.pollScreen([&] {
        auto s = d.shoot();
        double window = s.share(0xff00ff, 0, 0, screenW, screenH);
        return unless(!x11Server(d).iconCutoutActive() && window == 0.0 &&
                          s.rgb(640, 400) != 0x203040u,
                      "cutout " + std::to_string(x11Server(d).iconCutoutActive()) +
                          ", the window shows on " + percent(window) + " of the screen");
    }));
}

TEST(X11DesktopWindow, SeeThroughIconLayerStaysAbove) {
    Desktop d;
    ASSERT_TRUE(d.platform);
    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    ASSERT_NE((*conn)->argbVisual(), 0u);
    ForeignDesktopWindow icons(**conn, {0, 0, screenW, screenH});
    ASSERT_TRUE(d.waitFor([&] {
        for (auto& w : d.server().windowList({}))
            if (w.isDesktopElement && w.number != (*conn)->root() &&
                w.bounds == Rect(0, 0, screenW, screenH))
                return true;
        return false;
    })) << "the desktop window is not in the window list";

    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    EXPECT_TRUE(d.pollScreen([&] {
        icons.paint();
        auto s = d.shoot();
        double square = s.share(0xffff00, 100, 100, 300, 300);
        double window = s.share(0xff00ff, 400, 0, screenW, screenH);
        return unless(square == 1.0 && window == 1.0,
                      "yellow square " + percent(square) + ", window elsewhere " + percent(window));
    }));
    EXPECT_FALSE(x11Server(d).iconCutoutActive());
}

TEST(X11DesktopWindow, XfdesktopIconsAreCutOutOfItsDeeperRootBackground) {
    if (!haveXfdesktop()) GTEST_SKIP() << "xfdesktop is not installed";
    Desktop d;
    ASSERT_TRUE(d.platform);
    Xfdesktop xfdesktop(d);

    // Its icons (Trash, File System, Home, notes.txt) lie in the first column, 140 pixels wide.
    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    EXPECT_TRUE(d.pollScreen(
        [&] {
            auto s = d.shoot();
            double right = s.share(0xff00ff, 150, 0, screenW, screenH);
            double iconsSeen = 1 - s.share(0xff00ff, 0, 0, 140, 430);
            return unless(x11Server(d).iconCutoutActive() && right == 1.0 && iconsSeen > 0.05 &&
                              iconsSeen < 0.8,
                          "cutout " + std::to_string(x11Server(d).iconCutoutActive()) +
                              ", window right of the icons " + percent(right) + ", icons seen " +
                              percent(iconsSeen));
        },
        20));
}

TEST(X11DesktopWindow, ADesktopWindowThatStartsAgainWithTheSameIdHasItsNewIconsCutOut) {
    Desktop d;
    ASSERT_TRUE(d.platform);
    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    OpaqueDesktopWindow desktop(**conn);
    desktop.paint(OpaqueDesktopWindow::icon, {20, 20, 100, 100});
    auto pane = solidWindow(d, WindowLevel::desktopIcon(-1), magenta, "wallpaper below icons");
    auto seen = [&](int iconY, int goneY) {
        auto s = d.shoot();
        double icon = s.share(OpaqueDesktopWindow::icon, 20, iconY, 120, iconY + 100);
        double gone = goneY < 0 ? 1.0 : s.share(0xff00ff, 20, goneY, 120, goneY + 100);
        double right = s.share(0xff00ff, 200, 0, screenW, screenH);
        return unless(x11Server(d).iconCutoutActive() && icon == 1.0 && gone == 1.0 && right == 1.0,
                      "cutout " + std::to_string(x11Server(d).iconCutoutActive()) + ", icon seen " +
                          percent(icon) + ", window where no icon is " + percent(gone) +
                          ", right of the icons " + percent(right));
    };
    ASSERT_TRUE(d.pollScreen([&] { return seen(20, -1); }));

    // The manager starts again: its new window (same id) shows its background, and only later
    // its icon, elsewhere. The read made before the icon must not stay.
    desktop.restart();
    ASSERT_TRUE(d.waitFor([&] { return x11Server(d).iconCutoutActive(); }));
    d.settle(0.5);
    desktop.paint(OpaqueDesktopWindow::icon, {20, 300, 100, 100});
    EXPECT_TRUE(d.pollScreen([&] { return seen(300, 20); }));
}

// pcmanfm in colour mode publishes no root background: its colour, read from its desktop window
// without the icons, is the wallpaper picture.
TEST(X11DesktopWindow, ASolidColourDesktopIsCapturedAsItsColourWithoutTheIcons) {
    if (!havePcmanfm()) GTEST_SKIP() << "pcmanfm is not installed";
    Desktop d;
    ASSERT_TRUE(d.platform);
    // What earlier desktops left on the root goes.
    run("xprop -root -remove _XROOTPMAP_ID; xprop -root -remove ESETROOT_PMAP_ID");
    Pcmanfm pcmanfm(d, "#305080");
    ASSERT_TRUE(d.pollScreen([&] {
        double icons = d.shoot().share(0x305080, 0, 0, iconsRight, 300);
        return unless(icons > 0.2 && icons < 0.95,
                      "the colour covers " + percent(icons) + " of the icons' column");
    })) << "pcmanfm shows no icons on its colour";

    ScreenCapture& capture = d.platform->screenCapture();
    const Screen screen = d.server().screens().at(0);
    std::string error;
    auto image = capture.captureWallpaper(*screen.displayID, 640, 400, &error);
    ASSERT_TRUE(image && *image) << error;
    size_t other = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            other += (*image)->pixel(x, y) != 0xff305080u;
    EXPECT_EQ(other, 0u) << "pixels of another colour than pcmanfm's";
}
