#pragma once
// Property lists: a value tree, readers for the XML and the binary ("bplist00") formats, writers
// for both (used to build fixtures), and the small decoders that wallpaper metadata needs
// (Base64, one tag of an XMP packet).
//
// The readers take outside input: they check every offset and length, bound the nesting depth,
// and return an absent result for anything malformed. They never throw.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace lumora::plist {

struct Value;
using Dict = std::map<std::string, Value>;
using Array = std::vector<Value>;
using Data = std::vector<uint8_t>;

// A date as seconds since 2001-01-01 00:00:00 UTC (the property-list epoch).
struct Date {
    double seconds = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

struct Value {
    std::variant<bool, int64_t, double, std::string, Data, Date, Array, Dict> v;

    Value() : v(false) {}
    template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Value>) Value(T x) : v(std::move(x)) {}
    Value(int x) : v(int64_t(x)) {}
    Value(const char* s) : v(std::string(s)) {}

    const Dict* dict() const { return std::get_if<Dict>(&v); }
    const Array* array() const { return std::get_if<Array>(&v); }
    const std::string* string() const { return std::get_if<std::string>(&v); }
    const Data* data() const { return std::get_if<Data>(&v); }
    std::optional<int64_t> integer() const;
    // An integer or a real, as a double.
    std::optional<double> number() const;
    // The member `key` of a dictionary; null when this is not a dictionary or has no such key.
    const Value* get(const std::string& key) const;

    friend bool operator==(const Value&, const Value&) = default;
};

// Parses either format, recognised by its first bytes. Absent on any error.
std::optional<Value> parse(std::string_view bytes);
std::optional<Value> parseXML(std::string_view text);
std::optional<Value> parseBinary(std::string_view bytes);
// Reads and parses a file; absent when it cannot be read or parsed. Files larger than
// `maxBytes` are refused unread.
std::optional<Value> parseFile(const std::string& path, size_t maxBytes = 64 << 20);

std::string writeXML(const Value& root);
std::string writeBinary(const Value& root);

// Standard Base64 (RFC 4648, '=' padding, whitespace ignored). Absent on any other character.
std::optional<Data> decodeBase64(std::string_view text);
std::string encodeBase64(const Data& data);

// The text of the XMP property `prefix:name` (written either as an attribute or as an element),
// with XML entities decoded; absent when the packet has none.
std::optional<std::string> xmpProperty(std::string_view xmp, std::string_view qualifiedName);

// Decodes XML character and entity references (&lt; &gt; &amp; &quot; &apos; &#N; &#xN;).
// Absent on an unknown or malformed reference.
std::optional<std::string> decodeXMLText(std::string_view text);

} // namespace lumora::plist
