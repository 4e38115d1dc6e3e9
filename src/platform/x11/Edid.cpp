/*
 * Checks that there are at least 128 bytes and the fixed header, then reads the manufacturer ID
 * big-endian and the product code and serial little-endian, and copies bytes 8..17 unchanged as
 * the key.
 */
#include "platform/x11/Edid.h"

#include <algorithm>

namespace lumora::x11 {

std::optional<EdidIdentity> readEdid(std::span<const uint8_t> d) {
    static const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    if (d.size() < 128 || !std::equal(header, header + 8, d.begin())) return std::nullopt;
    EdidIdentity id;
    id.vendor = (uint32_t(d[8]) << 8) | d[9];
    id.model = uint32_t(d[10]) | (uint32_t(d[11]) << 8);
    id.serial = uint32_t(d[12]) | (uint32_t(d[13]) << 8) | (uint32_t(d[14]) << 16) |
                (uint32_t(d[15]) << 24);
    id.key.assign(reinterpret_cast<const char*>(d.data() + 8), 10);
    return id;
}

} // namespace lumora::x11
