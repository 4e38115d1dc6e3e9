// Sway's IPC stream on arbitrary bytes, read as the window tracker reads it: split into
// messages, and each payload taken as a layout tree. The first byte sets the size of the chunks
// the stream arrives in.
#include "platform/wayland/SwayTree.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace lumora::wayland;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = size_t(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The bytes as one payload, as a tree answer would bring them.
    (void)sway::windowsFromTree(stream);
    sway::MessageReader reader;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        if (!reader.feed(stream.substr(at, chunk))) break;
        while (auto m = reader.next())
            (void)sway::windowsFromTree(m->payload);
    }
    return 0;
}
