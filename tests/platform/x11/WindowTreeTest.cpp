// The window tree model fed by event sequences, without a server: tables of sequences with the
// stack they must leave, and random restacking against a reference stack that plays the server.

#include "platform/x11/WindowTree.h"

#include "platform/WindowServer.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace lumora::x11;
namespace WindowLayer = lumora::WindowLayer;

namespace {

constexpr xcb_window_t R = 1; // the root

struct Event {
    enum Kind { Create, Destroy, Map, Unmap, Configure, Circulate, Reparent } kind;
    xcb_window_t window = 0;
    xcb_window_t other = 0;  // Configure: above sibling; Reparent: new parent
    xcb_window_t event = R;  // the window the event was reported to
    uint32_t sequence = 100; // of the last request the server had processed
    bool onTop = true;       // Circulate
};

xcb_generic_event_t raw(const Event& e) {
    // XCB hands out events of 32 bytes followed by the full sequence number.
    xcb_generic_event_t g{};
    switch (e.kind) {
    case Event::Create: {
        auto* ev = reinterpret_cast<xcb_create_notify_event_t*>(&g);
        ev->response_type = XCB_CREATE_NOTIFY;
        ev->parent = e.event;
        ev->window = e.window;
        ev->width = ev->height = 10;
        break;
    }
    case Event::Destroy: {
        auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*>(&g);
        ev->response_type = XCB_DESTROY_NOTIFY;
        ev->event = e.event;
        ev->window = e.window;
        break;
    }
    case Event::Map: {
        auto* ev = reinterpret_cast<xcb_map_notify_event_t*>(&g);
        ev->response_type = XCB_MAP_NOTIFY;
        ev->event = e.event;
        ev->window = e.window;
        break;
    }
    case Event::Unmap: {
        auto* ev = reinterpret_cast<xcb_unmap_notify_event_t*>(&g);
        ev->response_type = XCB_UNMAP_NOTIFY;
        ev->event = e.event;
        ev->window = e.window;
        break;
    }
    case Event::Configure: {
        auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(&g);
        ev->response_type = XCB_CONFIGURE_NOTIFY;
        ev->event = e.event;
        ev->window = e.window;
        ev->above_sibling = e.other;
        ev->width = ev->height = 10;
        break;
    }
    case Event::Circulate: {
        auto* ev = reinterpret_cast<xcb_circulate_notify_event_t*>(&g);
        ev->response_type = XCB_CIRCULATE_NOTIFY;
        ev->event = e.event;
        ev->window = e.window;
        ev->place = e.onTop ? XCB_PLACE_ON_TOP : XCB_PLACE_ON_BOTTOM;
        break;
    }
    case Event::Reparent: {
        auto* ev = reinterpret_cast<xcb_reparent_notify_event_t*>(&g);
        ev->response_type = XCB_REPARENT_NOTIFY;
        ev->event = e.event;
        ev->window = e.window;
        ev->parent = e.other;
        break;
    }
    }
    g.full_sequence = e.sequence;
    return g;
}

// A tree of mapped root children 10, 20, 30 (bottom to top) read by request 50.
WindowTree startingTree(std::vector<xcb_window_t> ids = {10, 20, 30}) {
    WindowTree tree(R);
    std::vector<TopWindow> tops;
    for (xcb_window_t id : ids) {
        TopWindow t;
        t.id = id;
        t.mapped = true;
        tops.push_back(t);
    }
    tree.reset(tops, 50);
    return tree;
}

std::string show(const std::vector<xcb_window_t>& v) {
    std::string s;
    for (xcb_window_t w : v)
        s += (s.empty() ? "" : " ") + std::to_string(w);
    return s;
}

} // namespace

TEST(WindowTree, EventSequencesLeaveTheServersStack) {
    using E = Event;
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<xcb_window_t> stack; // bottom to top
        bool fresh = false;              // needsFreshRead afterwards
    };
    const Case cases[] = {
        {"a raise names the old top as the sibling below", {{E::Configure, 10, 30}}, {20, 30, 10}},
        {"a lower to the bottom names no sibling", {{E::Configure, 30, 0}}, {30, 10, 20}},
        {"a move or resize alone keeps the order", {{E::Configure, 20, 10}}, {10, 20, 30}},
        // The manager raises 10 while our restack of 30 to the bottom is on its way: the
        // server does the raise first, then ours. Replayed in that order, 10 ends on top;
        // taking our move in when it was sent would leave 20 above 10.
        {"a manager's raise before our move arrives",
         {{E::Configure, 10, 30}, {E::Configure, 30, 0}},
         {30, 20, 10}},
        {"a new window lies on top", {{E::Create, 40}}, {10, 20, 30, 40}},
        {"a manager frames a client: the frame stays, the client leaves the root",
         {{E::Create, 40}, {E::Create, 41}, {E::Reparent, 40, 41}, {E::Configure, 41, 30}},
         {10, 20, 30, 41}},
        {"a client back on the root lies on top", {{E::Reparent, 99, R}}, {10, 20, 30, 99}},
        {"a root child reparented to the root again lies on top",
         {{E::Reparent, 10, R}},
         {20, 30, 10}},
        {"a destroyed window leaves", {{E::Destroy, 20}, {E::Configure, 30, 10}}, {10, 30}},
        {"destroy reported to the window itself leaves it out too",
         {{.kind = E::Destroy, .window = 20, .event = 20}},
         {10, 30}},
        {"circulate to the bottom and to the top",
         {{.kind = E::Circulate, .window = 30, .onTop = false},
          {.kind = E::Circulate, .window = 10, .onTop = true}},
         {30, 20, 10}},
        {"events sent before the read are in it already",
         {{.kind = E::Create, .window = 30, .sequence = 49},
          {.kind = E::Configure, .window = 30, .other = 0, .sequence = 49},
          {.kind = E::Destroy, .window = 10, .sequence = 49}},
         {10, 20, 30}},
        {"a restack above a window the tree does not have asks for a fresh read",
         {{E::Configure, 10, 77}},
         {10, 20, 30},
         true},
        {"a window the tree does not have asks for a fresh read",
         {{E::Configure, 77, 10}},
         {10, 20, 30},
         true},
        {"a frame's own configure (not the root's) is not a restack",
         {{.kind = E::Configure, .window = 10, .other = 30, .event = 10}},
         {10, 20, 30}},
    };
    for (const Case& c : cases) {
        WindowTree tree = startingTree();
        for (const Event& e : c.events) {
            xcb_generic_event_t g = raw(e);
            EXPECT_TRUE(tree.apply(&g).has_value()) << c.name;
        }
        EXPECT_EQ(show(tree.stack()), show(c.stack)) << c.name;
        EXPECT_EQ(tree.needsFreshRead(), c.fresh) << c.name;
    }
}

TEST(WindowTree, MappingClientsAndWhatToResolve) {
    WindowTree tree = startingTree();
    auto feed = [&](Event e) {
        xcb_generic_event_t g = raw(e);
        return *tree.apply(&g);
    };
    // A manager's frame: created unmapped, its client reparented in, then mapped.
    EXPECT_EQ(feed({Event::Create, 40}).resolve, 40u);
    EXPECT_FALSE(tree.find(40)->mapped);
    EXPECT_EQ(feed({Event::Reparent, 400, 40}).resolve, 40u);
    EXPECT_EQ(tree.find(40)->client, 400u);
    EXPECT_EQ(tree.topOfClient(400), 40u);
    EXPECT_EQ(feed({Event::Map, 40}).resolve, 0u) << "the client is known already";
    EXPECT_TRUE(tree.find(40)->mapped);

    // The client unmaps inside its frame: reported to the frame, not the root's business.
    EXPECT_FALSE(feed({.kind = Event::Unmap, .window = 400, .event = 40}).stack);
    EXPECT_TRUE(tree.find(40)->mapped);
    EXPECT_TRUE(feed({Event::Unmap, 40}).stack);
    EXPECT_FALSE(tree.find(40)->mapped);

    // The manager lets the client go: back on the root, the frame has no client any more.
    EXPECT_EQ(feed({Event::Reparent, 400, R}).resolve, 400u);
    EXPECT_EQ(tree.find(40)->client, 0u);
    EXPECT_EQ(tree.topOfClient(400), 0u);
    feed({Event::Destroy, 40});
    EXPECT_EQ(show(tree.stack()), "10 20 30 400");

    // Events the model does not keep: of another kind, and the root's own configure.
    xcb_generic_event_t other{};
    other.response_type = XCB_PROPERTY_NOTIFY;
    EXPECT_FALSE(tree.apply(&other));
    xcb_generic_event_t root = raw({Event::Configure, R, 0});
    EXPECT_FALSE(tree.apply(&root));
}

// The server's stack as a reference: random restacks, creations, destructions and
// reparentings produce the events the server would send, and the model fed them must end
// with the reference's order after every step.
TEST(WindowTree, ReplayingRandomRestacksMatchesTheServer) {
    std::mt19937 rng(9);
    for (int round = 0; round < 50; ++round) {
        std::vector<xcb_window_t> server = {10, 20, 30, 40, 50};
        WindowTree tree = startingTree(server);
        xcb_window_t next = 100;
        for (int step = 0; step < 40; ++step) {
            auto pick = [&] { return server[rng() % server.size()]; };
            Event e{Event::Configure, 0};
            switch (rng() % 6) {
            case 0: { // created on top
                e = {Event::Create, next++};
                server.push_back(e.window);
                break;
            }
            case 1: { // destroyed
                if (server.size() < 3) continue;
                e = {Event::Destroy, pick()};
                std::erase(server, e.window);
                break;
            }
            case 2: { // reparented into another window
                if (server.size() < 3) continue;
                xcb_window_t w = pick(), into = pick();
                if (w == into) continue;
                e = {Event::Reparent, w, into};
                std::erase(server, w);
                break;
            }
            default: { // restacked above a sibling, or to the bottom
                xcb_window_t w = pick();
                std::erase(server, w);
                size_t at = rng() % (server.size() + 1);
                server.insert(server.begin() + long(at), w);
                e = {Event::Configure, w, at ? server[at - 1] : 0};
                break;
            }
            }
            xcb_generic_event_t g = raw(e);
            tree.apply(&g);
            ASSERT_EQ(show(tree.stack()), show(server)) << "round " << round << " step " << step;
        }
        EXPECT_FALSE(tree.needsFreshRead());
    }
}

// X reuses the ids of destroyed windows: a window created with an old id is another window.
TEST(WindowTree, AWindowCreatedWithAnOldIdIsAnotherOne) {
    WindowTree tree = startingTree();
    const uint64_t first = tree.find(20)->serial;
    EXPECT_NE(first, tree.find(10)->serial);
    for (Event e : {Event{Event::Destroy, 20}, Event{Event::Create, 20}}) {
        xcb_generic_event_t g = raw(e);
        tree.apply(&g);
    }
    ASSERT_TRUE(tree.find(20));
    EXPECT_NE(tree.find(20)->serial, first);
    // A fresh read knows nothing of ends it did not see: known windows keep their serials.
    const uint64_t second = tree.find(20)->serial, other = tree.find(10)->serial;
    TopWindow a, b;
    a.id = 10;
    b.id = 20;
    tree.reset({a, b}, 200);
    EXPECT_EQ(tree.find(20)->serial, second);
    EXPECT_EQ(tree.find(10)->serial, other);
}

TEST(WindowTree, TheClientIsTheShallowestTopmostWindowWithState) {
    using C = ClientSearch::Child;
    struct Case {
        const char* name;
        // Per level, the children of each window searched at that level (top of stack first).
        std::vector<std::vector<std::vector<C>>> levels;
        xcb_window_t client;
    };
    const Case cases[] = {
        {"a frame holding its client", {{{{41, true}}}}, 41},
        {"KWin: frame, wrapper, client", {{{{42, false}}}, {{{41, true}, {43, false}}}}, 41},
        {"a decoration window above the client's wrapper",
         {{{{44, false}, {42, false}}}, {{}, {{41, true}}}},
         41},
        {"the topmost of two at the same depth", {{{{41, true}, {45, true}}}}, 41},
        {"a shallower one before a deeper one above it", {{{{42, false}, {45, true}}}}, 45},
        {"a pop-up without children", {{{}}}, 0},
        {"nothing with state within four levels",
         {{{{42, false}}}, {{{43, false}}}, {{{44, false}}}, {{{46, false}}}, {{{41, true}}}},
         0},
    };
    for (const Case& c : cases) {
        ClientSearch search(40);
        for (const auto& level : c.levels) {
            if (search.parents().empty()) break;
            ASSERT_EQ(search.parents().size(), level.size()) << c.name;
            search.feed(level);
        }
        EXPECT_EQ(search.client(), c.client) << c.name;
        EXPECT_TRUE(search.parents().empty()) << c.name << ": the search is over";
    }
}

TEST(WindowTree, LayersAndWhatTheUserSeesOfAWindow) {
    using Box = TopWindow::Box;
    // A frame at (100, 50), 300 x 200 with no border.
    auto frame = [](xcb_window_t client) {
        TopWindow t;
        t.id = 40;
        t.client = client;
        t.x = 100;
        t.y = 50;
        t.width = 300;
        t.height = 200;
        return t;
    };
    struct Case {
        const char* name;
        TopWindow t;
        int layer;
        Box seen;
    };
    std::vector<Case> cases;
    {
        TopWindow t = frame(41);
        cases.push_back(
            {"a frame without extents: all of it", t, WindowLayer::Normal, {100, 50, 300, 200}});
    }
    {
        // marco: 10 px of invisible border around a visible frame of 1 px and a 20 px title.
        TopWindow t = frame(41);
        t.clientBox = Box{11, 30, 278, 159};
        t.frameExtents = std::array<uint32_t, 4>{1, 1, 20, 1};
        cases.push_back({"a frame with invisible borders: the extents' part",
                         t,
                         WindowLayer::Normal,
                         {110, 60, 280, 180}});
    }
    {
        // A client drawing its own title bar and a 20 px shadow (10 px above).
        TopWindow t = frame(41);
        t.clientBox = Box{0, 0, 300, 200};
        t.frameExtents = std::array<uint32_t, 4>{0, 0, 0, 0};
        t.clientMargins = std::array<uint32_t, 4>{20, 20, 10, 30};
        cases.push_back(
            {"client-side shadows are left out", t, WindowLayer::Normal, {120, 60, 260, 160}});
    }
    {
        TopWindow t = frame(40);
        t.border = 2;
        t.clientMargins = std::array<uint32_t, 4>{200, 200, 0, 0};
        cases.push_back({"margins wider than the window are ignored",
                         t,
                         WindowLayer::Normal,
                         {100, 50, 304, 204}});
    }
    {
        TopWindow t = frame(41);
        t.overrideRedirect = true;
        cases.push_back({"i3: an override-redirect frame with a client",
                         t,
                         WindowLayer::Normal,
                         {100, 50, 300, 200}});
    }
    {
        TopWindow t = frame(0);
        t.overrideRedirect = true;
        cases.push_back({"an override-redirect window without one: a pop-up",
                         t,
                         WindowLayer::PopUp,
                         {100, 50, 300, 200}});
    }
    {
        TopWindow t = frame(41);
        t.keepAbove = true;
        cases.push_back({"kept above", t, WindowLayer::Floating, {100, 50, 300, 200}});
    }
    {
        TopWindow t = frame(41);
        t.overrideRedirect = true;
        t.typeDock = true;
        cases.push_back({"a dock", t, WindowLayer::Dock, {100, 50, 300, 200}});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(listLayer(c.t), c.layer) << c.name;
        const Box seen = visibleBox(c.t);
        EXPECT_EQ(seen, c.seen) << c.name << ": " << seen.x << "," << seen.y << " " << seen.width
                                << "x" << seen.height;
    }
}

TEST(WindowTree, AFrameResizedIsReadAgain) {
    WindowTree tree = startingTree();
    tree.setClient(20, 200);
    auto configure = [&](xcb_window_t w, uint16_t width) {
        xcb_configure_notify_event_t ev{};
        ev.response_type = XCB_CONFIGURE_NOTIFY;
        ev.event = R;
        ev.window = w;
        ev.above_sibling = w == 20 ? 10 : 20;
        ev.width = width;
        ev.height = 10;
        return tree.configured(ev, 100);
    };
    EXPECT_EQ(configure(20, 300).read, 20u) << "resized: the client may lie elsewhere in it";
    EXPECT_EQ(configure(20, 300).read, 0u) << "moved or restacked only";
    EXPECT_EQ(configure(30, 300).read, 0u) << "no client inside";
}
