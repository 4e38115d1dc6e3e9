// The monitor identity read from an EDID base block.

#include "platform/x11/Edid.h"

#include <gtest/gtest.h>
#include <vector>

using namespace lumora::x11;

TEST(Edid, ReadsTheIdentityOfABaseBlockAndRefusesAnythingElse) {
    std::vector<uint8_t> block(128, 0);
    const uint8_t start[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, // header
                             0x10, 0xac,                                     // "DEL"
                             0x34, 0x12,                                     // product 0x1234
                             0x78, 0x56, 0x34, 0x12,                         // serial
                             0x05, 0x1e};                                    // week 5 of 2020
    std::copy(std::begin(start), std::end(start), block.begin());
    auto id = readEdid(block);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vendor, 0x10acu);
    EXPECT_EQ(id->model, 0x1234u);
    EXPECT_EQ(id->serial, 0x12345678u);
    EXPECT_EQ(id->key, std::string(reinterpret_cast<const char*>(block.data() + 8), 10));

    // Two monitors of one make and model apart by their serial.
    std::vector<uint8_t> twin = block;
    twin[12] = 0x79;
    EXPECT_NE(readEdid(twin)->key, id->key);

    std::vector<uint8_t> truncated(block.begin(), block.begin() + 127);
    EXPECT_FALSE(readEdid(truncated));
    std::vector<uint8_t> badHeader = block;
    badHeader[7] = 0xff;
    EXPECT_FALSE(readEdid(badHeader));
    EXPECT_FALSE(readEdid({}));
}
