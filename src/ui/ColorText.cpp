/*
 * Parses and formats the six-digit RRGGBB colour text. Parsing strips '#' from both ends and one
 * leading '+', reads a single base-16 number and splits it into three bytes; formatting rounds
 * each channel to a byte and writes two upper-case digits for each.
 */
#include "ui/ColorText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace lumora::uicolor {

Color colorFromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '#')
        text.remove_suffix(1);
    // from_chars takes no sign, so a single '+' is dropped here; a second '+' still fails the
    // parse and reads as black.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // The whole remainder must be consumed: "12G" stops at G and gives black, and so does a number
    // too large for uint32_t. Only the low 24 bits are used, so "abc" reads as 0x000ABC, not as a
    // three-digit shorthand.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return Color::black();
    return Color{((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, 1};
}

std::string hexString(const Color& color) {
    // A NaN or infinite channel writes black before any rounding happens.
    if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b))
        return "000000";
    auto byte = [](double c) {
        // Each channel is rounded, then clamped: 1.2 writes FF and -0.1 writes 00, while 0.5 gives
        // 127.5, which rounds away from zero to 128.
        return unsigned(std::clamp<long long>(std::llround(c * 255.0), 0, 255));
    };
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (double c : {color.r, color.g, color.b}) {
        unsigned b = byte(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace lumora::uicolor
