#pragma once
// Focus Dim's colour texts: the `dimColorHex` setting holds six hexadecimal digits RRGGBB.

#include "core/Color.h"

#include <string>
#include <string_view>

namespace lumora {

// Reads a hexadecimal colour leniently: every '#' at either end is dropped, the rest is read as
// an unsigned 32-bit number (digits 0-9, A-F, a-f, one optional leading '+'); red, green and blue
// are bits 16-23, 8-15 and 0-7, alpha 1. Empty text, any other character, a negative number or
// one beyond 32 bits give black; of a longer number only the low 24 bits count.
Color colorFromHex(std::string_view text);

// Six upper-case hexadecimal digits RRGGBB without '#': each component x 255, rounded to the
// nearest integer with halves away from zero, clamped to 0...255. A colour with a non-finite
// component gives "000000". Alpha is ignored.
std::string hexString(const Color& color);

} // namespace lumora
