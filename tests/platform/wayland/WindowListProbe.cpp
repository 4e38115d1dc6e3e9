// Prints the window list and the pointer the Wayland platform reports, with the compositor's
// services, as one JSON line at the start and after every change: the sway and KWin tests read
// it. The pointer is in AppKit coordinates (origin at the primary's lower-left, y up).
//   wayland_window_list [SECONDS] [--wallpaper] [--hit X,Y]...
// SECONDS: how long it runs (60 by default). --wallpaper: a window of ours at the desktop level
// over the primary screen, as the parallax wallpaper is. --hit: a point (CG coordinates) for
// which each line tells whether the desktop hit test finds the bare desktop there.

#include "core/PollRunLoop.h"
#include "desktop/DesktopHitTest.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "platform/sim/SimPlatform.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/SwayServices.h"
#include "platform/wayland/WaylandPlatform.h"
#include "platform/wayland/WaylandWindowServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

using namespace lumora;

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    bool wallpaper = false;
    std::vector<Point> hits;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--wallpaper")) wallpaper = true;
        double x = 0, y = 0;
        if (!std::strcmp(argv[i], "--hit") && i + 1 < argc &&
            std::sscanf(argv[++i], "%lf,%lf", &x, &y) == 2)
            hits.push_back({x, y});
    }
    PollRunLoop loop;
    auto connected = WaylandPlatform::connect(loop);
    if (!connected) {
        std::fprintf(stderr, "%s\n", connected.error().c_str());
        return 1;
    }
    WaylandPlatform& platform = **connected;
    Subscription attached = platform.attachTo(loop);
    platform.setCompositorServices(
        wayland::makeCompositorServices({loop, [&loop](int fd, std::function<void()> readable) {
                                             return loop.watchFd(fd, std::move(readable));
                                         }}));
    WindowServer& server = platform.windowServer();
    // The desktop hit test reads the installed platform: this one's window server and events,
    // the rest (unused by it) simulated.
    sim::SimPlatform sim;
    Platform installed{loop,
                       sim.background,
                       sim.defaults,
                       server,
                       platform.events(),
                       platform.cursor(),
                       platform.workspace(),
                       platform.displayLinks(),
                       platform.screenCapture(),
                       sim.application,
                       sim.media};
    Platform::install(&installed);
    std::unique_ptr<Window> desktop;
    if (wallpaper && !server.screens().empty()) {
        desktop = server.createWindow({server.screens().front().frame,
                                       {WindowLevel::Base::Desktop, 0},
                                       true,
                                       false,
                                       "wallpaper"});
        desktop->orderFront();
    }

    int spaceChanges = 0;
    Subscription spaces =
        platform.workspace().observe(Notification::ActiveSpaceChanged, [&] { ++spaceChanges; });
    auto print = [&] {
        nlohmann::json line;
        line["serial"] = server.windowListSerial();
        auto front = platform.workspace().frontmostApplicationPID();
        line["front"] = front ? *front : 0;
        const Point pointer = server.mouseLocation();
        line["pointer"] = {pointer.x, pointer.y};
        line["pointerSerial"] = server.pointerSerial();
        line["spaceChanges"] = spaceChanges;
        line["windows"] = nlohmann::json::array();
        for (const WindowInfo& w : server.windowList({.onScreenOnly = false})) {
            if (w.pid == server.processID()) continue;
            line["windows"].push_back({{"app", w.appID},
                                       {"title", w.name},
                                       {"pid", w.pid},
                                       {"number", w.number},
                                       {"x", w.bounds ? w.bounds->minX() : 0},
                                       {"y", w.bounds ? w.bounds->minY() : 0},
                                       {"w", w.bounds ? w.bounds->width() : 0},
                                       {"h", w.bounds ? w.bounds->height() : 0},
                                       {"layer", w.layer.value_or(0)},
                                       {"active", w.active},
                                       {"onScreen", w.onScreen}});
        }
        auto* ws = dynamic_cast<const wayland::SwayWindowTracker*>(
            platform.waylandWindowServer().windowTracker());
        if (ws) {
            auto s = ws->stats();
            line["trees"] = s.trees;
            line["events"] = s.events;
            line["treeBytes"] = s.lastTreeBytes;
            line["parseMicroseconds"] = s.trees ? s.parseSeconds / double(s.trees) * 1e6 : 0;
            line["connected"] = ws->connected();
        }
        const double H = server.screens().empty() ? 0 : server.screens().front().frame.height();
        line["hits"] = nlohmann::json::array();
        for (const Point& p : hits)
            line["hits"].push_back(isOnDesktop(flipPoint(p, H), false, {}));
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    };
    Subscription watch = server.watchWindowList(print);
    Subscription pointerWatch = server.trackPointer(print);
    print();
    loop.runFor(seconds);
    return 0;
}
