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
    kf.set("notes.txt", "x", "300");
    kf.set("new \"one\"", "x", "5");
    kf.set("new \"one\"", "y", "6");
    kf.set("other", "added", "1");
    EXPECT_EQ(kf.text(), "# pcmanfm\n[*]\nwallpaper=/a b.png\ndesktop_bg=#000000\n\n"
                         "[notes.txt]\nx=300\ny=2\n\n[other]\nkeep=me\nadded=1\n\n"
                         "[new \"one\"]\nx=5\ny=6\n");
    kf.removeGroup("notes.txt");
    EXPECT_FALSE(kf.hasGroup("notes.txt"));
    EXPECT_EQ(kf.value("other", "keep"), "me");
    // No final line feed, a file of nothing.
    auto bare = KeyFile::parse("[a]\nx=1");
    bare.set("a", "y", "2");
    EXPECT_EQ(bare.text(), "[a]\nx=1\ny=2\n");
    auto empty = KeyFile::parse("");
    empty.set("g", "k", "v");
    EXPECT_EQ(empty.text(), "[g]\nk=v\n");
}

TEST(KeyFile, GroupNamesGKeyFileAccepts) {
    for (const char* ok : {"a", "say \"hi\"", "back\\slash", "ünï 🙂", "*"})
        EXPECT_TRUE(KeyFile::isValidGroupName(ok)) << ok;
    for (const char* bad : {"", "a[b", "a]b", "tab\there", "line\nfeed", "cr\r"})
        EXPECT_FALSE(KeyFile::isValidGroupName(bad)) << bad;
}

} // namespace
