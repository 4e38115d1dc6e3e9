// Sway's window tracker on the main loop against a socket of the test's own that speaks for
// sway: a burst of events costs one read of the tree, an unchanged tree wakes no one, and a
// socket that closes or speaks garbage leaves one log line and no windows.

#include "core/Log.h"
#include "core/PollRunLoop.h"
#include "platform/wayland/SwayServices.h"
#include "platform/wayland/SwayTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::wayland;

namespace {

// One output, one workspace and one focused view at 640 x 480; the tests rewrite its "x":0 to make
// a changed tree.
const std::string kTree =
    R"({"type":"root","nodes":[{"type":"output","name":"HEADLESS-1","focus":[2],"nodes":[
    {"type":"workspace","id":2,"focus":[3],"nodes":[{"type":"con","id":3,"pid":42,
    "app_id":"foot","name":"~","focused":true,"visible":true,"rect":{"x":0,"y":0,
    "width":640,"height":480},"nodes":[],"floating_nodes":[]}]}]}]})";

// The sway side: a listening socket, then the one connection the tracker makes.
struct FakeSway {
    // A private temporary directory holds the socket file, so parallel runs do not collide.
    std::filesystem::path dir;
    Fd listener, peer;
    sway::MessageReader requests;
    std::vector<uint32_t> received;

    FakeSway() {
        char tmpl[] = "/tmp/lumora-sway-ipc.XXXXXX";
        // mkdtemp replaces the X's of tmpl in place and returns that same buffer.
        dir = mkdtemp(tmpl);
        listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // snprintf truncates a path longer than sun_path rather than overrunning it.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path().c_str());
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // A backlog of one is enough: the tracker makes the only connection.
        EXPECT_EQ(::listen(listener.get(), 1), 0);
    }
    // Removes the socket file together with its directory.
    ~FakeSway() { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "ipc.sock").string(); }
    // Blocks until the tracker connects, so it must come after SwayWindowTracker::open.
    void accept() { peer.reset(::accept(listener.get(), nullptr, nullptr)); }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void reply(uint32_t type, const std::string& payload) {
        send(sway::encodeMessage(type, payload));
    }
    // The requests that arrived so far.
    void read() {
        char buffer[4096];
        ssize_t n;
        // MSG_DONTWAIT makes the loop stop as soon as nothing more is pending, so read never
        // blocks the test.
        while ((n = ::recv(peer.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            // The reader keeps partial messages across feeds, so a request split over two recv
            // calls is still counted once.
            requests.feed(std::string_view(buffer, size_t(n)));
            while (auto m = requests.next())
                received.push_back(m->type);
        }
    }
    // Counts every GetTree request received since the connection opened, not only new ones.
    size_t treeRequests() {
        read();
        return size_t(std::count(received.begin(), received.end(), sway::type::GetTree));
    }
};

// Members are destroyed in reverse order: the subscription, then the tracker, then the fake sway
// and finally the loop that both use.
struct Session {
    PollRunLoop loop;
    FakeSway sway;
    std::unique_ptr<SwayWindowTracker> tracker;
    int changes = 0;
    Subscription watch;

    // Connected, subscribed, and the first tree taken.
    void start() {
        tracker = SwayWindowTracker::open(
            {loop, [this](int fd, std::function<void()> fn) { return loop.watchFd(fd, fn); }},
            sway.path());
        ASSERT_TRUE(tracker);
        sway.accept();
        // Watching before the first tree arrives makes that first tree change number 1.
        watch = tracker->watch([this] { ++changes; });
        // The tracker sends its subscribe and tree requests before any reply, so the test waits
        // until the tree request has arrived.
        ASSERT_TRUE(loop.runUntil([&] { return sway.treeRequests() == 1; }, 5));
        // Replies follow the order of the requests: the two subscribes, then the tree.
        sway.reply(sway::type::Subscribe, R"({"success":true})");
        sway.reply(sway::type::Subscribe, R"({"success":false})"); // output events (sway < 1.9)
        sway.reply(sway::type::GetTree, kTree);
        // The first tree counts as a change, so later tests start from exactly one.
        ASSERT_TRUE(loop.runUntil([&] { return changes == 1; }, 5));
        ASSERT_EQ(tracker->windows().size(), 1u);
    }
};

} // namespace

TEST(SwayTracker, ABurstOfEventsIsOneReadAndAnUnchangedTreeWakesNoOne) {
    Session s;
    s.start();
    const uint64_t serial = s.tracker->serial();
    std::string burst;
    // Five focus events (event bit with type 3) are sent in a single write, as one burst.
    for (int i = 0; i < 5; ++i)
        burst += sway::encodeMessage(sway::type::EventBit | 3, R"({"change":"focus"})");
    s.sway.send(burst);
    // The burst has to produce a second tree request before the reply can be sent.
    ASSERT_TRUE(s.loop.runUntil([&] { return s.sway.treeRequests() >= 2; }, 5));
    s.sway.reply(sway::type::GetTree, kTree);
    ASSERT_TRUE(s.loop.runUntil([&] { return s.tracker->stats().trees == 2; }, 5));
    // A short wait leaves room for any extra request the burst might cause; the next line checks
    // that there was none.
    s.loop.runFor(0.05);
    EXPECT_EQ(s.sway.treeRequests(), 2u);
    // The same tree came back, so neither the serial nor the watchers move.
    EXPECT_EQ(s.tracker->serial(), serial);
    EXPECT_EQ(s.changes, 1);

    // An event while a read is under way asks again once the answer is in.
    s.sway.send(sway::encodeMessage(sway::type::EventBit | 3, "{}"));
    ASSERT_TRUE(s.loop.runUntil([&] { return s.sway.treeRequests() == 3; }, 5));
    // Sent while the third request is still unanswered: it must not cause a request of its own
    // yet.
    s.sway.send(sway::encodeMessage(sway::type::EventBit | 0, "{}"));
    s.loop.runFor(0.05);
    EXPECT_EQ(s.sway.treeRequests(), 3u);
    std::string moved = kTree;
    // Replaces the five characters "x":0 with "x":9, moving the single window 9 pixels right.
    moved.replace(moved.find("\"x\":0"), 5, "\"x\":9");
    s.sway.reply(sway::type::GetTree, moved);
    // The event that arrived during the read causes exactly one more request once the answer is
    // in.
    ASSERT_TRUE(s.loop.runUntil([&] { return s.sway.treeRequests() == 4; }, 5));
    ASSERT_TRUE(s.loop.runUntil([&] { return s.changes == 2; }, 5));
    EXPECT_EQ(s.tracker->windows()[0].frame.minX(), 9);
}

TEST(SwayTracker, AClosedOrBrokenSocketLeavesNoWindowsAndOneLogLine) {
    // Bytes 6 to 9 follow the six-byte "i3-ipc" magic and hold the payload length in host byte
    // order; they are overwritten with one more than the limit.
    std::string huge = sway::encodeMessage(sway::type::GetTree, "");
    const uint32_t length = uint32_t(sway::kMaxPayload) + 1;
    huge.replace(6, 4, reinterpret_cast<const char*>(&length), 4);
    const struct {
        const char* what;
        std::string bytes; // empty: the socket closes
        const char* logged;
    } cases[] = {
        {"closed", "", "sway closed its IPC socket"},
        {"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n", "i3-ipc magic"},
        {"too large", huge, "at most"},
        {"not a tree", sway::encodeMessage(sway::type::GetTree, "[1,2"), "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Created before the session, so it captures whatever the tracker logs while running.
        LogCapture log;
        Session s;
        s.start();
        if (c.bytes.empty())
            s.sway.peer.reset();
        else
            s.sway.send(c.bytes);
        ASSERT_TRUE(s.loop.runUntil([&] { return !s.tracker->connected(); }, 5));
        EXPECT_TRUE(s.tracker->windows().empty());
        // Losing the windows notifies the watchers once more, on top of the first tree's change.
        EXPECT_TRUE(s.loop.runUntil([&] { return s.changes == 2; }, 5));
        // Each failure must log exactly one line.
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines()[0]);
    }
}

TEST(SwayTracker, NoSocketNoTracker) {
    LogCapture log;
    PollRunLoop loop;
    ServiceContext context{loop,
                           [&](int fd, std::function<void()> fn) { return loop.watchFd(fd, fn); }};
    EXPECT_FALSE(SwayWindowTracker::open(context, "/nonexistent/sway-ipc.sock"));
    // A path of 200 characters cannot fit in sockaddr_un's sun_path, so it is refused before any
    // connection is tried.
    EXPECT_FALSE(SwayWindowTracker::open(context, std::string(200, 'x')));
    // One line for each refused path.
    EXPECT_EQ(log.lines().size(), 2u);
}
