// Screens from RandR monitors, display-change and other workspace notifications, and the
// wallpaper capture from the root background pixmap, on two virtual monitors.

#include "X11TestSupport.h"
#include "platform/x11/Xcb.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <xcb/randr.h>
#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new VirtualDesktopEnvironment("--size 800x600 --monitors 2"));

struct Counter {
    int count = 0;
    Subscription token;
    Counter(Workspace& w, Notification n) : token(w.observe(n, [this] { ++count; })) {}
};

// A root background pixmap: the left half `left`, the right half `right`, published as
// _XROOTPMAP_ID the way wallpaper setters do. Lives as long as this object's connection.
class RootBackground {
public:
    RootBackground(uint32_t left, uint32_t right) {
        conn_ = std::move(*x11::Connection::open(nullptr, nullptr));
        xcb_connection_t* c = conn_->get();
        const xcb_screen_t* s = conn_->screen();
        xcb_pixmap_t pm = xcb_generate_id(c);
        xcb_create_pixmap(c, s->root_depth, pm, conn_->root(), s->width_in_pixels,
                          s->height_in_pixels);
        xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pm, XCB_GC_FOREGROUND, &left);
        xcb_rectangle_t l{0, 0, uint16_t(s->width_in_pixels / 2), s->height_in_pixels};
        xcb_poly_fill_rectangle(c, pm, gc, 1, &l);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &right);
        xcb_rectangle_t r{int16_t(s->width_in_pixels / 2), 0, uint16_t(s->width_in_pixels / 2),
                          s->height_in_pixels};
        xcb_poly_fill_rectangle(c, pm, gc, 1, &r);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, conn_->root(), conn_->atoms()._XROOTPMAP_ID,
                            XCB_ATOM_PIXMAP, 32, 1, &pm);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~RootBackground() {
        xcb_delete_property(conn_->get(), conn_->root(), conn_->atoms()._XROOTPMAP_ID);
        free(xcb_get_input_focus_reply(conn_->get(), xcb_get_input_focus(conn_->get()), nullptr));
    }

private:
    std::unique_ptr<x11::Connection> conn_;
};

// A dock along the top edge that reserves `height` pixels (a strut), on a connection of its
// own; gone with this object.
class Panel {
public:
    Panel(uint16_t width, uint16_t height) {
        conn_ = std::move(*x11::Connection::open(nullptr, nullptr));
        xcb_connection_t* c = conn_->get();
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, conn_->root(), 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, type, XCB_ATOM_ATOM, 32, 1, &dock);
        uint32_t strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, uint32_t(width - 1), 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL,
                            32, 4, strut);
        xcb_map_window(c, w);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

private:
    xcb_atom_t atom(const char* name) {
        auto r = x11::pending(conn_->get(),
                              xcb_intern_atom(conn_->get(), 0, uint16_t(strlen(name)), name),
                              xcb_intern_atom_reply);
        return r.get() ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    std::unique_ptr<x11::Connection> conn_;
};

} // namespace

TEST(X11Screens, TwoMonitorsInAppKitConventions) {
    Desktop d;
    auto screens = d.server().screens();
    ASSERT_EQ(screens.size(), 2u);
    const Screen& a = screens[0];
    const Screen& b = screens[1];
    // The first monitor is the primary and the origin; the second lies to its right.
    EXPECT_EQ(a.frame, Rect(0, 0, 800, 600));
    EXPECT_EQ(b.frame, Rect(800, 0, 800, 600));
    EXPECT_EQ(a.visibleFrame, a.frame);
    EXPECT_EQ(a.name, "screen"); // the output of the first monitor
    EXPECT_EQ(b.name, "VIRT-2"); // no output: the monitor's own name
    ASSERT_TRUE(a.displayID && b.displayID);
    EXPECT_NE(*a.displayID, *b.displayID);
    EXPECT_NE(a.uuid, b.uuid);
    EXPECT_EQ(a.uuid.size(), 36u);
    for (const Screen& s : screens) {
        EXPECT_EQ(s.physicalSizeMM, Size(508, 286));
        EXPECT_EQ(s.maxFramesPerSecond, 60); // Xvfb's mode has no timings
        EXPECT_EQ(s.backingScale, 1);
        EXPECT_EQ(s.vendor, 0u); // no EDID
        EXPECT_EQ(s.model, 0u);
        EXPECT_EQ(s.serial, 0u);
    }
    // A second connection derives the same identities.
    PollRunLoop loop;
    auto again = X11Platform::connect(loop);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->windowServer().screens(), screens);

    // The pointer in AppKit coordinates: y up from the primary's bottom edge.
    run("xdotool mousemove 900 100");
    EXPECT_EQ(d.server().mouseLocation(), Point(900, 500));
}

TEST(X11Screens, MonitorChangesAreNotifiedAndSeen) {
    Desktop d;
    Counter changed(d.platform->workspace(), Notification::ScreenParametersChanged);
    // `xrandr --setmonitor` sends no RandR screen change, only the root's ConfigureNotify. The
    // server refuses to replace a monitor of the same name: delete it first.
    ASSERT_EQ(
        run("xrandr --delmonitor VIRT-2 && xrandr --setmonitor VIRT-2 400/254x600/286+800+0 none"),
        0);
    EXPECT_TRUE(d.waitFor([&] { return changed.count > 0; }));
    EXPECT_TRUE(d.waitFor([&] {
        auto s = d.server().screens();
        return s.size() == 2 && s[1].frame == Rect(800, 0, 400, 600);
    }));

    // A panel reserving the top 40 pixels: the window manager shrinks the work area, and with
    // it the visible frame (AppKit coordinates: the top edge comes down). That is no display
    // change; nor is an output property, nor X resources that leave Xft.dpi as it is.
    d.sync(); // the notifications of the change above
    changed.count = 0;
    Panel panel(1600, 40);
    EXPECT_TRUE(
        d.waitFor([&] { return d.server().screens()[0].visibleFrame == Rect(0, 0, 800, 560); }));
    {
        auto conn = std::move(*x11::Connection::open(nullptr, nullptr));
        xcb_connection_t* c = conn->get();
        const char* name = "LUMORA_TEST_BACKLIGHT";
        auto atom = x11::pending(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name),
                                 xcb_intern_atom_reply);
        auto res = x11::pending(c, xcb_randr_get_screen_resources_current(c, conn->root()),
                                xcb_randr_get_screen_resources_current_reply);
        ASSERT_TRUE(atom.get() && res.get());
        ASSERT_GT(xcb_randr_get_screen_resources_current_outputs_length(res.get()), 0);
        xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(res.get())[0];
        for (uint32_t level : {10u, 80u})
            xcb_randr_change_output_property(c, output, atom->atom, XCB_ATOM_INTEGER, 32,
                                             XCB_PROP_MODE_REPLACE, 1, &level);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    run("echo 'Lumora.test: 1' | xrdb -merge");
    // xrdb's change was handled before it exited, so its event precedes our round trip's reply.
    d.sync();
    EXPECT_EQ(changed.count, 0) << "a work area, output property or X resources change";

    // Xft.dpi 192: two pixels per point, so the frames halve.
    run("echo 'Xft.dpi: 192' | xrdb -merge");
    EXPECT_TRUE(d.waitFor([&] { return changed.count > 0; }));
    EXPECT_TRUE(d.waitFor([&] { return d.server().screens()[0].backingScale == 2; }));
    auto s = d.server().screens();
    EXPECT_EQ(s[0].frame, Rect(0, 0, 400, 300));
    EXPECT_EQ(s[1].frame, Rect(400, 0, 200, 300));
    run("echo 'Xft.dpi: 96' | xrdb -merge");
    run("xrandr --delmonitor VIRT-2 && xrandr --setmonitor VIRT-2 800/508x600/286+800+0 none");
    EXPECT_TRUE(d.waitFor([&] {
        auto s2 = d.server().screens();
        return s2.size() == 2 && s2[0].backingScale == 1 && s2[1].frame.width() == 800;
    }));
}

TEST(X11Screens, ModeChangeIsNotifiedWithTheModesRefreshRate) {
    Desktop d;
    Counter changed(d.platform->workspace(), Notification::ScreenParametersChanged);
    // A mode with real timings on the primary's output: 90 MHz / (1600 x 750) = 75 Hz. This
    // one goes through RandR's own screen change events.
    ASSERT_EQ(run("xrandr --newmode m75 90 1200 1300 1400 1600 600 650 700 750 && "
                  "xrandr --addmode screen m75 && xrandr --output screen --mode m75"),
              0);
    EXPECT_TRUE(d.waitFor([&] { return changed.count > 0; }));
    EXPECT_TRUE(d.waitFor([&] { return d.server().screens()[0].maxFramesPerSecond == 75; }));
    EXPECT_EQ(d.server().screens()[1].maxFramesPerSecond, 60); // no output, no mode

    ASSERT_EQ(run("xrandr --output screen --mode 1600x600"), 0);
    EXPECT_TRUE(d.waitFor([&] { return d.server().screens()[0].maxFramesPerSecond == 60; }));
}

TEST(X11Workspace, NotifiesSpacesActivationAndWallpaper) {
    Desktop d;
    Workspace& ws = d.platform->workspace();
    Counter space(ws, Notification::ActiveSpaceChanged);
    Counter activated(ws, Notification::DidActivateApplication);
    Counter wallpaper(ws, Notification::WallpaperChanged);

    pid_t pid = spawn("xterm -geometry 40x10+100+100 -T 'front-app'");
    ASSERT_TRUE(d.waitFor([&] { return d.window("front-app").has_value(); }));
    run("xdotool search --name '^front-app$' windowactivate --sync");
    EXPECT_TRUE(d.waitFor([&] { return activated.count > 0; }));
    EXPECT_EQ(ws.frontmostApplicationPID(), pid);
    EXPECT_EQ(ws.applicationID(pid), "XTerm");
    EXPECT_EQ(ws.applicationID(d.server().processID()), "lumora");
    EXPECT_FALSE(ws.applicationID(999999));

    // The desktop's picture is asked for with the current workspace.
    d.platform->setDesktopImageProvider(
        [](const Screen&, int workspace) { return "workspace" + std::to_string(workspace); });
    const Screen screen = d.server().screens().at(0);
    EXPECT_EQ(ws.desktopImagePath(screen), "workspace0");
    run("xdotool set_desktop 1");
    EXPECT_TRUE(d.waitFor([&] { return space.count > 0; }));
    EXPECT_EQ(ws.desktopImagePath(screen), "workspace1");
    // The xterm lives on the first desktop: it is now off screen.
    EXPECT_TRUE(d.waitFor([&] { return !d.window("front-app").has_value(); }));
    run("xdotool set_desktop 0");
    EXPECT_TRUE(d.waitFor([&] { return d.window("front-app").has_value(); }));

    {
        RootBackground bg(0xff0000, 0x0000ff);
        EXPECT_TRUE(d.waitFor([&] { return wallpaper.count > 0; }));
    }
    // Notifications arrive on the loop, once for all the events read together: three
    // changes of the current desktop's number in one batch are one notification.
    auto other = std::move(*x11::Connection::open(nullptr, nullptr));
    d.sync();
    space.count = 0;
    for (uint32_t desktop : {0u, 0u, 0u})
        xcb_change_property(other->get(), XCB_PROP_MODE_REPLACE, other->root(),
                            other->atoms()._NET_CURRENT_DESKTOP, XCB_ATOM_CARDINAL, 32, 1,
                            &desktop);
    roundTrip(other->get());
    d.sync();
    EXPECT_EQ(space.count, 1);
}

TEST(X11Workspace, DarkAppearanceFromGtkSettings) {
    Desktop d;
    char tmpl[] = "/tmp/lumora-gtk.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_FALSE(d.platform->workspace().isDarkAppearance()); // no file
    run("mkdir -p " + dir + "/gtk-3.0");
    struct Case {
        const char* text;
        bool dark;
    } cases[] = {
        {"[Settings]\ngtk-theme-name=Adwaita\n", false},
        {"[Settings]\ngtk-theme-name = Arc-Dark\n", true},
        {"[Settings]\ngtk-application-prefer-dark-theme=1\n", true},
        {"[Settings]\ngtk-application-prefer-dark-theme=true\ngtk-theme-name=Adwaita\n", true},
        {"[Settings]\ngtk-application-prefer-dark-theme=0\n", false},
        {"[Other]\ngtk-theme-name=Dark\n", false},
        {"garbage \x01\x02 without sections", false},
        // As GTK reads it (GKeyFile): the last of a repeated key, the group's case as written,
        // booleans in lower case.
        {"[Settings]\ngtk-application-prefer-dark-theme=1\n"
         "gtk-application-prefer-dark-theme=0\n",
         false},
        {"[settings]\ngtk-theme-name=Arc-Dark\n", false},
        {"[Settings]\ngtk-application-prefer-dark-theme=TRUE\n", false},
    };
    for (const auto& c : cases) {
        std::ofstream(dir + "/gtk-3.0/settings.ini") << c.text;
        EXPECT_EQ(d.platform->workspace().isDarkAppearance(), c.dark) << c.text;
    }
    unsetenv("XDG_CONFIG_HOME");
    run("rm -rf " + dir);
}

TEST(X11ScreenCapture, CapturesEachMonitorsPartOfTheRootBackground) {
    Desktop d;
    auto screens = d.server().screens();
    ASSERT_EQ(screens.size(), 2u);
    ScreenCapture& capture = d.platform->screenCapture();
    EXPECT_TRUE(capture.preflightAccess());

    std::string error;
    EXPECT_FALSE(capture.captureWallpaper(*screens[0].displayID, 64, 32, &error));
    EXPECT_NE(error.find("no background pixmap"), std::string::npos) << error;

    RootBackground bg(0xff0000, 0x0000ff); // red left monitor, blue right one
    auto left = capture.captureWallpaper(*screens[0].displayID, 64, 32, &error);
    auto right = capture.captureWallpaper(*screens[1].displayID, 30, 90, &error);
    ASSERT_TRUE(left && *left) << error;
    ASSERT_TRUE(right && *right) << error;
    EXPECT_EQ((*left)->width(), 64);
    EXPECT_EQ((*left)->height(), 32);
    EXPECT_EQ((*right)->width(), 30);
    EXPECT_EQ((*right)->height(), 90);
    EXPECT_EQ((*left)->pixel(0, 0), 0xffff0000u);
    EXPECT_EQ((*left)->pixel(63, 31), 0xffff0000u);
    EXPECT_EQ((*right)->pixel(15, 45), 0xff0000ffu);

    EXPECT_FALSE(capture.captureWallpaper(12345, 10, 10, &error));
    EXPECT_NE(error.find("no display"), std::string::npos) << error;
}
