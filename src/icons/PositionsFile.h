#pragma once
// The icon positions file: a UTF-8 JSON object with one member per desktop item, the item's
// name mapped to an array of two integers [x, y] (root-window pixels, as the desktop-icon
// manager reports them). Written pretty-printed with sorted member names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::positions {

using Positions = std::map<std::string, std::pair<int64_t, int64_t>>;

// Parses a file's text. Absent unless it is a JSON object whose every value is an array of
// integers (64-bit); members whose array does not hold exactly two are left out. Never throws.
std::optional<Positions> parse(std::string_view text);

// The file's text. Names that are not valid UTF-8 cannot be JSON strings: they are left out and
// listed in `skipped` when given.
std::string encode(const Positions& positions, std::vector<std::string>* skipped = nullptr);

// The list of unplaced items beside it: a JSON array of the names of the items the desktop-icon
// manager laid out itself when the positions were saved (they have no position to keep).
// Absent unless the text is an array of strings. Never throws.
std::optional<std::vector<std::string>> parseNames(std::string_view text);
// The list's text; names that are not valid UTF-8 are left out as in encode().
std::string encodeNames(const std::vector<std::string>& names,
                        std::vector<std::string>* skipped = nullptr);

} // namespace lumora::positions
