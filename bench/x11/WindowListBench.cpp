// The X11 window list on a virtual desktop (Xvfb, openbox, picom) with 50 real windows: what a
// read of the event-driven cache costs, what keeping it current costs while they move, and what
// a restack of one of our windows costs.
#include "DesktopBenchmarks.h"
#include "core/PollRunLoop.h"
#include "platform/x11/X11Platform.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace lumora;
using namespace lumora::test;

namespace {

VirtualDesktop* desktop = nullptr;
constexpr int windowCount = 50;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU per iteration of this process (the platform and the test client), the X server, the
// window manager and the compositor.
class CpuMeter {
public:
    CpuMeter() : pids_(desktop->pids()) { start_ = sample(); }
    void report(benchmark::State& state) {
        auto now = sample();
        double n = double(std::max<int64_t>(1, state.iterations()));
        const char* names[] = {"client_ms", "server_ms", "wm_ms", "compositor_ms"};
        for (size_t i = 0; i < now.size(); ++i)
            state.counters[names[i]] = (now[i] - start_[i]) * 1000 / n;
    }

private:
    std::vector<double> sample() const {
        std::vector<double> v = {processCpuSeconds()};
        for (size_t i = 0; i < 3; ++i)
            v.push_back(i < pids_.size() ? cpuSeconds(pids_[i]) : 0);
        return v;
    }
    std::vector<int> pids_;
    std::vector<double> start_;
};

void setString(const TestConnection& conn, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
               const std::string& value) {
    xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(value.size()),
                        value.data());
}

xcb_atom_t atom(const TestConnection& conn, const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn.c, xcb_intern_atom(conn.c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// `windowCount` application windows on a connection of their own, as a program would make them
// (title, class, pid); managed by the window manager unless override-redirect.
struct AppWindows {
    TestConnection conn{desktop->display()};
    std::vector<xcb_window_t> windows;
    std::vector<std::string> titles;

    explicit AppWindows(bool overrideRedirect, const std::string& prefix) {
        xcb_atom_t netName = atom(conn, "_NET_WM_NAME"), utf8 = atom(conn, "UTF8_STRING"),
                   netPid = atom(conn, "_NET_WM_PID");
        uint32_t pid = uint32_t(getpid());
        for (int i = 0; i < windowCount; ++i) {
            xcb_window_t w = xcb_generate_id(conn.c);
            uint32_t values[] = {conn.screen->white_pixel, overrideRedirect ? 1u : 0u};
            xcb_create_window(conn.c, XCB_COPY_FROM_PARENT, w, conn.screen->root, int16_t(x(i, 0)),
                              int16_t(y(i)), 160, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              conn.screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            std::string title = prefix + std::to_string(i);
            setString(conn, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
            setString(conn, w, netName, utf8, title);
            static const char wmClass[] = "benchapp\0BenchApp";
            xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
            xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, w, netPid, XCB_ATOM_CARDINAL, 32, 1,
                                &pid);
            xcb_map_window(conn.c, w);
            windows.push_back(w);
            titles.push_back(title);
        }
        conn.sync();
    }
    ~AppWindows() {
        for (xcb_window_t w : windows)
            xcb_destroy_window(conn.c, w);
        conn.sync();
    }
    static int x(int i, int dx) { return 20 + (i % 10) * 180 + dx; }
    static int y(int i) { return 40 + (i / 10) * 200; }
    void moveAll(int dx) {
        for (int i = 0; i < windowCount; ++i) {
            uint32_t pos[] = {uint32_t(x(i, dx)), uint32_t(y(i))};
            xcb_configure_window(conn.c, windows[size_t(i)],
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
        }
        xcb_flush(conn.c);
    }
};

struct Platform {
    PollRunLoop loop;
    std::unique_ptr<X11Platform> platform;
    Subscription attachment;
    Platform() {
        auto p = X11Platform::connect(loop, desktop->display().c_str());
        if (p) {
            platform = std::move(*p);
            attachment = platform->attachTo(loop);
        }
    }
    ~Platform() { attachment.reset(); }
    // The x of each titled window in the list (NaN when absent), in `titles` order.
    std::vector<double> xs(const std::vector<std::string>& titles) const {
        std::vector<double> out(titles.size(), std::nan(""));
        for (const WindowInfo& w : platform->windowServer().windowList({}))
            for (size_t i = 0; i < titles.size(); ++i)
                if (w.name == titles[i] && w.bounds) out[i] = w.bounds->minX();
        return out;
    }
};

bool allShown(const std::vector<double>& xs) {
    return std::none_of(xs.begin(), xs.end(), [](double x) { return std::isnan(x); });
}

// One read of the window list (front to back, on screen), as Focus Dim makes 20 times a second.
void BM_WindowListRead(benchmark::State& state) {
    Platform p;
    if (!p.platform) return state.SkipWithError("cannot connect to the virtual desktop");
    AppWindows apps(false, "read-");
    if (!p.loop.runUntil([&] { return allShown(p.xs(apps.titles)); }, 20))
        return state.SkipWithError("the windows did not all appear in the list");
    size_t entries = 0;
    for (auto _ : state) {
        auto list = p.platform->windowServer().windowList({});
        entries = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["entries"] = double(entries);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowListRead)->Unit(benchmark::kMicrosecond);

// For comparison: what the cache saves. A new platform connection reads the whole list from
// the server (the tree, then every window's properties, pipelined), on top of its own set-up
// (extensions, atoms, screens): an upper bound for a rebuild.
void BM_WindowListFromScratch(benchmark::State& state) {
    Platform p;
    if (!p.platform) return state.SkipWithError("cannot connect to the virtual desktop");
    AppWindows apps(false, "scratch-");
    if (!p.loop.runUntil([&] { return allShown(p.xs(apps.titles)); }, 20))
        return state.SkipWithError("the windows did not all appear in the list");
    size_t entries = 0;
    for (auto _ : state) {
        PollRunLoop loop;
        auto fresh = X11Platform::connect(loop, desktop->display().c_str());
        if (!fresh) return state.SkipWithError("cannot connect to the virtual desktop");
        entries = (*fresh)->windowServer().windowList({}).size();
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_WindowListFromScratch)->Unit(benchmark::kMillisecond)->UseRealTime();

// All 50 windows move (by another client) per iteration; the time runs until the cache shows
// every one at its new place. Arg 0: override-redirect windows (the events come straight from
// the server); arg 1: managed windows (the window manager moves their frames).
void BM_CacheFollowsMoves(benchmark::State& state) {
    bool managed = state.range(0) != 0;
    Platform p;
    if (!p.platform) return state.SkipWithError("cannot connect to the virtual desktop");
    AppWindows apps(!managed, managed ? "managed-" : "popup-");
    // Where the list should show window i after a move by dx: the window manager may place a
    // new window where it likes, but it honours a move (the frame's corner at the requested
    // place, north-west gravity).
    auto shownAt = [&](int dx) {
        auto xs = p.xs(apps.titles);
        for (int i = 0; i < windowCount; ++i)
            if (xs[size_t(i)] != apps.x(i, dx)) return false;
        return true;
    };
    apps.moveAll(0);
    if (!p.loop.runUntil([&] { return shownAt(0); }, 20))
        return state.SkipWithError("the windows did not all appear in the list where placed");
    int step = 0;
    CpuMeter cpu;
    for (auto _ : state) {
        int dx = (++step % 2) * 10;
        apps.moveAll(dx);
        if (!p.loop.runUntil([&] { return shownAt(dx); }, 10))
            return state.SkipWithError("the cache did not follow the moves");
    }
    cpu.report(state);
    state.SetItemsProcessed(state.iterations() * windowCount);
    state.SetLabel(managed ? "managed windows, items = window moves"
                           : "override-redirect windows, items = window moves");
}
BENCHMARK(BM_CacheFollowsMoves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One of our windows ordered directly above, then directly below, a managed application window
// (among 50): each call moves it, so the stack is planned, one ConfigureWindow sent and one round
// trip made (so the events it caused are queued). Arg 1: the same call where the window already
// is: planned, nothing sent. The time is that of the call alone; between calls the loop drains
// the events for 6 ms, which keeps the moves under the window server's guard of 200 a second.
void BM_RestackOurWindow(benchmark::State& state) {
    const bool moves = state.range(0) == 0;
    Platform p;
    if (!p.platform) return state.SkipWithError("cannot connect to the virtual desktop");
    AppWindows apps(false, moves ? "restack-" : "still-");
    if (!p.loop.runUntil([&] { return allShown(p.xs(apps.titles)); }, 20))
        return state.SkipWithError("the windows did not all appear in the list");
    WindowServer& server = p.platform->windowServer();
    auto ours = server.createWindow(
        {.frame = Rect(100, 100, 200, 200), .level = WindowLevel::normal(), .title = "ours"});
    const WindowNumber target = WindowNumber(apps.windows[size_t(windowCount / 2)]);
    ours->orderAbove(target);
    p.loop.runFor(0.1);
    auto placeOf = [&] {
        std::vector<WindowNumber> order;
        for (const WindowInfo& w : server.windowList({}))
            order.push_back(w.number);
        auto at = std::find(order.begin(), order.end(), ours->number());
        return at == order.end() ? -1 : int(at - order.begin());
    };
    const int above = placeOf();
    int step = 0, wrongPlace = 0;
    for (auto _ : state) {
        const bool below = moves && ++step % 2;
        auto t0 = std::chrono::steady_clock::now();
        if (below)
            ours->orderBelow(target);
        else
            ours->orderAbove(target);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        p.loop.runFor(0.006);
        wrongPlace += (placeOf() == above) == below;
    }
    ours->close();
    if (wrongPlace) state.SkipWithError("the window was not where it was ordered");
    state.SetLabel(moves ? "each call moves the window" : "the window is already in place");
}
BENCHMARK(BM_RestackOurWindow)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOnDesktop(argc, argv, "x11_bench", "--size 1920x1080", desktop);
}
