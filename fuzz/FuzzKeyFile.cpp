// The key file reader and editor (INI, desktop entries) on arbitrary bytes: read every value,
// edit, and read the edited text back.
#include "formats/KeyFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using lumora::formats::KeyFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    KeyFile f = KeyFile::parse(text);
    for (const std::string& g : f.groups()) {
        (void)f.value(g, "Name");
        (void)f.string(g, "Name");
        (void)f.boolean(g, "Hidden");
        (void)KeyFile::isValidGroupName(g);
    }
    f.set("Desktop Entry", "X-Lumora", "1");
    KeyFile again = KeyFile::parse(f.text());
    // An edit must read back as written.
    auto v = again.value("Desktop Entry", "X-Lumora");
    if (!v || *v != "1") std::abort();
    if (!f.groups().empty()) again.removeGroup(f.groups().front());
    (void)again.text();
    return 0;
}
