// Global mouse monitors from XInput 2 raw events, the pointer location and the cursor.

#include "X11TestSupport.h"
#include "platform/x11/Xcb.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

constexpr double screenHeight = 800;

struct Recorder {
    std::vector<Event> events;
    Subscription token;
    Recorder(EventMonitors& m, EventMask mask) {
        token = m.addGlobalMonitor(mask, [this](const Event& e) { events.push_back(e); });
    }
    int count(EventType t) const {
        return int(std::count_if(events.begin(), events.end(),
                                 [t](const Event& e) { return e.type == t; }));
    }
    std::optional<Event> last(EventType t) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == t) return *it;
        return std::nullopt;
    }
};

// The framebuffer as the screen shows it (XWD file written by Xvfb -fbdir), software cursor
// included. Returns the pixels of a square around (x, y).
std::vector<uint32_t> screenPixels(int x, int y, int radius) {
    std::ifstream f(VirtualDesktopEnvironment::workDir() + "/Xvfb_screen0", std::ios::binary);
    std::vector<uint8_t> header(100);
    f.read(reinterpret_cast<char*>(header.data()), 100);
    auto field = [&](int i) {
        const uint8_t* p = &header[size_t(i) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    uint32_t headerSize = field(0), bytesPerLine = field(12), ncolors = field(19);
    std::vector<uint32_t> out;
    for (int yy = y - radius; yy <= y + radius; ++yy) {
        for (int xx = x - radius; xx <= x + radius; ++xx) {
            f.seekg(std::streamoff(headerSize + ncolors * 12 + uint64_t(yy) * bytesPerLine +
                                   uint64_t(xx) * 4));
            uint32_t v = 0;
            f.read(reinterpret_cast<char*>(&v), 4);
            out.push_back(v & 0xffffff);
        }
    }
    return out;
}

// The root window's pixels of the same square, as GetImage reads them (no cursor).
std::vector<uint32_t> rootPixels(x11::Connection& c, int x, int y, int radius) {
    auto shot = shoot(c.get(), c.root(), x - radius, y - radius, 2 * radius + 1, 2 * radius + 1);
    for (uint32_t& v : shot.px)
        v &= 0xffffff;
    return shot.px;
}

} // namespace

TEST(X11Input, RawEventsBecomeGlobalMouseEvents) {
    Desktop d;
    // Another application has the focus: global monitors see events all the same.
    startXterm(d, "focus-owner", "60x20+600+400");
    ASSERT_TRUE(d.waitFor([&] {
        auto pid = d.platform->workspace().frontmostApplicationPID();
        return pid && *pid != d.server().processID();
    })) << "the xterm did not take the focus";
    run("xdotool mousemove 100 100");
    Recorder r(d.platform->events(), EventType::MouseMoved | EventType::LeftMouseDown |
                                         EventType::LeftMouseUp | EventType::LeftMouseDragged |
                                         EventType::RightMouseDown | EventType::RightMouseUp |
                                         EventType::ScrollWheel);
    d.sync();
    EXPECT_EQ(d.server().mouseLocation(), Point(100, screenHeight - 100));

    // XTest relative motion (raw motion, no warp).
    r.events.clear();
    run("xdotool mousemove_relative 20 10");
    ASSERT_TRUE(d.waitFor([&] {
        auto m = r.last(EventType::MouseMoved);
        return m && m->location == Point(120, screenHeight - 110);
    })) << "relative motion not seen";

    r.events.clear();
    run("xdotool click 1");
    ASSERT_TRUE(d.waitFor([&] { return r.count(EventType::LeftMouseUp) == 1; }));
    EXPECT_EQ(r.count(EventType::LeftMouseDown), 1);
    EXPECT_EQ(r.last(EventType::LeftMouseDown)->location, Point(120, screenHeight - 110));
    EXPECT_EQ(r.last(EventType::LeftMouseDown)->clickCount, 1);

    // A drag: motion with the left button held.
    r.events.clear();
    run("xdotool mousedown 1 mousemove_relative 15 0 mouseup 1");
    ASSERT_TRUE(d.waitFor([&] { return r.count(EventType::LeftMouseUp) == 1; }));
    EXPECT_GE(r.count(EventType::LeftMouseDragged), 1);
    EXPECT_EQ(r.count(EventType::MouseMoved), 0);
    EXPECT_EQ(r.last(EventType::LeftMouseDragged)->location, Point(135, screenHeight - 110));

    // Right button, and the wheel (buttons 4 to 7) as scroll events without downs and ups.
    r.events.clear();
    run("xdotool click 3 click 4 click 5 click 6");
    ASSERT_TRUE(d.waitFor([&] { return r.count(EventType::ScrollWheel) == 3; }));
    EXPECT_EQ(r.count(EventType::RightMouseDown), 1);
    EXPECT_EQ(r.count(EventType::RightMouseUp), 1);
    EXPECT_EQ(r.count(EventType::LeftMouseDown), 0);

    // A warped pointer sends no raw motion, and nothing polls for it: a warp is no movement
    // of the mouse. The next motion is reported from where the pointer is.
    r.events.clear();
    run("xdotool mousemove 500 300");
    d.settle(0.4);
    EXPECT_EQ(r.count(EventType::MouseMoved), 0);
    run("xdotool mousemove_relative 4 0");
    EXPECT_TRUE(d.waitFor([&] {
        auto m = r.last(EventType::MouseMoved);
        return m && m->location == Point(504, screenHeight - 300);
    })) << "motion after a warp not reported";
    // ...and nothing more while the pointer rests.
    d.settle(0.3);
    r.events.clear();
    d.settle(0.4);
    EXPECT_TRUE(r.events.empty());

    // A dropped monitor hears nothing more.
    r.token.reset();
    run("xdotool mousemove_relative 5 5 click 1");
    d.sync();
    EXPECT_TRUE(r.events.empty());
}

TEST(X11Input, ATrackedPointerIsAskedForOnlyAfterInputOrAWarp) {
    Desktop d;
    run("xdotool mousemove 300 300");
    WindowServer& server = d.server();
    int moves = 0;
    Subscription tracking = server.trackPointer([&] { ++moves; });
    d.settle(0.4);
    uint64_t atRest = server.pointerSerial();
    int movesAtRest = moves;
    EXPECT_EQ(server.mouseLocation(), Point(300, screenHeight - 300));
    d.settle(0.6);
    EXPECT_EQ(server.pointerSerial(), atRest) << "the serial moved while the pointer rested";
    EXPECT_EQ(moves, movesAtRest);

    // Raw motion moves the serial on, and the next read asks the server.
    run("xdotool mousemove_relative 10 0");
    ASSERT_TRUE(d.waitFor([&] { return server.pointerSerial() != atRest; }));
    EXPECT_GT(moves, movesAtRest);
    EXPECT_TRUE(
        d.waitFor([&] { return server.mouseLocation() == Point(310, screenHeight - 300); }));
    // A warp makes no raw motion: the slow poll finds it.
    run("xdotool mousemove 500 200");
    EXPECT_TRUE(d.waitFor([&] { return server.mouseLocation() == Point(500, screenHeight - 200); }))
        << "warp not seen";

    // Untracked, nothing can tell a move: every read is a new serial.
    tracking.reset();
    uint64_t first = server.pointerSerial();
    EXPECT_NE(server.pointerSerial(), first);
}

TEST(X11Input, GlobalMonitorsHearTheMouseDuringAnotherClientsGrab) {
    Desktop d;
    // Another client (a menu, say) grabs the pointer for a window of its own.
    auto other = std::move(*x11::Connection::open(nullptr, nullptr));
    xcb_connection_t* c = other->get();
    xcb_window_t w = xcb_generate_id(c);
    uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, other->root(), 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_map_window(c, w);
    auto grab = x11::pending(
        c,
        xcb_grab_pointer(c, 0, w, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        xcb_grab_pointer_reply);
    ASSERT_TRUE(grab.get());
    ASSERT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);

    Recorder r(d.platform->events(),
               EventType::MouseMoved | EventType::LeftMouseDown | EventType::LeftMouseUp);
    run("xdotool mousemove_relative 7 7 click 1");
    EXPECT_TRUE(d.waitFor([&] { return r.count(EventType::LeftMouseUp) == 1; }));
    EXPECT_EQ(r.count(EventType::LeftMouseDown), 1);
    EXPECT_GE(r.count(EventType::MouseMoved), 1);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
}

TEST(X11Input, MonitorsOnlyHearTheirMask) {
    Desktop d;
    Recorder downs(d.platform->events(), maskOf(EventType::LeftMouseDown));
    Recorder moves(d.platform->events(), maskOf(EventType::MouseMoved));
    run("xdotool mousemove_relative 3 3 click 1");
    ASSERT_TRUE(d.waitFor([&] { return !downs.events.empty() && !moves.events.empty(); }));
    for (auto& e : downs.events)
        EXPECT_EQ(e.type, EventType::LeftMouseDown);
    for (auto& e : moves.events)
        EXPECT_EQ(e.type, EventType::MouseMoved);
}

TEST(X11Cursor, HidesCountedAndTheServerRestoresItWhenWeDie) {
    run("xdotool mousemove 640 400");

    // A process of ours hides the cursor, then dies without showing it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        PollRunLoop loop;
        auto p = X11Platform::connect(loop);
        if (!p) _exit(1);
        (*p)->cursor().hide();
        (*p)->cursor().hide();
        (*p)->cursor().show(); // counted: still hidden
        bool hidden = (*p)->cursor().isHidden();
        (*p)->processEvents();
        (void)(*p)->windowServer().mouseLocation(); // a round trip: the hide has taken effect
        char c = hidden ? 'h' : 'v';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    ASSERT_EQ(state, 'h');
    // The cursor is drawn where the framebuffer differs from the screen's contents: those
    // (GetImage of the root) never include a software cursor, whatever the compositor paints.
    auto screen = std::move(*x11::Connection::open(nullptr, nullptr));
    auto drawn = [&] { return screenPixels(640, 400, 8) != rootPixels(*screen, 640, 400, 8); };
    auto cursorIs = [&](bool shown, const char* failure) {
        return pollUntil([&] { return drawn() == shown ? "" : failure; }, 5);
    };
    EXPECT_TRUE(cursorIs(false, "the cursor is drawn while hidden"));

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(cursorIs(true, "the server did not show the cursor again"));

    // In this process: the current image is the visible cursor's, premultiplied, with a hot
    // spot inside it.
    Desktop d;
    auto image = d.platform->cursor().currentImage();
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->image);
    EXPECT_GT(image->image->width(), 0);
    EXPECT_LT(image->hotSpot.x, image->image->width());
    EXPECT_LT(image->hotSpot.y, image->image->height());
    bool premultiplied = true, anyOpaque = false;
    for (int y = 0; y < image->image->height(); ++y)
        for (int x = 0; x < image->image->width(); ++x) {
            uint32_t p = image->image->pixel(x, y);
            uint32_t a = p >> 24;
            anyOpaque |= a == 255;
            premultiplied &= ((p >> 16) & 255) <= a && ((p >> 8) & 255) <= a && (p & 255) <= a;
        }
    EXPECT_TRUE(premultiplied);
    EXPECT_TRUE(anyOpaque);

    // Show without hide does nothing; hide/show pairs balance.
    Cursor& cursor = d.platform->cursor();
    cursor.show();
    EXPECT_FALSE(cursor.isHidden());
    cursor.hide();
    EXPECT_TRUE(cursor.isHidden());
    d.sync();
    EXPECT_TRUE(cursorIs(false, "hide() left the cursor drawn"));
    cursor.show();
    EXPECT_FALSE(cursor.isHidden());
    d.sync();
    EXPECT_TRUE(cursorIs(true, "show() did not draw the cursor again"));
}
