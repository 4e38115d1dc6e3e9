// Property lists (XML and binary), their base64 and XML text, and XMP properties on arbitrary
// bytes; what parses is written in both forms and must parse again.
#include "formats/Plist.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace plist = lumora::plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto v = plist::parse(bytes)) {
        if (!plist::parse(plist::writeBinary(*v))) std::abort();
        if (!plist::parseXML(plist::writeXML(*v))) std::abort();
    }
    (void)plist::decodeBase64(bytes);
    (void)plist::decodeXMLText(bytes);
    (void)plist::xmpProperty(bytes, "apple_desktop:solar");
    return 0;
}
