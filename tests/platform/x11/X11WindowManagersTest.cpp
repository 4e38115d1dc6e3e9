// The window list under the window managers users run, each build of this file on a desktop of
// its own (LUMORA_TEST_DESKTOP: the options of scripts/virtual-desktop.sh): every application
// window is found with its client's facts however deep the manager nests it, and the window the
// manager gives the focus is the active one, whether or not the manager raises it.

#include "X11TestSupport.h"

#include <algorithm>
#include <sys/types.h>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new VirtualDesktopEnvironment("--size 1280x800 " LUMORA_TEST_DESKTOP));

std::string describe(const std::vector<WindowInfo>& list) {
    std::string text;
    for (const WindowInfo& w : list)
        text += "\n  " + std::to_string(w.number) + " '" + w.name + "' pid " +
                std::to_string(w.pid) + " layer " + std::to_string(w.layer.value_or(-1)) +
                (w.active ? " active" : "");
    return text + "\n" + capture("xwininfo -root -tree | grep -B2 -A2 wm-");
}

} // namespace

TEST(X11WindowManagers, ClientsPidsAndTheActiveWindow) {
    Desktop d;
    // (The shell would retitle them.)
    const pid_t pa =
        spawn("xterm -xrm 'XTerm*allowTitleOps: false' -geometry 60x15+100+100 -T wm-a");
    const pid_t pb =
        spawn("xterm -xrm 'XTerm*allowTitleOps: false' -geometry 60x15+600+350 -T wm-b");
    auto check = [&](const std::vector<WindowInfo>& list) {
        for (auto [title, pid] : {std::pair{"wm-a", pa}, std::pair{"wm-b", pb}}) {
            auto w = std::find_if(list.begin(), list.end(),
                                  [&](const WindowInfo& i) { return i.name == title; });
            if (w == list.end()) return std::string(title) + " not in the list";
            if (w->pid != pid) return std::string(title) + " without its pid";
            if (w->layer != WindowLayer::Normal) return std::string(title) + " not a normal window";
            if (!w->visibleBounds || !w->bounds->containsRect(*w->visibleBounds) ||
                w->visibleBounds->width() < 300)
                return std::string(title) + ": what is seen of it is not inside its frame";
            if (std::to_string(w->number) == clientOf(title))
                return std::string(title) + " is listed by its client, not its frame";
        }
        return std::string();
    };
    EXPECT_TRUE(pollUntil([&] { return check(d.server().windowList({})); }, 20, &d.loop))
        << describe(d.server().windowList({}));
    // A platform connected once the windows are there reads the same from the tree.
    {
        PollRunLoop loop;
        auto fresh = X11Platform::connect(loop);
        ASSERT_TRUE(fresh);
        const std::vector<WindowInfo> list = (*fresh)->windowServer().windowList({});
        EXPECT_EQ(check(list), "") << describe(list);
    }

    for (const char* title : {"wm-a", "wm-b", "wm-a"}) {
        ASSERT_EQ(run(std::string("xdotool search --name '^") + title + "$' windowactivate --sync"),
                  0);
        EXPECT_TRUE(pollUntil(
            [&] {
                int active = 0;
                for (const WindowInfo& w : d.server().windowList({}))
                    active += w.active;
                auto w = d.window(title);
                return w && w->active && active == 1 ? std::string()
                                                     : std::string(title) + " not the one active";
            },
            10, &d.loop))
            << describe(d.server().windowList({}));
    }
}
