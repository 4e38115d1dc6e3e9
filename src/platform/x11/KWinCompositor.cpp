/*
 * Watches whether KWin composites, over the session D-Bus, on a thread of its own. The thread asks
 * for the Compositing interface's "active" property, listens for compositingToggled and for KWin's
 * bus name changing owner, and posts each answer to the run loop. There the callback gets true,
 * false, or nothing when KWin does not answer. The destructor stops the thread through an eventfd
 * and joins it.
 */
#include "platform/x11/KWinCompositor.h"

#include "core/Log.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace lumora::x11 {

namespace {
constexpr const char* kService = "org.kde.KWin";
constexpr const char* kPath = "/Compositor";
constexpr const char* kInterface = "org.kde.kwin.Compositing";
} // namespace

// Dispatches queued messages until none is left, then waits on the bus and the stop fd. Returns on
// a bus error, on a poll error other than EINTR, or once the stop fd is readable.
void serveBus(sd_bus* bus, int stopFd) {
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return;
        pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0},
                         {stopFd, POLLIN, 0}};
        uint64_t usec = 0;
        int timeout = -1;
        // sd-bus gives an absolute CLOCK_MONOTONIC deadline in microseconds; it becomes
        // milliseconds from now, rounded up so poll does not wake just short of it (1500 µs left
        // gives 2 ms).
        if (sd_bus_get_timeout(bus, &usec) > 0 && usec != UINT64_MAX) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            uint64_t nowUs = uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
            timeout = usec > nowUs ? int((usec - nowUs + 999) / 1000) : 0;
        }
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

KWinCompositorWatch::KWinCompositorWatch(RunLoop& loop,
                                         std::function<void(std::optional<bool>)> changed)
    : changed_(std::make_shared<std::function<void(std::optional<bool>)>>(std::move(changed))) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without an eventfd no thread starts and the callback is never called.
    if (stopFd_ < 0) return;
    struct Ctx {
        RunLoop* loop;
        std::weak_ptr<std::function<void(std::optional<bool>)>> changed;
        sd_bus* bus = nullptr;
        void post(std::optional<bool> active) {
            loop->post([w = changed, active] {
                if (auto f = w.lock()) (*f)(active);
            });
        }
        // Asks KWin; absent when it does not answer (not on the bus).
        void ask() {
            int active = 0;
            sd_bus_error error = SD_BUS_ERROR_NULL;
            if (sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "active", &error, 'b',
                                            &active) < 0)
                post(std::nullopt);
            else
                post(active != 0);
            sd_bus_error_free(&error);
        }
    };
    // The signal handlers get the address of this thread-owned ctx, which stays valid until
    // serveBus returns and both slots are released.
    thread_ = std::thread([stopFd = stopFd_, ctx = Ctx{&loop, changed_}]() mutable {
        if (sd_bus_open_user(&ctx.bus) < 0) {
            logf("X11: no session bus; KWin's compositing is taken from its selection alone");
            return;
        }
        auto toggled = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            int active = 0;
            if (sd_bus_message_read(m, "b", &active) >= 0)
                static_cast<Ctx*>(userdata)->post(active != 0);
            return 0;
        };
        // KWin (re)starting or leaving the bus.
        auto owner = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            const char *name = nullptr, *before = nullptr, *after = nullptr;
            if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
            if (!name || std::string_view(name) != kService) return 0;
            auto* c = static_cast<Ctx*>(userdata);
            // An empty new owner means KWin left the bus.
            if (after && *after)
                c->ask();
            else
                c->post(std::nullopt);
            return 0;
        };
        sd_bus_slot *toggledSlot = nullptr, *ownerSlot = nullptr;
        sd_bus_match_signal(ctx.bus, &toggledSlot, kService, kPath, kInterface,
                            "compositingToggled", toggled, &ctx);
        sd_bus_match_signal(ctx.bus, &ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", owner, &ctx);
        ctx.ask();
        serveBus(ctx.bus, stopFd);
        sd_bus_slot_unref(toggledSlot);
        sd_bus_slot_unref(ownerSlot);
        sd_bus_flush_close_unref(ctx.bus);
    });
}

KWinCompositorWatch::~KWinCompositorWatch() {
    if (stopFd_ >= 0) {
        // Writing to the eventfd makes it readable, which ends serveBus; the thread is joined
        // before the fd is closed.
        uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (stopFd_ >= 0) close(stopFd_);
}

} // namespace lumora::x11
