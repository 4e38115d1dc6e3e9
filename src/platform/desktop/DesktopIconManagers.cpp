#include "platform/desktop/DesktopIconManagers.h"

#include "core/Files.h"
#include "core/Log.h"
#include "platform/desktop/KeyFile.h"
#include "platform/desktop/Process.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuit = "The desktop-icon manager quit";

std::optional<int64_t> integer(std::string_view s) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A name that can be an entry of the desktop folder.
bool isFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool inFolder(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    return isFileName(name) &&
           fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found && !ec;
}

// pcmanfm writes "\\", "\n" and "\r" for a backslash, line feed and carriage return in a group
// header, and GKeyFile does not decode them: the group of such a name is its escaped form.
std::string pcmanfmEscaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string pcmanfmUnescaped(const std::string& group) {
    std::string out;
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i] == '\\' && i + 1 < group.size()) {
            char n = group[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += group[i];
        }
    }
    return out;
}

std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::string homeOf(const ProcessInfo& p) {
    if (auto h = environmentValue(p.environment, "HOME"); h && !h->empty()) return *h;
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

fs::path configHomeOf(const ProcessInfo& p) {
    auto x = environmentValue(p.environment, "XDG_CONFIG_HOME");
    if (x && !x->empty() && (*x)[0] == '/') return *x;
    return fs::path(homeOf(p)) / ".config";
}

// The value of --profile / --profile=P / -p P in pcmanfm's arguments.
std::optional<std::string> profileArgument(const std::vector<std::string>& argv) {
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if ((a == "--profile" || a == "-p") && i + 1 < argv.size()) return argv[i + 1];
        if (a.rfind("--profile=", 0) == 0) return a.substr(10);
        if (a.rfind("-p", 0) == 0 && a.size() > 2 && a[2] != '-') return a.substr(2);
    }
    return std::nullopt;
}

} // namespace

std::optional<IconManager> iconManagerOf(std::string_view appID) {
    if (appID == "Pcmanfm" || appID == "pcmanfm") return IconManager::Pcmanfm;
    if (appID == "pcmanfm-qt") return IconManager::PcmanfmQt;
    if (appID == "Xfdesktop" || appID == "xfdesktop") return IconManager::Xfdesktop;
    if (appID == "Caja" || appID == "caja") return IconManager::Caja;
    if (appID == "Nemo-desktop" || appID == "nemo-desktop" || appID == "Nemo")
        return IconManager::Nemo;
    return std::nullopt;
}

const char* iconManagerName(IconManager m) {
    switch (m) {
    case IconManager::Pcmanfm:
        return "pcmanfm";
    case IconManager::PcmanfmQt:
        return "pcmanfm-qt";
    case IconManager::Xfdesktop:
        return "xfdesktop";
    case IconManager::Caja:
        return "caja";
    case IconManager::Nemo:
        return "nemo";
    }
    return "?";
}

fs::path desktopFolder(const fs::path& home, const fs::path& configHome) {
    if (auto text = readWholeFile(configHome / "user-dirs.dirs", 1 << 20)) {
        size_t pos = 0;
        while (pos < text->size()) {
            size_t end = text->find('\n', pos);
            if (end == std::string::npos) end = text->size();
            std::string_view line(text->data() + pos, end - pos);
            pos = end + 1;
            constexpr std::string_view key = "XDG_DESKTOP_DIR=";
            if (line.substr(0, key.size()) != key) continue;
            std::string v = unquote(line.substr(key.size()));
            if (v.rfind("$HOME", 0) == 0) return home / fs::path(v.substr(5)).relative_path();
            if (!v.empty() && v[0] == '/') return v;
        }
    }
    return home / "Desktop";
}

// --- pcmanfm -----------------------------------------------------------------------------------

PcmanfmPositions::PcmanfmPositions(fs::path file, fs::path systemFile, fs::path desktopDir)
    : file_(std::move(file)), systemFile_(std::move(systemFile)),
      desktopDir_(std::move(desktopDir)) {}

fs::path PcmanfmPositions::folder(const std::string& fileText) const {
    auto kf = KeyFile::parse(fileText);
    if (auto f = kf.value("*", "folder"); f && !f->empty() && (*f)[0] == '/') return *f;
    return desktopDir_;
}

DesktopItemList PcmanfmPositions::list() const {
    std::error_code ec;
    std::optional<std::string> text = readWholeFile(file_, 16u << 20);
    if (!text && fs::exists(file_, ec)) return {{}, "Cannot read " + file_.string()};
    if (!text) text = readWholeFile(systemFile_, 16u << 20).value_or("");
    fs::path dir = folder(*text);
    auto kf = KeyFile::parse(*text);
    std::vector<DesktopItem> items;
    for (const auto& group : kf.groups()) {
        if (group == "*") continue;
        auto x = kf.value(group, "x"), y = kf.value(group, "y");
        if (!x || !y) continue;
        auto xi = integer(*x), yi = integer(*y);
        if (!xi || !yi) continue;
        std::string name = group;
        if (!inFolder(dir, name)) {
            name = pcmanfmUnescaped(group);
            if (!inFolder(dir, name)) continue;
        }
        items.push_back({name, *xi, *yi});
    }
    return {items, std::nullopt};
}

std::optional<std::string> PcmanfmPositions::write(const std::vector<DesktopItem>& items,
                                                   std::vector<std::string>* skipped) const {
    std::error_code ec;
    std::optional<std::string> text = readWholeFile(file_, 16u << 20);
    if (!text && fs::exists(file_, ec)) return "Cannot read " + file_.string();
    // Without a file of the user's own, the system's copy carries the desktop's settings.
    if (!text) text = readWholeFile(systemFile_, 16u << 20).value_or("");
    fs::path dir = folder(*text);
    auto kf = KeyFile::parse(*text);
    for (const auto& item : items) {
        if (!KeyFile::isValidGroupName(item.name) || item.name == "*" ||
            !inFolder(dir, item.name)) {
            if (skipped) skipped->push_back(item.name);
            continue;
        }
        // A group pcmanfm wrote escaped would never match this name again: it goes.
        if (std::string escaped = pcmanfmEscaped(item.name); escaped != item.name)
            kf.removeGroup(escaped);
        kf.set(item.name, "x", std::to_string(item.x));
        kf.set(item.name, "y", std::to_string(item.y));
    }
    fs::create_directories(file_.parent_path(), ec);
    if (auto why = replaceFileAtomically(file_, kf.text()))
        return "Cannot write " + file_.string() + ": " + *why;
    return std::nullopt;
}

// --- xfdesktop ---------------------------------------------------------------------------------

XfdesktopPositions::XfdesktopPositions(fs::path configDir, fs::path desktopDir)
    : configDir_(std::move(configDir)), desktopDir_(std::move(desktopDir)) {}

std::optional<fs::path> XfdesktopPositions::file() const {
    std::error_code ec;
    fs::path latest = configDir_ / "icons.screen.latest.rc";
    fs::path target = fs::canonical(latest, ec);
    if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

DesktopItemList XfdesktopPositions::list() const {
    auto path = file();
    if (!path) return {{}, std::nullopt}; // it has placed nothing yet
    auto text = readWholeFile(*path, 16u << 20);
    if (!text) return {{}, "Cannot read " + path->string()};
    auto kf = KeyFile::parse(*text);
    const std::string prefix = (desktopDir_ / "").string();
    std::vector<DesktopItem> items;
    for (const auto& group : kf.groups()) {
        if (group.size() <= prefix.size() || group.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = group.substr(prefix.size());
        auto row = kf.value(group, "row"), col = kf.value(group, "col");
        if (!row || !col || !inFolder(desktopDir_, name)) continue;
        auto r = integer(*row), c = integer(*col);
        if (!r || !c) continue;
        items.push_back({name, *c, *r});
    }
    return {items, std::nullopt};
}

std::optional<std::string> XfdesktopPositions::write(const std::vector<DesktopItem>& items,
                                                     std::vector<std::string>* skipped) const {
    auto path = file();
    if (!path) {
        if (skipped)
            for (const auto& item : items)
                skipped->push_back(item.name);
        return std::nullopt; // nothing placed yet: xfdesktop lays every icon out itself
    }
    auto text = readWholeFile(*path, 16u << 20);
    if (!text) return "Cannot read " + path->string();
    auto kf = KeyFile::parse(*text);
    for (const auto& item : items) {
        std::string group = (desktopDir_ / item.name).string();
        // Grid cells are small non-negative numbers; anything else is not xfdesktop's.
        bool cell = item.x >= 0 && item.y >= 0 && item.x < 65536 && item.y < 65536;
        if (!cell || !KeyFile::isValidGroupName(group) || !inFolder(desktopDir_, item.name)) {
            if (skipped) skipped->push_back(item.name);
            continue;
        }
        kf.set(group, "row", std::to_string(item.y));
        kf.set(group, "col", std::to_string(item.x));
    }
    if (auto why = replaceFileAtomically(*path, kf.text()))
        return "Cannot write " + path->string() + ": " + *why;
    return std::nullopt;
}

// --- the running manager -------------------------------------------------------------------

LinuxDesktopItems::LinuxDesktopItems(WindowServer& windows) : windows_(windows) {}

std::optional<LinuxDesktopItems::Running> LinuxDesktopItems::find() const {
    for (const auto& w : windows_.windowList({.onScreenOnly = true})) {
        if (!w.isDesktopElement) continue;
        if (auto kind = iconManagerOf(w.appID)) return Running{*kind, w.pid};
    }
    return std::nullopt;
}

bool LinuxDesktopItems::managerRunning() {
    return find().has_value();
}

namespace {

bool supported(IconManager m) {
    return m == IconManager::Pcmanfm || m == IconManager::Xfdesktop;
}

// What the running manager keeps, where, and how it is started again.
struct Setup {
    IconManager kind;
    ProcessInfo process;
    std::optional<std::string> profile; // pcmanfm's --profile
    std::optional<PcmanfmPositions> pcmanfm;
    std::optional<XfdesktopPositions> xfdesktop;

    DesktopItemList list() const { return pcmanfm ? pcmanfm->list() : xfdesktop->list(); }
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped) const {
        return pcmanfm ? pcmanfm->write(items, skipped) : xfdesktop->write(items, skipped);
    }
    std::vector<std::string> argv(const char* command) const {
        std::vector<std::string> a{process.argv.empty() ? iconManagerName(kind) : process.argv[0]};
        if (profile) {
            a.push_back("--profile");
            a.push_back(*profile);
        }
        if (command) a.push_back(command);
        return a;
    }
};

std::optional<Setup> setupOf(IconManager kind, int32_t pid) {
    auto p = readProcess(pid);
    if (!p || !supported(kind)) return std::nullopt;
    fs::path configHome = configHomeOf(*p);
    fs::path dir = desktopFolder(homeOf(*p), configHome);
    Setup s{kind, std::move(*p), std::nullopt, std::nullopt, std::nullopt};
    if (kind == IconManager::Pcmanfm) {
        s.profile = profileArgument(s.process.argv);
        std::string name = s.profile.value_or("default");
        if (!isFileName(name)) name = "default";
        s.pcmanfm.emplace(configHome / "pcmanfm" / name / "desktop-items-0.conf",
                          fs::path("/etc/xdg/pcmanfm") / name / "desktop-items-0.conf", dir);
    } else {
        s.xfdesktop.emplace(configHome / "xfce4" / "desktop", dir);
    }
    return s;
}

void waitForExit(int32_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (processAlive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

} // namespace

int LinuxDesktopItems::permission() {
    auto running = find();
    if (!running) return DesktopPermission::NotRunning;
    if (!supported(running->kind)) {
        std::string name = iconManagerName(running->kind);
        if (loggedUnsupported_ != name)
            logf("Icon positions: saving and restoring the icons of %s is not supported yet",
                 name.c_str());
        loggedUnsupported_ = name;
        return DesktopPermission::NotRunning;
    }
    if (!readProcess(running->pid)) return DesktopPermission::NotRunning;
    return DesktopPermission::Allowed;
}

DesktopItemList LinuxDesktopItems::list() {
    auto running = find();
    auto setup = running ? setupOf(running->kind, running->pid) : std::nullopt;
    if (!setup) return {{}, kQuit};
    return setup->list();
}

std::optional<std::string> LinuxDesktopItems::setPositions(const std::vector<DesktopItem>& items) {
    auto running = find();
    auto setup = running ? setupOf(running->kind, running->pid) : std::nullopt;
    if (!setup || setup->process.executable.empty()) return kQuit;
    std::vector<std::string> skipped;
    if (auto why = setup->write(items, &skipped)) return why;
    if (!skipped.empty())
        logf("Icon positions: %zu saved item(s) are not on the desktop or cannot be named in "
             "the files of %s; skipped",
             skipped.size(), iconManagerName(setup->kind));

    // Both read their file when their desktop starts.
    const ProcessInfo& p = setup->process;
    if (!processAlive(p.pid)) return kQuit;
    const bool pcmanfm = setup->kind == IconManager::Pcmanfm;
    if (!runAndWait(p.executable, setup->argv(pcmanfm ? "--desktop-off" : "--quit"), p.environment,
                    10))
        return std::string(iconManagerName(setup->kind)) + " did not answer";
    // A pcmanfm that only ran the desktop ends now, xfdesktop always; a pcmanfm that also runs
    // windows or is a daemon stays and takes the next request itself.
    waitForExit(p.pid, std::chrono::milliseconds(pcmanfm ? 1500 : 5000));
    if (!spawnDetached(p.executable, setup->argv(pcmanfm ? "--desktop" : nullptr), p.environment))
        return std::string("Could not start ") + iconManagerName(setup->kind) + " again";
    return std::nullopt;
}

} // namespace lumora::desktop
