// What KWin's script sends Lumora, on arbitrary bytes: a window list, and the same bytes as a
// cursor position. Window numbers carry over from one input to the next, as they do over a run.
#include "platform/wayland/KWinScript.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace lumora::wayland;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kwin::WindowIds ids;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kwin::windowsFromMessage(text, ids);
    (void)kwin::cursorFromMessage(text);
    return 0;
}
