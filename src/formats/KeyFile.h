#pragma once
// A desktop-entry style key file ("[group]" headers, "key=value" lines, "#" comments) as
// GLib's GKeyFile and Qt's QSettings INI format read it, edited in place: setting a value
// changes or adds one line and leaves every other line (comments, other groups, keys we do not
// know, their order) exactly as it was, so a file shared with another program keeps that
// program's settings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::formats {

class KeyFile {
public:
    static KeyFile parse(std::string_view text);

    // Group names in file order (a group listed twice is one group).
    std::vector<std::string> groups() const;
    bool hasGroup(const std::string& group) const;
    // The raw value of `key` in `group` (the text after "=", leading blanks removed); the last
    // one when it is given twice. Escapes are not decoded.
    std::optional<std::string> value(const std::string& group, const std::string& key) const;
    // value() with GKeyFile's string escapes decoded: \s \n \t \r \\. An unknown escape, or a
    // backslash at the end, is kept as written. Localised keys ("Name[de]") are keys of their own.
    std::optional<std::string> string(const std::string& group, const std::string& key) const;
    // value() read as GKeyFile reads a boolean: "true" or "1", "false" or "0", case as written;
    // anything else is absent.
    std::optional<bool> boolean(const std::string& group, const std::string& key) const;
    // Sets `key` in `group`: replaces its line, or adds one after the group's last line; adds
    // the group at the end when it is missing.
    void set(const std::string& group, const std::string& key, const std::string& value);
    // Removes the group's header and lines.
    void removeGroup(const std::string& group);
    std::string text() const;

    // Whether GKeyFile accepts `name` as a group name: not empty, no '[', ']' or control
    // character. A header with any other name makes GKeyFile reject the whole file.
    static bool isValidGroupName(std::string_view name);

private:
    struct Line {
        std::string text;
        std::string group; // the group the line belongs to ("" before the first header)
        bool header = false;
        std::string key; // for "key=value" lines
    };
    std::vector<Line> lines_;
    bool finalNewline_ = true;
};

} // namespace lumora::formats
