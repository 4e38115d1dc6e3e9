#pragma once
// Numbers in outside text (settings files of other programs, X properties, URLs, plists), read
// and written the same in every locale: the process locale (set from the environment by Qt) may
// use a decimal comma, and strtod, atof, scanf and streams follow it.

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora {

// A floating number filling all of `text`: an optional sign, digits with '.' as the decimal
// point, an optional exponent; "inf", "infinity" and "nan" in any case. No spaces, no hex.
inline std::optional<double> parseDouble(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// An integer of type T filling all of `text`, in `base` (2-36), with an optional sign ('-' only
// for signed types); no base prefix. Absent when out of T's range.
template <class T> std::optional<T> parseInteger(std::string_view text, int base = 10) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// The unsigned decimal number at the start of `text`, which is advanced past it; absent (and
// `text` unchanged) when `text` does not start with a digit or the number overflows T.
template <class T> std::optional<T> takeInteger(std::string_view& text) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    text.remove_prefix(size_t(end - text.data()));
    return v;
}

// `v` as text with '.' as the decimal point, in printf's "%.<precision>g" form.
inline std::string formatDouble(double v, int precision = 17) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

} // namespace lumora
