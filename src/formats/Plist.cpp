/*
 * Reads property lists into Value and writes them back, in both XML and binary form. parse chooses
 * the reader from the "bplist" prefix. XMLReader walks the text by recursive descent, and
 * BinaryReader starts from the 32-byte trailer, follows the offset table and recurses through
 * object references while guarding against cycles. writeXMLValue and BinaryWriter walk a Value
 * with std::visit. The base64 and entity helpers serve the XML side, and xmpProperty uses the
 * entity decoder for XMP text.
 */
#include "formats/Plist.h"

#include "core/Numbers.h"
#include "core/Text.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

namespace lumora::plist {

namespace {

// The depth limit is shared by the XML and binary readers. The root is at depth 0.
constexpr int kMaxDepth = 256;

// Encodes a code point as UTF-8 of 1–4 bytes. It is also used for the UTF-16 strings of binary
// plists, where an unpaired surrogate is written as its own 3-byte form.
void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// ------------------------------------------------------------------------------------- XML

class XMLReader {
public:
    explicit XMLReader(std::string_view s) : s_(s) {}

    // The root is either <plist> holding exactly one value, or a bare value element. A <plist/>
    // with nothing inside is rejected.
    std::optional<Value> document() {
        // Prolog: declaration, comments, doctype, whitespace.
        for (;;) {
            skipSpace();
            if (starts("<?")) {
                if (!skipPast("?>")) return std::nullopt;
            } else if (starts("<!--")) {
                if (!skipPast("-->")) return std::nullopt;
            } else if (starts("<!")) {
                // Any other "<!", such as a DOCTYPE, is skipped up to the first '>'.
                if (!skipPast(">")) return std::nullopt;
            } else {
                break;
            }
        }
        auto tag = openTag();
        if (!tag) return std::nullopt;
        std::optional<Value> root;
        if (tag->name == "plist") {
            if (tag->empty) return std::nullopt;
            auto child = nextElement(0);
            if (!child) return std::nullopt;
            root = std::move(child);
            // Only the closing </plist> is checked. Text after it is not examined.
            if (!closeTag("plist")) return std::nullopt;
        } else {
            root = element(*tag, 0);
        }
        return root;
    }

private:
    struct Tag {
        std::string name;
        bool empty = false; // <name/>
    };

    bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }
    bool skipPast(std::string_view p) {
        auto at = s_.find(p, i_);
        if (at == std::string_view::npos) return false;
        i_ = at + p.size();
        return true;
    }
    void skipSpace() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    // Skips whitespace and comments between elements.
    bool skipMisc() {
        for (;;) {
            skipSpace();
            if (starts("<!--")) {
                if (!skipPast("-->")) return false;
                continue;
            }
            return true;
        }
    }

    // Returns the element name, meaning the text up to the first whitespace, and whether the tag
    // ends in "/>". Attributes are not parsed. For example, `<plist version="1.0">` gives "plist",
    // and "<true/>" gives "true" with empty set.
    std::optional<Tag> openTag() {
        if (!skipMisc()) return std::nullopt;
        if (i_ >= s_.size() || s_[i_] != '<' || starts("</")) return std::nullopt;
        auto end = s_.find('>', i_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view inner = s_.substr(i_ + 1, end - i_ - 1);
        i_ = end + 1;
        Tag t;
        if (!inner.empty() && inner.back() == '/') {
            t.empty = true;
            inner.remove_suffix(1);
        }
        size_t n = 0;
        while (n < inner.size() && inner[n] != ' ' && inner[n] != '\t' && inner[n] != '\n' &&
               inner[n] != '\r')
            ++n;
        t.name = std::string(inner.substr(0, n));
        if (t.name.empty()) return std::nullopt;
        return t;
    }

    bool closeTag(std::string_view name) {
        if (!skipMisc()) return false;
        if (!starts("</")) return false;
        auto end = s_.find('>', i_);
        if (end == std::string_view::npos) return false;
        std::string_view inner = s_.substr(i_ + 2, end - i_ - 2);
        // Trailing spaces and newlines in an end tag are allowed, so "</key >" closes "key".
        while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\n'))
            inner.remove_suffix(1);
        i_ = end + 1;
        return inner == name;
    }

    // Raw character data up to the next '<' (the element's text), decoded.
    std::optional<std::string> text() {
        std::string out;
        for (;;) {
            auto lt = s_.find('<', i_);
            if (lt == std::string_view::npos) return std::nullopt;
            auto part = decodeXMLText(s_.substr(i_, lt - i_));
            if (!part) return std::nullopt;
            out += *part;
            i_ = lt;
            if (starts("<![CDATA[")) {
                auto end = s_.find("]]>", i_);
                if (end == std::string_view::npos) return std::nullopt;
                out += s_.substr(i_ + 9, end - i_ - 9);
                i_ = end + 3;
                continue;
            }
            if (starts("<!--")) {
                if (!skipPast("-->")) return std::nullopt;
                continue;
            }
            return out;
        }
    }

    std::optional<Value> nextElement(int depth) {
        auto tag = openTag();
        if (!tag) return std::nullopt;
        return element(*tag, depth);
    }

    std::optional<Value> element(const Tag& tag, int depth) {
        // Depth grows only through dict and array members. Each nested container adds one.
        if (depth > kMaxDepth) return std::nullopt;
        const std::string& n = tag.name;
        if (n == "true" || n == "false") {
            // <true/> and <true></true> are both accepted, and the latter needs a matching end
            // tag.
            if (!tag.empty && !closeTag(n)) return std::nullopt;
            return Value(n == "true");
        }
        if (n == "dict") {
            Dict d;
            if (tag.empty) return Value(std::move(d));
            for (;;) {
                if (!skipMisc()) return std::nullopt;
                if (starts("</")) break;
                auto k = openTag();
                // Every dict entry must be a <key> followed by one value element. A missing <key>
                // fails the whole dict.
                if (!k || k->name != "key") return std::nullopt;
                std::string key;
                // An empty <key/> gives the key "".
                if (!k->empty) {
                    auto t = text();
                    if (!t || !closeTag("key")) return std::nullopt;
                    key = std::move(*t);
                }
                auto v = nextElement(depth + 1);
                if (!v) return std::nullopt;
                // A repeated key keeps its last value.
                d.insert_or_assign(std::move(key), std::move(*v));
            }
            if (!closeTag("dict")) return std::nullopt;
            return Value(std::move(d));
        }
        if (n == "array") {
            Array a;
            if (tag.empty) return Value(std::move(a));
            for (;;) {
                if (!skipMisc()) return std::nullopt;
                if (starts("</")) break;
                auto v = nextElement(depth + 1);
                if (!v) return std::nullopt;
                a.push_back(std::move(*v));
            }
            if (!closeTag("array")) return std::nullopt;
            return Value(std::move(a));
        }
        std::string body;
        // An empty tag gives an empty body. For example, <string/> is "", and an empty <integer/>
        // then fails as empty.
        if (!tag.empty) {
            auto t = text();
            if (!t || !closeTag(n)) return std::nullopt;
            body = std::move(*t);
        }
        if (n == "string") return Value(std::move(body));
        if (n == "integer") {
            std::string_view b = trim(body);
            if (b.empty()) return std::nullopt;
            // Decimal, or hexadecimal after "0x", with an optional sign.
            bool negative = b.front() == '-';
            if (negative || b.front() == '+') b.remove_prefix(1);
            int base = 10;
            if (b.size() > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
                b.remove_prefix(2);
                base = 16;
            }
            // This rejects a second sign. For example, "--5" and "0x-5" fail.
            if (b.empty() || b.front() == '-' || b.front() == '+') return std::nullopt;
            auto magnitude = parseInteger<uint64_t>(b, base);
            if (!magnitude) return std::nullopt;
            // For example, "-0x10" gives base 16 and magnitude 16, so -16. The magnitude may reach
            // 2^63, which the wrapping 0 - magnitude turns into the smallest int64.
            if (negative) {
                if (*magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
                    return std::nullopt;
                return Value(int64_t(0 - *magnitude));
            }
            if (*magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
            return Value(int64_t(*magnitude));
        }
        if (n == "real") {
            // "nan", "+infinity", "-inf" and the like included.
            auto x = parseDouble(trim(body));
            if (!x) return std::nullopt;
            return Value(*x);
        }
        if (n == "data") {
            // The whole element text goes to decodeBase64, which skips the whitespace of indented
            // data.
            auto d = decodeBase64(body);
            if (!d) return std::nullopt;
            return Value(std::move(*d));
        }
        if (n == "date") {
            // ISO 8601 in UTC: YYYY-MM-DDTHH:MM:SSZ.
            std::string_view t = trim(body);
            // Reads exactly `digits` characters followed by the `after` character, then consumes
            // both. A sign at the start is refused, so "+001" cannot pass as a year.
            auto field = [&t](size_t digits, char after) -> std::optional<int> {
                if (t.size() < digits + 1 || t[digits] != after) return std::nullopt;
                auto v = parseInteger<int>(t.substr(0, digits));
                if (!v || t[0] == '+' || t[0] == '-') return std::nullopt;
                t.remove_prefix(digits + 1);
                return v;
            };
            auto Y = field(4, '-'), M = field(2, '-'), D = field(2, 'T'), h = field(2, ':'),
                 m = field(2, ':'), s = field(2, 'Z');
            if (!Y || !M || !D || !h || !m || !s || !t.empty()) return std::nullopt;
            // The result is seconds since 2001-01-01T00:00:00Z. For example,
            // "2001-01-02T00:00:01Z" gives 86401.
            return Value(
                Date{double(daysFromCivil(*Y, *M, *D) - daysFromCivil(2001, 1, 1)) * 86400 +
                     *h * 3600 + *m * 60 + *s});
        }
        return std::nullopt;
    }

    static std::string_view trim(std::string_view s) { return lumora::trim(s, kXMLSpace); }

public:
    // Returns days since 1970-01-01 for a proleptic Gregorian date. The year is counted from
    // March, so February's leap day ends it. For example, (1970,1,1) gives 0 and (2001,1,1) gives
    // 11323, which is 978307200 seconds.
    static int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + int64_t(doe) - 719468;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// ---------------------------------------------------------------------------------- binary

class BinaryReader {
public:
    explicit BinaryReader(std::string_view b) : b_(b) {}

    std::optional<Value> document() {
        // The file needs at least the 8-byte "bplist00" header and the 32-byte trailer.
        if (b_.size() < 8 + 32 || b_.substr(0, 8) != "bplist00") return std::nullopt;
        const size_t t = b_.size() - 32;
        // Trailer layout: byte 6 is the offset width, byte 7 the reference width, then three
        // 8-byte big-endian fields for the object count, the top object and the offset table's
        // start.
        offsetSize_ = uint8_t(b_[t + 6]);
        refSize_ = uint8_t(b_[t + 7]);
        uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
        // The top object must be one of `count` objects. A count larger than the file cannot be
        // real.
        if (count == 0 || count > b_.size() || top >= count) return std::nullopt;
        // The offset table must sit between the header and the trailer and hold `count` entries.
        // The division avoids overflow. For example, offset width 2 and 10 objects need 20 bytes
        // before the trailer.
        if (table < 8 || table > t || (t - table) / offsetSize_ < count) return std::nullopt;
        table_ = size_t(table);
        count_ = size_t(count);
        return object(size_t(top), 0);
    }

private:
    // Reads n bytes big-endian. The caller keeps at+n inside b_.
    uint64_t be(size_t at, size_t n) const {
        uint64_t x = 0;
        for (size_t k = 0; k < n; ++k)
            x = (x << 8) | uint8_t(b_[at + k]);
        return x;
    }
    std::optional<size_t> offsetOf(size_t ref) const {
        if (ref >= count_) return std::nullopt;
        uint64_t off = be(table_ + ref * offsetSize_, offsetSize_);
        // Objects must start after the header and before the offset table, so every marker read
        // stays below table_.
        if (off < 8 || off >= table_) return std::nullopt;
        return size_t(off);
    }
    // Length of a container or string: the low nibble, or an integer object after the marker.
    std::optional<size_t> length(size_t& at, uint8_t marker) const {
        size_t n = marker & 0x0F;
        ++at;
        if (n != 0x0F) return n;
        if (at >= table_) return std::nullopt;
        uint8_t m = uint8_t(b_[at]);
        if ((m & 0xF0) != 0x10) return std::nullopt;
        size_t bytes = size_t(1) << (m & 0x0F);
        if (bytes > 8 || at + 1 + bytes > table_) return std::nullopt;
        uint64_t v = be(at + 1, bytes);
        at += 1 + bytes;
        if (v > b_.size()) return std::nullopt;
        return size_t(v);
    }

    std::optional<Value> object(size_t ref, int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        // A reference cycle would recurse forever: refuse objects already on the path.
        if (!onPath_.insert(ref).second) return std::nullopt;
        auto r = objectAt(ref, depth);
        onPath_.erase(ref);
        return r;
    }

    std::optional<Value> objectAt(size_t ref, int depth) {
        auto off = offsetOf(ref);
        if (!off) return std::nullopt;
        size_t at = *off;
        uint8_t m = uint8_t(b_[at]);
        switch (m >> 4) {
        case 0x0:
            if (m == 0x08) return Value(false);
            if (m == 0x09) return Value(true);
            return std::nullopt;
        case 0x1: {
            // The width is 2^nibble bytes. For example, 0x10 is 1 byte and 0x13 is 8. A nibble
            // above 4 fails.
            size_t n = size_t(1) << (m & 0x0F);
            if (n > 16 || at + 1 + n > table_) return std::nullopt;
            if (n == 16) return Value(int64_t(be(at + 9, 8))); // 128-bit: low 64 bits
            uint64_t v = be(at + 1, n);
            // 1, 2 and 4-byte integers are unsigned; 8-byte ones are signed.
            return Value(int64_t(v));
        }
        case 0x2: {
            size_t n = size_t(1) << (m & 0x0F);
            if ((n != 4 && n != 8) || at + 1 + n > table_) return std::nullopt;
            // The assembled big-endian value already holds the IEEE bit pattern, and memcpy moves
            // it into the float or double unchanged.
            uint64_t v = be(at + 1, n);
            if (n == 4) {
                uint32_t u = uint32_t(v);
                float f;
                std::memcpy(&f, &u, 4);
                return Value(double(f));
            }
            double d;
            std::memcpy(&d, &v, 8);
            return Value(d);
        }
        case 0x3: {
            // A date is an 8-byte double of seconds since 2001-01-01 UTC, stored like a real.
            if (m != 0x33 || at + 9 > table_) return std::nullopt;
            uint64_t v = be(at + 1, 8);
            double d;
            std::memcpy(&d, &v, 8);
            return Value(Date{d});
        }
        case 0x4: {
            auto n = length(at, m);
            if (!n || at + *n > table_) return std::nullopt;
            return Value(Data(b_.begin() + at, b_.begin() + at + *n));
        }
        case 0x5: {
            auto n = length(at, m);
            if (!n || at + *n > table_) return std::nullopt;
            // The bytes are copied as is, with no check that they are ASCII.
            return Value(std::string(b_.substr(at, *n)));
        }
        case 0x6: {
            auto n = length(at, m);
            // The length counts UTF-16 units of 2 bytes each, big-endian.
            if (!n || *n > (table_ - at) / 2) return std::nullopt;
            std::string out;
            for (size_t k = 0; k < *n; ++k) {
                uint32_t u = uint32_t(be(at + 2 * k, 2));
                // A high surrogate followed by a low one joins into one code point. For example,
                // D83D DE00 gives U+1F600. An unpaired surrogate is encoded alone.
                if (u >= 0xD800 && u < 0xDC00 && k + 1 < *n) {
                    uint32_t lo = uint32_t(be(at + 2 * (k + 1), 2));
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                        ++k;
                    }
                }
                appendUTF8(out, u);
            }
            return Value(std::move(out));
        }
        case 0x8: { // UID: keyed archives only; kept as its integer
            // A UID's width is nibble + 1 bytes, from 1 to 16. Widths above 8 keep only the low 64
            // bits.
            size_t n = (m & 0x0F) + 1;
            if (at + 1 + n > table_) return std::nullopt;
            return Value(int64_t(be(at + 1, n)));
        }
        case 0xA: {
            auto n = length(at, m);
            // All n references must fit before the offset table. Each one is read at refSize_
            // bytes.
            if (!n || *n > (table_ - at) / refSize_) return std::nullopt;
            Array a;
            a.reserve(*n);
            for (size_t k = 0; k < *n; ++k) {
                auto v = object(size_t(be(at + k * refSize_, refSize_)), depth + 1);
                if (!v) return std::nullopt;
                a.push_back(std::move(*v));
            }
            return Value(std::move(a));
        }
        case 0xD: {
            auto n = length(at, m);
            // n key references come first, then n value references, so twice n references must
            // fit.
            if (!n || *n > (table_ - at) / refSize_ / 2) return std::nullopt;
            Dict d;
            for (size_t k = 0; k < *n; ++k) {
                auto key = object(size_t(be(at + k * refSize_, refSize_)), depth + 1);
                // Dict keys must decode to strings. Any other key type fails the whole plist.
                if (!key || !key->string()) return std::nullopt;
                auto v = object(size_t(be(at + (*n + k) * refSize_, refSize_)), depth + 1);
                if (!v) return std::nullopt;
                d.insert_or_assign(*key->string(), std::move(*v));
            }
            return Value(std::move(d));
        }
        default:
            return std::nullopt;
        }
    }

    std::string_view b_;
    size_t offsetSize_ = 0, refSize_ = 0, table_ = 0, count_ = 0;
    std::set<size_t> onPath_;
};

// ---------------------------------------------------------------------------------- writers

std::string escapeXML(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void writeXMLValue(std::string& out, const Value& v, int indent) {
    // One tab per nesting level.
    std::string pad(size_t(indent), '\t');
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += pad + (x ? "<true/>\n" : "<false/>\n");
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out += pad + "<integer>" + std::to_string(x) + "</integer>\n";
            } else if constexpr (std::is_same_v<T, double>) {
                // The classic locale keeps '.' as the decimal point. Seventeen significant digits
                // let a double read back unchanged.
                std::ostringstream s;
                s.imbue(std::locale::classic());
                s.precision(17);
                s << x;
                out += pad + "<real>" + s.str() + "</real>\n";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += pad + "<string>" + escapeXML(x) + "</string>\n";
            } else if constexpr (std::is_same_v<T, Data>) {
                out += pad + "<data>" + encodeBase64(x) + "</data>\n";
            } else if constexpr (std::is_same_v<T, Date>) {
                // Fractional seconds are dropped, and adding 978307200 moves the count from 2001
                // to 1970.
                int64_t secs = int64_t(std::floor(x.seconds)) + 978307200; // to 1970
                int64_t days = secs / 86400, rem = secs % 86400;
                // Makes the remainder non-negative for dates before 1970. For example, secs = -1
                // becomes day -1 with rem 86399, which prints 1969-12-31T23:59:59Z.
                if (rem < 0) rem += 86400, days -= 1;
                // civil from days
                int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
                unsigned doe = unsigned(z - era * 146097);
                unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
                int64_t y = int64_t(yoe) + era * 400;
                unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
                unsigned mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1;
                unsigned m = mp < 10 ? mp + 3 : mp - 9;
                y += m <= 2;
                char buf[64];
                std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                              (long long)y, m, d, (long long)(rem / 3600),
                              (long long)(rem / 60 % 60), (long long)(rem % 60));
                out += pad + "<date>" + buf + "</date>\n";
            } else if constexpr (std::is_same_v<T, Array>) {
                out += pad + "<array>\n";
                for (auto& e : x)
                    writeXMLValue(out, e, indent + 1);
                out += pad + "</array>\n";
            } else if constexpr (std::is_same_v<T, Dict>) {
                out += pad + "<dict>\n";
                // Entries are written in the Dict's own iteration order.
                for (auto& [k, e] : x) {
                    out += pad + "\t<key>" + escapeXML(k) + "</key>\n";
                    writeXMLValue(out, e, indent + 1);
                }
                out += pad + "</dict>\n";
            }
        },
        v.v);
}

class BinaryWriter {
public:
    // The root is flattened first, so it is object 0, and the trailer's top field is 0.
    std::string write(const Value& root) {
        flatten(root);
        // Objects, then the offset table (8-byte offsets), then the trailer. References are
        // 4 bytes wide.
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (auto& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        uint64_t table = out.size();
        for (auto off : offsets)
            putBE(out, off, 8);
        // The 32-byte trailer: six zero bytes, offset width 8, reference width 4, then the object
        // count, the top object and the table's start.
        out.append(6, '\0');
        out += char(8);
        out += char(4);
        putBE(out, objects_.size(), 8);
        putBE(out, 0, 8);
        putBE(out, table, 8);
        return out;
    }

private:
    static void putBE(std::string& out, uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k)
            out += char((v >> (8 * k)) & 0xFF);
    }
    // A length of 15 or more is written with nibble 0xF and then an 8-byte integer object, which
    // is the form length() reads.
    static void marker(std::string& out, uint8_t type, size_t n) {
        if (n < 15) {
            out += char((type << 4) | n);
        } else {
            out += char((type << 4) | 0x0F);
            out += char(0x13);
            putBE(out, n, 8);
        }
    }
    // Reserves an object slot and fills it; returns its reference.
    uint32_t flatten(const Value& v) {
        // The slot is reserved before the children are flattened, so a container's reference is
        // lower than its children's. Filling it afterwards by index stays valid even if objects_
        // grows.
        uint32_t ref = uint32_t(objects_.size());
        objects_.emplace_back();
        std::string o;
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool>) {
                    o += char(x ? 0x09 : 0x08);
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    // Every integer is written 8 bytes wide, which the reader reads as signed.
                    o += char(0x13);
                    putBE(o, uint64_t(x), 8);
                } else if constexpr (std::is_same_v<T, double>) {
                    o += char(0x23);
                    uint64_t u;
                    std::memcpy(&u, &x, 8);
                    putBE(o, u, 8);
                } else if constexpr (std::is_same_v<T, Date>) {
                    o += char(0x33);
                    uint64_t u;
                    std::memcpy(&u, &x.seconds, 8);
                    putBE(o, u, 8);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    bool ascii = true;
                    for (unsigned char c : x)
                        ascii = ascii && c < 0x80;
                    // Pure ASCII is stored as bytes (0x5). Anything else becomes UTF-16 (0x6),
                    // with its length counted in UTF-16 units.
                    if (ascii) {
                        marker(o, 0x5, x.size());
                        o += x;
                    } else {
                        std::u16string u = toUTF16(x);
                        marker(o, 0x6, u.size());
                        for (char16_t c : u)
                            putBE(o, c, 2);
                    }
                } else if constexpr (std::is_same_v<T, Data>) {
                    marker(o, 0x4, x.size());
                    o.append(x.begin(), x.end());
                } else if constexpr (std::is_same_v<T, Array>) {
                    std::vector<uint32_t> refs;
                    for (auto& e : x)
                        refs.push_back(flatten(e));
                    marker(o, 0xA, refs.size());
                    for (auto r : refs)
                        putBE(o, r, 4);
                } else if constexpr (std::is_same_v<T, Dict>) {
                    std::vector<uint32_t> keys, vals;
                    for (auto& [k, e] : x) {
                        // Each key is written as its own string object, even if the same text
                        // appears elsewhere.
                        keys.push_back(flatten(Value(k)));
                        vals.push_back(flatten(e));
                    }
                    marker(o, 0xD, keys.size());
                    for (auto r : keys)
                        putBE(o, r, 4);
                    for (auto r : vals)
                        putBE(o, r, 4);
                }
            },
            v.v);
        objects_[ref] = std::move(o);
        return ref;
    }
    // Decodes UTF-8 by its lead byte without validating. A sequence cut short at the end uses the
    // bytes present. For example, C3 A9 gives 0xE9, and U+1F600 becomes D83D DE00.
    static std::u16string toUTF16(const std::string& s) {
        std::u16string out;
        for (size_t i = 0; i < s.size();) {
            unsigned char c = s[i];
            uint32_t cp;
            int n;
            if (c < 0x80)
                cp = c, n = 1;
            else if ((c >> 5) == 6)
                cp = c & 0x1F, n = 2;
            else if ((c >> 4) == 14)
                cp = c & 0x0F, n = 3;
            else
                cp = c & 0x07, n = 4;
            for (int k = 1; k < n && i + k < s.size(); ++k)
                cp = (cp << 6) | (s[i + k] & 0x3F);
            i += n;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += char16_t(0xD800 + (cp >> 10));
                out += char16_t(0xDC00 + (cp & 0x3FF));
            } else {
                out += char16_t(cp);
            }
        }
        return out;
    }
    std::vector<std::string> objects_;
};

} // namespace

// Only a stored int64 counts. A real gives nullopt here, unlike number().
std::optional<int64_t> Value::integer() const {
    if (auto p = std::get_if<int64_t>(&v)) return *p;
    return std::nullopt;
}

std::optional<double> Value::number() const {
    if (auto p = std::get_if<int64_t>(&v)) return double(*p);
    if (auto p = std::get_if<double>(&v)) return *p;
    return std::nullopt;
}

// Gives null both when the value is not a dict and when the key is missing.
const Value* Value::get(const std::string& key) const {
    auto d = dict();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

std::optional<Value> parse(std::string_view bytes) {
    // Only the 6-byte "bplist" prefix is checked here. BinaryReader then requires the full
    // "bplist00" header.
    if (bytes.substr(0, 6) == "bplist") return parseBinary(bytes);
    return parseXML(bytes);
}

std::optional<Value> parseXML(std::string_view text) {
    // A UTF-8 byte-order mark is allowed before the prolog.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return XMLReader(text).document();
}

std::optional<Value> parseBinary(std::string_view bytes) {
    return BinaryReader(bytes).document();
}

std::optional<Value> parseFile(const std::string& path, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // A size above maxBytes is refused before anything is read. A failed tellg returns -1, which
    // is also refused.
    if (size < 0 || size_t(size) > maxBytes) return std::nullopt;
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return parse(bytes);
}

std::string writeXML(const Value& root) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    writeXMLValue(out, root, 0);
    out += "</plist>\n";
    return out;
}

std::string writeBinary(const Value& root) {
    return BinaryWriter().write(root);
}

std::optional<Data> decodeBase64(std::string_view text) {
    Data out;
    // acc only ever shifts left, and each byte taken is masked to 8 bits. Losing its high bits
    // therefore does no harm.
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            // '=' characters are only counted. A data character after any of them fails, and more
            // than two fail.
            ++pad;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            return std::nullopt;
        if (pad) return std::nullopt; // data after padding
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // Emits a byte once 8 bits are gathered. For example, "TWE=" emits 'M' after "TW" and 'a'
        // after "E", and the remaining 2 bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t((acc >> bits) & 0xFF));
        }
    }
    if (pad > 2) return std::nullopt;
    return out;
}

std::string encodeBase64(const Data& data) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each full group of 3 bytes becomes 4 characters. For example, "Man" gives "TWFu".
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // One leftover byte gives 2 characters and "==", and two leftover bytes give 3 characters and
    // "=". For example, "Ma" gives "TWE=".
    if (i + 1 == data.size()) {
        uint32_t v = uint32_t(data[i]) << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> decodeXMLText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        auto semi = text.find(';', i);
        // The ';' must come within 12 characters of '&'. Hex references take 'x' or 'X', and "&#;"
        // or "&#x;" fails on empty digits.
        if (semi == std::string_view::npos || semi - i > 12) return std::nullopt;
        std::string_view ref = text.substr(i + 1, semi - i - 1);
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            std::string digits(ref.substr(hex ? 2 : 1));
            if (digits.empty()) return std::nullopt;
            auto cp = parseInteger<uint32_t>(digits, hex ? 16 : 10);
            if (!cp || *cp == 0 || *cp > 0x10FFFF) return std::nullopt;
            appendUTF8(out, *cp);
        } else {
            return std::nullopt;
        }
        i = semi;
    }
    return out;
}

std::optional<std::string> xmpProperty(std::string_view xmp, std::string_view name) {
    // Tries every occurrence of `name` in order and returns at the first one that fits. An end tag
    // such as "</x:y>" has '/' before the name and is passed over.
    for (size_t at = xmp.find(name); at != std::string_view::npos; at = xmp.find(name, at + 1)) {
        // The name must stand alone: preceded by whitespace or '<', followed by '=' or '>'.
        if (at == 0) continue;
        char before = xmp[at - 1];
        size_t after = at + name.size();
        // The name reaches the end of the text, so no later match can follow either.
        if (after >= xmp.size()) break;
        if (before == '<') {
            // Element form: <prefix:name ...>text</prefix:name>
            size_t gt = xmp.find('>', after);
            if (gt == std::string_view::npos) break;
            // The element name must end right at the name. For example, looking for "x:y" does not
            // match inside "<x:yz>".
            if (xmp[after] != '>' && xmp[after] != ' ') continue;
            if (xmp[gt - 1] == '/') continue; // an empty element holds nothing we read
            size_t end = xmp.find('<', gt + 1);
            if (end == std::string_view::npos) break;
            // Returns the decoded text up to the next '<'. For example, "<x:y>5</x:y>" gives "5".
            return decodeXMLText(xmp.substr(gt + 1, end - gt - 1));
        }
        if (before == ' ' || before == '\n' || before == '\t' || before == '\r') {
            // Attribute form: prefix:name="text" (or single quotes).
            size_t i = after;
            // Only spaces are allowed around '='.
            while (i < xmp.size() && xmp[i] == ' ')
                ++i;
            if (i >= xmp.size() || xmp[i] != '=') continue;
            ++i;
            while (i < xmp.size() && xmp[i] == ' ')
                ++i;
            if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) continue;
            char q = xmp[i];
            size_t end = xmp.find(q, i + 1);
            if (end == std::string_view::npos) break;
            // For example, ` x:y="5"` gives "5". An undecodable entity makes the result nullopt
            // rather than moving on to a later match.
            return decodeXMLText(xmp.substr(i + 1, end - i - 1));
        }
    }
    return std::nullopt;
}

} // namespace lumora::plist
