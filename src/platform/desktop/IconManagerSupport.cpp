/*
 * Holds helpers that the desktop-icon manager back ends share. They parse numbers that must fill
 * the whole text, decide which names are entries of the desktop folder, and find the manager's
 * home, configuration and profile folders, and its programs, from its own environment and
 * arguments rather than this process's. They also write key files only when marked changed,
 * compare their text with what was read, and split unplaced files and layout names by monitor.
 */
#include "platform/desktop/IconManagerSupport.h"

#include "core/Files.h"
#include "platform/desktop/DesktopIconManager.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace lumora::desktop {

using formats::KeyFile;
namespace fs = std::filesystem;

std::optional<int64_t> integer(std::string_view s) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts a leading '-' but no '+' or spaces, and it reports overflow as an error;
    // "-12" gives -12, while "12px" and "" give nothing.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A name that can be an entry of the desktop folder.
bool isFileName(const std::string& name) {
    // Rejects ".", "..", any name with '/', which would reach outside the folder, and any name
    // with NUL, which cannot be part of a path.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool inFolder(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as in the folder; any
    // error reported in ec makes the answer false.
    return isFileName(name) &&
           fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found && !ec;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit.
    return -1;
}

} // namespace

// Reads the digits most significant first: "2F" gives 2 * 16 + 15 = 47. Unlike integer(), empty
// text gives 0.
std::optional<unsigned> hexNumber(std::string_view s) {
    unsigned v = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    return v;
}

std::string homeOf(const ProcessInfo& p) {
    // The manager's own HOME comes first, then this process's HOME, then "/".
    if (auto h = environmentValue(p.environment, "HOME"); h && !h->empty()) return *h;
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

fs::path configHomeOf(const ProcessInfo& p) {
    auto x = environmentValue(p.environment, "XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and ~/.config is
    // used instead.
    if (x && !x->empty() && (*x)[0] == '/') return *x;
    return fs::path(homeOf(p)) / ".config";
}

// The value of --profile / --profile=P / -p P in pcmanfm's arguments.
std::optional<std::string> profileArgument(const std::vector<std::string>& argv) {
    // argv[0] is skipped. "-p P", "--profile P", "--profile=P" and "-pP" are accepted, so "-pwork"
    // gives "work"; a "-p" or "--profile" at the end with no value gives nothing.
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if ((a == "--profile" || a == "-p") && i + 1 < argv.size()) return argv[i + 1];
        if (a.rfind("--profile=", 0) == 0) return a.substr(10);
        if (a.rfind("-p", 0) == 0 && a.size() > 2 && a[2] != '-') return a.substr(2);
    }
    return std::nullopt;
}

// The first executable `name` on the PATH of an environment (the system's default PATH when it
// has none).
std::optional<std::string> findProgram(const std::string& name,
                                       const std::vector<std::string>& env) {
    std::string path = environmentValue(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t pos = 0;
    // `<=` lets the segment after a trailing ':' be read. Empty and relative entries are skipped,
    // so "/opt/bin::bin:/usr/bin" tries only /opt/bin and then /usr/bin.
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The profile's folders in the user's and the system's configuration.
std::pair<fs::path, fs::path> profileDirs(const ProcessInfo& p, const fs::path& configHome,
                                          const char* app, std::optional<std::string>& profile) {
    profile = profileArgument(p.argv);
    std::string name = profile.value_or("default");
    // A profile such as "../x" is not a single file name, so its folders fall back to "default",
    // though `profile` still holds what was given.
    if (!isFileName(name)) name = "default";
    return {configHome / app / name, fs::path("/etc/xdg") / app / name};
}

std::vector<std::string> withProfile(const ProcessInfo& p, const char* program,
                                     const std::optional<std::string>& profile,
                                     const char* command) {
    // The running manager's own argv[0] is reused when known, so it is restarted the way it was
    // started.
    std::vector<std::string> a{p.argv.empty() ? program : p.argv[0]};
    if (profile) {
        a.push_back("--profile");
        a.push_back(*profile);
    }
    if (command) a.push_back(command);
    return a;
}

// Replaces each file marked changed with its key file's text; the first failure is answered.
std::optional<std::string> writeChanged(const std::vector<FileText>& files,
                                        const std::vector<KeyFile>& kfs) {
    // kfs[n] is the key file of files[n]. The first failure stops the loop, and the files before
    // it have already been replaced.
    for (size_t n = 0; n < files.size(); ++n) {
        if (!files[n].changed) continue;
        if (auto why = replaceFileAtomically(files[n].path, kfs[n].text()))
            return "Cannot write " + files[n].path.string() + ": " + *why;
    }
    return std::nullopt;
}

bool textChanged(const std::vector<FileText>& files, const std::vector<KeyFile>& kfs) {
    for (size_t n = 0; n < files.size(); ++n)
        if (kfs[n].text() != KeyFile::parse(files[n].text).text()) return true;
    return false;
}

// The files of a desktop folder that `placed` does not name, as items of monitor N, in name
// order.
void addUnplaced(const fs::path& dir, size_t monitor, const std::set<std::string>& placed,
                 std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<std::string> names;
    // A read error ends the listing quietly, and the names read before it are still used.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (auto name = it->path().filename().string(); !placed.contains(name))
            names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    for (auto& name : names)
        out.push_back(monitorItemName(monitor, name));
}

// The names of `layOut` that `items` does not place, split by monitor: (monitor, file name).
std::vector<std::pair<size_t, std::string>> toLayOut(const std::vector<DesktopItem>& items,
                                                     const std::vector<std::string>& layOut) {
    std::set<std::string> placing;
    for (const auto& item : items)
        placing.insert(item.name);
    std::vector<std::pair<size_t, std::string>> out;
    for (const auto& name : layOut)
        if (!placing.contains(name)) out.push_back(splitMonitorItemName(name));
    return out;
}

} // namespace lumora::desktop
