// The dconf database reader (GVDB) on arbitrary bytes, and the settings read from its keys.
#include "formats/Dconf.h"

#include <cstddef>
#include <cstdint>

using namespace lumora::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view db(reinterpret_cast<const char*>(data), size);
    auto keys = dconfStrings(db);
    for (DconfDesktop d : {DconfDesktop::gnome, DconfDesktop::cinnamon, DconfDesktop::mate}) {
        (void)dconfWallpaper(keys, d, "/home/user");
        (void)dconfPrefersDark(keys, d);
    }
    return 0;
}
