/*
 * Works out the user's cursor theme and size from XCURSOR_THEME and XCURSOR_SIZE, then from the
 * desktop's settings (kcminputrc on KDE, the dconf user database on GNOME), then from built-in
 * defaults. Theme and size are chosen independently. loadThemePointer loads the pointer image
 * through libXcursor at the chosen size times the output scale and converts it to BGRA image data.
 * builtInArrow draws a fallback arrow from a character pattern at an integer scale.
 */
#include "platform/wayland/CursorTheme.h"

#include "core/Files.h"
#include "core/Text.h"
#include "formats/Dconf.h"
#include "formats/KeyFile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

// Last: Xlib's macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xcursor/Xcursor.h>

namespace lumora::wayland {

namespace {

// Upper bound for a cursor size from any source. Sizes outside 1 to 256 count as unset.
constexpr int kMaxCursorSize = 256;

// The whole trimmed text must be one decimal integer in range. For example, " 32 " gives 32, while
// "24px", "0" and "300" give nothing.
std::optional<int> parseSize(std::string_view text) {
    text = trim(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > kMaxCursorSize) return std::nullopt;
    return value;
}

// Trimmed. A blank value counts as unset, so the next source applies.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (!s) return std::nullopt;
    const std::string_view t = trim(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, and each entry is compared in lowercase. For
// example, "ubuntu:KDE" matches.
bool namesKde(std::string_view desktops) {
    while (!desktops.empty()) {
        const size_t colon = desktops.find(':');
        if (lower(desktops.substr(0, colon)) == "kde") return true;
        desktops =
            colon == std::string_view::npos ? std::string_view() : desktops.substr(colon + 1);
    }
    return false;
}

struct XcursorImageDeleter {
    void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};

// The classic arrow, 12 x 19: X black, . white, blank transparent; hot spot at (0, 0).
constexpr const char* kArrow[] = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ",
    "X....X      ", "X.....X     ", "X......X    ", "X.......X   ", "X........X  ",
    "X.........X ", "X......XXXXX", "X...X..X    ", "X..XX..X    ", "X.X  X..X   ",
    "XX   X..X   ", "X     X..X  ", "      X..X  ", "       XX   ",
};

} // namespace

// A null pointer means the variable is unset.
CursorSetting environmentCursorSetting(const char* theme, const char* size) {
    CursorSetting out;
    if (theme) out.theme = nonEmpty(std::string(theme));
    if (size) out.size = parseSize(size);
    return out;
}

CursorSetting kdeCursorSetting(std::string_view kcminputrc) {
    const auto file = formats::KeyFile::parse(kcminputrc);
    CursorSetting out;
    out.theme = nonEmpty(file.string("Mouse", "cursorTheme"));
    // The size is read raw and then parsed, so an out-of-range or malformed value leaves the size
    // unset.
    if (auto size = file.value("Mouse", "cursorSize")) out.size = parseSize(*size);
    return out;
}

CursorSetting gnomeCursorSetting(const std::map<std::string, std::string>& strings,
                                 const std::map<std::string, int32_t>& integers) {
    CursorSetting out;
    if (auto it = strings.find("/org/gnome/desktop/interface/cursor-theme"); it != strings.end())
        out.theme = nonEmpty(it->second);
    // Sizes outside 1 to 256 are ignored.
    if (auto it = integers.find("/org/gnome/desktop/interface/cursor-size"); it != integers.end())
        if (it->second >= 1 && it->second <= kMaxCursorSize) out.size = int(it->second);
    return out;
}

CursorThemeChoice chooseCursorTheme(const CursorSetting& environment,
                                    const CursorSetting& desktop) {
    CursorThemeChoice out;
    // Each field falls back separately. For example, XCURSOR_SIZE=48 with a KDE theme setting
    // gives the KDE theme at 48.
    out.theme = environment.theme.value_or(desktop.theme.value_or(kDefaultCursorTheme));
    out.size = environment.size.value_or(desktop.size.value_or(kDefaultCursorSize));
    return out;
}

CursorThemeChoice userCursorTheme() {
    const CursorSetting environment =
        environmentCursorSetting(std::getenv("XCURSOR_THEME"), std::getenv("XCURSOR_SIZE"));
    CursorSetting desktop;
    // Ask the desktop only for what the environment leaves open.
    if (!environment.theme || !environment.size) {
        const std::string config =
            envOr("XDG_CONFIG_HOME", envOr("HOME", std::string()) + "/.config");
        const std::string desktops = envOr("XDG_CURRENT_DESKTOP", {});
        if (namesKde(desktops)) {
            // Read only up to 1 MiB.
            if (auto text = readWholeFile(config + "/kcminputrc", 1u << 20))
                desktop = kdeCursorSetting(*text);
        } else if (formats::dconfDesktop(desktops) == formats::DconfDesktop::gnome) {
            if (auto db = readWholeFile(config + "/dconf/user"))
                desktop =
                    gnomeCursorSetting(formats::dconfStrings(*db), formats::dconfIntegers(*db));
        }
    }
    return chooseCursorTheme(environment, desktop);
}

std::optional<CursorImage> loadThemePointer(const CursorThemeChoice& choice, double scale) {
    // Also catches NaN, because the comparison fails for it.
    if (!(scale > 0)) scale = 1;
    // Theme pixels are the logical size times the scale, rounded. For example, 24 at scale 1.5
    // gives 36.
    const int pixels = std::max(1, int(std::lround(choice.size * scale)));
    std::unique_ptr<XcursorImage, XcursorImageDeleter> image;
    // libXcursor looks in the theme, the themes it inherits, then the "default" theme.
    for (const char* name : {"left_ptr", "default"}) {
        image.reset(XcursorLibraryLoadImage(name, choice.theme.c_str(), pixels));
        if (image) break;
    }
    // Rejects empty images, images wider or taller than 1024, and images with no nominal size.
    if (!image || image->width == 0 || image->height == 0 || image->width > 1024 ||
        image->height > 1024 || image->size == 0)
        return std::nullopt;

    const int w = int(image->width), h = int(image->height);
    // Xcursor pixels are premultiplied 0xAARRGGBB: BGRA bytes in memory order.
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const uint32_t p = image->pixels[i];
        // The 32-bit value stored as bytes from lowest to highest: blue, green, red, alpha.
        bytes[4 * i + 0] = uint8_t(p);
        bytes[4 * i + 1] = uint8_t(p >> 8);
        bytes[4 * i + 2] = uint8_t(p >> 16);
        bytes[4 * i + 3] = uint8_t(p >> 24);
    }
    CursorImage out;
    out.image = std::make_shared<ImageData>(w, h, std::move(bytes), w * 4);
    // Keeps the hot spot inside the image.
    out.hotSpot = {double(std::min(image->xhot, image->width - 1)),
                   double(std::min(image->yhot, image->height - 1))};
    // The theme may lack the size asked for: its nearest one shows at the chosen size.
    out.scale = double(image->size) / double(choice.size);
    return out;
}

CursorImage builtInArrow(double scale) {
    // Only integer scales: 1.5 rounds to 2 and 1.4 to 1, so the pattern's pixels stay sharp.
    const int k = std::max(1, int(std::lround(scale > 0 ? scale : 1)));
    const int aw = 12, ah = int(std::size(kArrow));
    const int w = aw * k, h = ah * k;
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Nearest-neighbour enlargement: each pattern cell becomes a k by k block.
            const char c = kArrow[y / k][x / k];
            if (c == ' ') continue;
            uint8_t* px = &bytes[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Opaque black or white pixels. Blank cells keep all four bytes zero, which is fully
            // transparent.
            const uint8_t v = c == '.' ? 255 : 0;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    CursorImage out;
    out.image = std::make_shared<ImageData>(w, h, std::move(bytes), w * 4);
    out.hotSpot = {0, 0};
    // Image pixels per logical pixel, the same meaning as in loadThemePointer.
    out.scale = k;
    return out;
}

} // namespace lumora::wayland
