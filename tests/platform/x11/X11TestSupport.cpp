/*
 * Starts and stops a virtual desktop by running scripts/virtual-desktop.sh and reading the
 * key=value lines it prints, then exports DISPLAY (and the session bus) so every program the tests
 * start reaches that desktop. Child programs started with spawn are kept in a shared set of
 * process ids, ended one by one with SIGTERM and then SIGKILL, by endProcess, by each Desktop's
 * destructor and at teardown. Screen reads go through GetImage and are turned into 0xAARRGGBB
 * arrays; waits either run a PollRunLoop or sleep until a deadline. Desktop connects an
 * X11Platform to the display the environment recorded, so the environment's SetUp has to run
 * before any Desktop is made.
 */
#include "X11TestSupport.h"

#include "core/Shared.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so children inherit the environment, including the DISPLAY that SetUp
// sets.
extern char** environ;

namespace lumora::test {

namespace {
// Set by VirtualDesktopEnvironment::SetUp and returned by its static accessors.
std::string gDisplay;
std::string gWorkDir;
// Ids from spawn that have not been ended yet; endProcess acts only on these.
std::set<pid_t> gSpawned;

std::string scriptPath() {
    return std::string(LUMORA_SOURCE_DIR) + "/scripts/virtual-desktop.sh";
}

// The value of `key=...` in the script's output, without the quotes around it.
std::string field(const std::string& out, const std::string& key) {
    // Takes the first match anywhere in the output, up to the next newline or the end. For
    // example, "LUMORA_VD_DISPLAY=':99'" yields "':99'", and the quote stripping below turns that
    // into ":99".
    size_t p = out.find(key + "=");
    if (p == std::string::npos) return {};
    size_t from = p + key.size() + 1, e = out.find('\n', from);
    std::string v = out.substr(from, e == std::string::npos ? std::string::npos : e - from);
    // Drops the first and last character whenever the value starts with a quote.
    if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
    return v;
}
} // namespace

VirtualDesktop::VirtualDesktop(const std::string& options) {
    char tmpl[] = "/tmp/lumora-vd-err.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    // The script's stderr goes to the temporary file by name, so the descriptor from mkstemp is
    // closed first; its text becomes error_.
    std::string out = capture("bash '" + scriptPath() + "' start " + options + " 2>'" + tmpl + "'");
    display_ = field(out, "LUMORA_VD_DISPLAY");
    pids_ = field(out, "LUMORA_VD_PIDS");
    bus_ = field(out, "LUMORA_VD_BUS");
    std::ifstream err(tmpl);
    error_.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    unlink(tmpl);
    // Makes sure a desktop that failed to start, which ok() reports as false, always comes with
    // some reason.
    if (display_.empty() && error_.empty()) error_ = "virtual-desktop.sh printed no display";
}

VirtualDesktop::~VirtualDesktop() {
    // Only a start that reported process ids has anything to stop.
    if (!pids_.empty()) run("bash '" + scriptPath() + "' stop '" + pids_ + "'");
}

std::vector<int> VirtualDesktop::pids() const {
    std::vector<int> out;
    std::istringstream in(pids_);
    // Reads whitespace-separated integers and stops at the first token that is not one.
    for (int p; in >> p;)
        out.push_back(p);
    return out;
}

bool VirtualDesktop::run(const std::string& command) const {
    // True only for a zero status from system(); the output is discarded.
    return std::system(("DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

void VirtualDesktopEnvironment::SetUp() {
    char tmpl[] = "/tmp/lumora-x11test.XXXXXX";
    // mkdtemp fills in the template in place and returns it. The folder also holds the framebuffer
    // unless the options name their own --fbdir.
    gWorkDir = mkdtemp(tmpl);
    std::string opts = options_;
    if (opts.find("--fbdir") == std::string::npos) opts += " --fbdir " + gWorkDir;
    desktop_ = std::make_unique<VirtualDesktop>(opts);
    // On failure the assertion returns early, so gDisplay stays empty and DISPLAY is left unset.
    ASSERT_TRUE(desktop_->ok()) << "the virtual desktop did not start: " << desktop_->error();
    gDisplay = desktop_->display();
    setenv("DISPLAY", gDisplay.c_str(), 1);
    if (!desktop_->bus().empty()) setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->bus().c_str(), 1);
}

void VirtualDesktopEnvironment::TearDown() {
    // Spawned programs are ended while their X server is still running; only then is the desktop
    // stopped and its folder removed.
    endSpawned();
    desktop_.reset();
    if (!gWorkDir.empty()) run("rm -rf '" + gWorkDir + "'");
}

const std::string& VirtualDesktopEnvironment::display() {
    return gDisplay;
}
const std::string& VirtualDesktopEnvironment::workDir() {
    return gWorkDir;
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // -1 when the shell did not exit normally (for example, killed by a signal); otherwise the
    // exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    // Returns an empty string when popen fails.
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    // Strips every trailing newline, so a one-line answer such as a window id compares and parses
    // directly.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

pid_t spawn(const std::string& command) {
    pid_t pid = 0;
    // "exec" makes the shell replace itself with the program, so the id recorded and later
    // signalled is the program's own.
    std::string cmd = "exec " + command;
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return 0;
    gSpawned.insert(pid);
    return pid;
}

void endProcess(pid_t pid) {
    if (!gSpawned.erase(pid)) return;
    kill(pid, SIGTERM);
    int status;
    // Polls 50 times at 20 ms, about one second, before SIGKILL; the blocking waitpid then reaps
    // the child.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

void endSpawned() {
    // Iterates over a copy, because endProcess erases from gSpawned.
    auto pids = gSpawned;
    for (pid_t p : pids)
        endProcess(p);
}

void roundTrip(xcb_connection_t* c) {
    // GetInputFocus is used because it has a reply; the reply arrives only after every earlier
    // request has been handled.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

uint32_t ScreenShot::argb(int ax, int ay) const {
    // The sentinel 0xdeadbeef stands for a point outside the rectangle or an empty shot; rgb masks
    // it to 0xadbeef.
    if (ax < x || ay < y || ax >= x + w || ay >= y + h || px.empty()) return 0xdeadbeefu;
    return px[size_t(ay - y) * size_t(w) + size_t(ax - x)];
}

double ScreenShot::share(uint32_t colour, int x0, int y0, int x1, int y1) const {
    size_t n = 0;
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i)
            n += rgb(i, j) == colour;
    // Fraction of matching pixels, e.g. 25 red pixels in a 10×10 area give 0.25.
    return double(n) / double((x1 - x0) * (y1 - y0));
}

ScreenShot shoot(xcb_connection_t* c, xcb_drawable_t d, int x, int y, int w, int h) {
    ScreenShot s{x, y, w, h, {}};
    auto* r = xcb_get_image_reply(c,
                                  xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, int16_t(x),
                                                int16_t(y), uint16_t(w), uint16_t(h), ~0u),
                                  nullptr);
    // A failed read returns the rectangle with px empty.
    if (!r) return s;
    const uint8_t* data = xcb_get_image_data(r);
    int len = xcb_get_image_data_length(r);
    // 24- and 32-bit depths both come as 4 bytes a pixel (B, G, R, A) in Xvfb's image format.
    if (h > 0 && len >= w * h * 4) {
        s.px.resize(size_t(w) * size_t(h));
        // Works out the row stride from the data length, so padded rows are skipped. For example,
        // w=3, h=2, len=24 gives a stride of 12.
        int stride = len / h;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const uint8_t* p = data + j * stride + i * 4;
                uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                             uint32_t(p[3]) << 24;
                // Drawables without an alpha channel are reported fully opaque.
                if (r->depth != 32) v |= 0xff000000u;
                s.px[size_t(j) * size_t(w) + size_t(i)] = v;
            }
    }
    free(r);
    return s;
}

::testing::AssertionResult pollUntil(const std::function<std::string()>& check, double timeout,
                                     PollRunLoop* loop) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    // The 20 ms timer lives in tick until the function returns.
    TimerPtr tick = loop ? loop->every(0.02, [] {}) : nullptr;
    std::string wrong;
    for (;;) {
        // check runs at least once, even with a zero timeout, and the failure message carries its
        // last answer.
        wrong = check();
        if (wrong.empty()) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (loop)
            loop->runFor(0.02);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "after " << timeout << " s: " << wrong;
}

TestConnection::TestConnection(const std::string& display) {
    c = xcb_connect(display.c_str(), nullptr);
    // On error, screen stays null so ok() is false; c is still non-null and is disconnected by the
    // destructor.
    if (xcb_connection_has_error(c)) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

TestConnection::~TestConnection() {
    if (c) xcb_disconnect(c);
}

bool TestConnection::ok() const {
    return c && !xcb_connection_has_error(c) && screen;
}

xcb_visualid_t TestConnection::argbVisual() const {
    // Returns the first TrueColor visual of depth 32, or 0 when the screen has none.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data->visual_id;
    }
    return 0;
}

xcb_window_t TestConnection::window(int x, int y, int w, int h, bool opaqueWhite) const {
    xcb_window_t win = xcb_generate_id(c);
    if (opaqueWhite) {
        // Values follow the mask's bit order: background pixel, then override-redirect.
        uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y),
                          uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
    } else {
        xcb_visualid_t visual = argbVisual();
        xcb_colormap_t cmap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, cmap, screen->root, visual);
        // In mask bit order: background 0, border 0, override-redirect, colormap. A window whose
        // depth differs from the root's needs a border pixel and a matching colormap, or creation
        // fails with BadMatch.
        uint32_t values[] = {0, 0, 1, cmap};
        xcb_create_window(c, 32, win, screen->root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                              XCB_CW_COLORMAP,
                          values);
        xcb_free_colormap(c, cmap);
    }
    xcb_map_window(c, win);
    // Returns only after the server has handled the create and the map.
    sync();
    return win;
}

uint32_t TestConnection::pixel(xcb_drawable_t d, int x, int y) const {
    // Reads a 1×1 shot at (x, y), so argb(x, y) hits its only pixel.
    return shoot(d, x, y, 1, 1).argb(x, y);
}

Desktop::Desktop() {
    // Uses the display recorded by the environment's SetUp.
    auto p = X11Platform::connect(loop, VirtualDesktopEnvironment::display().c_str());
    if (!p) {
        ADD_FAILURE() << "connect: " << p.error();
        return;
    }
    platform = std::move(*p);
    attachment = platform->attachTo(loop);
}

Desktop::~Desktop() {
    attachment.reset();
    // Ends the programs this test spawned, so the next test starts without them.
    endSpawned();
}

bool Desktop::waitFor(const std::function<bool()>& pred, double timeout) {
    return loop.runUntil(pred, timeout);
}

void Desktop::sync() {
    if (!platform) return;
    platform->sync();
    // One turn that does not block: what the events posted runs.
    int turns = 0;
    // The predicate is false on its first call and true on its second, so the loop runs a single
    // turn; the 1 s timeout caps it.
    loop.runUntil([&] { return turns++ > 0; }, 1);
}

ScreenShot Desktop::shoot(int x, int y, int w, int h) {
    // The reading connection is opened on first use and reused afterwards; an empty shot is
    // returned if it cannot open.
    if (!reader_) {
        auto c = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
        if (!c) return {};
        reader_ = std::move(*c);
    }
    const xcb_screen_t* s = reader_->screen();
    // A negative size reaches the screen's edge. For example, x=100 on a 1024-pixel-wide screen
    // gives w=924.
    if (w < 0) w = s->width_in_pixels - x;
    if (h < 0) h = s->height_in_pixels - y;
    return test::shoot(reader_->get(), reader_->root(), x, y, w, h);
}

::testing::AssertionResult Desktop::pollScreen(const std::function<std::string()>& check,
                                               double timeout) {
    return pollUntil(check, timeout, &loop);
}

std::optional<WindowInfo> Desktop::window(const std::string& name,
                                          WindowListOptions options) const {
    // Returns the first entry with that exact name, in list order.
    for (auto& w : platform->windowServer().windowList(options))
        if (w.name == name) return w;
    return std::nullopt;
}

std::vector<WindowNumber> Desktop::order() const {
    std::vector<WindowNumber> out;
    for (auto& w : platform->windowServer().windowList({}))
        out.push_back(w.number);
    return out;
}

ModuleDesktop::ModuleDesktop() {
    // When the platform did not connect, platform stays empty and nothing is installed.
    if (!desktop.platform) return;
    auto& p = *desktop.platform;
    platform.emplace(Platform{desktop.loop, background, defaults, p.windowServer(), p.events(),
                              p.cursor(), p.workspace(), p.displayLinks(), p.screenCapture(),
                              application, media});
    Platform::install(&*platform);
}

ModuleDesktop::~ModuleDesktop() {
    // The singletons (the store among them) hold references into this platform.
    resetSharedInstances();
    Platform::install(nullptr);
}

WindowNumber startXterm(Desktop& d, const std::string& title, const std::string& geometry,
                        const std::string& extra) {
    // allowTitleOps false keeps the title as given, so searches by that title keep matching.
    spawn("xterm -geometry " + geometry + " -T '" + title + "' -xrm 'XTerm*allowTitleOps: false' " +
          extra);
    WindowNumber n = 0;
    bool ok = d.waitFor([&] {
        auto w = d.window(title);
        // n keeps the last number seen; it stays 0 if the window never appears before the timeout.
        if (w) n = w->number;
        return bool(w);
    });
    EXPECT_TRUE(ok) << "xterm '" << title << "' did not appear in the window list";
    return n;
}

std::string clientOf(const std::string& title) {
    // The regex is anchored, so only the exact title matches; the first id is returned, or empty
    // when none matches.
    return capture("xdotool search --name '^" + title + "$' | head -1");
}

int indexOf(const std::vector<WindowNumber>& order, WindowNumber n) {
    auto it = std::find(order.begin(), order.end(), n);
    return it == order.end() ? -1 : int(it - order.begin());
}

void setKeepAbove(const std::string& client, bool above) {
    auto c = x11::Connection::open(nullptr, nullptr);
    ASSERT_TRUE(c);
    x11::Connection& conn = **c;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(std::stoul(client));
    ev.type = conn.atoms()._NET_WM_STATE;
    // EWMH _NET_WM_STATE layout: data32[0] is 1 to add and 0 to remove, data32[1] is the state,
    // and data32[3] = 1 marks the request as coming from a normal application.
    ev.data.data32[0] = above ? 1 : 0;
    ev.data.data32[1] = conn.atoms()._NET_WM_STATE_ABOVE;
    ev.data.data32[3] = 1;
    // Sent to the root with the substructure masks, as EWMH requires, so the window manager
    // receives it.
    xcb_send_event(conn, 0, conn.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    // Waits until the server has handled the send before the temporary connection closes.
    roundTrip(conn);
}

double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces or ')', so parsing starts after the last
    // ')'. The remaining text begins at field 3.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; rest >> field; ++i) {
        // Fields 14 and 15 are user and system time in clock ticks; for example, 250 ticks at 100
        // ticks a second give 2.5 s.
        if (i == 14) ticks += std::stod(field);
        if (i == 15) {
            ticks += std::stod(field);
            break;
        }
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

Image detailedImage(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Four bytes a pixel with a row stride of w*4; bytes 0 and 1 ramp across x and y, byte
            // 2 is a fine x^y pattern, and alpha is always 255.
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t((x ^ y) & 255);
            p[3] = 255;
        }
    return std::make_shared<ImageData>(w, h, std::move(px), w * 4);
}

} // namespace lumora::test
