// Focus Dim on a real X server (Xvfb, openbox, picom): veils stack directly above the windows
// they dim, the blur veil directly below the focus window, the desktop veil below every normal
// window; activation and moves are followed.

#include "X11TestSupport.h"
#include "dim/DimModule.h"

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

// Window numbers front to back as a second platform, connected now, reads them.
std::vector<WindowNumber> freshOrder() {
    PollRunLoop loop;
    auto p = X11Platform::connect(loop);
    if (!p) return {};
    std::vector<WindowNumber> order;
    for (const WindowInfo& w : (*p)->windowServer().windowList({}))
        order.push_back(w.number);
    return order;
}

WindowNumber veilWindow(WindowNumber target) {
    auto& veils = DimModule::shared().veils;
    auto it = veils.find(target);
    if (it == veils.end() || it->second->leaving || !it->second->win) return 0;
    return it->second->win->number();
}

WindowNumber blurWindow() {
    auto& blurs = DimModule::shared().blurs;
    if (blurs.empty() || !blurs.begin()->second->win) return 0;
    return blurs.begin()->second->win->number();
}

WindowNumber desktopWindow() {
    auto& desktop = DimModule::shared().desktop;
    if (desktop.empty() || !desktop.begin()->second->win) return 0;
    return desktop.begin()->second->win->number();
}

} // namespace

TEST(DimX11, VeilsLieAgainstTheirWindowsAndFollowMoves) {
    ModuleDesktop x;
    ASSERT_TRUE(x.platform);
    auto& d = x.defaults.standardDomain();
    d.set("dimEnabled", true);
    d.set("dimGrain", int64_t(40)); // a grain veil below the focus window
    d.set("dimFadeMs", 0.0);
    Desktop& desk = x.desktop;
    WindowNumber a = startXterm(desk, "dim-a", "80x24+100+100");
    WindowNumber b = startXterm(desk, "dim-b", "80x24+300+200");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(run("xdotool search --name '^dim-b$' windowactivate --sync windowraise"), 0);

    DimModule::shared().start();
    // Front to back: b, its grain veil, a's veil, a, ..., the desktop veil.
    auto stackedFor = [&](WindowNumber focus, WindowNumber dimmed) {
        auto o = desk.order();
        WindowNumber veil = veilWindow(dimmed), blur = blurWindow(), back = desktopWindow();
        if (!veil || !blur || !back || veilWindow(focus)) return false;
        int iv = indexOf(o, veil), id = indexOf(o, dimmed), ib = indexOf(o, blur);
        int iff = indexOf(o, focus), idesk = indexOf(o, back);
        return iv >= 0 && iv + 1 == id && iff >= 0 && iff + 1 == ib && idesk > id && idesk > iff &&
               iff < id;
    };
    auto describe = [&] {
        std::string text = "a " + std::to_string(a) + ", b " + std::to_string(b) + ", veil of a " +
                           std::to_string(veilWindow(a)) + ", veil of b " +
                           std::to_string(veilWindow(b)) + ", blur " +
                           std::to_string(blurWindow()) + ", desktop " +
                           std::to_string(desktopWindow()) + "; front to back:";
        for (WindowNumber n : desk.order())
            text += " " + std::to_string(n);
        return text + "; the server says: " +
               capture("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW; xwininfo -root "
                       "-children | grep -i dim-");
    };
    EXPECT_TRUE(desk.waitFor([&] { return stackedFor(b, a); }, 30))
        << "veil of a, grain veil below b, desktop veil at the back: " << describe();

    // a (dimmed) moves: its veil follows.
    ASSERT_EQ(run("xdotool search --name '^dim-a$' windowmove --sync 500 300"), 0);
    EXPECT_TRUE(desk.waitFor(
        [&] {
            auto w = desk.window("dim-a");
            auto& veils = DimModule::shared().veils;
            auto it = veils.find(a);
            if (!w || !w->bounds || it == veils.end() || !it->second->win) return false;
            const double H = desk.server().screens().front().frame.height();
            return it->second->win->frame() == flipRect(*w->bounds, H) &&
                   w->bounds->minX() >= 499 && w->bounds->minX() <= 510;
        },
        30));

    // Activation switches the front window: the veils swap.
    ASSERT_EQ(run("xdotool search --name '^dim-a$' windowactivate --sync windowraise"), 0);
    EXPECT_TRUE(desk.waitFor([&] { return stackedFor(a, b); }, 30)) << describe();
    // The list kept by events equals a from-scratch read of the server's tree.
    desk.sync();
    EXPECT_EQ(desk.order(), freshOrder()) << describe();
    DimModule::shared().shutdown();
}
