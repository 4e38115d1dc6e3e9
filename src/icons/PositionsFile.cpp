#include "icons/PositionsFile.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace lumora::positions {

namespace {

using nlohmann::json;

// A JSON integer that fits in 64 signed bits.
std::optional<int64_t> integer(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
    }
    return std::nullopt;
}

} // namespace

std::optional<Positions> parse(std::string_view text) {
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    Positions out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const json& v = it.value();
        if (!v.is_array()) return std::nullopt;
        std::vector<int64_t> numbers;
        for (const json& n : v) {
            auto i = integer(n);
            if (!i) return std::nullopt;
            numbers.push_back(*i);
        }
        if (numbers.size() == 2) out[it.key()] = {numbers[0], numbers[1]};
    }
    return out;
}

std::string encode(const Positions& positions, std::vector<std::string>* skipped) {
    json doc = json::object();
    for (const auto& [name, xy] : positions) {
        // dump() rejects invalid UTF-8; test each name on its own so one odd name costs only
        // its own entry.
        try {
            (void)json(name).dump();
        } catch (const json::exception&) {
            if (skipped) skipped->push_back(name);
            continue;
        }
        doc[name] = json::array({xy.first, xy.second});
    }
    return doc.dump(2) + "\n";
}

} // namespace lumora::positions
