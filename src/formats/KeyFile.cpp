/*
 * Keeps a key file as a list of its lines, each tagged with its group, whether it is a header, and
 * its key. Reads search that list: value takes the last matching key line, and string and boolean
 * decode it. Edits change or insert single Line entries. text() joins the stored texts unchanged,
 * so lines the class does not understand come back byte for byte. finalNewline_ remembers whether
 * the input ended in '\n'.
 */
#include "formats/KeyFile.h"

#include "core/Text.h"

#include <algorithm>

namespace lumora::formats {

// Rejects an empty name, brackets, bytes below 0x20 and DEL. Bytes of 0x80 and above, as in UTF-8,
// pass.
bool KeyFile::isValidGroupName(std::string_view name) {
    if (name.empty()) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '[' || c == ']' || u < 0x20 || u == 0x7f;
    });
}

KeyFile KeyFile::parse(std::string_view text) {
    KeyFile kf;
    // An empty input counts as ending in a newline, so a file built from nothing by set() ends
    // with '\n'.
    kf.finalNewline_ = text.empty() || text.back() == '\n';
    std::string group;
    size_t pos = 0;
    // A trailing '\n' makes no empty last line. For example, "a\n" gives one line, and
    // finalNewline_ restores the '\n' on output.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // The raw line text is stored unchanged. Only `group`, `header` and `key` are derived from
        // it.
        Line line{std::string(raw), group, false, {}};
        std::string_view t = trim(raw);
        if (!t.empty() && t.front() == '[') {
            // The group name runs to the last ']', and anything after it is ignored. For example,
            // "[a]b]" names group "a]b". A '[' line with no ']' is neither header nor key.
            size_t close = t.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                group = std::string(t.substr(1, close - 1));
                line.group = group;
                line.header = true;
            }
        } else if (!t.empty() && t.front() != '#' && t.front() != ';') {
            size_t eq = t.find('=');
            if (eq != std::string_view::npos) line.key = std::string(trim(t.substr(0, eq)));
        }
        kf.lines_.push_back(std::move(line));
    }
    return kf;
}

std::vector<std::string> KeyFile::groups() const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.header && std::find(out.begin(), out.end(), l.group) == out.end())
            out.push_back(l.group);
    return out;
}

bool KeyFile::hasGroup(const std::string& group) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.header && l.group == group; });
}

std::optional<std::string> KeyFile::value(const std::string& group, const std::string& key) const {
    std::optional<std::string> out;
    for (const auto& l : lines_) {
        // Every match overwrites `out`, so a key given twice reads as its last line.
        if (l.header || l.group != group || l.key != key) continue;
        std::string_view t = trim(l.text);
        out = std::string(trim(t.substr(t.find('=') + 1)));
    }
    return out;
}

std::optional<std::string> KeyFile::string(const std::string& group, const std::string& key) const {
    auto raw = value(group, key);
    if (!raw) return std::nullopt;
    std::string out;
    out.reserve(raw->size());
    for (size_t i = 0; i < raw->size(); ++i) {
        const char c = (*raw)[i];
        if (c != '\\' || i + 1 == raw->size()) {
            out += c;
            continue;
        }
        // For example, "a\sb" gives "a b", "\\" gives one backslash, and "x\q" is kept as "x\q".
        switch (const char e = (*raw)[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += e;
        }
    }
    return out;
}

std::optional<bool> KeyFile::boolean(const std::string& group, const std::string& key) const {
    auto v = value(group, key);
    // Comparing the optional with a string is false when it is empty, so a missing key falls
    // through to nullopt.
    if (v == "true" || v == "1") return true;
    if (v == "false" || v == "0") return false;
    return std::nullopt;
}

void KeyFile::set(const std::string& group, const std::string& key, const std::string& value) {
    std::string text = key + "=" + value;
    finalNewline_ = true;
    // Searching from the back replaces the same line that value() reads when the key is repeated.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (!it->header && it->group == group && it->key == key) {
            it->text = text;
            return;
        }
    // After the group's last key line (or its header), before the blank lines that end it.
    std::optional<size_t> after;
    // Records the last header or key line of the group. Blank and comment lines after it stay
    // after the new key.
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].group == group && (lines_[i].header || !lines_[i].key.empty())) after = i;
    if (!after && !hasGroup(group)) {
        // A blank line separates the new group from a non-blank last line. It is tagged with the
        // previous line's group.
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back({"", lines_.back().group, false, {}});
        lines_.push_back({"[" + group + "]", group, true, {}});
        after = lines_.size() - 1;
    } else if (!after) {
        after = lines_.size() - 1;
    }
    // The new key line goes right after `after`.
    lines_.insert(lines_.begin() + long(*after) + 1, Line{text, group, false, key});
}

void KeyFile::removeGroup(const std::string& group) {
    // Removes every line tagged with the group. This includes comments and blanks up to the next
    // header, and every repeated section of that group.
    std::erase_if(lines_, [&](const Line& l) { return l.group == group; });
}

std::string KeyFile::text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].text;
        // Lines are joined with '\n'. A final '\n' is added only when finalNewline_ is set, so
        // parse(t).text() returns t.
        if (i + 1 < lines_.size() || finalNewline_) out += '\n';
    }
    return out;
}

} // namespace lumora::formats
