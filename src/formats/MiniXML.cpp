/*
 * Reads a small XML subset into an XMLElement tree by recursive descent over one string_view.
 * Parser::document skips the prolog, reads exactly one root with element, and requires nothing but
 * misc after it. element reads the name, the quoted attributes and the content, which mixes
 * decoded text, CDATA and child elements, and recurses for children. The depth and a document-wide
 * element count are limited. Any syntax error, unknown entity or unmatched end tag makes the whole
 * parse nullopt.
 */
#include "formats/MiniXML.h"

#include "core/Numbers.h"
#include "core/Text.h"

#include <cctype>
#include <cstdlib>

namespace lumora::formats {

namespace {

// The root has depth 0, and a child deeper than this fails.
constexpr int kMaxDepth = 64;
// Counts every element in the document together, not per parent.
constexpr int kMaxElements = 100000;

// Encodes a code point as UTF-8. For example, 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
void appendUTF8(std::string& out, unsigned long cp) {
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
        out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)),
            out += char(0x80 | (cp & 0x3F));
    else
        out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)),
            out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
}

std::optional<std::string> decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t semi = s.find(';', i);
        // The ';' must come within 10 characters of '&'. A bare '&' or a long run without ';'
        // fails the whole value.
        if (semi == std::string_view::npos || semi - i > 10) return std::nullopt;
        std::string_view r = s.substr(i + 1, semi - i - 1);
        if (r == "lt")
            out += '<';
        else if (r == "gt")
            out += '>';
        else if (r == "amp")
            out += '&';
        else if (r == "quot")
            out += '"';
        else if (r == "apos")
            out += '\'';
        else if (r.size() > 1 && r[0] == '#') {
            // Only a lowercase 'x' selects hex, so "&#X41;" is read as decimal digits "X41".
            bool hex = r[1] == 'x';
            std::string d(r.substr(hex ? 2 : 1));
            auto cp = parseInteger<uint32_t>(d, hex ? 16 : 10);
            // A character reference to 0 or above 0x10FFFF is rejected. "&#65;" appends 'A'.
            if (!cp || *cp == 0 || *cp > 0x10FFFF) return std::nullopt;
            appendUTF8(out, *cp);
        } else
            return std::nullopt;
        i = semi;
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Text before the root may only be misc. Anything but misc after the root, or a second root,
    // leaves i_ short of the end, which fails.
    std::optional<XMLElement> document() {
        if (!misc()) return std::nullopt;
        XMLElement root;
        if (!element(root, 0)) return std::nullopt;
        if (!misc() || i_ != s_.size()) return std::nullopt;
        return root;
    }

private:
    bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }
    bool skipPast(std::string_view p) {
        size_t at = s_.find(p, i_);
        if (at == std::string_view::npos) return false;
        i_ = at + p.size();
        return true;
    }
    void space() {
        while (i_ < s_.size() && kXMLSpace.find(s_[i_]) != std::string_view::npos)
            ++i_;
    }
    // Whitespace, comments, processing instructions and a doctype (outside the root only).
    bool misc() {
        for (;;) {
            space();
            if (starts("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (starts("<?")) {
                if (!skipPast("?>")) return false;
            } else if (starts("<!DOCTYPE")) {
                // A '[' before the next '>' marks an internal subset, which is refused, so no
                // entity declarations are ever read.
                if (s_.find('[', i_) < s_.find('>', i_)) return false; // internal subset: refused
                if (!skipPast(">")) return false;
            } else {
                return true;
            }
        }
    }
    // Name characters are ASCII letters, digits, '_', '-', '.' and ':'. The prefix of a name such
    // as "a:b" is kept whole.
    std::string name() {
        size_t b = i_;
        while (i_ < s_.size() && (std::isalnum((unsigned char)s_[i_]) || s_[i_] == '_' ||
                                  s_[i_] == '-' || s_[i_] == '.' || s_[i_] == ':'))
            ++i_;
        return std::string(s_.substr(b, i_ - b));
    }

    bool element(XMLElement& e, int depth) {
        // count_ lives in the Parser, so the limit applies across all siblings and subtrees.
        if (depth > kMaxDepth || ++count_ > kMaxElements) return false;
        if (!starts("<")) return false;
        ++i_;
        e.name = name();
        if (e.name.empty()) return false;
        for (;;) {
            space();
            if (starts("/>")) {
                i_ += 2;
                return true;
            }
            if (starts(">")) {
                ++i_;
                break;
            }
            std::string key = name();
            space();
            // Every attribute needs '=' and a quoted value, so a bare word such as "<a b>" fails.
            if (key.empty() || !starts("=")) return false;
            ++i_;
            space();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return false;
            char q = s_[i_++];
            size_t end = s_.find(q, i_);
            if (end == std::string_view::npos) return false;
            auto v = decode(s_.substr(i_, end - i_));
            if (!v) return false;
            // A repeated attribute name keeps its last value.
            e.attributes[key] = std::move(*v);
            i_ = end + 1;
        }
        for (;;) {
            size_t lt = s_.find('<', i_);
            if (lt == std::string_view::npos) return false;
            // Each text run between tags is decoded and appended, indentation included, so `text`
            // joins the text of the whole element around its children.
            auto t = decode(s_.substr(i_, lt - i_));
            if (!t) return false;
            e.text += *t;
            i_ = lt;
            if (starts("</")) {
                i_ += 2;
                // The end tag must repeat the start tag's exact name. For example, "<a></b>"
                // fails.
                if (name() != e.name) return false;
                space();
                if (!starts(">")) return false;
                ++i_;
                return true;
            }
            if (starts("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (starts("<![CDATA[")) {
                size_t end = s_.find("]]>", i_);
                if (end == std::string_view::npos) return false;
                // CDATA is appended without entity decoding.
                e.text += s_.substr(i_ + 9, end - i_ - 9);
                i_ = end + 3;
            } else if (starts("<?")) {
                if (!skipPast("?>")) return false;
            } else {
                // Any other '<' starts a child. A '<!' that is neither a comment nor CDATA fails,
                // because '!' is not a name character.
                e.children.emplace_back();
                if (!element(e.children.back(), depth + 1)) return false;
            }
        }
    }

    std::string_view s_;
    size_t i_ = 0;
    int count_ = 0;
};

} // namespace

// Returns the first child with that name, or null. Later children with the same name are reached
// only through `children`.
const XMLElement* XMLElement::child(std::string_view n) const {
    for (auto& c : children)
        if (c.name == n) return &c;
    return nullptr;
}

// A missing attribute and an empty one both give "".
std::string XMLElement::attribute(const std::string& key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
}

std::optional<XMLElement> parseXMLDocument(std::string_view text) {
    // A UTF-8 byte-order mark before the prolog is dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Parser(text).document();
}

} // namespace lumora::formats
