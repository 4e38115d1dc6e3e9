// The rows of the stacking table that a real X server can show: three xterms (two normal, one
// kept above) under openbox, our windows placed among them by the same plan as on the simulated
// server.

#include "../StackCases.h"
#include "X11TestSupport.h"

#include <map>

using namespace lumora;
using namespace lumora::test;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1024x768"));

} // namespace

TEST(X11Stacking, TableRowsHoldOnARealServer) {
    Desktop d;
    // The table's others 1, 2 (normal) and 3 (kept above).
    std::map<WindowNumber, WindowNumber> serverNumber;
    serverNumber[1] = startXterm(d, "stack-1", "40x10+10+10");
    serverNumber[2] = startXterm(d, "stack-2", "40x10+60+60");
    serverNumber[3] = startXterm(d, "stack-3", "40x10+110+110");
    ASSERT_TRUE(serverNumber[1] && serverNumber[2] && serverNumber[3]);
    setKeepAbove(clientOf("stack-3"));

    int rows = 0;
    for (const StackCase& c : stackCases()) {
        if (!c.onX11) continue;
        ++rows;
        SCOPED_TRACE(c.name);
        // Each row starts from the others in the table's order, bottom to top.
        for (WindowNumber n : {1u, 2u, 3u})
            run("xdotool search --name '^stack-" + std::to_string(n) + "$' windowactivate --sync");
        std::map<WindowNumber, WindowNumber> tableNumber;
        for (auto [t, s] : serverNumber)
            tableNumber[s] = t;
        std::vector<std::unique_ptr<Window>> ours;
        for (const StackRequest& r : c.ours) {
            auto w = d.server().createWindow(
                {.frame = Rect(300, 300, 50, 50), .level = r.level, .title = "ours"});
            tableNumber[w->number()] = r.number;
            if (r.placement == StackRequest::Placement::Front)
                w->orderFront();
            else if (r.placement == StackRequest::Placement::Above)
                w->orderAbove(serverNumber.at(r.relativeTo));
            else
                w->orderBelow(serverNumber.at(r.relativeTo));
            ours.push_back(std::move(w));
        }
        // The table's windows as the window list has them, bottom to top.
        auto tableOrder = [&] {
            std::vector<WindowNumber> order;
            for (WindowNumber n : d.order()) // front to back
                if (auto it = tableNumber.find(n); it != tableNumber.end())
                    order.insert(order.begin(), it->second);
            return order;
        };
        EXPECT_TRUE(d.waitFor([&] { return tableOrder() == c.order; }))
            << ::testing::PrintToString(tableOrder());
    }
    EXPECT_GT(rows, 0);
}
