// The pointer the cursor trail copies on Wayland: which theme and size the user's settings
// name, and the image loaded from a theme's files.

#include "platform/wayland/CursorTheme.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::wayland;

namespace {

const std::nullopt_t none = std::nullopt;

TEST(CursorThemeChoice, EachPartFromTheEnvironmentThenTheDesktopThenTheDefault) {
    struct Case {
        const char* envTheme;
        const char* envSize;
        CursorSetting desktop;
        CursorThemeChoice want;
    };
    const Case cases[] = {
        {nullptr, nullptr, {}, {"default", 24}},
        {"Adwaita", "32", {"breeze_cursors", 48}, {"Adwaita", 32}},
        {nullptr, nullptr, {"breeze_cursors", 48}, {"breeze_cursors", 48}},
        // Parts mix: the theme from the environment, the size from the desktop.
        {"Adwaita", nullptr, {"breeze_cursors", 36}, {"Adwaita", 36}},
        {nullptr, "40", {"breeze_cursors", none}, {"breeze_cursors", 40}},
        // Unusable values count as unset.
        {"", "0", {"breeze_cursors", 30}, {"breeze_cursors", 30}},
        {"  ", "-24", {}, {"default", 24}},
        {"DMZ-White", "24px", {}, {"DMZ-White", 24}},
        {"DMZ-White", "abc", {none, 64}, {"DMZ-White", 64}},
        {nullptr, "257", {}, {"default", 24}},
        {nullptr, " 256 ", {}, {"default", 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.envTheme ? c.envTheme : "(unset)") + " / " +
                     (c.envSize ? c.envSize : "(unset)"));
        EXPECT_EQ(chooseCursorTheme(environmentCursorSetting(c.envTheme, c.envSize), c.desktop),
                  c.want);
    }
}

TEST(CursorThemeChoice, DesktopSettingsOfKdeAndGnome) {
    EXPECT_EQ(
        kdeCursorSetting("[Keyboard]\ncursorTheme=wrong\n\n[Mouse]\ncursorTheme=Breeze_Light\n"
                         "cursorSize=36\nXLbInptAccelProfileFlat=false\n"),
        (CursorSetting{"Breeze_Light", 36}));
    EXPECT_EQ(kdeCursorSetting("[Mouse]\ncursorSize=huge\n"), (CursorSetting{none, none}));
    EXPECT_EQ(kdeCursorSetting(""), (CursorSetting{}));

    const std::map<std::string, std::string> strings{
        {"/org/gnome/desktop/interface/cursor-theme", "Yaru"},
        {"/org/mate/peripherals-mouse/cursor-theme", "wrong"}};
    EXPECT_EQ(gnomeCursorSetting(strings, {{"/org/gnome/desktop/interface/cursor-size", 48}}),
              (CursorSetting{"Yaru", 48}));
    EXPECT_EQ(gnomeCursorSetting({}, {{"/org/gnome/desktop/interface/cursor-size", 0}}),
              (CursorSetting{}));
}

// An Xcursor file with one image per nominal size, each `size` pixels square, its hot spot at
// (size / 4, size / 8) and every pixel `argb`.
std::string xcursorFile(const std::vector<uint32_t>& sizes, uint32_t argb) {
    std::string out;
    auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i));
    };
    constexpr uint32_t imageType = 0xfffd0002;
    out = "Xcur";
    u32(16), u32(0x10000), u32(uint32_t(sizes.size()));
    uint32_t at = 16 + 12 * uint32_t(sizes.size());
    for (uint32_t s : sizes) {
        u32(imageType), u32(s), u32(at);
        at += 36 + 4 * s * s;
    }
    for (uint32_t s : sizes) {
        u32(36), u32(imageType), u32(s), u32(1), u32(s), u32(s), u32(s / 4), u32(s / 8), u32(0);
        for (uint32_t i = 0; i < s * s; ++i)
            u32(argb);
    }
    return out;
}

void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// libXcursor reads XCURSOR_PATH once per process: every load of this test binary is here.
TEST(CursorThemeImage, NearestSizeShownAtTheChosenSizeWithItsHotSpot) {
    char dirName[] = "/tmp/lumora-cursor-theme.XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::filesystem::path dir = dirName;
    constexpr uint32_t red = 0x80800000; // half-transparent red, premultiplied
    write(dir / "tiny/cursors/left_ptr", xcursorFile({16, 32}, red));
    write(dir / "child/index.theme", "[Icon Theme]\nInherits=tiny\n");
    write(dir / "plain/cursors/default", xcursorFile({24}, 0xff000000));
    setenv("XCURSOR_PATH", dirName, 1);

    struct Case {
        const char* theme;
        int size;
        double scale;
        int wantPixels;
        double wantScale;
    };
    for (const Case& c : {Case{"tiny", 16, 1, 16, 1}, Case{"tiny", 16, 2, 32, 2},
                          Case{"tiny", 20, 1, 16, 0.8}, Case{"tiny", 20, 1.75, 32, 1.6},
                          Case{"child", 32, 1, 32, 1}, Case{"plain", 24, 1, 24, 1}}) {
        SCOPED_TRACE(std::string(c.theme) + " " + std::to_string(c.size) + " x" +
                     std::to_string(c.scale));
        const auto image = loadThemePointer({c.theme, c.size}, c.scale);
        ASSERT_TRUE(image && image->image);
        EXPECT_EQ(image->image->width(), c.wantPixels);
        EXPECT_EQ(image->image->height(), c.wantPixels);
        EXPECT_DOUBLE_EQ(image->scale, c.wantScale);
        EXPECT_EQ(image->hotSpot, (Point{c.wantPixels / 4.0, c.wantPixels / 8.0}));
        EXPECT_EQ(image->image->pixel(c.wantPixels - 1, c.wantPixels - 1),
                  std::string(c.theme) == "plain" ? 0xff000000 : red);
    }
    // No theme on the path has a pointer (there is no "default" theme here either).
    EXPECT_FALSE(loadThemePointer({"missing", 24}, 1));
    write(dir / "broken/cursors/left_ptr", "Xcur\x10");
    EXPECT_FALSE(loadThemePointer({"broken", 24}, 1));

    // The arrow in its place: whole pixels per logical pixel, tip at the hot spot.
    const CursorImage arrow = builtInArrow(2);
    EXPECT_EQ(arrow.scale, 2);
    EXPECT_EQ(arrow.image->width(), 24);
    EXPECT_EQ(arrow.image->height(), 38);
    EXPECT_EQ(arrow.hotSpot, (Point{0, 0}));
    EXPECT_EQ(arrow.image->pixel(1, 1), 0xff000000u);
    EXPECT_EQ(arrow.image->pixel(23, 0), 0u);
    std::filesystem::remove_all(dir);
}

} // namespace
