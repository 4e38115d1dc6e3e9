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

int LinuxDesktopItems::permission() {
    auto running = find();
    if (!running) return DesktopPermission::NotRunning;
    if (running->kind != IconManager::Pcmanfm) {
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

namespace {

struct PcmanfmSetup {
    ProcessInfo process;
    std::optional<std::string> profile;
    PcmanfmPositions positions;
};

std::optional<PcmanfmSetup> pcmanfmSetup(int32_t pid) {
    auto p = readProcess(pid);
    if (!p) return std::nullopt;
    auto profile = profileArgument(p->argv);
    std::string name = profile.value_or("default");
    if (!isFileName(name)) name = "default";
    fs::path configHome = configHomeOf(*p);
    fs::path file = configHome / "pcmanfm" / name / "desktop-items-0.conf";
    fs::path systemFile = fs::path("/etc/xdg/pcmanfm") / name / "desktop-items-0.conf";
    fs::path dir = desktopFolder(homeOf(*p), configHome);
    return PcmanfmSetup{std::move(*p), profile, PcmanfmPositions(file, systemFile, dir)};
}

std::vector<std::string> pcmanfmArgv(const PcmanfmSetup& s, const char* command) {
    std::vector<std::string> argv{s.process.argv.empty() ? "pcmanfm" : s.process.argv[0]};
    if (s.profile) {
        argv.push_back("--profile");
        argv.push_back(*s.profile);
    }
    argv.push_back(command);
    return argv;
}

} // namespace

DesktopItemList LinuxDesktopItems::list() {
    auto running = find();
    if (!running || running->kind != IconManager::Pcmanfm) return {{}, kQuit};
    auto setup = pcmanfmSetup(running->pid);
    if (!setup) return {{}, kQuit};
    return setup->positions.list();
}

std::optional<std::string> LinuxDesktopItems::setPositions(const std::vector<DesktopItem>& items) {
    auto running = find();
    if (!running || running->kind != IconManager::Pcmanfm) return kQuit;
    auto setup = pcmanfmSetup(running->pid);
    if (!setup || setup->process.executable.empty()) return kQuit;
    std::vector<std::string> skipped;
    if (auto why = setup->positions.write(items, &skipped)) return why;
    if (!skipped.empty())
        logf("Icon positions: %zu saved item(s) are not on the desktop or cannot be named in "
             "pcmanfm's file; skipped",
             skipped.size());

    // pcmanfm reads the file when its desktop starts.
    const auto& p = setup->process;
    if (!processAlive(p.pid)) return kQuit;
    auto off = runAndWait(p.executable, pcmanfmArgv(*setup, "--desktop-off"), p.environment, 10);
    if (!off) return "pcmanfm did not answer";
    // A pcmanfm that only ran the desktop ends now; one that also runs windows or is a daemon
    // stays and takes the next request itself.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (processAlive(p.pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!spawnDetached(p.executable, pcmanfmArgv(*setup, "--desktop"), p.environment))
        return "Could not start pcmanfm's desktop again";
    return std::nullopt;
}

} // namespace lumora::desktop
