// Finding a desktop window's icons by comparing it with the root background.

#include "platform/x11/IconCutout.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

using namespace lumora::x11;

namespace {

struct Case {
    std::string name;
    int w, h, grow;
    std::vector<std::pair<int, int>> changed; // pixels that differ from the background
    uint32_t change;                          // XOR applied to those pixels
    std::vector<std::tuple<int, int, int, int>> holes;
};

} // namespace

TEST(IconCutout, HolesCoverDifferingPixelsAndNarrowGaps) {
    const std::vector<Case> cases = {
        {"same image", 8, 6, 1, {}, 0x00ffffff, {}},
        {"only the unused top byte differs", 8, 6, 1, {{3, 3}}, 0xff000000, {}},
        {"a lone pixel stays one pixel", 8, 6, 1, {{4, 2}}, 0x00000001, {{4, 2, 1, 1}}},
        {"a pixel in the corner", 8, 6, 2, {{0, 0}}, 0x00010000, {{0, 0, 1, 1}}},
        {"a gap of two pixels is filled", 10, 5, 1, {{2, 2}, {5, 2}}, 0x00000100, {{2, 2, 4, 1}}},
        {"a gap of three pixels is not",
         10,
         5,
         1,
         {{2, 2}, {6, 2}},
         0x00000100,
         {{2, 2, 1, 1}, {6, 2, 1, 1}}},
        // The same across rows: the closing runs in y as well.
        {"a vertical gap of two pixels is filled",
         5,
         8,
         1,
         {{2, 1}, {2, 4}},
         0x00000100,
         {{2, 1, 1, 4}}},
        {"a vertical gap of three pixels is not",
         5,
         8,
         1,
         {{2, 1}, {2, 5}},
         0x00000100,
         {{2, 1, 1, 1}, {2, 5, 1, 1}}},
        // Equal runs on consecutive rows share one band; a changed run starts a new one.
        {"bands",
         10,
         7,
         1,
         {{2, 1}, {2, 2}, {7, 1}, {7, 2}, {3, 5}},
         0x00808080,
         {{2, 1, 1, 2}, {7, 1, 1, 2}, {3, 5, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows padded beyond the width: the stride must be honoured.
        size_t stride = size_t(c.w) * 4 + 8;
        std::vector<uint8_t> bg(stride * size_t(c.h)), shown;
        for (size_t i = 0; i < bg.size(); ++i)
            bg[i] = uint8_t(i * 7 + 3);
        shown = bg;
        for (auto [x, y] : c.changed) {
            uint8_t* p = &shown[size_t(y) * stride + size_t(x) * 4];
            uint32_t v;
            std::memcpy(&v, p, 4);
            v ^= c.change;
            std::memcpy(p, &v, 4);
        }
        IconCutout cut = findIconCutout(shown.data(), bg.data(), c.w, c.h, stride, c.grow);
        std::vector<std::tuple<int, int, int, int>> got;
        size_t area = 0;
        for (auto r : cut.holes) {
            got.emplace_back(r.x, r.y, r.width, r.height);
            area += size_t(r.width) * r.height;
        }
        EXPECT_EQ(got, c.holes);
        EXPECT_DOUBLE_EQ(cut.coverage, double(area) / (c.w * c.h));
    }
}

TEST(IconCutout, EmptyOrMissingImagesGiveNoHoles) {
    uint8_t px[4] = {};
    EXPECT_TRUE(findIconCutout(px, px, 0, 1, 4, 1).holes.empty());
    EXPECT_TRUE(findIconCutout(nullptr, px, 1, 1, 4, 1).holes.empty());
}

// A desktop window in colour mode: its plain background, found without a root background.
TEST(PlainBackground, ColourAndGradientsAreFoundBehindTheIconsPicturesAreNot) {
    constexpr int w = 40, h = 30;
    struct Case {
        std::string name;
        uint32_t (*background)(int x, int y); // 0xRRGGBB
        bool plain;
    };
    const std::vector<Case> cases = {
        {"one colour", [](int, int) { return 0x204060u; }, true},
        {"vertical gradient", [](int, int y) { return uint32_t(y * 8) << 8; }, true},
        {"horizontal gradient", [](int x, int) { return uint32_t(x * 6) << 16 | 0x10u; }, true},
        {"a picture", [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729) & 0xffffffu; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t stride = size_t(w) * 4 + 4;
        std::vector<uint8_t> shown(stride * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Two icons of many colours, the top byte unused (left as it happens to be).
                bool icon = (x >= 2 && x < 10 && y >= 2 && y < 8) ||
                            (x >= 2 && x < 10 && y >= 15 && y < 21);
                uint32_t v = icon ? uint32_t(x * 31 + y * 17) * 0x010203u : c.background(x, y);
                v |= uint32_t(x & 1) << 24;
                std::memcpy(&shown[size_t(y) * stride + size_t(x) * 4], &v, 4);
            }
        auto found = plainBackground(shown.data(), w, h, stride);
        ASSERT_EQ(found.has_value(), c.plain);
        if (!found) continue;
        ASSERT_EQ(found->size(), size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ((*found)[size_t(y * w + x)], 0xff000000u | c.background(x, y))
                    << x << "," << y;
    }
}
