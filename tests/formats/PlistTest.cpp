/*
 * Exercises the plist reader and writers. Both writeXML and writeBinary must round-trip, through
 * parse, a sample holding every value kind. parseXML must read XML as other producers lay it out,
 * and must read numbers, dates and character references the same way under any C locale.
 * Malformed, truncated, over-nested or self-referencing input must give an empty result rather
 * than a crash. It also covers the base64 helpers and xmpProperty, which finds one property in an
 * XMP description whether it is written as an attribute or as an element.
 */
#include "formats/Plist.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

using namespace lumora;
using namespace lumora::plist;

namespace {

// Holds one value of each kind: nested dicts, an array of bools, a negative integer and a string
// that needs XML escaping, data with high bytes, a date, non-ASCII text, an integer past 32 bits
// and an empty dict.
Value sample() {
    Dict inner{{"assetID", "A1B2"}, {"n", 7}, {"ratio", 0.25}};
    return Dict{{"Displays", Dict{{"uuid-1", Dict{{"Desktop", inner}}}}},
                {"list", Array{Value(true), Value(false), Value(int64_t(-3)), "x&<y>"}},
                {"blob", Data{0, 1, 2, 250, 255}},
                {"when", Date{725846400}},
                {"unicode", "Grüße ✓"},
                {"big", int64_t(1) << 40},
                {"empty", Dict{}}};
}

} // namespace

TEST(Plist, BothFormatsRoundTripEveryType) {
    const Value v = sample();
    // parse gets both outputs, so it must tell the two formats apart from the bytes alone; a
    // failure prints the first 40 bytes.
    for (const std::string& bytes : {writeXML(v), writeBinary(v)}) {
        auto back = parse(bytes);
        ASSERT_TRUE(back) << bytes.substr(0, 40);
        EXPECT_EQ(*back, v);
    }
}

TEST(Plist, ReadsXMLAsOtherWritersProduceIt) {
    // Comments, a doctype, self-closing containers, whitespace inside numbers and base64.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
  <key>a</key><array/>
  <key>b</key><dict/>
  <key>c</key><integer> 42 </integer>
  <key>d</key><real>1.5</real>
  <key>e</key><data>
    AAEC
  </data>
  <key>f</key><string/>
  <key>g</key><string>&#x263A; &amp; &lt;</string>
  <key>h</key><date>2024-01-01T00:00:00Z</date>
</dict>
</plist>)";
    auto v = parseXML(xml);
    ASSERT_TRUE(v);
    // Self-closing <array/>, <dict/> and <string/> read as an empty array, an empty dict and an
    // empty string.
    EXPECT_TRUE(v->get("a")->array()->empty());
    EXPECT_TRUE(v->get("b")->dict()->empty());
    // The spaces around the digits are trimmed rather than rejected.
    EXPECT_EQ(v->get("c")->integer(), 42);
    EXPECT_EQ(v->get("d")->number(), 1.5);
    // Newlines and indentation around the base64 text are skipped, which leaves three bytes.
    EXPECT_EQ(*v->get("e")->data(), (Data{0, 1, 2}));
    EXPECT_EQ(*v->get("f")->string(), "");
    // The hexadecimal reference becomes UTF-8, and &amp; and &lt; become their characters.
    EXPECT_EQ(*v->get("g")->string(), "\u263A & <");
    EXPECT_EQ(std::get<Date>(v->get("h")->v).seconds, 725760000); // 8400 days after 2001-01-01
}

// Numbers read the same whatever the process locale (Qt sets it from LANG).
TEST(Plist, NumbersReadTheSameUnderADecimalCommaLocale) {
    // The string that setlocale returns may be overwritten by the next call, so it is copied into
    // saved before the locale is switched.
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // This locale uses a decimal comma. Any conversion that depended on the locale would then
    // reject 0.75 or write 0,5.
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
        << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    struct Case {
        const char* xml;
        std::optional<Value> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Reals allow surrounding spaces, exponents and signed infinity; a comma or trailing junk
    // fails. Integers allow a sign and 0x or 0X hex, with the sign applied after, so -0x1F is -31.
    // The minimum int64 fits but one more than the maximum overflows. Dates need the Z and
    // two-digit fields. References may be decimal, x or X, but not zero, above 0x10FFFF or with
    // stray letters.
    const Case cases[] = {
        {"<real>0.75</real>", Value(0.75)},
        {"<real> -1.5e3 </real>", Value(-1500.0)},
        {"<real>+infinity</real>", Value(inf)},
        {"<real>-inf</real>", Value(-inf)},
        {"<real>0,75</real>", std::nullopt},
        {"<real>1.5x</real>", std::nullopt},
        {"<integer>42</integer>", Value(int64_t(42))},
        {"<integer>-0x1F</integer>", Value(int64_t(-31))},
        {"<integer>0XfF</integer>", Value(int64_t(255))},
        {"<integer>-9223372036854775808</integer>", Value(std::numeric_limits<int64_t>::min())},
        {"<integer>9223372036854775808</integer>", std::nullopt},
        {"<integer>1.0</integer>", std::nullopt},
        {"<integer>--1</integer>", std::nullopt},
        {"<integer>0x</integer>", std::nullopt},
        {"<date>2024-01-01T00:00:00Z</date>", Value(Date{725760000})},
        {"<date>2024-01-01T00:00:00</date>", std::nullopt},
        {"<date>2024-1-01T00:00:00Z</date>", std::nullopt},
        {"<date>+024-01-01T00:00:00Z</date>", std::nullopt},
        {"<string>&#65;&#x42;&#X43;</string>", Value(std::string("ABC"))},
        {"<string>&#x110000;</string>", std::nullopt},
        {"<string>&#0;</string>", std::nullopt},
        {"<string>&#1a;</string>", std::nullopt},
    };
    // Parsing and the write below both run under the decimal-comma locale. The comparisons wait
    // until the saved locale is back.
    std::vector<std::optional<Value>> got;
    for (const Case& c : cases)
        got.push_back(parseXML(std::string("<plist>") + c.xml + "</plist>"));
    auto text = writeXML(Value(0.5));
    std::setlocale(LC_ALL, saved.c_str());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(got[i], cases[i].value) << cases[i].xml;
    // The writer must put a dot in a real even though the locale used a comma while it ran.
    EXPECT_NE(text.find("<real>0.5</real>"), std::string::npos) << text;
}

TEST(Plist, MalformedInputIsRejectedNotCrashed) {
    // A valid binary list used below to make truncated and corrupted variants.
    std::string bin = writeBinary(sample());
    std::vector<std::string> cases = {
        "",
        "<plist><dict><key>a</key></dict></plist>",       // key without value
        "<plist><dict><string>a</string></dict></plist>", // value without key
        "<plist><integer>12x</integer></plist>",
        "<plist><array><true/></plist>", // unclosed
        "<plist><data>@@@@</data></plist>",
        "<plist><string>&bogus;</string></plist>",
        "bplist00",                    // no trailer
        bin.substr(0, bin.size() / 2), // truncated
        bin.substr(0, bin.size() - 1),
    };
    // Nesting far beyond the limit.
    std::string deep = "<plist>";
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    cases.push_back(deep);
    // A binary list whose top array contains itself.
    std::string cyc = "bplist00";
    cyc += char(0xA1), cyc += char(0x00); // object 0: array [ref 0]
    size_t table = cyc.size();
    cyc += char(8); // offset of object 0
    // Six unused bytes, then one-byte offsets and one-byte object references, as the binary
    // trailer lays them out.
    cyc += std::string(6, '\0') + char(1) + char(1);
    // Object count 1, top object 0 and the position of the offset table, each written big-endian
    // in eight bytes.
    for (uint64_t v : {uint64_t(1), uint64_t(0), uint64_t(table)})
        for (int k = 7; k >= 0; --k)
            cyc += char((v >> (8 * k)) & 0xFF);
    cases.push_back(cyc);
    for (auto& c : cases)
        EXPECT_FALSE(parse(c)) << c.substr(0, 60);
    // Every corruption of single bytes of a valid binary list parses or fails cleanly.
    for (size_t i = 8; i < bin.size(); ++i) {
        std::string b = bin;
        b[i] = char(b[i] ^ 0xFF);
        (void)parse(b);
    }
}

TEST(Plist, Base64AndXMPProperties) {
    EXPECT_EQ(decodeBase64("aGVsbG8=").value(), (Data{'h', 'e', 'l', 'l', 'o'}));
    // A line break inside the text is skipped, so all five bytes are still decoded.
    EXPECT_EQ(decodeBase64("aGVs\nbG8=").value().size(), 5u);
    // A character outside the alphabet fails, and so does padding followed by more data on the
    // next line.
    EXPECT_FALSE(decodeBase64("aGV*bG8="));
    EXPECT_FALSE(decodeBase64("aG=Vs"));
    // Lengths 0 to 6 cover every remainder modulo 3 twice, so no padding, one '=' and two '=' all
    // round-trip. i * 77 wraps in uint8_t and gives high bytes.
    for (size_t n = 0; n < 7; ++n) {
        Data d;
        for (size_t i = 0; i < n; ++i)
            d.push_back(uint8_t(i * 77));
        EXPECT_EQ(decodeBase64(encodeBase64(d)).value(), d);
    }

    const std::string attr =
        R"(<rdf:Description xmlns:apple_desktop="x" apple_desktop:solar="QUJD" apple_desktop:h24='REVG'/>)";
    // Attribute values in double quotes and in single quotes are both found.
    EXPECT_EQ(xmpProperty(attr, "apple_desktop:solar").value(), "QUJD");
    EXPECT_EQ(xmpProperty(attr, "apple_desktop:h24").value(), "REVG");
    const std::string elem = "<rdf:Description><apple_desktop:h24>R0hJ</apple_desktop:h24>"
                             "</rdf:Description>";
    EXPECT_EQ(xmpProperty(elem, "apple_desktop:h24").value(), "R0hJ");
    // The namespace declaration "xmlns:apple_desktop" is not a property.
    EXPECT_FALSE(xmpProperty(attr, "apple_desktop:apr"));
    // An attribute name with no '=' and no value yields nothing.
    EXPECT_FALSE(xmpProperty("<x apple_desktop:h24", "apple_desktop:h24"));
}
