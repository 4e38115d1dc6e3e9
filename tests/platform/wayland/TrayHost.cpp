// A panel's tray, reduced to what the tests need: a status notifier watcher and host on the
// session bus that reads the first item registered with it the way panels do.
//
//   wayland_tray_host
//
// Owns org.kde.StatusNotifierWatcher (a Wayland compositor alone has none: KDE's runs in kded,
// waybar brings its own), says a host is registered, and waits for an item. Then it prints,
// one a line:
//   "item SERVICE PATH"                     who registered, and its object
//   "status STATUS"                         the item's Status property ("Active")
//   "menu PATH"                             the item's Menu property
//   "entries LABEL|LABEL|-|..."             the menu's layout (com.canonical.dbusmenu GetLayout),
//                                           "-" for a separator
//   "entry ID LABEL"                        each entry's id, for the test's clicks (Event)
// and goes on serving until it is ended. Errors are printed as "error ..." and end it with
// status 1.

#include <cstdio>
#include <cstring>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace {

std::string itemService;
std::string itemPath;

int registerItem(sd_bus_message* m, void*, sd_bus_error*) {
    const char* arg = nullptr;
    if (sd_bus_message_read(m, "s", &arg) < 0 || !arg) return -EINVAL;
    // Qt passes its bus name, some libraries an object path on their unique name.
    if (arg[0] == '/') {
        itemService = sd_bus_message_get_sender(m);
        itemPath = arg;
    } else {
        itemService = arg;
        itemPath = "/StatusNotifierItem";
    }
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher",
                       "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", arg);
    return sd_bus_reply_method_return(m, nullptr);
}

int registerHost(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, nullptr);
}

int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}

int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    if (itemService.empty()) return sd_bus_message_append(reply, "as", 0);
    return sd_bus_message_append(reply, "as", 1, itemService.c_str());
}

const sd_bus_vtable kWatcher[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, 0),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", registerHost, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", protocolVersion, 0, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", registeredItems, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END};

int fail(const char* what, const sd_bus_error* e, int r) {
    std::printf("error %s: %s\n", what, e && e->message ? e->message : std::strerror(-r));
    std::fflush(stdout);
    return 1;
}

struct Entry {
    int id = 0;
    std::string label, type;
};

// Reads one "a{sv}" of an entry, keeping its label and type.
int readEntryProps(sd_bus_message* m, Entry& e) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        const char* type = nullptr;
        sd_bus_message_read(m, "s", &key);
        sd_bus_message_peek_type(m, nullptr, &type);
        const std::string k = key ? key : "";
        if ((k == "label" || k == "type") && type && std::strcmp(type, "s") == 0) {
            const char* s = nullptr;
            sd_bus_message_read(m, "v", "s", &s);
            (k == "label" ? e.label : e.type) = s ? s : "";
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

int main() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return fail("session bus", nullptr, r);
    sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                             "org.kde.StatusNotifierWatcher", kWatcher, nullptr);
    r = sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
    if (r < 0) return fail("org.kde.StatusNotifierWatcher taken", nullptr, r);
    std::printf("ready\n");
    std::fflush(stdout);

    while (itemService.empty()) {
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return fail("bus", nullptr, r);
        if (itemService.empty()) sd_bus_wait(bus, UINT64_MAX);
    }
    std::printf("item %s %s\n", itemService.c_str(), itemPath.c_str());

    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* status = nullptr;
    r = sd_bus_get_property_string(bus, itemService.c_str(), itemPath.c_str(),
                                   "org.kde.StatusNotifierItem", "Status", &error, &status);
    if (r < 0) return fail("Status", &error, r);
    std::printf("status %s\n", status);
    free(status);

    sd_bus_message* reply = nullptr;
    r = sd_bus_get_property(bus, itemService.c_str(), itemPath.c_str(),
                            "org.kde.StatusNotifierItem", "Menu", &error, &reply, "o");
    const char* menuPath = nullptr;
    if (r < 0 || sd_bus_message_read(reply, "o", &menuPath) < 0) return fail("Menu", &error, r);
    const std::string menu = menuPath;
    sd_bus_message_unref(reply);
    std::printf("menu %s\n", menu.c_str());

    // The root's children, as a panel asks for them when the menu opens.
    sd_bus_call_method(bus, itemService.c_str(), menu.c_str(), "com.canonical.dbusmenu",
                       "AboutToShow", &error, nullptr, "i", 0);
    sd_bus_error_free(&error);
    reply = nullptr;
    r = sd_bus_call_method(bus, itemService.c_str(), menu.c_str(), "com.canonical.dbusmenu",
                           "GetLayout", &error, &reply, "iias", 0, -1, 0);
    if (r < 0) return fail("GetLayout", &error, r);
    std::vector<Entry> entries;
    uint32_t revision = 0;
    Entry root;
    sd_bus_message_read(reply, "u", &revision);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &root.id);
    readEntryProps(reply, root);
    sd_bus_message_enter_container(reply, 'a', "v");
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        Entry e;
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &e.id);
        readEntryProps(reply, e);
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        entries.push_back(e);
    }
    sd_bus_message_unref(reply);
    std::string line;
    for (const Entry& e : entries)
        line += (line.empty() ? "" : "|") + (e.type == "separator" ? std::string("-") : e.label);
    std::printf("entries %s\n", line.c_str());
    for (const Entry& e : entries)
        if (e.type != "separator") std::printf("entry %d %s\n", e.id, e.label.c_str());
    std::fflush(stdout);

    for (;;) {
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return fail("bus", nullptr, r);
        sd_bus_wait(bus, UINT64_MAX);
    }
}
