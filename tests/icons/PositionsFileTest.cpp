/*
 * Tests the positions file. parse takes a JSON object whose members are two-integer arrays: a
 * member with another array length is dropped, and any other malformed text makes the whole result
 * empty. encode round-trips member names and reports the non-UTF-8 names it drops.
 * replaceFileAtomically and readWholeFile write and read the file: a write returns false on
 * success, and a failed write keeps the old file.
 */
#include "icons/PositionsFile.h"

#include "core/Files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::positions;
namespace fs = std::filesystem;

namespace {

TEST(PositionsFile, ParsesObjectsOfIntegerPairsOnly) {
    struct Case {
        const char* text;
        std::optional<Positions> expected;
    };
    const Case cases[] = {
        {R"({})", Positions{}},
        {R"({"a": [1, 2], "b": [-3, 40000]})", Positions{{"a", {1, 2}}, {"b", {-3, 40000}}}},
        // One or three numbers: that member is left out, the others stay.
        {R"({"a": [1], "b": [1, 2, 3], "c": [5, 6]})", Positions{{"c", {5, 6}}}},
        {R"({"a": []})", Positions{}},
        // Anything else makes the whole file count as missing.
        {R"({"a": [1, 2], "b": "x"})", std::nullopt},
        {R"({"a": [1, 2.5]})", std::nullopt},
        {R"({"a": [1, "2"]})", std::nullopt},
        {R"({"a": [1, 18446744073709551615]})", std::nullopt},
        {R"({"a": null})", std::nullopt},
        {R"([[1, 2]])", std::nullopt},
        {R"({"a": [1, 2])", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe{}", std::nullopt},
    };
    // Streaming the text names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(PositionsFile, NamesRoundTripExactly) {
    Positions p{{"say \"hi\"", {1, 2}},    {"back\\slash", {3, 4}},       {"tab\there", {5, 6}},
                {"line\nfeed", {7, 8}},    {"ünïcødé 🙂", {9, 10}}, {"", {11, 12}},
                {"[group]\r=x", {-13, 14}}};
    std::string text = encode(p);
    // Parsing the encoded text must give back the same map, including quotes, control characters,
    // non-ASCII text and the empty name.
    EXPECT_EQ(parse(text), p);
    // Pretty-printed, sorted member names.
    EXPECT_LT(text.find("\"back\\\\slash\""), text.find("\"say \\\"hi\\\"\""));
    // A newline followed by two spaces shows the indented, pretty-printed layout.
    EXPECT_NE(text.find("\n  "), std::string::npos);
}

TEST(PositionsFile, NonUtf8NamesAreSkippedNotFatal) {
    Positions p{{"ok", {1, 2}}, {"bad\xff", {3, 4}}};
    std::vector<std::string> skipped;
    // skipped collects the names encode could not write; the other members are still encoded.
    std::string text = encode(p, &skipped);
    EXPECT_EQ(parse(text), (Positions{{"ok", {1, 2}}}));
    EXPECT_EQ(skipped, std::vector<std::string>{"bad\xff"});
}

TEST(PositionsFile, AtomicWriteReplacesOrLeavesTheOldFile) {
    // The process id keeps test runs that overlap from sharing a folder.
    fs::path dir = fs::temp_directory_path() / ("lumora-positions-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / "positions.json";
    ASSERT_FALSE(replaceFileAtomically(file, "one"));
    ASSERT_FALSE(replaceFileAtomically(file, "two"));
    EXPECT_EQ(readWholeFile(file), "two");
    // A folder that cannot be written: the old file stays, no temporary file is left.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // Some accounts can still write to a read-only folder, so the failure is checked only where
    // the write is really refused.
    if (::access(dir.c_str(), W_OK) != 0) {
        EXPECT_TRUE(replaceFileAtomically(file, "three"));
        EXPECT_EQ(readWholeFile(file), "two");
    }
    fs::permissions(dir, fs::perms::owner_all);
    // A single entry means the failed write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_FALSE(readWholeFile(dir / "missing"));
    // "two" is three bytes, more than the limit of 2, so the read yields nothing.
    EXPECT_FALSE(readWholeFile(file, 2)); // larger than the limit
    fs::remove_all(dir);
}

} // namespace
