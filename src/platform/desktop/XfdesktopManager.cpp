/*
 * Reads and edits xfdesktop's icon-position key file, and sets the commands that stop and start
 * xfdesktop. file() follows the latest link to the real file. list() and write() re-read and parse
 * it on every call, so nothing is cached between them. write() either reports whether anything
 * would change or replaces the file atomically.
 */
#include "platform/desktop/XfdesktopManager.h"

#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/desktop/IconManagerSupport.h"

namespace lumora::desktop {

using formats::KeyFile;
namespace fs = std::filesystem;

XfdesktopPositions::XfdesktopPositions(fs::path configDir, fs::path desktopDir)
    : configDir_(std::move(configDir)), desktopDir_(std::move(desktopDir)) {}

std::optional<fs::path> XfdesktopPositions::file() const {
    std::error_code ec;
    fs::path latest = configDir_ / "icons.screen.latest.rc";
    // canonical resolves the whole link chain; a dangling link sets ec and gives absent, as does a
    // target that is not a regular file.
    fs::path target = fs::canonical(latest, ec);
    if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

namespace {

// A link that is missing or leads nowhere is not an empty desktop: xfdesktop has not written
// the file yet (it does so once it has laid the icons out), or it was removed.
std::string noFile(const fs::path& configDir) {
    return "xfdesktop's icon positions cannot be found (" +
           (configDir / "icons.screen.latest.rc").string() + " is missing or leads nowhere)";
}

} // namespace

DesktopItemList XfdesktopPositions::list() const {
    auto path = file();
    if (!path) return {{}, noFile(configDir_)};
    auto text = readWholeFile(*path, 16u << 20);
    if (!text) return {{}, "Cannot read " + path->string()};
    auto kf = KeyFile::parse(*text);
    // Appending an empty component adds the trailing separator: "/home/u/Desktop" gives
    // "/home/u/Desktop/", so the group "/home/u/Desktop/a.txt" names "a.txt", and groups such as
    // "/" or the home folder do not match.
    const std::string prefix = (desktopDir_ / "").string();
    std::vector<DesktopItem> items;
    for (const auto& group : kf.groups()) {
        if (group.size() <= prefix.size() || group.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = group.substr(prefix.size());
        auto row = kf.value(group, "row"), col = kf.value(group, "col");
        if (!row || !col || !inFolder(desktopDir_, name)) continue;
        auto r = integer(*row), c = integer(*col);
        // A group whose row or col is not an integer is skipped rather than failing the whole
        // list.
        if (!r || !c) continue;
        // The column becomes x and the row y, the reverse of the order they are read in.
        items.push_back({name, *c, *r});
    }
    return {items, std::nullopt};
}

std::optional<std::string> XfdesktopPositions::write(const std::vector<DesktopItem>& items,
                                                     std::vector<std::string>* skipped,
                                                     bool* changes) const {
    auto path = file();
    if (!path) return noFile(configDir_);
    auto text = readWholeFile(*path, 16u << 20);
    if (!text) return "Cannot read " + path->string();
    auto kf = KeyFile::parse(*text);
    for (const auto& item : items) {
        std::string group = (desktopDir_ / item.name).string();
        // Grid cells are small non-negative numbers; anything else is not xfdesktop's.
        bool cell = item.x >= 0 && item.y >= 0 && item.x < 65536 && item.y < 65536;
        // Refused items are reported by name, and the file keeps whatever it had for them.
        if (!cell || !KeyFile::isValidGroupName(group) || !inFolder(desktopDir_, item.name)) {
            if (skipped) skipped->push_back(item.name);
            continue;
        }
        kf.set(group, "row", std::to_string(item.y));
        kf.set(group, "col", std::to_string(item.x));
    }
    if (changes) {
        *changes = kf.text() != KeyFile::parse(*text).text();
        return std::nullopt;
    }
    if (auto why = replaceFileAtomically(*path, kf.text()))
        return "Cannot write " + path->string() + ": " + *why;
    return std::nullopt;
}

XfdesktopManager::XfdesktopManager(ProcessInfo process, Processes& processes,
                                   const fs::path& configHome, const fs::path& desktopDir)
    : DesktopIconManager(IconManager::Xfdesktop, std::move(process), processes),
      files_(configHome / "xfce4" / "desktop", desktopDir) {
    // stop_ adds "--quit" and start_ adds no extra argument; both are built from process_.
    stop_ = withProfile(process_, "xfdesktop", std::nullopt, "--quit");
    start_ = withProfile(process_, "xfdesktop", std::nullopt, nullptr);
    stopWait_ = std::chrono::milliseconds(5000);
}

} // namespace lumora::desktop
