// Sway's IPC as plain data: messages split out of a byte stream however it arrives, broken
// streams refused, and the windows of a layout tree in the order the user sees them.

#include "platform/wayland/SwayTree.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::wayland;

namespace {

// A view as sway writes it (fields Lumora does not read left out).
std::string view(int id, const char* app, int pid, int x, int y, int w, int h, bool focused,
                 bool visible, const char* extra = "") {
    // Every view gets a 25-pixel deco_rect; extra goes in just before the closing brace, so it
    // must begin with a comma.
    return "{\"id\":" + std::to_string(id) + ",\"type\":\"con\",\"name\":\"title " +
           std::to_string(id) + "\",\"app_id\":\"" + app + "\",\"pid\":" + std::to_string(pid) +
           ",\"focused\":" + (focused ? "true" : "false") +
           ",\"visible\":" + (visible ? "true" : "false") +
           ",\"fullscreen_mode\":0,\"nodes\":[],\"floating_nodes\":[],\"focus\":[],"
           "\"rect\":{\"x\":" +
           std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(w) +
           ",\"height\":" + std::to_string(h) +
           "},\"deco_rect\":{\"x\":0,\"y\":0,\"width\":" + std::to_string(w) + ",\"height\":25}" +
           extra + "}";
}

std::vector<std::string> apps(const std::vector<TrackedWindow>& windows) {
    std::vector<std::string> names;
    for (const TrackedWindow& w : windows)
        names.push_back(w.appID);
    return names;
}

} // namespace

// Two tiled terminals side by side and a floating one on the shown workspace, one terminal on
// another workspace, and the scratchpad, as sway 1.x answers GET_TREE.
TEST(SwayTree, WindowsOfATreeFrontToBack) {
    // With the 25-pixel bar above it, the frame is y 110 - 25 = 85 and height 502 + 25 = 527, as
    // checked below.
    const std::string floating = view(7, "fl", 103, 288, 110, 704, 502, false, true);
    // The scratchpad lives under the __i3 output; workspace 1 lists focus [5, 7, 6], so left comes
    // before right in spite of the order of its nodes.
    const std::string tree =
        R"({"id":1,"type":"root","name":"root","nodes":[
        {"id":2147483647,"type":"output","name":"__i3","focus":[2147483646],"nodes":[
          {"id":2147483646,"type":"workspace","name":"__i3_scratch","focus":[9],"nodes":[],
           "floating_nodes":[)" +
        view(10, "scratch", 105, 0, 0, 400, 300, false, false) + R"(]}]},
        {"id":3,"type":"output","name":"HEADLESS-1","focus":[4,8],"nodes":[
          {"id":4,"type":"workspace","name":"1","layout":"splith","focus":[5,7,6],"nodes":[)" +
        view(6, "right", 102, 640, 25, 640, 695, false, true) + "," +
        view(5, "left", 101, 0, 25, 640, 695, true, true) + R"(],"floating_nodes":[)" + floating +
        R"(]},
          {"id":8,"type":"workspace","name":"2","focus":[9],"nodes":[)" +
        view(9, "other", 104, 0, 25, 1280, 695, false, false) + R"(],"floating_nodes":[]}]}]})";

    std::vector<std::string> workspaces;
    // Fills workspaces with the names of the shown workspaces, here only "1", since 8 is hidden.
    auto windows = sway::windowsFromTree(tree, &workspaces);
    ASSERT_TRUE(windows);
    EXPECT_EQ(workspaces, std::vector<std::string>{"1"});
    // Floating above tiled, the tiled ones in focus order (left was focused last), then the
    // hidden workspaces' windows.
    EXPECT_EQ(apps(*windows),
              (std::vector<std::string>{"fl", "left", "right", "scratch", "other"}));
    const TrackedWindow& left = (*windows)[1];
    EXPECT_EQ(left.id, 5u);
    EXPECT_EQ(left.pid, 101);
    EXPECT_EQ(left.title, "title 5");
    EXPECT_EQ(left.output, "HEADLESS-1");
    EXPECT_TRUE(left.focused);
    EXPECT_TRUE(left.visible);
    // The title bar above the window's rectangle belongs to what the user sees.
    EXPECT_EQ(left.frame, Rect(0, 0, 640, 720));
    EXPECT_EQ((*windows)[0].frame, Rect(288, 85, 704, 527));
    EXPECT_FALSE((*windows)[2].focused);
    EXPECT_TRUE((*windows)[2].visible);
    // The scratchpad window and the window on the hidden workspace are both reported as not
    // visible.
    EXPECT_FALSE((*windows)[3].visible);
    EXPECT_FALSE((*windows)[4].visible);
}

// Nested containers follow their own focus order; a full-screen window is in front of its
// workspace's floating windows; tabs keep their titles in the container's bar; Xwayland
// windows are named by their class.
TEST(SwayTree, NestedFocusFullScreenTabsAndXwayland) {
    // The tabbed container lists focus [22, 21], so b comes before a; the workspace lists focus
    // [30, 20], putting the XTerm container in front of the tabs.
    const std::string tree =
        R"({"type":"root","nodes":[{"type":"output","name":"DP-1","focus":[2],"nodes":[
        {"id":2,"type":"workspace","focus":[30,20],"nodes":[
          {"id":20,"type":"con","layout":"tabbed","focus":[22,21],"nodes":[)" +
        view(21, "a", 1, 0, 50, 100, 100, false, false) + "," +
        view(22, "b", 2, 0, 50, 100, 100, false, true) + R"(]},
          {"id":30,"type":"con","layout":"splitv","focus":[31],"nodes":[)" +
        view(31, "", 3, 100, 0, 100, 100, true, true, R"(,"window_properties":{"class":"XTerm"})") +
        R"(]}],"floating_nodes":[)" + view(40, "float", 4, 10, 10, 50, 50, false, true) + "," +
        view(41, "full", 5, 0, 0, 200, 150, false, true) + R"(]}]}]})";
    // Only the full-screen mode of the view "full" changes; the rest of the text stays byte for
    // byte the same.
    std::string withFullscreen = tree;
    const std::string full = "\"app_id\":\"full\",\"pid\":5,\"focused\":false,\"visible\":true,"
                             "\"fullscreen_mode\":0";
    withFullscreen.replace(withFullscreen.find(full), full.size(),
                           "\"app_id\":\"full\",\"pid\":5,\"focused\":false,\"visible\":true,"
                           "\"fullscreen_mode\":1");

    auto windows = sway::windowsFromTree(tree);
    ASSERT_TRUE(windows);
    // The last view has an empty app_id, so its name comes from window_properties.class.
    EXPECT_EQ(apps(*windows), (std::vector<std::string>{"full", "float", "XTerm", "b", "a"}));
    EXPECT_EQ((*windows)[3].frame, Rect(0, 50, 100, 100)); // a tab: its title is the bar's
    // A view at y 0 with a 25-pixel bar gets a frame that starts above the output, at y -25, with
    // height 125.
    EXPECT_EQ((*windows)[2].frame, Rect(100, -25, 100, 125));

    // The order is the same as before, since full already came first; this parse checks that the
    // full-screen flag itself is read.
    windows = sway::windowsFromTree(withFullscreen);
    ASSERT_TRUE(windows);
    EXPECT_EQ((*windows)[0].appID, "full");
    EXPECT_TRUE((*windows)[0].fullscreen);
    EXPECT_EQ(apps(*windows), (std::vector<std::string>{"full", "float", "XTerm", "b", "a"}));
}

TEST(SwayTree, BrokenTreesNeverCrash) {
    // Five thousand unclosed brackets: deep nesting has to be refused without crashing.
    std::string deep = R"({"type":"root","nodes":)";
    for (int i = 0; i < 5000; ++i)
        deep += "[";
    struct Case {
        std::string text;
        bool readable; // a tree (possibly without windows) rather than nothing
    } cases[] = {
        {"", false},
        {"{", false},
        {"[]", false},
        {"null", false},
        {R"({"type":"output"})", false},
        {deep, false},
        {R"({"type":"root"})", true},
        {R"({"type":"root","nodes":5})", true},
        {R"({"type":"root","nodes":[{"type":"output","name":7,"focus":"x","nodes":[
           {"type":"workspace","id":"4","nodes":[{"type":"con","pid":"1"},
           {"type":"con","id":-3,"pid":2,"rect":[1,2],"deco_rect":{"height":"x"},
            "name":null,"app_id":{},"visible":1,"focus":[{}]}]}]}]})",
         true},
        {R"({"type":"root","nodes":[{"type":"output","focus":[4],"nodes":[{"type":"workspace",
           "id":4,"nodes":[{"type":"con","id":18446744073709551615,"pid":1e300,
           "rect":{"x":1e308,"y":-1e308,"width":-5,"height":1e300}}]}]}]})",
         true},
    };
    // A case counts as readable when windowsFromTree returns a list, even an empty one; that holds
    // for a root whose fields have the wrong types or values out of range.
    for (const Case& c : cases) {
        auto windows = sway::windowsFromTree(c.text);
        EXPECT_EQ(bool(windows), c.readable) << c.text.substr(0, 120);
    }
}

TEST(SwayMessages, SplitFromAStreamHoweverItArrives) {
    const std::string stream = sway::encodeMessage(sway::type::GetTree, R"({"type":"root"})") +
                               sway::encodeMessage(sway::type::EventBit | 3, "{}") +
                               sway::encodeMessage(sway::type::Subscribe, "");
    // A chunk of 14 bytes is exactly the header (6 bytes of magic, 4 of length, 4 of type); a
    // chunk of 1 splits every field.
    for (size_t chunk : {size_t(1), size_t(5), size_t(14), stream.size()}) {
        sway::MessageReader reader;
        std::vector<sway::Message> messages;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            // feed returns true as long as the stream is not broken.
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, chunk)));
            // Draining after every feed shows that a message comes out as soon as its last byte is
            // in.
            while (auto m = reader.next())
                messages.push_back(*m);
        }
        ASSERT_EQ(messages.size(), 3u) << "in chunks of " << chunk;
        EXPECT_EQ(messages[0].type, sway::type::GetTree);
        EXPECT_EQ(messages[0].payload, R"({"type":"root"})");
        EXPECT_EQ(messages[1].type, sway::type::EventBit | 3);
        EXPECT_EQ(messages[2].payload, "");
    }
}

TEST(SwayMessages, ABrokenStreamStaysBroken) {
    std::string huge = sway::encodeMessage(sway::type::GetTree, "");
    const uint32_t length = uint32_t(sway::kMaxPayload + 1);
    huge.replace(6, 4, reinterpret_cast<const char*>(&length), 4);
    const std::string good = sway::encodeMessage(sway::type::GetTree, "{}");
    // Wrong magic, magic off by one letter, a length over the limit, and a valid message followed
    // by a header that does not parse.
    for (const std::string& bad : {std::string("HTTP/1.1 400"), std::string("i3-ipX"), huge,
                                   good + "garbage that is long enough"}) {
        sway::MessageReader reader;
        reader.feed(bad);
        // Drains whatever good messages came before the fault, so broken() is tested after
        // everything fed has been read.
        while (reader.next()) {
        }
        EXPECT_TRUE(reader.broken()) << bad.substr(0, 20);
        EXPECT_FALSE(reader.error().empty());
        // Once broken, the reader refuses even valid input and yields nothing more.
        EXPECT_FALSE(reader.feed(good));
        EXPECT_FALSE(reader.next());
    }
}
