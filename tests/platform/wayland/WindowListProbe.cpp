// Prints the window list the Wayland platform reports, with the compositor's services, as one
// JSON line at the start and after every change: the sway tests read it.
//   wayland_window_list [SECONDS]     (60 by default)

#include "core/PollRunLoop.h"
#include "platform/Workspace.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/SwayServices.h"
#include "platform/wayland/WaylandPlatform.h"
#include "platform/wayland/WaylandWindowServer.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

using namespace lumora;

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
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

    auto print = [&] {
        nlohmann::json line;
        line["serial"] = server.windowListSerial();
        auto front = platform.workspace().frontmostApplicationPID();
        line["front"] = front ? *front : 0;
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
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    };
    Subscription watch = server.watchWindowList(print);
    print();
    loop.runFor(seconds);
    return 0;
}
