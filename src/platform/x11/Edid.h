#pragma once
// A monitor's identity from the base block of its EDID (the RandR output property "EDID").

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumora::x11 {

struct EdidIdentity {
    uint32_t vendor = 0; // the manufacturer ID, big-endian as stored (three packed letters)
    uint32_t model = 0;  // the product code
    uint32_t serial = 0; // the serial number (0 when the maker leaves it out)
    // Bytes 8..17 (manufacturer, product, serial, week and year of manufacture): what tells two
    // monitors of one make apart, as a key for a stable identity.
    std::string key;
};

// Absent when `data` is not an EDID base block (shorter than 128 bytes or without its fixed
// header).
std::optional<EdidIdentity> readEdid(std::span<const uint8_t> data);

} // namespace lumora::x11
