/*
 * Checks that KeyFile parses INI-style text so that text() gives back the input byte for byte, and
 * that set rewrites a value in place, adds a key at the end of its group or adds a group at the
 * end of the file, and that removeGroup drops a group. It also checks which group names are
 * accepted and how string and boolean values are read, escapes and repeated groups included.
 */
#include "formats/KeyFile.h"

#include <gtest/gtest.h>

using lumora::formats::KeyFile;

namespace {

TEST(KeyFile, EditsOneLineAndKeepsEverythingElse) {
    const std::string text = "# pcmanfm\n[*]\nwallpaper=/a b.png\ndesktop_bg=#000000\n\n"
                             "[notes.txt]\nx=1\ny=2\n\n[other]\nkeep=me\n";
    auto kf = KeyFile::parse(text);
    EXPECT_EQ(kf.text(), text);
    EXPECT_EQ(kf.groups(), (std::vector<std::string>{"*", "notes.txt", "other"}));
    EXPECT_EQ(kf.value("*", "wallpaper"), "/a b.png");
    // x already exists in notes.txt, so only its value changes: the expected text below has x=300
    // where x=1 stood.
    kf.set("notes.txt", "x", "300");
    // A group that does not exist yet is added at the end of the file after one blank line; the
    // next set adds its y to that same group.
    kf.set("new \"one\"", "x", "5");
    kf.set("new \"one\"", "y", "6");
    // added=1 goes after keep=me, the last key of other, and before the blank line that now leads
    // into the new group.
    kf.set("other", "added", "1");
    EXPECT_EQ(kf.text(), "# pcmanfm\n[*]\nwallpaper=/a b.png\ndesktop_bg=#000000\n\n"
                         "[notes.txt]\nx=300\ny=2\n\n[other]\nkeep=me\nadded=1\n\n"
                         "[new \"one\"]\nx=5\ny=6\n");
    kf.removeGroup("notes.txt");
    EXPECT_FALSE(kf.hasGroup("notes.txt"));
    EXPECT_EQ(kf.value("other", "keep"), "me");
    // No final line feed, a file of nothing.
    auto bare = KeyFile::parse("[a]\nx=1");
    // The last line has no line feed, so set ends it with one before adding y=2, and the added
    // line gets its own.
    bare.set("a", "y", "2");
    EXPECT_EQ(bare.text(), "[a]\nx=1\ny=2\n");
    auto empty = KeyFile::parse("");
    // With no text at all, the new group starts at the very beginning, with no blank line before
    // it.
    empty.set("g", "k", "v");
    EXPECT_EQ(empty.text(), "[g]\nk=v\n");
}

TEST(KeyFile, GroupNamesGKeyFileAccepts) {
    for (const char* ok : {"a", "say \"hi\"", "back\\slash", "ünï 🙂", "*"})
        EXPECT_TRUE(KeyFile::isValidGroupName(ok)) << ok;
    // Rejected: the empty name, either square bracket, and tab, line feed or carriage return.
    for (const char* bad : {"", "a[b", "a]b", "tab\there", "line\nfeed", "cr\r"})
        EXPECT_FALSE(KeyFile::isValidGroupName(bad)) << bad;
}

TEST(KeyFile, StringsAndBooleansAsGKeyFileReadsThem) {
    const auto kf = KeyFile::parse("[g]\nname=\\sGNU\\tImage\\\\x\\q\\\nname[de]=Bild\n"
                                   "t1=true\nt2=1\nf1=false \nf2=0\nbad1=TRUE\nbad2=yes\n"
                                   "twice=true\n[other]\nx=1\n[g]\ntwice=false\n");
    EXPECT_EQ(kf.string("g", "name"), " GNU\tImage\\x\\q\\");
    EXPECT_EQ(kf.string("g", "name[de]"), "Bild");
    EXPECT_EQ(kf.string("g", "missing"), std::nullopt);
    struct Case {
        const char* key;
        std::optional<bool> value;
    } cases[] = {{"t1", true},
                 {"t2", true},
                 {"f1", false},
                 {"f2", false},
                 {"bad1", std::nullopt},
                 {"bad2", std::nullopt},
                 {"twice", false}, // a repeated group is one group; the last value counts
                 {"missing", std::nullopt}};
    // Only true/1 and false/0 count, with trailing space allowed (f1). TRUE and yes give no value,
    // just as a missing key does.
    for (const auto& c : cases)
        EXPECT_EQ(kf.boolean("g", c.key), c.value) << c.key;
}

} // namespace
