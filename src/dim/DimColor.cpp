/*
 * Converts Focus Dim colours between hexadecimal RRGGBB text and Color values; reading is lenient
 * and falls back to black, and writing rounds each channel to one byte.
 */
#include "dim/DimColor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace lumora {

Color colorFromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '#')
        text.remove_suffix(1);
    // Only one '+' is dropped, after the '#'s, so "+#FF" keeps its '#' and becomes black at the
    // digit loop.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return Color::black();
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return Color::black();
        value = value * 16 + uint64_t(digit);
        // Checked after every digit, so a nine-digit text such as "1FFFFFFFF" becomes black before
        // it can grow further.
        if (value > 0xFFFFFFFFull) return Color::black();
    }
    // "#FF8000" reads as 0xFF8000: red 255/255 = 1, green 128/255 ≈ 0.502, blue 0.
    return Color{double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0,
                 double(value & 0xFF) / 255.0, 1.0};
}

std::string hexString(const Color& color) {
    if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b))
        return "000000";
    // A component of 0.5 gives 127.5, which rounds to 128 and prints as "80"; -0.2 clamps to 0.
    auto byte = [](double c) { return int(std::clamp(std::round(c * 255.0), 0.0, 255.0)); };
    // Each clamped byte prints as exactly two digits, so six digits and the terminator fit in
    // eight bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", byte(color.r), byte(color.g), byte(color.b));
    return buf;
}

} // namespace lumora
