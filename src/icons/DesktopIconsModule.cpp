/*
 * Saves desktop icon positions and puts them back once the same set of displays is connected
 * again. Save and restore requests go through run, which checks permission and appends to a queue
 * that runNext drains one operation at a time, reporting each result in the published status. The
 * positions file, a list of manager-placed names beside it and the "savedDisplays" default
 * together make up one save. Screen changes, wake and start-up re-run refresh and schedule a
 * delayed automatic restore. The shared alive_ token lets queued callbacks find out whether the
 * module still exists.
 */
#include "icons/DesktopIconsModule.h"

#include "core/Files.h"
#include "core/Log.h"
#include "icons/PositionsFile.h"
#include "platform/DesktopItems.h"
#include "platform/Platform.h"
#include "settings/Store.h"

#include <algorithm>
#include <cstdlib>

namespace lumora {

namespace {

// Stands in for the desktop-icon manager where the platform has none.
class NoDesktopItems : public DesktopItems {
public:
    bool managerRunning() override { return false; }
    int permission() override { return DesktopPermission::NotRunning; }
    DesktopItemList list() override { return {{}, "No desktop-icon manager is running"}; }
    // The failure goes through `done`, so runNext's completion still pops the queue and clears
    // busy.
    void setPositions(const std::vector<DesktopItem>&, const std::vector<std::string>&,
                      Done done) override {
        done("No desktop-icon manager is running");
    }
};

// XDG_DATA_HOME counts only when it is an absolute path; a relative value such as "data" falls
// back to $HOME/.local/share/DesktopIcons, or to "/" when HOME is unset or empty.
std::filesystem::path defaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "DesktopIcons";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".local/share/DesktopIcons";
}

// Joins vendor, model and serial with '-', e.g. 1552, 41010, 7 gives "1552-41010-7"; screens with
// equal numbers give equal strings.
std::string signature(const Screen& s) {
    return std::to_string(s.vendor) + "-" + std::to_string(s.model) + "-" +
           std::to_string(s.serial);
}

// The first `n` characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& s, size_t n) {
    // Each step takes one lead byte plus its continuation bytes (10xxxxxx), so a cut never splits
    // a sequence: for "é" (C3 A9) with n = 1, i ends at 2 and both bytes are kept.
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        ++count;
    }
    return s.substr(0, i);
}

} // namespace

DesktopIconsModule& DesktopIconsModule::shared() {
    return SharedInstance<DesktopIconsModule>::get();
}

DesktopIconsModule::DesktopIconsModule()
    : dataDir(defaultDataDir()), platform_(Platform::current()), settings_(Store::shared()) {}

DesktopIconsModule::~DesktopIconsModule() {
    // The token is dropped first, so a completion that arrives later returns without touching this
    // object.
    alive_.reset();
    if (pending) pending->cancel();
}

DesktopItems& DesktopIconsModule::items() const {
    // Without a manager every operation reports the "not running" failure instead of needing null
    // checks.
    static NoDesktopItems none;
    return platform_.desktopItems ? *platform_.desktopItems : none;
}

std::string DesktopIconsModule::permissionMessage(int code) {
    if (code == DesktopPermission::NotAllowed)
        return "Finder access is not allowed. Turn Lumora on in System Settings → Privacy & "
               "Security → Automation → Finder.";
    if (code == DesktopPermission::NotRunning) return "Finder is not running.";
    return "Could not get permission to control Finder (code " + std::to_string(code) + ").";
}

void DesktopIconsModule::start() {
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec); // a failure shows at the next save
    // Positions saved before any display list existed are attributed to the current screens, so
    // the automatic restore has a set to match.
    if (!savedDisplays() && std::filesystem::exists(positionsFile(), ec))
        platform_.defaults.standard().set("savedDisplays", [&] {
            DefaultsArray a;
            for (auto& s : currentSet())
                a.emplace_back(s);
            return a;
        }());
    auto& ws = platform_.workspace;
    observers_.push_back(ws.observe(Notification::ScreenParametersChanged,
                                    weakly([](DesktopIconsModule& m) { m.screensChanged(); })));
    observers_.push_back(ws.observe(Notification::DidWake,
                                    weakly([](DesktopIconsModule& m) { m.screensChanged(); })));
    // Refresh now; the first automatic-restore check runs 8 seconds after start.
    refresh();
    schedule(8);
}

std::optional<std::vector<std::string>> DesktopIconsModule::savedDisplays() const {
    auto v = platform_.defaults.standard().object("savedDisplays");
    // A missing key, a non-array or any non-string element all give absent; an empty array gives
    // an empty list.
    if (!v || !v->array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v->array()) {
        // An array holding anything but strings is not a string array.
        if (!e.string()) return std::nullopt;
        out.push_back(*e.string());
    }
    return out;
}

std::vector<DisplayID> DesktopIconsModule::activeDisplays() const {
    std::vector<DisplayID> ids;
    // Screens without a display ID are skipped, just as in currentSet, so names and signatures
    // count the same screens.
    for (const auto& s : platform_.windowServer.screens())
        if (s.displayID) ids.push_back(*s.displayID);
    return ids;
}

std::vector<std::string> DesktopIconsModule::currentSet() const {
    std::vector<std::string> set;
    for (const auto& s : platform_.windowServer.screens())
        if (s.displayID) set.push_back(signature(s));
    // Sorted so the set compares equal whatever order the screens are reported in;
    // autoRestoreIfComplete sorts the saved list the same way.
    std::sort(set.begin(), set.end());
    return set;
}

void DesktopIconsModule::refresh() {
    auto saved = savedDisplays().value_or(std::vector<std::string>{});
    auto screens = platform_.windowServer.screens();
    std::vector<std::string> names;
    for (DisplayID id : activeDisplays()) {
        auto it = std::find_if(screens.begin(), screens.end(),
                               [&](const Screen& s) { return s.displayID == id; });
        names.push_back(it != screens.end() && !it->name.empty() ? it->name
                                                                 : "Display " + std::to_string(id));
    }
    publish(displays_, std::move(names));
    publish(savedCount_, int(saved.size()));
    int connected = 0;
    // Counts current signatures found in the saved list: saved {A, B} with {A, C} connected
    // publishes 1 of 2.
    for (const auto& s : currentSet())
        if (std::find(saved.begin(), saved.end(), s) != saved.end()) ++connected;
    publish(connectedOfSaved_, connected);
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(positionsFile(), ec);
    std::optional<Date> date;
    // The last-saved date is the positions file's modification time; it is absent when the file
    // cannot be read.
    if (!ec)
        date = std::chrono::time_point_cast<Date::duration>(std::chrono::file_clock::to_sys(mtime));
    publish(lastSaved_, date);
}

void DesktopIconsModule::screensChanged() {
    refresh();
    schedule(6);
}

void DesktopIconsModule::schedule(double delay) {
    // Cancelling the earlier timer means a burst of screen changes leads to a single check, made
    // after the last one.
    if (pending) pending->cancel();
    pending = platform_.runLoop.after(
        delay, weakly([](DesktopIconsModule& m) { m.autoRestoreIfComplete(); }));
}

void DesktopIconsModule::autoRestoreIfComplete() {
    if (!settings_.autoRestore()) return;
    auto saved = savedDisplays();
    if (!saved) return;
    // The saved list is sorted once and captured by value, so the later check compares against the
    // same snapshot.
    auto complete = [this, sorted = [&] {
        auto s = *saved;
        std::sort(s.begin(), s.end());
        return s;
    }()] { return currentSet() == sorted; };
    if (!complete()) return;
    run("restore", "Restored automatically (all displays connected)");
    // A second restore runs 12 seconds later if the displays still match; that timer is not kept
    // in `pending`, so schedule does not cancel it.
    platform_.runLoop.after(12, weakly([complete](DesktopIconsModule& m) {
                                if (complete())
                                    m.run("restore",
                                          "Restored automatically (all displays connected)");
                            }));
}

void DesktopIconsModule::save() {
    DefaultsArray a;
    for (auto& s : currentSet())
        a.emplace_back(s);
    // The current display set is recorded as the set these positions belong to.
    platform_.defaults.standard().set("savedDisplays", a);
    run("save", "Saved");
}

void DesktopIconsModule::restore() {
    run("restore", "Restored");
}

void DesktopIconsModule::openAutomationSettings() {
    items().openAutomationSettings();
}

void DesktopIconsModule::run(const std::string& op, const std::string& ok) {
    int code = items().permission();
    // Without permission nothing is queued; only the message and the automation hint are
    // published.
    if (code != DesktopPermission::Allowed) {
        publish(status_, permissionMessage(code));
        publish(needsAutomation_, true);
        return;
    }
    publish(needsAutomation_, false);
    publish(busy_, true);
    queue_.emplace_back(op, ok);
    // Asynchronously, so that observers see `busy` first.
    if (queue_.size() == 1)
        platform_.runLoop.post(weakly([](DesktopIconsModule& m) { m.runNext(); }));
}

void DesktopIconsModule::runNext() {
    // The success text is read from the front before popping, and busy clears only once the queue
    // is empty. Errors are cut to 100 characters.
    auto finished = [alive = std::weak_ptr<bool>(alive_), this](std::optional<std::string> error) {
        if (!alive.lock()) return;
        std::string ok = queue_.front().second;
        queue_.pop_front();
        if (queue_.empty()) publish(busy_, false);
        publish(status_, error ? "Error: " + firstCharacters(*error, 100) : ok);
        refresh();
        if (!queue_.empty())
            platform_.runLoop.post(weakly([](DesktopIconsModule& m) { m.runNext(); }));
    };
    // A save completes synchronously; a restore hands `finished` to the manager as its completion.
    if (queue_.front().first == "save")
        finished(saveIcons());
    else
        restoreIcons(finished);
}

std::optional<std::string> DesktopIconsModule::saveIcons() {
    auto listed = items().list();
    if (listed.error) return listed.error;
    // A desktop that lists nothing at all more likely is a manager that has not laid its icons
    // out yet than an empty desktop: positions saved before are not replaced by nothing.
    if (listed.items.empty() && listed.unplaced.empty()) {
        auto old = readWholeFile(positionsFile());
        auto oldMap = old ? positions::parse(*old) : std::nullopt;
        if (oldMap && !oldMap->empty())
            return "The desktop lists no icons; the saved positions are kept";
    }
    positions::Positions map;
    // Keyed by name, so when two items share a name the later one's position wins.
    for (const auto& item : listed.items)
        map[item.name] = {item.x, item.y};
    std::vector<std::string> skipped;
    // Names that cannot be encoded are reported through `skipped` and left out of the file.
    std::string text = positions::encode(map, &skipped);
    for (const auto& name : skipped)
        logf("Icon positions: a desktop item whose name is not UTF-8 is not saved (%zu bytes)",
             name.size());
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    // A returned text is the failure reason; absent means the file was replaced.
    if (auto why = replaceFileAtomically(positionsFile(), text)) {
        logf("Icon positions: cannot write %s: %s", positionsFile().c_str(), why->c_str());
        return "Could not write the positions file";
    }
    // Beside it, the items the manager laid out itself: a restore gives them back to its
    // layout, where an icon moved since the save would otherwise keep its new place.
    if (auto why = replaceFileAtomically(unplacedFile(), positions::encodeNames(listed.unplaced))) {
        logf("Icon positions: cannot write %s: %s; a restore leaves the icons the desktop "
             "laid out itself where they are",
             unplacedFile().c_str(), why->c_str());
        std::filesystem::remove(unplacedFile(), ec); // an older list must not act on this save
    }
    return std::nullopt;
}

void DesktopIconsModule::restoreIcons(std::function<void(std::optional<std::string>)> done) {
    auto text = readWholeFile(positionsFile());
    auto map = text ? positions::parse(*text) : std::nullopt;
    if (!map) {
        // A missing or unparsable positions file ends the restore with this message.
        done("No saved positions");
        return;
    }
    std::vector<DesktopItem> wanted;
    wanted.reserve(map->size());
    for (const auto& [name, xy] : *map)
        wanted.push_back({name, xy.first, xy.second});
    std::vector<std::string> layOut;
    if (auto listText = readWholeFile(unplacedFile())) {
        auto names = positions::parseNames(*listText);
        if (!names)
            logf("Icon positions: %s is not a list of names; ignored", unplacedFile().c_str());
        for (auto& name : names.value_or(std::vector<std::string>{}))
            if (!map->contains(name)) layOut.push_back(std::move(name));
    }
    items().setPositions(wanted, layOut, std::move(done));
}

} // namespace lumora
