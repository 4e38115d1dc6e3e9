/*
 * Turns the window tracker into plain text and data: the KWin script with Lumora's bus name
 * written into it, KWin's window UUIDs mapped to stable numbers, the "Windows" JSON and "Cursor"
 * text parsed into tracker values, and pointer positions held back to one per interval. WindowIds
 * is shared across messages, so windowsFromMessage both assigns numbers and forgets windows
 * missing from the latest list. PointerPacer keeps the pending and last delivered positions and at
 * most one timer on the run loop.
 */
#include "platform/wayland/KWinScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace lumora::wayland::kwin {

namespace {

using nlohmann::json;

// `busName` is a D-Bus unique name (":1.42"): letters, digits, '.', ':', '_' and '-' only, so it
// can stand inside a JavaScript string as it is.
bool plainName(const std::string& s) {
    // An empty name fails here, and so does any quote, backslash or space, since each falls
    // outside the allowed set.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == ':' || c == '_' || c == '-';
    });
}

// KWin 5.27 and KWin 6 name some things differently (clientList/windowList, client*/window*
// signals, an integer desktop or a list of desktop objects): the script takes what is there.
constexpr const char* kScriptBody = R"JS(
function windowsNow() {
    return workspace.windowList ? workspace.windowList() : workspace.clientList();
}
// Layer-shell surfaces (Lumora's own wallpaper and veils among them) count as normal windows
// here: they are the ones that cannot be moved or resized, take no input and stay out of the
// window switcher.
function listed(c) {
    return (c.normalWindow || c.dialog) &&
           !(c.skipSwitcher && !c.moveable && !c.resizeable && !c.wantsInput);
}
function onCurrentDesktop(c) {
    if (c.onAllDesktops) return true;
    const current = workspace.currentDesktop;
    if (c.desktops !== undefined && current && typeof current == "object")
        return Array.from(c.desktops).some(d => d.id == current.id);
    return c.desktop == current;
}
let lastWindows = "";
function sendWindows() {
    const list = [];
    for (const c of windowsNow()) {
        if (!listed(c)) continue;
        const g = c.frameGeometry;
        list.push({id: String(c.internalId), pid: c.pid,
                   app: String(c.resourceClass || c.desktopFileName || ""),
                   title: String(c.caption), x: g.x, y: g.y, w: g.width, h: g.height,
                   focused: c.active, fullscreen: c.fullScreen, keepAbove: c.keepAbove,
                   visible: !c.minimized && onCurrentDesktop(c),
                   output: c.output ? String(c.output.name) : "",
                   order: c.stackingOrder});
    }
    const text = JSON.stringify(list);
    if (text == lastWindows) return;
    lastWindows = text;
    callDBus(bus, path, iface, "Windows", text);
}
function sendCursor() {
    const p = workspace.cursorPos;
    callDBus(bus, path, iface, "Cursor", p.x + " " + p.y);
}
function watch(c) {
    for (const s of [c.frameGeometryChanged, c.stackingOrderChanged, c.captionChanged,
                     c.minimizedChanged, c.desktopChanged, c.desktopsChanged,
                     c.fullScreenChanged, c.keepAboveChanged, c.activeChanged,
                     c.outputChanged]) {
        if (s) s.connect(sendWindows);
    }
}
for (const c of windowsNow()) watch(c);
(workspace.windowAdded || workspace.clientAdded).connect(function (c) {
    watch(c);
    sendWindows();
});
(workspace.windowRemoved || workspace.clientRemoved).connect(sendWindows);
(workspace.windowActivated || workspace.clientActivated).connect(sendWindows);
workspace.currentDesktopChanged.connect(sendWindows);
workspace.cursorPosChanged.connect(sendCursor);
sendWindows();
sendCursor();
)JS";

} // namespace

std::string trackerScript(const std::string& busName) {
    // A name that fails the check is replaced by an empty string, so the only text spliced into
    // the JavaScript literal is either plain or empty.
    const std::string name = plainName(busName) ? busName : std::string();
    return "const bus = \"" + name + "\", path = \"" + kObjectPath + "\", iface = \"" + kInterface +
           "\";" + kScriptBody;
}

// try_emplace stores next_ only for an unseen UUID, and next_ advances only then: "a" gives 1, "b"
// gives 2, "a" again gives 1.
uint64_t WindowIds::idFor(const std::string& uuid) {
    auto [it, added] = ids_.try_emplace(uuid, next_);
    if (added) ++next_;
    return it->second;
}

// A UUID erased here gets a new, higher number if it ever comes back, because next_ never goes
// down.
void WindowIds::keepOnly(const std::vector<std::string>& alive) {
    std::erase_if(ids_, [&](const auto& entry) {
        return std::find(alive.begin(), alive.end(), entry.first) == alive.end();
    });
}

std::optional<std::vector<TrackedWindow>> windowsFromMessage(std::string_view text,
                                                             WindowIds& ids) {
    // With exceptions off, text that does not parse yields a discarded value, which is not an
    // array, so the function returns nullopt.
    const json list = json::parse(text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    struct Entry {
        TrackedWindow window;
        double order = 0;
    };
    std::vector<Entry> entries;
    std::vector<std::string> alive;
    // A key that is missing, not a number, NaN or infinite counts as absent.
    auto number = [](const json& o, const char* key) -> std::optional<double> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_number()) return std::nullopt;
        const double v = it->get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };
    auto flag = [](const json& o, const char* key, bool fallback) {
        auto it = o.find(key);
        return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    auto text_ = [](const json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const json& o : list) {
        if (!o.is_object()) continue;
        const std::string uuid = text_(o, "id");
        auto x = number(o, "x"), y = number(o, "y"), w = number(o, "w"), h = number(o, "h");
        // A skipped entry's UUID is not added to `alive`, so keepOnly drops its number as well.
        if (uuid.empty() || !x || !y || !w || !h || *w < 0 || *h < 0) continue;
        Entry e;
        e.window.id = ids.idFor(uuid);
        alive.push_back(uuid);
        const double pid = number(o, "pid").value_or(0);
        // Zero, negative or out-of-range pids become 0, and fractions are truncated: 12.7 becomes
        // 12.
        e.window.pid = pid > 0 && pid <= INT32_MAX ? int32_t(pid) : 0;
        e.window.appID = text_(o, "app");
        e.window.title = text_(o, "title");
        e.window.frame = Rect(*x, *y, *w, *h);
        e.window.focused = flag(o, "focused", false);
        // A missing or non-boolean "visible" counts as shown, unlike the other flags, which
        // default to false.
        e.window.visible = flag(o, "visible", true);
        e.window.fullscreen = flag(o, "fullscreen", false);
        e.window.output = text_(o, "output");
        e.window.layer = flag(o, "keepAbove", false) ? TrackedWindow::Layer::KeepAbove
                                                     : TrackedWindow::Layer::Normal;
        e.order = number(o, "order").value_or(0);
        entries.push_back(std::move(e));
    }
    ids.keepOnly(alive);
    // Shown windows first, each group from the top of KWin's stack down.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.window.visible != b.window.visible) return a.window.visible;
        return a.order > b.order;
    });
    std::vector<TrackedWindow> windows;
    windows.reserve(entries.size());
    for (Entry& e : entries)
        windows.push_back(std::move(e.window));
    return windows;
}

PointerPacer::PointerPacer(RunLoop& loop, double interval, std::function<void(Point)> deliver)
    : loop_(loop), interval_(interval), deliver_(std::move(deliver)) {}

PointerPacer::~PointerPacer() {
    if (timer_) timer_->cancel();
}

void PointerPacer::offer(Point p) {
    pending_ = p;
    // While a timer is pending, a new offer only replaces pending_, so the last position of a
    // burst is the one delivered.
    if (timer_) return;
    // lastTime_ starts at -1e300, so the first offer is always flushed at once. With interval 1/60
    // and the last delivery at t=10.000, an offer at 10.005 waits about 0.0117 s.
    const double wait = lastTime_ + interval_ - loop_.now();
    if (wait <= 0) {
        flush();
        return;
    }
    // The weak copy of life_ stops a timer that runs after the pacer is destroyed from touching
    // it.
    std::weak_ptr<int> weak = life_;
    timer_ = loop_.after(wait, [this, weak] {
        if (!weak.lock()) return;
        timer_.reset();
        flush();
    });
}

// lastTime_ is kept, so the interval still applies to the first offer after a reset.
void PointerPacer::reset() {
    if (timer_) timer_->cancel();
    timer_.reset();
    pending_.reset();
    last_.reset();
}

void PointerPacer::flush() {
    if (!pending_) return;
    const Point p = *pending_;
    pending_.reset();
    // A repeat of the last delivered position is dropped without updating lastTime_, so the next
    // different position is not held back by it.
    if (last_ == p) return;
    last_ = p;
    lastTime_ = loop_.now();
    deliver_(p);
}

// Only spaces separate or surround the numbers: " 10.5  20 " parses to (10.5, 20), while "10,20",
// tabs or a third number yield nullopt.
std::optional<Point> cursorFromMessage(std::string_view text) {
    double v[2];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (double& out : v) {
        while (p < end && *p == ' ')
            ++p;
        auto [next, ec] = std::from_chars(p, end, out);
        // from_chars fails on an empty remainder, so "10" alone is rejected when the second number
        // is read.
        if (ec != std::errc() || !std::isfinite(out)) return std::nullopt;
        p = next;
    }
    while (p < end && *p == ' ')
        ++p;
    if (p != end) return std::nullopt;
    return Point{v[0], v[1]};
}

} // namespace lumora::wayland::kwin
