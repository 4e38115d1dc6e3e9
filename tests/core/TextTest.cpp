// Blanks and case of file-format text, the same in every locale.
#include "core/Text.h"

#include <clocale>
#include <gtest/gtest.h>

using namespace lumora;

TEST(Text, TrimAndLowerAreAsciiWhateverTheLocale) {
    struct Case {
        std::string_view in, trimmed;
    };
    for (const Case& c : {Case{"  key = v \r", "key = v"}, Case{"\t\r", ""}, Case{"", ""},
                          Case{"x", "x"}, Case{"\ra\t", "a"}})
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    // Other blanks only when asked for (XML's).
    EXPECT_EQ(trim("\n 1.5\n"), "\n 1.5\n");
    EXPECT_EQ(trim("\n 1.5\v\n", kXMLSpace), "1.5");

    // Bytes of UTF-8 sequences stay as they are, in a locale of another byte encoding too.
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
    EXPECT_EQ(lower("X-Cinnamon \xC3\x84pfel"), "x-cinnamon \xC3\x84pfel");
    std::setlocale(LC_CTYPE, saved.c_str());
}
