// The tray menu as a status notifier host reads it over D-Bus: a real QSystemTrayIcon on Xvfb,
// a private session bus, and a status notifier watcher of our own that records the item and
// reads its com.canonical.dbusmenu object as GTK-based hosts do.

#include "app/MenuContent.h"
#include "app/QtApplication.h"
#include "app/QtRunLoop.h"
#include "app/TrayIcon.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

using namespace lumora;

namespace {

// Starts `argv` with its stdout on a pipe and reads its first line; the child ends with us.
std::string startAndReadLine(std::vector<std::string> argv) {
    // The parent closes its copy of the write end, so a read sees end of file once the child
    // exits. An empty string means the pipe failed, nothing came within 10 s, or the first line
    // was empty.
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The child gets SIGTERM when its parent goes away, so Xvfb and dbus-daemon do not outlive
        // the test.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when exec fails; 127 is the shell's "command not found" status.
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    // Reads one byte at a time, so nothing after the first newline is taken from the pipe.
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    return line;
}

// One item of a menu layout: its properties as text ("shortcut": "Control+comma").
using Props = std::map<std::string, std::string>;

// Reads an a{sv} dictionary into text values: strings as they are, ints in decimal, bools as
// true/false. An aas shortcut becomes keys joined by '+' and presses joined by spaces, so
// [["Control","comma"]] gives "Control+comma". Any other type is skipped and written as "<type>".
// Returns a negative sd-bus error when no dictionary is next.
int readProps(sd_bus_message* m, Props& props) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        const char* type = nullptr;
        sd_bus_message_read(m, "s", &key);
        // Peeks at the variant's contents type so the right reader can be chosen before entering
        // it.
        sd_bus_message_peek_type(m, nullptr, &type);
        std::string value, t = type ? type : "";
        sd_bus_message_enter_container(m, 'v', type);
        if (t == "s") {
            const char* s = nullptr;
            sd_bus_message_read(m, "s", &s);
            value = s;
        } else if (t == "i") {
            int i = 0;
            sd_bus_message_read(m, "i", &i);
            value = std::to_string(i);
        } else if (t == "b") {
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            value = b ? "true" : "false";
        } else if (t == "aas") {
            sd_bus_message_enter_container(m, 'a', "as");
            while (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                const char* s = nullptr;
                std::string press;
                while (sd_bus_message_read(m, "s", &s) > 0)
                    press += (press.empty() ? "" : "+") + std::string(s);
                value += (value.empty() ? "" : " ") + press;
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        } else {
            value = "<" + t + ">";
            sd_bus_message_skip(m, type);
        }
        // Leaves the variant, then the dictionary entry.
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        props[key] = value;
    }
    return sd_bus_message_exit_container(m);
}

// A status notifier watcher on its own thread, which is also the host reading the menu. Calls
// run on that thread (sd-bus is single-threaded); the test waits for them while Qt's loop runs.
class Watcher {
public:
    // Connects as a client to the given bus. It serves the watcher interface at
    // /StatusNotifierWatcher and listens to every com.canonical.dbusmenu signal on /MenuBar from
    // any sender. The serving thread starts only after all setup, so it never races the
    // constructor.
    explicit Watcher(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        // On failure `started_` stays false and no thread is started.
        if (sd_bus_start(bus_) < 0) return;
        sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", vtable, this);
        sd_bus_match_signal(bus_, nullptr, nullptr, "/MenuBar", "com.canonical.dbusmenu", nullptr,
                            &Watcher::onSignal, this);
        // Qt only finds a watcher when this name is owned, so the test requires the request to
        // succeed.
        started_ = sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) >= 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Watcher() {
        // `serve` sees the flag within one wait of at most 20 ms.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool started() const { return started_; }
    // Empty until an item has registered.
    std::string item() {
        std::lock_guard lock(mutex_);
        return item_;
    }
    // "ItemsPropertiesUpdated 5:toggle-state=0" / "LayoutUpdated", in the order they came.
    std::vector<std::string> signals() {
        std::lock_guard lock(mutex_);
        return signals_;
    }

    // Runs `job` on the watcher's thread.
    template <class T> std::future<T> call(std::function<T(sd_bus*)> job) {
        auto task = std::make_shared<std::packaged_task<T(sd_bus*)>>(std::move(job));
        std::lock_guard lock(mutex_);
        jobs_.push_back([task](sd_bus* b) { (*task)(b); });
        return task->get_future();
    }

private:
    // A unique bus name (starting with ':') is stored as it is; anything else, such as an object
    // path, is replaced by the sender's unique name, which is what GetLayout and Event are then
    // sent to.
    static int registerItem(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        auto* w = static_cast<Watcher*>(self);
        std::lock_guard lock(w->mutex_);
        w->item_ = service && service[0] == ':' ? service : sd_bus_message_get_sender(m);
        return sd_bus_reply_method_return(m, nullptr);
    }
    // Accepts any host registration and keeps nothing.
    static int registerHost(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, nullptr);
    }
    // Always reports a registered host, so items believe a host is present.
    static int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    // Records the signal name and, for ItemsPropertiesUpdated, each updated item as "
    // id:key=value", e.g. "ItemsPropertiesUpdated 5:toggle-state=1". The array of removed
    // properties that follows is not read.
    static int onSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        std::string text = sd_bus_message_get_member(m);
        if (text == "ItemsPropertiesUpdated") {
            sd_bus_message_enter_container(m, 'a', "(ia{sv})");
            while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
                int id = 0;
                Props props;
                sd_bus_message_read(m, "i", &id);
                readProps(m, props);
                for (auto& [k, v] : props)
                    text += " " + std::to_string(id) + ":" + k + "=" + v;
                sd_bus_message_exit_container(m);
            }
        }
        auto* w = static_cast<Watcher*>(self);
        std::lock_guard lock(w->mutex_);
        w->signals_.push_back(text);
        return 0;
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Watcher::registerItem, 0),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", &Watcher::registerHost, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", &Watcher::hostRegistered, 0, 0),
        SD_BUS_VTABLE_END};

    // Jobs are swapped out under the lock and run outside it, so a test thread calling `call` is
    // not held up while a job waits for a reply. Then every pending message is handled before
    // waiting up to 20 ms (sd_bus_wait takes microseconds).
    void serve() {
        while (!stop_) {
            std::deque<std::function<void(sd_bus*)>> jobs;
            {
                std::lock_guard lock(mutex_);
                jobs.swap(jobs_);
            }
            for (auto& job : jobs)
                job(bus_);
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 20'000);
        }
    }

    sd_bus* bus_ = nullptr;
    bool started_ = false;
    // Atomic because the destructor sets it on another thread than the one `serve` reads it on.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards `item_`, `signals_` and `jobs_`, which are shared between the test thread and the
    // serving thread.
    std::mutex mutex_;
    std::string item_;
    std::vector<std::string> signals_;
    std::deque<std::function<void(sd_bus*)>> jobs_;
};

// Allows 10 s by default, the limit named in `await`'s failure message, for round trips through
// Xvfb and the bus.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Spins the Qt loop while waiting, because the tray answers D-Bus calls on the main thread;
// blocking in `get` would deadlock the watcher's call. On timeout it reports a failure and returns
// a default T instead of blocking.
template <class T> T await(std::future<T> f) {
    spinUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer over D-Bus within 10 s";
        return T{};
    }
    return f.get();
}

struct Item {
    int id = 0;
    Props props;
};

// GetLayout(0, -1, []) as a host calls it: the root's children.
std::vector<Item> layout(Watcher& w, const std::string& service) {
    return await(w.call<std::vector<Item>>([service](sd_bus* bus) {
        std::vector<Item> items;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "GetLayout", &error, &reply, "iias", 0, -1, 0) < 0) {
            ADD_FAILURE() << "GetLayout: " << (error.message ? error.message : "?");
            sd_bus_error_free(&error);
            return items;
        }
        uint32_t revision = 0;
        int root = -1;
        Props rootProps;
        sd_bus_message_read(reply, "u", &revision);
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &root);
        readProps(reply, rootProps);
        EXPECT_EQ(root, 0);
        EXPECT_EQ(rootProps["children-display"], "submenu");
        sd_bus_message_enter_container(reply, 'a', "v");
        while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
            Item item;
            sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
            sd_bus_message_read(reply, "i", &item.id);
            readProps(reply, item.props);
            sd_bus_message_skip(reply, "av");
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            items.push_back(item);
        }
        sd_bus_message_unref(reply);
        return items;
    }));
}

// Sends Event(id, "clicked", int variant 0, timestamp 0) and returns sd-bus's result: negative
// when the tray refuses the call.
int event(Watcher& w, const std::string& service, int id) {
    return await(w.call<int>([service, id](sd_bus* bus) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                   "Event", &error, nullptr, "isvu", id, "clicked", "i", 0, 0u);
        sd_bus_error_free(&error);
        return r;
    }));
}

// The first item with this label, or nullptr; separators have no label and never match.
const Item* itemNamed(const std::vector<Item>& items, const std::string& label) {
    for (const Item& i : items)
        if (i.props.count("label") && i.props.at("label") == label) return &i;
    return nullptr;
}

} // namespace

TEST(TrayDBus, HostsReadTheItemsShortcutsAndMarksAndClicksAct) {
    // With -displayfd 1, Xvfb writes the display number it picked to stdout, which becomes the
    // line read here.
    const std::string display = startAndReadLine({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    // The process id in the folder name keeps parallel runs from sharing a bus socket.
    const auto dir =
        std::filesystem::temp_directory_path() / ("lumora-tray-bus-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string address =
        startAndReadLine({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=unix:path=" + (dir / "bus").string()});
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    // Set before QApplication is constructed, since Qt reads these when the application starts.
    // The generic theme and the cleared desktop and Wayland variables keep Qt's tray from
    // depending on the desktop the test runs under.
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QPA_PLATFORMTHEME", "generic", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("WAYLAND_DISPLAY");

    // The watcher is there before the tray icon: Qt then makes it a status notifier item.
    Watcher watcher(address);
    ASSERT_TRUE(watcher.started());
    int argc = 1;
    char name[] = "tray_dbus_tests";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    sim::SimDefaults defaults;
    Store store(defaults);
    store.cornersEnabled = true;
    store.dimEnabled = false;
    QtRunLoop loop;
    QtApplication app;
    MenuContent content(store, app, MenuContent::IconCommands{});
    bool hostThere = true;
    TrayIcon tray(content, store.objectWillChange, loop, [&] { return hostThere; });
    tray.start([](bool) {});
    // Registration happens asynchronously over the bus, so the Qt loop must spin until the watcher
    // records it.
    ASSERT_TRUE(spinUntil([&] { return !watcher.item().empty(); }))
        << "the tray icon never registered with the watcher";
    const std::string service = watcher.item();

    std::vector<Item> items = layout(watcher, service);
    std::vector<std::string> labels;
    for (const Item& i : items)
        labels.push_back(i.props.at(i.props.count("label") ? "label" : "type"));
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Parallax Wallpaper", "Cursor Blur", "Auto-hide Desktop Icons",
                          "Focus Dim", "Round Corners", "separator", "Save Icon Positions",
                          "Restore Icon Positions", "separator", "Open Lumora", "Quit Lumora"}));
    const Item* open = itemNamed(items, "Open Lumora");
    const Item* quit = itemNamed(items, "Quit Lumora");
    const Item* dim = itemNamed(items, "Focus Dim");
    const Item* corners = itemNamed(items, "Round Corners");
    ASSERT_TRUE(open && quit && dim && corners);
    // The key names GTK's accelerator parser reads.
    EXPECT_EQ(open->props.at("shortcut"), "Control+comma");
    EXPECT_EQ(quit->props.at("shortcut"), "Control+q");
    // Items without a shortcut carry no shortcut property at all.
    EXPECT_EQ(itemNamed(items, "Save Icon Positions")->props.count("shortcut"), 0u);
    EXPECT_EQ(dim->props.at("toggle-type"), "checkmark");
    EXPECT_EQ(dim->props.at("toggle-state"), "0");
    EXPECT_EQ(corners->props.at("toggle-state"), "1");
    EXPECT_EQ(open->props.at("enabled"), "true");
    EXPECT_EQ(open->props.count("toggle-type"), 0u);

    // A click in the host switches the module; the new mark is announced and read back.
    ASSERT_GE(event(watcher, service, dim->id), 0);
    ASSERT_TRUE(spinUntil([&] { return store.dimEnabled(); })) << "the click did not act";
    // The whole text must match, so the signal has to carry this item alone with only its
    // toggle-state.
    const std::string dimOn =
        "ItemsPropertiesUpdated " + std::to_string(dim->id) + ":toggle-state=1";
    EXPECT_TRUE(spinUntil([&] {
        auto s = watcher.signals();
        return std::find(s.begin(), s.end(), dimOn) != s.end();
    })) << "no ItemsPropertiesUpdated for the click";
    EXPECT_EQ(itemNamed(layout(watcher, service), "Focus Dim")->props.at("toggle-state"), "1");

    // Switched from elsewhere (the settings window, the command line): the host is told too.
    store.cornersEnabled = false;
    const std::string cornersOff =
        "ItemsPropertiesUpdated " + std::to_string(corners->id) + ":toggle-state=0";
    EXPECT_TRUE(spinUntil([&] {
        auto s = watcher.signals();
        return std::find(s.begin(), s.end(), cornersOff) != s.end();
    })) << "no ItemsPropertiesUpdated for a change in the store";

    // Unknown items are refused, not acted on.
    EXPECT_LT(event(watcher, service, 99), 0);

    // A panel that restarts: the icon is shown again, on a new connection, with this menu.
    hostThere = false;
    // Hiding and showing the icon again makes Qt register anew from a new connection, so the
    // unique name changes; the test waits for that new name.
    tray.checkAvailability();
    hostThere = true;
    tray.checkAvailability();
    ASSERT_TRUE(spinUntil([&] { return watcher.item() != service; }))
        << "the icon shown again never registered";
    items = layout(watcher, watcher.item());
    ASSERT_TRUE(itemNamed(items, "Open Lumora"));
    EXPECT_EQ(itemNamed(items, "Open Lumora")->props.at("shortcut"), "Control+comma");
    std::filesystem::remove_all(dir);
}
