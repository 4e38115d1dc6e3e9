// Numbers in outside text read and write the same under a decimal-comma locale.
#include "core/Numbers.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace lumora;

namespace {

// The process in a German locale for the life of the object, the way Qt sets it from LANG.
// scripts/setup.sh generates it: its absence fails the test rather than skipping it.
class GermanLocale {
public:
    GermanLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

} // namespace

TEST(Numbers, ParsedAndFormattedAlikeUnderADecimalCommaLocale) {
    GermanLocale german;
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    // The locale is in force: the C library now stops at the decimal point.
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);

    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case doubles[] = {
        {"43200.0", 43200.0},
        {"0.5", 0.5},
        {"-1.25", -1.25},
        {"+2", 2.0},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {"7", 7.0},
        {"0,5", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.2.3", std::nullopt},
        {"+-1", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : doubles)
        EXPECT_EQ(parseDouble(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(parseDouble("infinity"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseDouble("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(parseDouble("nan") && std::isnan(*parseDouble("nan")));

    EXPECT_EQ(parseInteger<int>("42"), 42);
    EXPECT_EQ(parseInteger<int>("-42"), -42);
    EXPECT_EQ(parseInteger<int>("+42"), 42);
    EXPECT_EQ(parseInteger<unsigned>("ff", 16), 255u);
    EXPECT_EQ(parseInteger<unsigned>("-1"), std::nullopt);
    EXPECT_EQ(parseInteger<int>("99999999999"), std::nullopt); // out of range
    EXPECT_EQ(parseInteger<int>("4.0"), std::nullopt);
    EXPECT_EQ(parseInteger<int>(""), std::nullopt);

    std::string_view name = "1920x1080.jpg";
    EXPECT_EQ(takeInteger<long long>(name), 1920);
    EXPECT_EQ(name, "x1080.jpg");
    EXPECT_EQ(takeInteger<long long>(name), std::nullopt);
    EXPECT_EQ(name, "x1080.jpg");

    EXPECT_EQ(formatDouble(0.5), "0.5");
    EXPECT_EQ(formatDouble(0.1), "0.10000000000000001"); // as "%.17g" in the C locale
    EXPECT_EQ(formatDouble(-3), "-3");
}
