// The XML reader of desktop configuration files on arbitrary bytes.
#include "formats/MiniXML.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto doc = lumora::formats::parseXMLDocument(text)) {
        if (const auto* c = doc->child("property")) (void)c->attribute("name");
    }
    return 0;
}
