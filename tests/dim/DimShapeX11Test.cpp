// Focus Dim's veils fit the windows they dim, read back from the screen under window managers
// whose frames are not what they look like (each build of this file on a desktop of its own,
// LUMORA_TEST_DESKTOP): marco's frames reach 10 px beyond what is drawn (invisible resize
// borders), and the managers here draw square bottom corners.

#include "X11TestSupport.h"
#include "dim/DimModule.h"

#include <string>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new VirtualDesktopEnvironment("--size 1280x800 " LUMORA_TEST_DESKTOP));

int brightness(uint32_t rgb) {
    return int((rgb >> 16) & 0xff) + int((rgb >> 8) & 0xff) + int(rgb & 0xff);
}

} // namespace

TEST(DimShapeX11, AVeilCoversWhatIsSeenOfTheWindowToItsCorners) {
    // A light desktop, so that every veil over it shows.
    ASSERT_EQ(run("hsetroot -solid '#c0c0c0'"), 0);
    ModuleDesktop x;
    ASSERT_TRUE(x.platform);
    auto& d = x.defaults.standardDomain();
    d.set("dimEnabled", true);
    d.set("dimFadeMs", 0.0); // black at 50 %
    Desktop& desk = x.desktop;
    WindowNumber a = startXterm(desk, "shape-a", "60x15+100+100", "-bg white");
    WindowNumber b = startXterm(desk, "shape-b", "60x15+700+400", "-bg white");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(run("xdotool search --name '^shape-b$' windowactivate --sync windowraise"), 0);
    std::optional<WindowInfo> w;
    ASSERT_TRUE(desk.waitFor([&] {
        w = desk.window("shape-a");
        return w && w->visibleBounds && w->active == false;
    }));
    const Rect v = *w->visibleBounds; // root pixels: one monitor at the origin, scale 1

    // Just inside and just outside both bottom corners of what is seen of a.
    struct Spot {
        const char* what;
        int x, y;
        bool inside;
    };
    const int x0 = int(v.minX()), x1 = int(v.maxX()), y1 = int(v.maxY());
    const Spot spots[] = {{"inside the bottom-left corner", x0 + 1, y1 - 2, true},
                          {"inside the bottom-right corner", x1 - 2, y1 - 2, true},
                          {"outside the bottom-left corner", x0 - 3, y1 + 2, false},
                          {"outside the bottom-right corner", x1 + 2, y1 + 2, false}};
    auto read = [&] {
        std::vector<int> values;
        for (const Spot& s : spots)
            values.push_back(brightness(desk.shoot(s.x, s.y, 1, 1).rgb(s.x, s.y)));
        return values;
    };
    const std::vector<int> before = read();

    DimModule::shared().start();
    EXPECT_TRUE(desk.waitFor(
        [&] {
            auto it = DimModule::shared().veils.find(a);
            return it != DimModule::shared().veils.end() && it->second->fraction == 1 &&
                   it->second->win && it->second->win->isVisible();
        },
        20))
        << "window a never dimmed";
    // Inside: dimmed by the veil (half as bright). Outside: dimmed once, by the desktop veil
    // below every window, not a second time by a veil reaching beyond the window.
    EXPECT_TRUE(desk.pollScreen([&] {
        const std::vector<int> after = read();
        std::string wrong;
        for (size_t i = 0; i < std::size(spots); ++i) {
            const double ratio = before[i] ? double(after[i]) / before[i] : 1;
            const bool ok = spots[i].inside ? ratio < 0.75 : ratio > 0.375;
            if (!ok)
                wrong += std::string(spots[i].what) + " (" + std::to_string(spots[i].x) + ", " +
                         std::to_string(spots[i].y) + ") from " + std::to_string(before[i]) +
                         " to " + std::to_string(after[i]) + "; ";
        }
        return wrong;
    })) << "seen of a: "
        << v.minX() << "," << v.minY() << " " << v.width() << "x" << v.height() << ", frame "
        << w->bounds->minX() << "," << w->bounds->minY() << " " << w->bounds->width() << "x"
        << w->bounds->height();
    DimModule::shared().shutdown();
}
