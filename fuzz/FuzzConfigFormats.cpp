// The desktop environments' wallpaper settings (xfconf XML, Plasma and nitrogen INI, ~/.fehbg,
// GNOME timed backgrounds) on arbitrary bytes. The first byte picks the screen index.
#include "formats/ConfigFormats.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

using namespace lumora::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int screen = int(data[0] % 4) - 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string home = "/home/user";
    (void)pathFromConfigValue(text, home);
    (void)xfceWallpaper(text, "HDMI-1", screen, home);
    (void)plasmaWallpaper(text, screen, home);
    (void)nitrogenWallpaper(text, screen, home);
    (void)fehWallpaper(text, screen, home);
    using namespace std::chrono;
    (void)timedBackgroundImage(text, system_clock::time_point(hours(24 * 365 * 50)), home);
    return 0;
}
