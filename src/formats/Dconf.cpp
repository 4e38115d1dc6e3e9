/*
 * Reads dconf settings straight from the bytes of a GVDB database file. forEachValue checks the
 * header and root pointer, copies every hash-table item into an Item, rebuilds each item's full
 * key by following parent indexes, and hands each "v" value to a callback. dconfStrings and
 * dconfIntegers decode those values into maps. The remaining functions read such a string map:
 * dconfDesktop picks the desktop from $XDG_CURRENT_DESKTOP, and dconfWallpaper and
 * dconfPrefersDark look up that desktop's keys.
 */
#include "formats/Dconf.h"

#include "core/Text.h"
#include "formats/ConfigFormats.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::formats {

namespace {

// The header is 8 signature bytes, a word at offset 8 that must be 0, and the root table's start
// and end offsets at 16 and 20. Each hash item takes 24 bytes.
constexpr size_t kHeaderSize = 24, kItemSize = 24;
// Parent chains deeper than this are taken for a loop in a damaged file.
constexpr int kMaxDepth = 64;

// Builds the value from the highest byte down, so the byte at `at` lands lowest. For example,
// bytes 01 02 00 00 give 0x201 = 513. The caller must keep at+3 inside `s`.
uint32_t le32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}
// Little-endian like le32. For example, bytes 0A 00 give 10. The caller must keep at+1 inside `s`.
uint16_t le16(std::string_view s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

// One hash-table item. `parent` is another item's index, or 0xffffffff for a top item.
// keyStart/keySize and valueStart/valueEnd are offsets into the whole file, not into the table.
struct Item {
    uint32_t parent;
    uint32_t keyStart;
    uint16_t keySize;
    char type;
    uint32_t valueStart, valueEnd;
};

// The string inside a serialised GVariant of type "v" holding an "s": the string's bytes and
// its NUL, a NUL, then the type "s".
std::optional<std::string> variantString(std::string_view v) {
    // A bare NUL followed by 's' ends the bytes. The minimum of 3 leaves room for the string's own
    // terminating NUL.
    if (v.size() < 3 || v.substr(v.size() - 2) != std::string_view("\0s", 2)) return std::nullopt;
    std::string_view s = v.substr(0, v.size() - 2);
    // For example, "abc\0\0s" leaves "abc\0" here, and "abc" is returned.
    if (s.empty() || s.back() != '\0') return std::nullopt;
    s.remove_suffix(1);
    // A NUL inside the remaining bytes means this is not a single string value, so it is rejected.
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(s);
}

// The number inside a serialised GVariant of type "v" holding an "i": four little-endian bytes,
// a NUL, then the type "i".
std::optional<int32_t> variantInt32(std::string_view v) {
    // Exactly six bytes. For example, 2A 00 00 00 00 'i' reads as 42.
    if (v.size() != 6 || v.substr(4) != std::string_view("\0i", 2)) return std::nullopt;
    return int32_t(le32(v, 0));
}

// Calls `value(full key, serialised variant)` for every value item of the database.
template <typename Fn> void forEachValue(std::string_view db, Fn&& value) {
    // A short file, a wrong signature or a nonzero word at offset 8 makes the callback never run,
    // so callers get empty maps.
    if (db.size() < kHeaderSize || db.substr(0, 8) != "GVariant" || le32(db, 8) != 0) return;
    const uint32_t start = le32(db, 16), end = le32(db, 20);
    // The root range must lie inside the file and hold at least the 8-byte table header of two
    // counts.
    if (start > end || end > db.size() || end - start < 8) return;
    const std::string_view table = db.substr(start, end - start);
    // The low 27 bits of the first word count bloom words, and the second word counts hash
    // buckets. Both are held as 64-bit values, so 4*(bloom+buckets) cannot wrap.
    const uint64_t bloom = le32(table, 0) & ((1u << 27) - 1), buckets = le32(table, 4);
    // Items follow the two counts, the bloom words and the bucket words. For example, bloom 2 and
    // buckets 3 put them at 8 + 4*5 = 28.
    const uint64_t itemsAt = 8 + 4 * (bloom + buckets);
    if (itemsAt > table.size()) return;
    // The division drops a partial item at the table's end, so every read below, up to at+23,
    // stays inside `table`.
    const size_t n = (table.size() - size_t(itemsAt)) / kItemSize;

    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = size_t(itemsAt) + i * kItemSize;
        // Bytes 0–3 and byte 15 of each item are not read. Walking every item needs no hashing.
        items[i] = Item{le32(table, at + 4), le32(table, at + 8),  le16(table, at + 12),
                        table[at + 14],      le32(table, at + 16), le32(table, at + 20)};
    }
    // Full key of an item: its parents' keys, then its own (offsets are from the file's start).
    auto fullKey = [&](size_t i) -> std::optional<std::string> {
        std::vector<std::string_view> parts;
        // The chain is followed at most kMaxDepth steps, so a parent loop in a damaged file ends
        // rather than spinning.
        for (int depth = 0; depth < kMaxDepth; ++depth) {
            const Item& it = items[i];
            // The sum is done in 64 bits so that a huge keyStart cannot wrap past the size check.
            if (uint64_t(it.keyStart) + it.keySize > db.size()) return std::nullopt;
            parts.push_back(db.substr(it.keyStart, it.keySize));
            // Parts were pushed child first. Joining them in reverse gives, for example,
            // "/org/gnome/desktop/" + "background/" + "picture-uri".
            if (it.parent == 0xffffffffu) {
                std::string key;
                for (auto p = parts.rbegin(); p != parts.rend(); ++p)
                    key += *p;
                return key;
            }
            // A parent index outside the table drops this key.
            if (it.parent >= n) return std::nullopt;
            i = it.parent;
        }
        // The chain was still going after kMaxDepth steps, so it is taken as a loop.
        return std::nullopt;
    };
    for (size_t i = 0; i < n; ++i) {
        const Item& it = items[i];
        // Only value items of type 'v' with an in-file value range are reported. Directory items
        // and damaged ranges are skipped.
        if (it.type != 'v' || it.valueStart > it.valueEnd || it.valueEnd > db.size()) continue;
        // An item whose key cannot be rebuilt is skipped silently, and the rest of the table is
        // still read.
        if (auto key = fullKey(i))
            value(*key, db.substr(it.valueStart, it.valueEnd - it.valueStart));
    }
}

} // namespace

// Values that are not a plain string variant are left out. If two items share a full key, the
// later item in the table wins.
std::map<std::string, std::string> dconfStrings(std::string_view db) {
    std::map<std::string, std::string> out;
    forEachValue(db, [&](const std::string& key, std::string_view v) {
        if (auto s = variantString(v)) out[key] = std::move(*s);
    });
    return out;
}

// Only six-byte "i" variants are kept. As with strings, a repeated key takes the later item's
// value.
std::map<std::string, int32_t> dconfIntegers(std::string_view db) {
    std::map<std::string, int32_t> out;
    forEachValue(db, [&](const std::string& key, std::string_view v) {
        if (auto i = variantInt32(v)) out[key] = *i;
    });
    return out;
}

DconfDesktop dconfDesktop(std::string_view list) {
    // Entries are tried in list order, so the first recognised desktop wins. For example,
    // "ubuntu:GNOME" skips "ubuntu" and returns gnome.
    while (!list.empty()) {
        const size_t colon = list.find(':');
        std::string_view name = list.substr(0, colon);
        // With no colon left, this is the last entry, and the loop ends after it.
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        // Comparison is on lower(name), so "GNOME" and "gnome" match alike. Empty entries from
        // "::" match nothing.
        const std::string low = lower(name);
        if (low == "gnome" || low == "gnome-classic" || low == "gnome-flashback" ||
            low == "unity" || low == "budgie")
            return DconfDesktop::gnome;
        if (low == "x-cinnamon" || low == "cinnamon") return DconfDesktop::cinnamon;
        if (low == "mate") return DconfDesktop::mate;
    }
    return DconfDesktop::none;
}

std::optional<std::string> dconfWallpaper(const std::map<std::string, std::string>& keys,
                                          DconfDesktop desktop, const std::string& home) {
    // A missing key and an empty value read the same, as "".
    auto get = [&](const std::string& key) -> std::string {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    std::string prefix, pictureKey;
    switch (desktop) {
    case DconfDesktop::none:
        return std::nullopt;
    case DconfDesktop::gnome:
        prefix = "/org/gnome/desktop/background/";
        pictureKey = "picture-uri";
        // The dark picture is used only when the scheme is exactly "prefer-dark" and the dark key
        // is non-empty. Otherwise picture-uri stays.
        if (get("/org/gnome/desktop/interface/color-scheme") == "prefer-dark" &&
            !get(prefix + "picture-uri-dark").empty())
            pictureKey = "picture-uri-dark";
        break;
    case DconfDesktop::cinnamon:
        prefix = "/org/cinnamon/desktop/background/";
        pictureKey = "picture-uri";
        break;
    case DconfDesktop::mate:
        prefix = "/org/mate/desktop/background/";
        pictureKey = "picture-filename";
        break;
    }
    // The options value "none" means no picture is shown, even if a picture key is set.
    if (get(prefix + "picture-options") == "none") return std::nullopt; // a plain colour
    const std::string value = get(prefix + pictureKey);
    if (value.empty()) return std::nullopt;
    // The raw setting goes to pathFromConfigValue together with `home`, and its result is returned
    // as is.
    return pathFromConfigValue(value, home);
}

std::optional<bool> dconfPrefersDark(const std::map<std::string, std::string>& keys,
                                     DconfDesktop desktop) {
    // Values come back through lower(), so the comparisons below ignore case. A missing key is
    // nullopt rather than "".
    auto get = [&](const std::string& key) -> std::optional<std::string> {
        auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return lower(it->second);
    };
    std::string interface;
    switch (desktop) {
    case DconfDesktop::none:
        return std::nullopt;
    case DconfDesktop::gnome:
        interface = "/org/gnome/desktop/interface/";
        // For GNOME, color-scheme decides unless it is missing or "default". For example,
        // "prefer-light" gives false, and "default" falls through to the theme name.
        if (auto scheme = get(interface + "color-scheme"); scheme && *scheme != "default")
            return *scheme == "prefer-dark";
        break;
    case DconfDesktop::cinnamon:
        interface = "/org/cinnamon/desktop/interface/";
        break;
    case DconfDesktop::mate:
        interface = "/org/mate/desktop/interface/";
        break;
    }
    // This is a substring test on the lowered theme name. For example, "Adwaita-dark" gives true
    // and "Yaru" gives false. Without a gtk-theme key the answer stays absent.
    if (auto theme = get(interface + "gtk-theme")) return theme->find("dark") != std::string::npos;
    return std::nullopt;
}

} // namespace lumora::formats
