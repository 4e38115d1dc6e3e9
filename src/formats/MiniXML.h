#pragma once
// A small XML reader for desktop configuration files: elements, attributes and text. No DTDs,
// no namespaces, no external entities (so none can be fetched or expanded). Malformed input,
// nesting deeper than 64 or more than 100000 elements gives an absent result.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::formats {

struct XMLElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text; // concatenated character data directly inside the element
    std::vector<XMLElement> children;

    const XMLElement* child(std::string_view name) const;
    std::string attribute(const std::string& key) const;
};

std::optional<XMLElement> parseXMLDocument(std::string_view text);

} // namespace lumora::formats
