/*
 * Keeps other applications' windows and the shown workspaces from sway's IPC socket. open connects
 * without blocking, subscribes to events and asks for the layout tree. readable drains the socket
 * through reader_, and each event only marks the tree as wanted; once the read is drained, one new
 * tree request is sent if none is pending. take stores a parsed tree only when it differs, and
 * changed posts one notification to the watchers. Writes queue in unsent_ behind a retry timer,
 * and any failure logs, closes the socket and empties the list.
 */
#include "platform/wayland/SwayServices.h"

#include "core/Log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora::wayland {

CompositorServices makeSwayServices(const ServiceContext& context, const std::string& socketPath) {
    CompositorServices services;
    services.windows = SwayWindowTracker::open(context, socketPath);
    if (services.windows)
        logf("Window list and focus from sway's IPC socket; sway does not tell where the pointer "
             "is, so the cursor trail and the shake gesture are unavailable");
    return services;
}

std::unique_ptr<SwayWindowTracker> SwayWindowTracker::open(const ServiceContext& context,
                                                           const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL, which the memcpy copies too.
    if (socketPath.size() >= sizeof address.sun_path) {
        logf("Sway's IPC socket path is too long (%zu bytes): no window list from sway",
             socketPath.size());
        return nullptr;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logf("Cannot reach sway's IPC socket %s (%s): no window list from sway", socketPath.c_str(),
             std::strerror(errno));
        return nullptr;
    }
    // The socket is handed to the tracker only after connect succeeds.
    std::unique_ptr<SwayWindowTracker> tracker(new SwayWindowTracker(context, fd.release()));
    // Output events came with sway 1.9: asked for apart, and taken where refused (an output's
    // change moves workspaces, which is a workspace event).
    tracker->send(sway::type::Subscribe, R"(["window","workspace"])");
    tracker->send(sway::type::Subscribe, R"(["output"])");
    // handle counts the subscribe replies down from 2. Only the first one, for window and
    // workspace events, must succeed; a refusal of output events is tolerated.
    tracker->subscribeReplies_ = 2;
    tracker->requestTree();
    return tracker;
}

SwayWindowTracker::SwayWindowTracker(const ServiceContext& context, int fd)
    : loop_(context.loop), fd_(fd) {
    std::weak_ptr<int> weak = life_;
    // The weak_ptr to life_ keeps a late readiness callback from reaching a destroyed tracker.
    fdWatch_ = context.watchFd(fd, [this, weak] {
        if (weak.lock()) readable();
    });
}

SwayWindowTracker::~SwayWindowTracker() {
    // The watch goes first, so no readable() runs while the rest is torn down.
    fdWatch_.reset();
    if (retrySend_) retrySend_->cancel();
}

Subscription SwayWindowTracker::watch(std::function<void()> changed) {
    const uint64_t token = nextToken_++;
    watchers_[token] = std::move(changed);
    std::weak_ptr<int> weak = life_;
    // Each watcher has its own token. Ending the subscription after the tracker is gone does
    // nothing.
    return Subscription([this, weak, token] {
        if (weak.lock()) watchers_.erase(token);
    });
}

void SwayWindowTracker::readable() {
    if (!connected()) return;
    char buffer[65536];
    for (;;) {
        // Reads until the socket would block, feeding every chunk to reader_, which splits it into
        // messages.
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (!reader_.feed(std::string_view(buffer, size_t(n)))) {
                fail("sway's IPC socket sent " + reader_.error());
                return;
            }
            while (auto m = reader_.next()) {
                handle(*m);
                // handle may call fail(), which closes the socket, so reading stops there.
                if (!connected()) return;
            }
            if (reader_.broken()) {
                fail("sway's IPC socket sent " + reader_.error());
                return;
            }
            continue;
        }
        if (n == 0) {
            fail("sway closed its IPC socket");
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        fail(std::string("reading sway's IPC socket failed: ") + std::strerror(errno));
        return;
    }
    // All events of this read end in one new read of the tree.
    if (treeWanted_ && !treeInFlight_) requestTree();
}

void SwayWindowTracker::handle(const sway::Message& m) {
    if (m.type & sway::type::EventBit) {
        ++events_;
        treeWanted_ = true;
        return;
    }
    if (m.type == sway::type::Subscribe) {
        // The post-decrement compares the old count, so only the first reply is checked. A reply
        // without "true" counts as a refusal.
        if (subscribeReplies_-- == 2 && m.payload.find("true") == std::string::npos)
            fail("sway refused Lumora's subscription to its events: " + m.payload.substr(0, 200));
        return;
    }
    // Replies of other types are ignored.
    if (m.type != sway::type::GetTree) return;
    // Cleared so the next drained read may ask for a fresh tree.
    treeInFlight_ = false;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> workspaces;
    auto windows = sway::windowsFromTree(m.payload, &workspaces);
    // Parse time is added even when the tree can't be read.
    parseSeconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lastTreeBytes_ = m.payload.size();
    if (!windows) {
        fail("sway's IPC socket sent a layout tree Lumora cannot read");
        return;
    }
    ++trees_;
    take(std::move(*windows), std::move(workspaces));
}

void SwayWindowTracker::requestTree() {
    treeWanted_ = false;
    treeInFlight_ = true;
    send(sway::type::GetTree, {});
}

void SwayWindowTracker::send(uint32_t type, std::string_view payload) {
    // Appended behind whatever is still unsent, so messages go out in order.
    unsent_ += sway::encodeMessage(type, payload);
    flush();
}

void SwayWindowTracker::flush() {
    while (!unsent_.empty() && connected()) {
        const ssize_t n =
            ::send(fd_.get(), unsent_.data(), unsent_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            // A partial write removes only the bytes sent.
            unsent_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Sway is busy: the rest goes shortly.
            if (!retrySend_ || retrySend_->isCancelled()) {
                std::weak_ptr<int> weak = life_;
                retrySend_ = loop_.after(0.05, [this, weak] {
                    if (!weak.lock()) return;
                    retrySend_.reset();
                    flush();
                });
            }
            return;
        }
        fail(std::string("writing to sway's IPC socket failed: ") + std::strerror(errno));
        return;
    }
}

void SwayWindowTracker::take(std::vector<TrackedWindow> windows,
                             std::vector<std::string> shownWorkspaces) {
    // An identical list and set of workspaces changes nothing and notifies no one.
    if (windows == windows_ && shownWorkspaces == shownWorkspaces_) return;
    windows_ = std::move(windows);
    shownWorkspaces_ = std::move(shownWorkspaces);
    ++changes_;
    changed();
}

void SwayWindowTracker::fail(const std::string& why) {
    logf("%s: Lumora no longer sees other applications' windows (Focus Dim and what needs the "
         "window list stop following them)",
         why.c_str());
    fdWatch_.reset();
    fd_.reset();
    unsent_.clear();
    if (retrySend_) retrySend_->cancel();
    treeInFlight_ = treeWanted_ = false;
    // Empties the list; watchers are told only if it wasn't already empty.
    take({}, {});
}

void SwayWindowTracker::changed() {
    // serial_ moves on every change, even with no watchers or a notification already posted.
    ++serial_;
    if (notifyPosted_ || watchers_.empty()) return;
    notifyPosted_ = true;
    std::weak_ptr<int> weak = life_;
    loop_.post([this, weak] {
        if (!weak.lock()) return;
        notifyPosted_ = false;
        // Works on a copy, so a watcher may remove itself or others. Any watcher removed during
        // the loop is skipped by the count check.
        auto watchers = watchers_;
        for (auto& [token, fn] : watchers)
            if (watchers_.count(token)) fn();
    });
}

} // namespace lumora::wayland
