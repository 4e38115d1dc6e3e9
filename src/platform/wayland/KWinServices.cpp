// KWin's window tracker and pointer source: a script of ours that KWin runs (KWinScript.h) and
// that calls back an object of ours on the session bus.
//
// The script is written to a private file in $XDG_RUNTIME_DIR and loaded through KWin's
// scripting interface (org.kde.kwin.Scripting at /Scripting); it is unloaded, and the file
// removed, when the services end. A Lumora that died leaves its script loaded: the next start
// unloads it by its plugin name first.
//
// The bus connection is sd-bus, on the main loop through its file descriptor. Calls into our
// object are taken only from the connection that owns org.kde.KWin; others are refused (logged
// once). Window lists are applied at most once per main-loop turn (the last one of the turn);
// cursor positions reach the watchers at most at the display rate (kwin::PointerPacer).

#include "core/Log.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/KWinScript.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace lumora::wayland {

namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr uint64_t kCallTimeoutUs = 2 * 1000 * 1000;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
    const char* text() const { return e.message ? e.message : "no answer"; }
};

// The unique name that owns `name` on the bus; empty when nobody does.
std::string ownerOf(sd_bus* bus, const char* name) {
    Error error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error.e, &reply, "s", name) < 0)
        return {};
    MessagePtr hold(reply);
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) < 0 || !owner) return {};
    return owner;
}

// The channel to KWin shared by the tracker and the pointer source.
class KWinChannel {
public:
    KWinChannel(const ServiceContext& context, double displayRate)
        : loop_(context.loop), pacer_(context.loop, 1.0 / std::max(1.0, displayRate),
                                      [this](Point) { notify(cursorWatchers_); }) {}

    ~KWinChannel() {
        fdWatch_.reset();
        if (bus_ && scriptLoaded_ && !broken_) {
            Error error;
            sd_bus_call_method(bus_.get(), kKWin, "/Scripting", "org.kde.kwin.Scripting",
                               "unloadScript", &error.e, nullptr, "s", kwin::kPluginName);
        }
        if (!scriptPath_.empty()) ::unlink(scriptPath_.c_str());
    }

    // Connects, checks that KWin is on the bus, and loads the script. False (with `why` empty
    // when KWin is simply not there) when the services cannot run.
    bool start(const ServiceContext& context, std::string& why) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) return false;
        bus_.reset(bus);
        kwinOwner_ = ownerOf(bus, kKWin);
        if (kwinOwner_.empty()) return false;
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return false;

        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, kwin::kObjectPath, kwin::kInterface, kVtable,
                                     this) < 0) {
            why = "cannot put its object on the session bus";
            return false;
        }
        vtableSlot_.reset(slot);
        slot = nullptr;
        sd_bus_match_signal(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", &KWinChannel::ownerChanged,
                            this);
        ownerSlot_.reset(slot);

        const char* runtime = context.getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            why = "XDG_RUNTIME_DIR is not set, so the script has no private place";
            return false;
        }
        if (!writeScript(std::string(runtime) + "/lumora-kwin-script.js",
                         kwin::trackerScript(unique), why))
            return false;

        Error error;
        int loaded = 0;
        // A script of an earlier Lumora that ended without unloading it.
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                               &error.e, &reply, "s", kwin::kPluginName) >= 0) {
            MessagePtr hold(reply);
            if (sd_bus_message_read(reply, "b", &loaded) >= 0 && loaded)
                sd_bus_call_method(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting",
                                   "unloadScript", nullptr, nullptr, "s", kwin::kPluginName);
        }
        reply = nullptr;
        if (sd_bus_call_method(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                               &error.e, &reply, "ss", scriptPath_.c_str(),
                               kwin::kPluginName) < 0) {
            why = std::string("KWin did not load the script: ") + error.text();
            return false;
        }
        MessagePtr hold(reply);
        int32_t id = -1;
        if (sd_bus_message_read(reply, "i", &id) < 0 || id < 0) {
            why = "KWin refused the script";
            return false;
        }
        scriptLoaded_ = true;
        // start() runs the loaded scripts that are not running yet (the object of a single
        // script moved between KWin versions).
        Error startError;
        if (sd_bus_call_method(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting", "start",
                               &startError.e, nullptr, "") < 0) {
            why = std::string("KWin did not run the script: ") + startError.text();
            return false;
        }
        fdWatch_ = context.watchFd(sd_bus_get_fd(bus), [this] { process(); });
        // Messages read while waiting for the answers above are queued already.
        std::weak_ptr<int> weak = life_;
        loop_.post([this, weak] {
            if (weak.lock()) process();
        });
        return true;
    }

    const std::vector<TrackedWindow>& windows() const { return windows_; }
    uint64_t serial() const { return serial_; }
    std::optional<Point> cursor() const { return pacer_.last(); }

    Subscription watchWindows(std::function<void()> fn) { return add(windowWatchers_, fn); }
    Subscription watchCursor(std::function<void()> fn) { return add(cursorWatchers_, fn); }

private:
    using Watchers = std::map<uint64_t, std::function<void()>>;

    Subscription add(Watchers& watchers, std::function<void()> fn) {
        const uint64_t token = nextToken_++;
        watchers[token] = std::move(fn);
        std::weak_ptr<int> weak = life_;
        return Subscription([this, weak, &watchers, token] {
            if (weak.lock()) watchers.erase(token);
        });
    }
    static void notify(const Watchers& watchers) {
        auto copy = watchers;
        for (auto& [token, fn] : copy)
            fn();
    }

    bool writeScript(const std::string& path, const std::string& text, std::string& why) {
        const std::string temporary = path + ".new";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = "cannot write " + temporary;
            return false;
        }
        ::fchmod(fd, 0600);
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        if (!written || ::rename(temporary.c_str(), path.c_str()) < 0) {
            ::unlink(temporary.c_str());
            why = "cannot write " + path;
            return false;
        }
        scriptPath_ = path;
        return true;
    }

    void process() {
        if (broken_) return;
        int r;
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) {
            lose("the session bus connection broke");
            return;
        }
        sd_bus_flush(bus_.get());
        applyPending();
    }

    // What this turn's messages brought: the last window list, the last cursor position.
    void applyPending() {
        if (pendingWindows_) {
            std::string text = std::move(*pendingWindows_);
            pendingWindows_.reset();
            if (auto list = kwin::windowsFromMessage(text, ids_)) {
                if (*list != windows_) {
                    windows_ = std::move(*list);
                    ++serial_;
                    notify(windowWatchers_);
                }
            } else if (!warnedMalformed_) {
                warnedMalformed_ = true;
                logf("KWin script: a window list Lumora cannot read was ignored");
            }
        }
    }

    void lose(const char* why) {
        if (broken_) return;
        broken_ = true;
        logf("KWin script: %s; Lumora goes on without KWin's window list and pointer", why);
        fdWatch_.reset();
        pendingWindows_.reset();
        pacer_.reset();
        if (!windows_.empty()) {
            windows_.clear();
            ++serial_;
            notify(windowWatchers_);
        }
    }

    // Only KWin may call: anything else on the bus is outside input of no standing.
    bool fromKWin(sd_bus_message* m) {
        const char* sender = sd_bus_message_get_sender(m);
        if (sender && sender == kwinOwner_) return true;
        if (!warnedSender_) {
            warnedSender_ = true;
            logf("KWin script: a call from %s, which is not KWin, was refused",
                 sender ? sender : "an unnamed sender");
        }
        return false;
    }

    static int onWindows(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<KWinChannel*>(data);
        if (!self->fromKWin(m))
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin may call");
        const char* text = nullptr;
        if (sd_bus_message_read(m, "s", &text) < 0 || !text)
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "a string is expected");
        if (!self->broken_) self->pendingWindows_ = std::string(text);
        return sd_bus_reply_method_return(m, "");
    }

    static int onCursor(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<KWinChannel*>(data);
        if (!self->fromKWin(m))
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin may call");
        const char* text = nullptr;
        if (sd_bus_message_read(m, "s", &text) < 0 || !text)
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "a string is expected");
        if (auto p = kwin::cursorFromMessage(text); p && !self->broken_) self->pacer_.offer(*p);
        return sd_bus_reply_method_return(m, "");
    }

    static int ownerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<KWinChannel*>(data);
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name) return 0;
        if (std::string_view(name) != kKWin) return 0;
        // A KWin that ended (or was replaced) has forgotten our script.
        if (before && self->kwinOwner_ == before) self->lose("KWin left the session bus");
        return 0;
    }

    static const sd_bus_vtable kVtable[];

    RunLoop& loop_;
    BusPtr bus_;
    SlotPtr vtableSlot_, ownerSlot_;
    std::string kwinOwner_;
    std::string scriptPath_;
    bool scriptLoaded_ = false;
    bool broken_ = false;
    bool warnedSender_ = false;
    bool warnedMalformed_ = false;
    Subscription fdWatch_;

    kwin::WindowIds ids_;
    std::vector<TrackedWindow> windows_;
    uint64_t serial_ = 1;
    std::optional<std::string> pendingWindows_;
    Watchers windowWatchers_, cursorWatchers_;
    kwin::PointerPacer pacer_;
    uint64_t nextToken_ = 1;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

const sd_bus_vtable KWinChannel::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Windows", "s", "", &KWinChannel::onWindows, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Cursor", "s", "", &KWinChannel::onCursor, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

class KWinTracker : public WindowTracker {
public:
    explicit KWinTracker(std::shared_ptr<KWinChannel> channel) : channel_(std::move(channel)) {}
    const std::vector<TrackedWindow>& windows() const override { return channel_->windows(); }
    uint64_t serial() const override { return channel_->serial(); }
    Subscription watch(std::function<void()> changed) override {
        return channel_->watchWindows(std::move(changed));
    }
    std::string name() const override { return "KWin script"; }

private:
    std::shared_ptr<KWinChannel> channel_;
};

class KWinPointer : public PointerSource {
public:
    explicit KWinPointer(std::shared_ptr<KWinChannel> channel) : channel_(std::move(channel)) {}
    std::optional<Point> position() const override { return channel_->cursor(); }
    Subscription watch(std::function<void()> moved) override {
        return channel_->watchCursor(std::move(moved));
    }
    std::string name() const override { return "KWin script"; }

private:
    std::shared_ptr<KWinChannel> channel_;
};

} // namespace

CompositorServices makeKWinServices(const ServiceContext& context) {
    auto channel = std::make_shared<KWinChannel>(context, context.displayRate());
    std::string why;
    if (!channel->start(context, why)) {
        if (!why.empty()) logf("KWin offers no window list or pointer to Lumora: %s", why.c_str());
        return {};
    }
    logf("Windows and the pointer come from KWin (a KWin script of Lumora's)");
    CompositorServices services;
    services.windows = std::make_unique<KWinTracker>(channel);
    services.pointer = std::make_unique<KWinPointer>(channel);
    return services;
}

} // namespace lumora::wayland
