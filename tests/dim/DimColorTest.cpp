/*
 * Checks the dim module's colour helpers and grain texture: colorFromHex reads hex text leniently
 * and gives black for text it cannot read, hexString writes upper-case six-digit hex, and
 * DimModule::grainPixels returns identical bytes on every call.
 */
#include "dim/DimColor.h"

#include "dim/DimModule.h"

#include <gtest/gtest.h>

using namespace lumora;

TEST(DimColor, LenientHexReading) {
    const Color plain = colorFromHex("3366CC");
    EXPECT_EQ(plain, (Color{0x33 / 255.0, 0x66 / 255.0, 0xCC / 255.0, 1}));
    struct Case {
        const char* text;
        Color expected;
    };
    // The cases show that '#' and '+' around the digits are skipped and an eight-digit value keeps
    // its low 24 bits. "FF" reads as 0x0000FF, so it is pure blue.
    const Case cases[] = {
        {"#3366CC", plain},
        {"##3366CC#", plain},
        {"+3366CC", plain},
        {"3366cc", plain},
        {"#+3366cc#", plain},
        {"FF3366CC", plain}, // low 24 bits
        {"003366CC", plain},
        {"", Color::black()},
        {"#", Color::black()},
        {"33 66CC", Color::black()},
        {"3366CG", Color::black()},
        {"-3366CC", Color::black()},
        {"1FFFFFFFF", Color::black()}, // beyond 32 bits
        {"FF", Color{0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(colorFromHex(c.text), c.expected);
    }
}

TEST(DimColor, UpperCaseHexWithHalvesRoundedUp) {
    EXPECT_EQ(hexString({1, 0, 0, 1}), "FF0000");
    // Halves round up: 0.5 * 255 = 127.5 becomes 128 (0x80), and 0.25 * 255 = 63.75 becomes 64
    // (0x40).
    EXPECT_EQ(hexString({0.5, 0.25, 0, 1}), "804000");
    EXPECT_EQ(hexString(colorFromHex("#abcdef")), "ABCDEF");
    EXPECT_EQ(hexString({0, 0, 0, 0}), "000000");
    // A NaN channel is written as 00.
    EXPECT_EQ(hexString({std::nan(""), 0, 0, 1}), "000000");
}

TEST(DimGrain, TextureIsTheSeededGeneratorsBitForBit) {
    const std::vector<uint8_t> bytes = DimModule::grainPixels();
    // The texture is 256 x 256 pixels of four bytes each.
    ASSERT_EQ(bytes.size(), 256u * 256u * 4u);
    // The first pixels: three dark, then one light (premultiplied white).
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 16);
    EXPECT_EQ(head,
              (std::vector<uint8_t>{0, 0, 0, 140, 0, 0, 0, 134, 0, 0, 0, 230, 20, 20, 20, 20}));
    // A 64-bit FNV-1a hash and a byte sum pin every byte, so any change to the generator or its
    // seed fails here.
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a over every byte
    uint64_t sum = 0;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001b3ull;
        sum += b;
    }
    EXPECT_EQ(h, 0x342159585f99077ull);
    EXPECT_EQ(sum, 20976166u);
    // A second call must match the first.
    EXPECT_EQ(DimModule::grainPixels(), bytes);
}
