/*
 * Reads and edits pcmanfm-qt's per-monitor desktop-items files, whose groups are file names in
 * QSettings' key escaping and whose "pos" values are "@Point(x y)". It also builds the manager
 * that switches the desktop off and on. qsettingsEscaped and qsettingsUnescaped convert between a
 * UTF-8 name and its group by way of code points and UTF-16 units. A missing file counts as empty,
 * and one that exists but cannot be read stops both list and write.
 */
#include "platform/desktop/PcmanfmQtManager.h"

#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/desktop/IconManagerSupport.h"

#include <algorithm>
#include <set>

namespace lumora::desktop {

using formats::KeyFile;
namespace fs = std::filesystem;

namespace {

// UTF-8 to code points; absent on malformed input.
std::optional<std::u32string> decodeUtf8(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four. Any other lead, including a stray continuation byte, or a sequence that
        // runs past the end, is malformed.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + size_t(len) > s.size()) return std::nullopt;
        // 0x7f >> len keeps the lead's payload bits. For "é", bytes C3 A9, this gives 0x03, then
        // (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = len == 1 ? c : c & (0x7f >> len);
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xc0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3f);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms, values past U+10FFFF and surrogates are rejected.
        if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return std::nullopt;
        out += cp;
        i += size_t(len);
    }
    return out;
}

// Callers pass at most U+10FFFF: decodeUtf8 and the surrogate joining in qsettingsUnescaped both
// keep to it.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// "@Point(x y)", QSettings' form of a QPoint.
std::optional<std::pair<int64_t, int64_t>> qtPoint(std::string_view v) {
    constexpr std::string_view head = "@Point(";
    // "@Point(120 40)" has the inside "120 40", which splits at its first space into x 120 and y
    // 40.
    if (v.substr(0, head.size()) != head || v.empty() || v.back() != ')') return std::nullopt;
    v = v.substr(head.size(), v.size() - head.size() - 1);
    size_t space = v.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto x = integer(v.substr(0, space)), y = integer(v.substr(space + 1));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

} // namespace

std::optional<std::string> qsettingsEscaped(std::string_view utf8) {
    auto cps = decodeUtf8(utf8);
    if (!cps) return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // "General" is the file's top level, not a group: QSettings writes such a name as "%General".
    if (utf8 == "General") return "%General";
    // '/' becomes a backslash; ASCII letters, digits, '_', '-' and '.' stay as they are; other
    // units up to 0xFF become "%XX" and the rest "%UXXXX", in upper-case hex. So a space gives
    // "%20" and U+0101 gives "%U0101".
    auto unit = [&](unsigned u) {
        if (u == '/') {
            out += '\\';
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                   u == '_' || u == '-' || u == '.') {
            out += char(u);
        } else if (u <= 0xff) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(u >> shift) & 15];
        }
    };
    for (char32_t cp : *cps) {
        // For U+1F600, 0xF600 >> 10 = 0x3D and 0xF600 & 0x3FF = 0x200, which gives "%UD83D%UDE00".
        if (cp >= 0x10000) { // a surrogate pair, each unit escaped on its own
            unit(0xd800 + ((cp - 0x10000) >> 10));
            unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            unit(unsigned(cp));
        }
    }
    return out;
}

std::string qsettingsUnescaped(std::string_view s) {
    if (s == "%General") return "General";
    std::u16string units;
    // The "%U" form is tried before the two-digit one, and a '%' that no valid hex follows is kept
    // as a plain character.
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\\') {
            units += u'/';
            ++i;
        } else if (c == '%' && i + 6 <= s.size() && s[i + 1] == 'U' &&
                   hexNumber(s.substr(i + 2, 4))) {
            units += char16_t(*hexNumber(s.substr(i + 2, 4)));
            i += 6;
        } else if (c == '%' && i + 3 <= s.size() && hexNumber(s.substr(i + 1, 2))) {
            units += char16_t(*hexNumber(s.substr(i + 1, 2)));
            i += 3;
        } else {
            units += char16_t(static_cast<unsigned char>(c)); // read as Latin-1, as QSettings does
            ++i;
        }
    }
    std::string out;
    // A high surrogate followed by a low one is joined back into one code point; a lone surrogate
    // becomes U+FFFD, so the output stays valid UTF-8.
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            u = 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (u >= 0xd800 && u < 0xe000) {
            u = 0xfffd;
        }
        appendUtf8(out, u);
    }
    return out;
}

PcmanfmQtPositions::PcmanfmQtPositions(fs::path profileDir, fs::path desktopDir, size_t monitors)
    : profileDir_(std::move(profileDir)), desktopDir_(std::move(desktopDir)),
      monitors_(std::max<size_t>(1, monitors)) {}

fs::path PcmanfmQtPositions::file(size_t monitor) const {
    return profileDir_ / ("desktop-items-" + std::to_string(monitor) + ".conf");
}

DesktopItemList PcmanfmQtPositions::list() const {
    std::vector<DesktopItem> items;
    std::vector<std::string> unplaced;
    std::error_code ec;
    for (size_t n = 0; n < monitors_; ++n) {
        fs::path f = file(n);
        auto text = readWholeFile(f, 16u << 20);
        if (!text && fs::exists(f, ec)) return {{}, "Cannot read " + f.string()};
        auto kf = KeyFile::parse(text.value_or(""));
        std::set<std::string> placed;
        for (const auto& group : kf.groups()) {
            auto pos = kf.value(group, "pos");
            auto point = pos ? qtPoint(*pos) : std::nullopt;
            std::string name = qsettingsUnescaped(group);
            // The raw "General" group is the file's top level, not an icon. Every monitor's names
            // are matched against the one folder given at construction.
            if (!point || group == "General" || !inFolder(desktopDir_, name)) continue;
            items.push_back({monitorItemName(n, name), point->first, point->second});
            placed.insert(name);
        }
        addUnplaced(desktopDir_, n, placed, unplaced);
    }
    return {items, std::nullopt, unplaced};
}

std::optional<std::string> PcmanfmQtPositions::write(const std::vector<DesktopItem>& items,
                                                     std::vector<std::string>* skipped,
                                                     const std::vector<std::string>& layOut) const {
    std::error_code ec;
    std::vector<FileText> files;
    std::vector<KeyFile> kfs;
    for (size_t n = 0; n < monitors_; ++n) {
        fs::path f = file(n);
        auto text = readWholeFile(f, 16u << 20);
        if (!text && fs::exists(f, ec)) return "Cannot read " + f.string();
        kfs.push_back(KeyFile::parse(text.value_or("")));
        files.push_back({f, {}, false});
    }
    for (const auto& item : items) {
        auto [n, name] = splitMonitorItemName(item.name);
        auto group = qsettingsEscaped(name);
        // "My File" at 64, 128 becomes the group "My%20File" with pos=@Point(64 128).
        if (n >= monitors_ || !group || !inFolder(desktopDir_, name)) {
            if (skipped) skipped->push_back(item.name);
            continue;
        }
        kfs[n].set(*group, "pos",
                   "@Point(" + std::to_string(item.x) + " " + std::to_string(item.y) + ")");
        files[n].changed = true;
    }
    // Only groups that are present are removed, so a file is marked changed only when a layout
    // request drops a place.
    for (const auto& [n, name] : toLayOut(items, layOut)) {
        auto group = qsettingsEscaped(name);
        if (n >= monitors_ || !group || *group == "General" || !inFolder(desktopDir_, name) ||
            !kfs[n].hasGroup(*group))
            continue;
        kfs[n].removeGroup(*group);
        files[n].changed = true;
    }
    fs::create_directories(profileDir_, ec);
    return writeChanged(files, kfs);
}

PcmanfmQtManager::PcmanfmQtManager(ProcessInfo process, Processes& processes,
                                   const fs::path& configHome, const fs::path& desktopDir,
                                   size_t monitors)
    : DesktopIconManager(IconManager::PcmanfmQt, std::move(process), processes), files_([&] {
          std::optional<std::string> profile;
          // Only the user's profile folder is used: these files have no system copy.
          auto dir = profileDirs(process_, configHome, "pcmanfm-qt", profile).first;
          stop_ = withProfile(process_, "pcmanfm-qt", profile, "--desktop-off");
          start_ = withProfile(process_, "pcmanfm-qt", profile, "--desktop");
          // pcmanfm-qt keeps its places in memory and writes them back when it quits, so the new
          // positions must reach the file only after --desktop-off; writeFirst_ is cleared for
          // that.
          writeFirst_ = false;
          return PcmanfmQtPositions(dir, desktopDir, monitors);
      }()) {}

} // namespace lumora::desktop
