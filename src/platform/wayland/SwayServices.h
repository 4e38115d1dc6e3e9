#pragma once
// Sway's window tracker: the layout tree over sway's IPC socket ($SWAYSOCK), read again after
// each window, workspace or output event. Sway tells no client where the pointer is, so sway
// offers no pointer source.
//
// The socket is non-blocking on the main loop. It is opened once: when sway closes it or sends
// what is not its protocol, the log says so and the tracker reports no windows from then on.

#include "core/Files.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/SwayTree.h"

#include <map>
#include <memory>
#include <string>

namespace lumora::wayland {

class SwayWindowTracker : public WindowTracker {
public:
    // Connects and asks for the events and the first tree; absent (the reason logged) when the
    // socket cannot be reached.
    static std::unique_ptr<SwayWindowTracker> open(const ServiceContext& context,
                                                   const std::string& socketPath);
    ~SwayWindowTracker() override;

    const std::vector<TrackedWindow>& windows() const override { return windows_; }
    uint64_t serial() const override { return serial_; }
    Subscription watch(std::function<void()> changed) override;
    std::string name() const override { return "sway IPC"; }
    std::vector<std::string> shownWorkspaces() const override { return shownWorkspaces_; }

    // Whether the socket is still in use.
    bool connected() const { return fd_.get() >= 0; }
    // Whether the first tree has arrived.
    bool ready() const { return trees_ > 0; }
    struct Stats {
        uint64_t trees = 0;   // trees read
        uint64_t events = 0;  // events received
        uint64_t changes = 0; // reads that changed the windows
        size_t lastTreeBytes = 0;
        double parseSeconds = 0; // spent turning trees into windows
    };
    Stats stats() const { return {trees_, events_, changes_, lastTreeBytes_, parseSeconds_}; }

private:
    SwayWindowTracker(const ServiceContext& context, int fd);
    void readable();
    void handle(const sway::Message& m);
    void send(uint32_t type, std::string_view payload);
    void flush();
    void requestTree();
    void take(std::vector<TrackedWindow> windows, std::vector<std::string> shownWorkspaces);
    void fail(const std::string& why);
    void changed();

    RunLoop& loop_;
    Fd fd_;
    Subscription fdWatch_;
    sway::MessageReader reader_;
    std::string unsent_;
    WorkItemPtr retrySend_;
    bool treeInFlight_ = false, treeWanted_ = false;
    int subscribeReplies_ = 0;
    std::vector<TrackedWindow> windows_;
    std::vector<std::string> shownWorkspaces_;
    uint64_t serial_ = 1;
    bool notifyPosted_ = false;
    std::map<uint64_t, std::function<void()>> watchers_;
    uint64_t nextToken_ = 1;
    uint64_t trees_ = 0, events_ = 0, changes_ = 0;
    size_t lastTreeBytes_ = 0;
    double parseSeconds_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace lumora::wayland
