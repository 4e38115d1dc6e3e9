#pragma once
// Text of file formats and names (key files, XML, property lists, desktop settings): blanks and
// case are ASCII there, whatever the process locale (set from the environment by Qt) says, and
// bytes of UTF-8 sequences are left alone.

#include <string>
#include <string_view>

namespace lumora {

// `s` without the `blanks` at either end (a key file's or INI line's: space, tab, the CR of a
// CRLF line end).
inline std::string_view trim(std::string_view s, std::string_view blanks = " \t\r") {
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// XML's white space (and the other ASCII spaces), for element text.
inline constexpr std::string_view kXMLSpace = " \t\r\n\v\f";

// `s` with ASCII capitals made small.
inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

} // namespace lumora
