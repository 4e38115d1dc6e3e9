// What KWin's script sends back, read defensively: window lists in stacking order with hidden
// windows last, stable numbers per window, malformed entries and messages left out, cursor
// positions; the script names only a plain bus name.

#include "platform/wayland/KWinScript.h"

#include "core/VirtualRunLoop.h"

#include <gtest/gtest.h>
#include <vector>

using namespace lumora;
using namespace lumora::wayland;

TEST(KWinScript, WindowsFrontToBackHiddenLastWithStableNumbers) {
    kwin::WindowIds ids;
    const char* first = R"([
      {"id": "{a}", "pid": 10, "app": "left", "title": "Left", "x": 0, "y": 0, "w": 600,
       "h": 500, "focused": false, "visible": true, "order": 1},
      {"id": "{b}", "pid": 11, "app": "right", "title": "Right", "x": 640.5, "y": 100, "w": 600,
       "h": 500, "focused": true, "visible": true, "keepAbove": true, "output": "DP-1",
       "order": 2},
      {"id": "{c}", "app": "mini", "x": 0, "y": 0, "w": 10, "h": 10, "visible": false,
       "order": 9}])";
    auto list = kwin::windowsFromMessage(first, ids);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].appID, "right");
    EXPECT_TRUE((*list)[0].focused);
    EXPECT_EQ((*list)[0].layer, TrackedWindow::Layer::KeepAbove);
    EXPECT_EQ((*list)[0].frame, Rect(640.5, 100, 600, 500));
    EXPECT_EQ((*list)[0].output, "DP-1");
    EXPECT_EQ((*list)[1].appID, "left");
    EXPECT_EQ((*list)[1].pid, 10);
    EXPECT_EQ((*list)[2].appID, "mini");
    EXPECT_FALSE((*list)[2].visible);
    EXPECT_EQ((*list)[2].pid, 0);
    const uint64_t left = (*list)[1].id;

    // {b} closed, {d} opened: {a} keeps its number, {d} gets a new one.
    auto next = kwin::windowsFromMessage(
        R"([{"id": "{d}", "x": 0, "y": 0, "w": 1, "h": 1, "order": 3},
            {"id": "{a}", "x": 0, "y": 0, "w": 1, "h": 1, "order": 1}])",
        ids);
    ASSERT_TRUE(next && next->size() == 2);
    EXPECT_EQ((*next)[1].id, left);
    EXPECT_NE((*next)[0].id, left);
    EXPECT_NE((*next)[0].id, (*list)[0].id);
}

TEST(KWinScript, MalformedMessagesAndEntries) {
    kwin::WindowIds ids;
    for (const char* bad : {"", "{", "{}", "\"text\"", "null"})
        EXPECT_FALSE(kwin::windowsFromMessage(bad, ids)) << bad;
    // Entries without an identity or a whole geometry, or with a negative size, are left out.
    auto list = kwin::windowsFromMessage(
        R"([1, "x", {"x": 0, "y": 0, "w": 1, "h": 1}, {"id": "{a}", "x": 0, "y": 0, "w": 1},
            {"id": "{b}", "x": 0, "y": 0, "w": -5, "h": 1}, {"id": 7, "x": 0, "y": 0, "w": 1,
            "h": 1}, {"id": "{c}", "x": "0", "y": 0, "w": 1, "h": 1},
            {"id": "{ok}", "pid": -3, "title": 4, "x": 1, "y": 2, "w": 3, "h": 4}])",
        ids);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].frame, Rect(1, 2, 3, 4));
    EXPECT_EQ((*list)[0].pid, 0);
    EXPECT_EQ((*list)[0].title, "");
}

TEST(KWinScript, CursorPositions) {
    struct Case {
        const char* text;
        std::optional<Point> expected;
    };
    for (const Case& c : std::initializer_list<Case>{{"100 200", Point{100, 200}},
                                                     {"-5.5 3", Point{-5.5, 3}},
                                                     {" 1  2 ", Point{1, 2}},
                                                     {"", std::nullopt},
                                                     {"1", std::nullopt},
                                                     {"1 2 3", std::nullopt},
                                                     {"1,2", std::nullopt},
                                                     {"nan 2", std::nullopt},
                                                     {"x y", std::nullopt}})
        EXPECT_EQ(kwin::cursorFromMessage(c.text), c.expected) << c.text;
}

TEST(KWinScript, TheScriptCallsBackAPlainBusNameOnly) {
    const std::string script = kwin::trackerScript(":1.42");
    EXPECT_NE(script.find("const bus = \":1.42\""), std::string::npos);
    EXPECT_NE(script.find("callDBus(bus, path, iface, \"Windows\""), std::string::npos);
    // A name that could end the string is not written into the script.
    EXPECT_NE(kwin::trackerScript(":1.42\"); evil(\"").find("const bus = \"\""), std::string::npos);
}

TEST(KWinScript, PointerPositionsAtMostOncePerFrameTheLastOfABurstKept) {
    VirtualRunLoop loop;
    std::vector<std::pair<double, Point>> delivered;
    const double frame = 1.0 / 60;
    auto pacer = std::make_unique<kwin::PointerPacer>(loop, frame, [&](Point p) {
        delivered.push_back({loop.now(), p});
    });
    const double start = loop.now();

    pacer->offer({1, 1}); // after a quiet spell: at once
    ASSERT_EQ(delivered.size(), 1u);
    for (int i = 2; i <= 9; ++i) { // a 1 kHz burst within the frame
        loop.advance(0.001);
        pacer->offer({double(i), 1});
    }
    EXPECT_EQ(delivered.size(), 1u);
    loop.advance(frame);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].second, Point(9, 1));
    EXPECT_NEAR(delivered[1].first - start, frame, 1e-9);
    EXPECT_EQ(pacer->last(), Point(9, 1));

    // The same place again is not news; a long burst comes out at the frame rate.
    loop.advance(1);
    pacer->offer({9, 1});
    EXPECT_EQ(delivered.size(), 2u);
    for (int i = 0; i < 1000; ++i) {
        pacer->offer({double(i), 2});
        loop.advance(0.001);
    }
    loop.advance(1);
    const size_t burst = delivered.size() - 2;
    EXPECT_GE(burst, 59u);
    EXPECT_LE(burst, 61u);
    EXPECT_EQ(delivered.back().second, Point(999, 2));

    // Reset forgets what waits; a pacer that goes cancels its timer.
    pacer->offer({5, 5});
    pacer->offer({6, 6});
    pacer->reset();
    loop.advance(1);
    EXPECT_EQ(pacer->last(), std::nullopt);
    const size_t before = delivered.size();
    pacer->offer({7, 7});
    pacer->offer({8, 8});
    pacer.reset();
    loop.advance(1);
    EXPECT_EQ(delivered.size(), before + 1);
}
