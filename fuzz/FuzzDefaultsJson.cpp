// A settings domain file (JSON) on arbitrary bytes, read as the defaults store reads it: from a
// file, then each value converted to a typed value and back.
#include "platform/linux/JsonDefaults.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One file per process, removed at exit.
    static const struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("lumora-fuzz-defaults-" + std::to_string(getpid()) + ".json");
        ~File() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } temp;
    const std::filesystem::path& file = temp.path;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    json_defaults::LoadResult r = json_defaults::load(file);
    for (auto& [key, value] : r.document.items())
        if (auto typed = json_defaults::fromJson(value)) (void)json_defaults::toJson(*typed);
    return 0;
}
