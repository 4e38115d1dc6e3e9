#pragma once
// Colour texts of the `dimColorHex` setting (six hexadecimal digits RRGGBB), read leniently:
// '#' at either end is dropped and anything malformed reads as black; written as six upper-case
// digits.

#include "core/Color.h"

#include <string>
#include <string_view>

namespace lumora::uicolor {

Color colorFromHex(std::string_view text);
std::string hexString(const Color& color);

} // namespace lumora::uicolor
