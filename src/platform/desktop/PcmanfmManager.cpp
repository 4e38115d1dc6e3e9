/*
 * Reads and edits pcmanfm's per-monitor desktop-items files, and builds the manager that turns
 * pcmanfm's desktop off and on. PcmanfmPositions takes each monitor's file from the user's
 * profile, else from the system profile's copy, and takes the desktop folder from the file's "[*]"
 * group. list and write parse each file as a KeyFile and match groups to files of that folder,
 * trying a group name as written and then unescaped. write reads every file before editing any, so
 * one unreadable file stops it with nothing written.
 */
#include "platform/desktop/PcmanfmManager.h"

#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/desktop/IconManagerSupport.h"

#include <algorithm>
#include <set>

namespace lumora::desktop {

using formats::KeyFile;
namespace fs = std::filesystem;

namespace {

// pcmanfm writes "\\", "\n" and "\r" for a backslash, line feed and carriage return in a group
// header, and GKeyFile does not decode them: the group of such a name is its escaped form.
std::string pcmanfmEscaped(const std::string& name) {
    // This is the inverse of pcmanfmUnescaped for the three escaped characters: a name "a\b"
    // becomes the group "a\\b".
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
        // A backslash takes the next character: "n" and "r" give a line feed and a carriage
        // return, any other character stands for itself, so "\\" gives one backslash. A backslash
        // at the very end is kept.
        if (group[i] == '\\' && i + 1 < group.size()) {
            char n = group[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += group[i];
        }
    }
    return out;
}

} // namespace

PcmanfmPositions::PcmanfmPositions(fs::path profileDir, fs::path systemProfileDir,
                                   fs::path desktopDir, size_t monitors)
    : profileDir_(std::move(profileDir)), systemProfileDir_(std::move(systemProfileDir)),
      desktopDir_(std::move(desktopDir)), monitors_(std::max<size_t>(1, monitors)) {}

fs::path PcmanfmPositions::file(size_t monitor) const {
    return profileDir_ / ("desktop-items-" + std::to_string(monitor) + ".conf");
}

fs::path PcmanfmPositions::folder(const std::string& fileText) const {
    auto kf = KeyFile::parse(fileText);
    // Only a non-empty, absolute "folder" is used; a relative or empty one falls back to the
    // folder given at construction.
    if (auto f = kf.value("*", "folder"); f && !f->empty() && (*f)[0] == '/') return *f;
    return desktopDir_;
}

namespace {

// The text of a pcmanfm file: the user's, else the system's copy (which carries the desktop's
// settings), else nothing. Absent when the user's file exists and cannot be read.
std::optional<std::string> pcmanfmText(const fs::path& file, const fs::path& systemFile) {
    std::error_code ec;
    std::optional<std::string> text = readWholeFile(file, 16u << 20);
    // A user file that exists but cannot be read is an error, not a reason to fall back to the
    // system copy; a missing system file gives empty text.
    if (!text && fs::exists(file, ec)) return std::nullopt;
    if (!text) text = readWholeFile(systemFile, 16u << 20).value_or("");
    return text;
}

} // namespace

DesktopItemList PcmanfmPositions::list() const {
    std::vector<DesktopItem> items;
    std::vector<std::string> unplaced;
    for (size_t n = 0; n < monitors_; ++n) {
        fs::path f = file(n);
        auto text = pcmanfmText(f, systemProfileDir_ / f.filename());
        if (!text) return {{}, "Cannot read " + f.string()};
        fs::path dir = folder(*text);
        auto kf = KeyFile::parse(*text);
        std::set<std::string> placed;
        for (const auto& group : kf.groups()) {
            if (group == "*") continue;
            auto x = kf.value(group, "x"), y = kf.value(group, "y");
            if (!x || !y) continue;
            auto xi = integer(*x), yi = integer(*y);
            // Groups without integer x and y are neither listed nor added to `placed`.
            if (!xi || !yi) continue;
            std::string name = group;
            // A group is tried first as the file name itself and then unescaped; a group that
            // names neither is dropped.
            if (!inFolder(dir, name)) {
                name = pcmanfmUnescaped(group);
                if (!inFolder(dir, name)) continue;
            }
            items.push_back({monitorItemName(n, name), *xi, *yi});
            placed.insert(name);
        }
        addUnplaced(dir, n, placed, unplaced);
    }
    return {items, std::nullopt, unplaced};
}

std::optional<std::string> PcmanfmPositions::write(const std::vector<DesktopItem>& items,
                                                   std::vector<std::string>* skipped,
                                                   const std::vector<std::string>& layOut,
                                                   bool* changes) const {
    std::vector<FileText> files;
    std::vector<KeyFile> kfs;
    std::vector<fs::path> dirs;
    for (size_t n = 0; n < monitors_; ++n) {
        fs::path f = file(n);
        auto text = pcmanfmText(f, systemProfileDir_ / f.filename());
        if (!text) return "Cannot read " + f.string();
        dirs.push_back(folder(*text));
        kfs.push_back(KeyFile::parse(*text));
        // FileText keeps the text as read, which is the system copy when the user has none.
        files.push_back({f, *text, false});
    }
    for (const auto& item : items) {
        auto [n, name] = splitMonitorItemName(item.name);
        // An item is skipped when its monitor has no file, a group cannot hold its name, it names
        // the settings group "*", or its file is outside that desktop's folder.
        if (n >= monitors_ || !KeyFile::isValidGroupName(name) || name == "*" ||
            !inFolder(dirs[n], name)) {
            if (skipped) skipped->push_back(item.name);
            continue;
        }
        // A group pcmanfm wrote escaped would never match this name again: it goes.
        if (std::string escaped = pcmanfmEscaped(name); escaped != name && kfs[n].hasGroup(escaped))
            kfs[n].removeGroup(escaped);
        kfs[n].set(name, "x", std::to_string(item.x));
        kfs[n].set(name, "y", std::to_string(item.y));
        files[n].changed = true;
    }
    for (const auto& [n, name] : toLayOut(items, layOut)) {
        if (n >= monitors_ || name == "*" || !inFolder(dirs[n], name)) continue;
        // Both the plain and the escaped group are dropped, and the file is marked changed only
        // when one was there.
        for (const auto& group : {name, pcmanfmEscaped(name)})
            if (kfs[n].hasGroup(group)) {
                kfs[n].removeGroup(group);
                files[n].changed = true;
            }
    }
    // With `changes`, the edited files are only compared: no folder or file is touched.
    if (changes) {
        *changes = textChanged(files, kfs);
        return std::nullopt;
    }
    std::error_code ec;
    fs::create_directories(profileDir_, ec);
    return writeChanged(files, kfs);
}

PcmanfmManager::PcmanfmManager(ProcessInfo process, Processes& processes,
                               const fs::path& configHome, const fs::path& desktopDir,
                               size_t monitors)
    : DesktopIconManager(IconManager::Pcmanfm, std::move(process), processes), files_([&] {
          std::optional<std::string> profile;
          auto [user, system] = profileDirs(process_, configHome, "pcmanfm", profile);
          stop_ = withProfile(process_, "pcmanfm", profile, "--desktop-off");
          start_ = withProfile(process_, "pcmanfm", profile, "--desktop");
          return PcmanfmPositions(user, system, desktopDir, monitors);
      }()) {}

} // namespace lumora::desktop
