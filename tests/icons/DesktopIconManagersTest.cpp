/*
 * Tests the desktop icon position stores against temporary files and in-memory fakes.
 * PcmanfmPositions and PcmanfmQtPositions read and write per-monitor key files.
 * GioMetadataPositions reads and sets file metadata through an injected command runner, and
 * XfdesktopPositions edits a grid-cell file reached through a symlink. Items are named relative to
 * the desktop folder, with an "N/" prefix for monitor N after the first, which is 0. A write
 * reports the names it cannot place and keeps unrelated settings. The file also checks QSettings
 * key escaping, gio info parsing, the user-dirs desktop lookup and the process helpers.
 */
#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/desktop/GioMetadataPositions.h"
#include "platform/desktop/PcmanfmManager.h"
#include "platform/desktop/PcmanfmQtManager.h"
#include "platform/desktop/Process.h"
#include "platform/desktop/XfdesktopManager.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <unistd.h>

using namespace lumora;
using namespace lumora::desktop;
using lumora::formats::KeyFile;
namespace fs = std::filesystem;

namespace {

// Builds a fresh tree under the temporary directory, named by process id so that concurrent test
// processes do not share it. The desktop holds files whose names have quotes, a backslash and a
// tab.
struct PcmanfmTest : ::testing::Test {
    fs::path root;
    fs::path config, system, desktop;
    PcmanfmTest() {
        root = fs::temp_directory_path() / ("lumora-pcmanfm-" + std::to_string(getpid()));
        // Clears whatever an earlier run with the same process id left behind before the tree is
        // recreated.
        fs::remove_all(root);
        config = root / "config" / "desktop-items-0.conf";
        system = root / "etc" / "desktop-items-0.conf";
        desktop = root / "Desktop";
        fs::create_directories(desktop);
        fs::create_directories(config.parent_path());
        fs::create_directories(system.parent_path());
        for (const char* name : {"notes.txt", "say \"hi\"", "back\\slash", "tab\there"})
            std::ofstream(desktop / name) << "x";
    }
    ~PcmanfmTest() override { fs::remove_all(root); }
    // The arguments are the user config folder, the system config folder, the desktop and the
    // monitor count. Each call builds a new store, so a list after a write reads back what reached
    // the disk.
    PcmanfmPositions positions(size_t monitors = 1) {
        return PcmanfmPositions(config.parent_path(), system.parent_path(), desktop, monitors);
    }
    void write(const fs::path& f, const std::string& text) { std::ofstream(f) << text; }
};

TEST_F(PcmanfmTest, ListsPlacedIconsThatAreOnTheDesktop) {
    write(config, "[*]\nwallpaper_mode=crop\n\n[notes.txt]\nx=10\ny=20\n\n[gone.txt]\nx=1\ny=1\n\n"
                  "[say \"hi\"]\nx=-5\ny=7\n\n[back\\\\slash]\nx=30\ny=40\n\n[bad]\nx=1,5\ny=2\n");
    auto items = positions().list();
    ASSERT_FALSE(items.error);
    EXPECT_EQ(items.items,
              (std::vector<DesktopItem>{
                  {"notes.txt", 10, 20}, {"say \"hi\"", -5, 7}, {"back\\slash", 30, 40}}));
}

TEST_F(PcmanfmTest, WriteKeepsTheDesktopSettingsAndSkipsWhatItCannotPlace) {
    const std::string settings = "[*]\nwallpaper_mode=crop\nwallpaper=/w.png\nfolder=\n";
    write(config, settings + "\n[back\\\\slash]\nx=1\ny=1\n");
    std::vector<std::string> skipped;
    // Skipped: the tab name, which cannot be a group name; the deleted file; and a name that
    // leaves the folder. back\slash is written under its plain name.
    auto error = positions().write({{"notes.txt", 100, 200},
                                    {"say \"hi\"", 5, 6},
                                    {"back\\slash", 7, 8},
                                    {"tab\there", 9, 9},
                                    {"deleted.txt", 1, 1},
                                    {"../escape", 1, 1}},
                                   &skipped);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(skipped, (std::vector<std::string>{"tab\there", "deleted.txt", "../escape"}));
    auto text = readWholeFile(config);
    ASSERT_TRUE(text);
    // The desktop settings stay at the start of the file, unchanged byte for byte.
    EXPECT_EQ(text->substr(0, settings.size()), settings);
    EXPECT_EQ(text->find("[back\\\\slash]"), std::string::npos); // the stale escaped group
    EXPECT_EQ(positions().list().items,
              (std::vector<DesktopItem>{
                  {"notes.txt", 100, 200}, {"say \"hi\"", 5, 6}, {"back\\slash", 7, 8}}));
    // The ../escape name must not have created anything outside the desktop folder.
    EXPECT_FALSE(fs::exists(root / "escape"));
}

TEST_F(PcmanfmTest, WithoutAUserFileTheSystemSettingsAreTheStart) {
    // There is no user file yet, so the write starts from the system file's settings. The system
    // file itself is left as it was.
    write(system, "[*]\nwallpaper=/usr/share/w.png\n");
    ASSERT_FALSE(positions().write({{"notes.txt", 1, 2}}));
    auto kf = KeyFile::parse(*readWholeFile(config));
    EXPECT_EQ(kf.value("*", "wallpaper"), "/usr/share/w.png");
    EXPECT_EQ(kf.value("notes.txt", "x"), "1");
    EXPECT_EQ(readWholeFile(system), "[*]\nwallpaper=/usr/share/w.png\n");
}

TEST_F(PcmanfmTest, AnotherFolderNamedInTheSettingsIsTheDesktop) {
    fs::create_directories(root / "Other");
    std::ofstream(root / "Other" / "only-here") << "x";
    // A folder= setting in [*] moves the desktop. notes.txt exists only in the fixture's Desktop,
    // so it is not placed.
    write(config, "[*]\nfolder=" + (root / "Other").string() + "\n");
    ASSERT_FALSE(positions().write({{"only-here", 3, 4}, {"notes.txt", 1, 1}}));
    EXPECT_EQ(positions().list().items, (std::vector<DesktopItem>{{"only-here", 3, 4}}));
}

TEST_F(PcmanfmTest, EveryMonitorHasItsOwnFileAndPlaces) {
    // Each monitor shows the whole folder: notes.txt has a place on both.
    fs::path second = config.parent_path() / "desktop-items-1.conf";
    write(config, "[*]\nwallpaper=/a.png\n\n[notes.txt]\nx=10\ny=20\n");
    // Each monitor's file keeps its own wallpaper and places. With two monitors,
    // desktop-items-2.conf is ignored on read and untouched on write.
    write(second, "[*]\nwallpaper=/b.png\n\n[say \"hi\"]\nx=30\ny=40\n\n[notes.txt]\nx=1\ny=2\n");
    write(config.parent_path() / "desktop-items-2.conf", "[notes.txt]\nx=9\ny=9\n");
    EXPECT_EQ(positions(2).list().items,
              (std::vector<DesktopItem>{
                  {"notes.txt", 10, 20}, {"1/say \"hi\"", 30, 40}, {"1/notes.txt", 1, 2}}));
    std::vector<std::string> skipped;
    // "2/" is past the monitor count, "0/" is refused because the first monitor takes no prefix,
    // and "1/../escape" leaves the folder.
    ASSERT_FALSE(positions(2).write({{"1/notes.txt", 100, 200},
                                     {"back\\slash", 5, 6},
                                     {"2/notes.txt", 1, 1}, // no third monitor now
                                     {"0/notes.txt", 1, 1},
                                     {"1/../escape", 1, 1}},
                                    &skipped));
    EXPECT_EQ(skipped, (std::vector<std::string>{"2/notes.txt", "0/notes.txt", "1/../escape"}));
    // Monitor 0 comes first, then monitor 1; the new back\slash group follows notes.txt in the
    // first file.
    EXPECT_EQ(positions(2).list().items, (std::vector<DesktopItem>{{"notes.txt", 10, 20},
                                                                   {"back\\slash", 5, 6},
                                                                   {"1/say \"hi\"", 30, 40},
                                                                   {"1/notes.txt", 100, 200}}));
    EXPECT_EQ(KeyFile::parse(*readWholeFile(second)).value("*", "wallpaper"), "/b.png");
    EXPECT_EQ(readWholeFile(config.parent_path() / "desktop-items-2.conf"),
              "[notes.txt]\nx=9\ny=9\n");
}

// The icons pcmanfm and pcmanfm-qt lay out themselves have no group: they are listed as
// unplaced, and a write gives the named ones back to the layout by removing their groups.
TEST_F(PcmanfmTest, UnplacedIconsAreListedAndLaidOutAgain) {
    fs::path dir = config.parent_path(), second = dir / "desktop-items-1.conf";
    write(config, "[*]\nwallpaper=/a.png\n\n[notes.txt]\nx=10\ny=20\n\n[back\\\\slash]\nx=1\ny=1\n"
                  "\n[tab\there]\nx=2\ny=2\n");
    write(second, "[*]\nwallpaper=/b.png\n\n[say \"hi\"]\nx=30\ny=40\n");
    // unplaced lists the desktop files that have no group in a monitor's file, in name order
    // within each monitor. On monitor 0 the escaped back\slash group and the tab group both count
    // as placed.
    auto listed = positions(2).list();
    EXPECT_EQ(listed.unplaced, (std::vector<std::string>{"say \"hi\"", "1/back\\slash",
                                                         "1/notes.txt", "1/tab\there"}));
    std::vector<std::string> skipped;
    // The third argument names icons to lay out again, and their groups are removed. notes.txt is
    // also placed here, so it keeps a group. gone, * and 1/../escape are ignored without being
    // reported as skipped.
    ASSERT_FALSE(positions(2).write(
        {{"notes.txt", 5, 5}}, &skipped,
        {"back\\slash", "tab\there", "notes.txt", "1/say \"hi\"", "gone", "*", "1/../escape"}));
    EXPECT_TRUE(skipped.empty());
    // The escaped and the plain group go (the blank line before a group stays); a name that is
    // being placed stays placed.
    EXPECT_EQ(*readWholeFile(config), "[*]\nwallpaper=/a.png\n\n[notes.txt]\nx=5\ny=5\n\n");
    EXPECT_EQ(*readWholeFile(second), "[*]\nwallpaper=/b.png\n\n");

    // pcmanfm-qt names groups by QSettings escaping and stores a position as pos=@Point(x y).
    PcmanfmQtPositions qt(dir, desktop, 1);
    write(config, "[notes.txt]\npos=@Point(12 24)\n\n[say%20%22hi%22]\npos=@Point(1 1)\n");
    EXPECT_EQ(qt.list().unplaced, (std::vector<std::string>{"back\\slash", "tab\there"}));
    // Removing say "hi" removes its escaped group; General matches nothing here.
    ASSERT_FALSE(qt.write({}, nullptr, {"say \"hi\"", "General"}));
    EXPECT_EQ(*readWholeFile(config), "[notes.txt]\npos=@Point(12 24)\n\n");
}

TEST(QSettingsKeys, EscapedAsQSettingsWritesThem) {
    // Letters, digits, '.', '_' and '-' stay. Other characters below 0x100 become %XX, and higher
    // ones become %UXXXX per UTF-16 unit, so the emoji becomes a surrogate pair. General gets a
    // leading % so that it does not collide with the general section, and % itself becomes %25.
    const std::pair<const char*, const char*> cases[] = {
        {"notes.txt", "notes.txt"},  {"say \"hi\" é.txt", "say%20%22hi%22%20%E9.txt"},
        {"a_b-c.1", "a_b-c.1"},      {"ĀÿZ", "%U0100%FFZ"},
        {"🙂", "%UD83D%UDE42"},    {"back\\slash", "back%5Cslash"},
        {"tab\there", "tab%09here"}, {"General", "%General"},
        {"100%", "100%25"},
    };
    for (const auto& [name, escaped] : cases) {
        EXPECT_EQ(qsettingsEscaped(name), escaped) << name;
        EXPECT_EQ(qsettingsUnescaped(escaped), name) << escaped;
    }
    EXPECT_EQ(qsettingsEscaped("bad\xff"), std::nullopt); // not UTF-8: QSettings cannot name it
    // A backslash in a key reads back as '/'.
    EXPECT_EQ(qsettingsUnescaped("a\\b"), "a/b");
    EXPECT_EQ(qsettingsUnescaped("caf\xe9"), "café"); // a raw byte is Latin-1
    EXPECT_EQ(qsettingsUnescaped("50%"), "50%");      // no escape: kept
}

TEST_F(PcmanfmTest, PcmanfmQtPointsPerMonitorInEscapedGroups) {
    fs::path dir = config.parent_path();
    write(dir / "desktop-items-0.conf",
          "[notes.txt]\npos=@Point(12 24)\n\n[gone]\npos=@Point(1 1)\n\n"
          "[say%20%22hi%22]\npos=@Point(bad)\n");
    write(dir / "desktop-items-1.conf", "[back%5Cslash]\npos=@Point(-3 40)\n");
    // A malformed @Point is dropped and gone is not on the desktop, so each file lists one item.
    PcmanfmQtPositions qt(dir, desktop, 2);
    EXPECT_EQ(qt.list().items,
              (std::vector<DesktopItem>{{"notes.txt", 12, 24}, {"1/back\\slash", -3, 40}}));
    std::vector<std::string> skipped;
    // Unlike pcmanfm, the tab name can be placed here because escaping turns it into %09; only
    // gone, which is missing from the desktop, is skipped.
    ASSERT_FALSE(qt.write(
        {{"1/say \"hi\"", 100, 100}, {"back\\slash", 7, 8}, {"gone", 1, 1}, {"tab\there", 5, 5}},
        &skipped));
    EXPECT_EQ(skipped, (std::vector<std::string>{"gone"}));
    EXPECT_EQ(*readWholeFile(dir / "desktop-items-1.conf"),
              "[back%5Cslash]\npos=@Point(-3 40)\n\n[say%20%22hi%22]\npos=@Point(100 100)\n");
    auto first = KeyFile::parse(*readWholeFile(dir / "desktop-items-0.conf"));
    EXPECT_EQ(first.value("notes.txt", "pos"), "@Point(12 24)");
    EXPECT_EQ(first.value("back%5Cslash", "pos"), "@Point(7 8)");
    EXPECT_EQ(first.value("tab%09here", "pos"), "@Point(5 5)");
    EXPECT_EQ(first.value("gone", "pos"), "@Point(1 1)"); // not ours to drop
}

// Blocks start at each uri: line. The path comes from the percent-decoded URI, not from the local
// path line, which a newline in the name breaks in two. Only metadata:: attributes are kept,
// without that prefix. The trash URI and the undecodable URI give no entry.
TEST(GioInfo, BlocksByUriWithTheirMetadata) {
    const std::string text = "uri: file:///home/u/Desktop/say%20%22hi%22%20%C3%A9.txt\n"
                             "local path: /home/u/Desktop/say \"hi\" é.txt\n"
                             "unix mount: /dev/vda / ext4 rw\n"
                             "attributes:\n"
                             "  metadata::caja-icon-position: 64,182\n"
                             "  metadata::monitor: 1\n"
                             "uri: file:///home/u/Desktop/line%0Afeed\n"
                             "local path: /home/u/Desktop/line\n"
                             "feed\n"
                             "attributes:\n"
                             "  standard::size: 3\n"
                             "uri: trash:///x\n"
                             "attributes:\n"
                             "  metadata::caja-icon-position: 1,1\n"
                             "uri: file:///bad%zz\n";
    auto infos = parseGioInfo(text);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].path, fs::path("/home/u/Desktop/say \"hi\" é.txt"));
    EXPECT_EQ(infos[0].attributes, (std::vector<std::pair<std::string, std::string>>{
                                       {"caja-icon-position", "64,182"}, {"monitor", "1"}}));
    EXPECT_EQ(infos[1].path, fs::path("/home/u/Desktop/line\nfeed"));
    EXPECT_TRUE(infos[1].attributes.empty());
}

// A stand-in for gio that keeps the metadata in memory, printing what `gio info` prints.
struct FakeGio {
    // Metadata per absolute path, keyed by attribute name without the "metadata::" prefix.
    std::map<std::string, std::map<std::string, std::string>> meta;
    // Each argument vector received, so tests can count info and set calls.
    std::vector<std::vector<std::string>> calls;
    bool fail = false;
    // Index 0 is the subcommand. For set, index 3 is the path, 4 the full attribute name and 5 the
    // value; for info, every argument from index 3 on is a path.
    std::optional<std::string> operator()(const std::vector<std::string>& args) {
        calls.push_back(args);
        if (fail) return std::nullopt;
        if (args[0] == "set") {
            // substr(10) cuts off the ten characters of "metadata::".
            meta[args[3]][args[4].substr(10)] = args[5];
            return "";
        }
        std::string out;
        for (size_t i = 3; i < args.size(); ++i) {
            std::string uri = "file://";
            for (unsigned char c : args[i]) {
                static constexpr char hex[] = "0123456789ABCDEF";
                // Characters outside this small set are percent-encoded in upper-case hex, so
                // quotes and spaces in names reach the parser encoded.
                if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
                    uri += char(c);
                else
                    uri += {'%', hex[c >> 4], hex[c & 15]};
            }
            out += "uri: " + uri + "\nlocal path: " + args[i] + "\nattributes:\n";
            for (const auto& [k, v] : meta[args[i]])
                out += "  metadata::" + k + ": " + v + "\n";
        }
        return out;
    }
};

// caja's position is read as it is. nemo's is relative to the monitor in metadata::monitor, so
// 10,20 on monitor 1, which starts at x 1280, lists as 1290,20. The unparsable "bad" position is
// dropped.
TEST_F(PcmanfmTest, CajaAndNemoPositionsAreMetadataOfTheFiles) {
    auto gio = std::make_shared<FakeGio>();
    auto run = [gio](const std::vector<std::string>& a) { return (*gio)(a); };
    const std::vector<MonitorArea> monitors{{0, 0, 1280, 800}, {1280, 0, 1280, 800}};
    const std::string notes = (desktop / "notes.txt").string(),
                      hi = (desktop / "say \"hi\"").string();
    gio->meta[notes] = {
        {"caja-icon-position", "64,182"}, {"nemo-icon-position", "10,20"}, {"monitor", "1"}};
    gio->meta[hi] = {{"caja-icon-position", "bad"}};

    GioMetadataPositions caja(IconManager::Caja, desktop, run, monitors);
    EXPECT_EQ(caja.list().items, (std::vector<DesktopItem>{{"notes.txt", 64, 182}}));
    GioMetadataPositions nemo(IconManager::Nemo, desktop, run, monitors);
    EXPECT_EQ(nemo.list().items, (std::vector<DesktopItem>{{"notes.txt", 1290, 20}}));

    std::vector<std::string> skipped;
    ASSERT_FALSE(
        nemo.write({{"say \"hi\"", 1300, 50}, {"notes.txt", 5, 6}, {"gone", 1, 1}}, &skipped));
    EXPECT_EQ(skipped, (std::vector<std::string>{"gone"}));
    EXPECT_EQ(nemo.list().items,
              (std::vector<DesktopItem>{{"notes.txt", 5, 6}, {"say \"hi\"", 1300, 50}}));
    EXPECT_EQ(gio->meta[hi]["nemo-icon-position"], "20,50");
    EXPECT_EQ(gio->meta[hi]["monitor"], "1");
    // The same places again: read once, nothing set (each set is a process of its own).
    gio->calls.clear();
    // Positions equal to what info reports need no set calls, only the one info call.
    ASSERT_FALSE(nemo.write({{"say \"hi\"", 1300, 50}, {"notes.txt", 5, 6}}));
    ASSERT_EQ(gio->calls.size(), 1u);
    EXPECT_EQ(gio->calls[0][0], "info");
    EXPECT_EQ(gio->meta[notes]["caja-icon-position"], "64,182"); // caja's own place is kept
    ASSERT_FALSE(caja.write({{"say \"hi\"", 1300, 50}}));
    // caja stores the full coordinate with no monitor offset.
    EXPECT_EQ(gio->meta[hi]["caja-icon-position"], "1300,50"); // one window over all monitors
    for (const auto& call : gio->calls) // every file is named by its absolute path
        for (size_t i = 1; i < call.size(); ++i)
            if (call[i].find("Desktop") != std::string::npos) {
                EXPECT_EQ(call[i][0], '/');
            }

    // A runner that fails makes list report an error and makes write return a message.
    gio->fail = true;
    EXPECT_TRUE(caja.list().error);
    EXPECT_TRUE(caja.write({{"notes.txt", 1, 1}}));
}

// With a setter for many values (lumora-set-metadata), a write is one call for every changed
// value, and a value it could not set names its item.
TEST_F(PcmanfmTest, MetadataValuesAreSetTogether) {
    auto gio = std::make_shared<FakeGio>();
    auto run = [gio](const std::vector<std::string>& a) { return (*gio)(a); };
    std::vector<std::vector<GioMetadataPositions::Value>> batches;
    std::optional<size_t> failAt;
    // Stands in for a batch setter: it returns the index of the first value it could not set, or
    // nothing when all were set.
    auto setValues = [&](const std::vector<GioMetadataPositions::Value>& values) {
        batches.push_back(values);
        for (size_t i = 0; i < values.size(); ++i) {
            if (failAt == i) return failAt;
            gio->meta[values[i].path][values[i].attribute.substr(10)] = values[i].value;
        }
        return std::optional<size_t>();
    };
    const std::vector<MonitorArea> monitors{{0, 0, 1280, 800}, {1280, 0, 1280, 800}};
    GioMetadataPositions nemo(IconManager::Nemo, desktop, run, monitors, setValues);
    const std::string notes = (desktop / "notes.txt").string(),
                      hi = (desktop / "say \"hi\"").string();
    // Both files are new to nemo, so one batch carries a monitor and a position for each.
    ASSERT_FALSE(nemo.write({{"notes.txt", 5, 6}, {"say \"hi\"", 1300, 50}}));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 4u); // a monitor and a position each
    EXPECT_EQ(nemo.list().items,
              (std::vector<DesktopItem>{{"notes.txt", 5, 6}, {"say \"hi\"", 1300, 50}}));
    for (const auto& call : gio->calls)
        EXPECT_EQ(call[0], "info");

    // notes.txt is unchanged and left out of the batch. say "hi" moves to monitor 0, so its
    // monitor is index 0 and its position index 1.
    failAt = 1; // say "hi"'s monitor is set, its position is not
    auto why = nemo.write({{"notes.txt", 5, 6}, {"say \"hi\"", 10, 50}});
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "Cannot set the position of say \"hi\"");
}

struct XfdesktopTest : PcmanfmTest {
    // The positions file is named per screen and reached through icons.screen.latest.rc, a symlink
    // to its absolute path.
    fs::path dir = root / "xfce4" / "desktop";
    fs::path file = dir / "icons.screen0-1264x784.rc";
    XfdesktopTest() {
        fs::create_directories(dir);
        fs::create_symlink(file, dir / "icons.screen.latest.rc");
    }
    XfdesktopPositions positions() { return XfdesktopPositions(dir, desktop); }
};

TEST_F(XfdesktopTest, GridCellsOfTheDesktopFolderOnly) {
    // Groups are keyed by absolute path, with col as x and row as y. The version group, [/] and
    // the missing gone are not listed.
    write(file,
          "[xfdesktop-version-4.10.3+-rcfile_format]\n4.10.3+=true\n\n[/]\nrow=0\ncol=0\n\n[" +
              (desktop / "notes.txt").string() + "]\nrow=3\ncol=0\n\n[" +
              (desktop / "back\\slash").string() + "]\nrow=2\ncol=1\n\n[" +
              (desktop / "gone").string() + "]\nrow=1\ncol=1\n");
    EXPECT_EQ(positions().list().items,
              (std::vector<DesktopItem>{{"notes.txt", 0, 3}, {"back\\slash", 1, 2}}));
    std::vector<std::string> skipped;
    // The first notes.txt wins and the second is skipped as a duplicate. The tab name cannot form
    // a group and is skipped too.
    ASSERT_FALSE(positions().write(
        {{"notes.txt", 5, 2}, {"say \"hi\"", 4, 4}, {"tab\there", 1, 1}, {"notes.txt", -1, 2}},
        &skipped));
    EXPECT_EQ(skipped, (std::vector<std::string>{"tab\there", "notes.txt"}));
    auto kf = KeyFile::parse(*readWholeFile(file));
    EXPECT_EQ(kf.value("xfdesktop-version-4.10.3+-rcfile_format", "4.10.3+"), "true");
    EXPECT_EQ(kf.value("/", "row"), "0");
    EXPECT_EQ(kf.value((desktop / "notes.txt").string(), "col"), "5");
    EXPECT_EQ(kf.value((desktop / "say \"hi\"").string(), "row"), "4");
    // The write went through the link to its target instead of replacing the link with a file.
    EXPECT_TRUE(fs::is_symlink(dir / "icons.screen.latest.rc")); // the link stays a link
}

// A missing or dangling "latest" link is no empty desktop: a save must not replace good
// positions with nothing, and a restore must not pass for done.
TEST_F(XfdesktopTest, NoPositionsFileIsAnError) {
    // The file is written and then removed, so the link dangles. The loop then checks a dangling
    // link and a missing link in turn.
    write(file, "[" + (desktop / "notes.txt").string() + "]\nrow=3\ncol=0\n");
    fs::remove(file); // the link dangles
    for (int missing = 0; missing < 2; ++missing) {
        if (missing) fs::remove(dir / "icons.screen.latest.rc");
        auto listed = positions().list();
        ASSERT_TRUE(listed.error);
        EXPECT_NE(listed.error->find("icons.screen.latest.rc"), std::string::npos);
        EXPECT_TRUE(positions().write({{"notes.txt", 1, 1}}));
        // A failed write must not bring the target file into existence.
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(DesktopFolder, FromUserDirsOrHome) {
    fs::path root = fs::temp_directory_path() / ("lumora-userdirs-" + std::to_string(getpid()));
    fs::create_directories(root / "cfg");
    // Without user-dirs.dirs the desktop is Desktop in the home folder.
    EXPECT_EQ(desktopFolder("/home/u", root / "cfg"), fs::path("/home/u/Desktop"));
    std::ofstream(root / "cfg" / "user-dirs.dirs")
        << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    // $HOME inside the quoted value is replaced by the given home; other keys and comments are
    // passed over.
    EXPECT_EQ(desktopFolder("/home/u", root / "cfg"), fs::path("/home/u/Bureau"));
    std::ofstream(root / "cfg" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
    EXPECT_EQ(desktopFolder("/home/u", root / "cfg"), fs::path("/srv/desk"));
    fs::remove_all(root);
}

TEST(Process, RunsWithArgvAndEnvironmentNeverAShell) {
    fs::path out = fs::temp_directory_path() / ("lumora-proc-" + std::to_string(getpid()));
    // A name with shell syntax is one argument, passed through untouched.
    std::string weird = "a; touch " + out.string() + " #'\"$(x)";
    // The script exits 0 only if $1 and the environment's X both hold the name unchanged. The file
    // check below shows that the embedded touch never ran.
    EXPECT_EQ(runAndWait("/bin/sh", {"sh", "-c", "test \"$1\" = \"$X\"", "sh", weird},
                         {"X=" + weird}, 10),
              0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(runAndWait("/bin/false", {"false"}, {}, 10), 1);
    // A program that cannot be executed is not one that ended with status 127.
    EXPECT_EQ(runAndWait("/nonexistent/program", {"x"}, {}, 10), std::nullopt);
    EXPECT_EQ(runAndWait("/bin/sh", {"sh", "-c", "exit 127"}, {}, 10), 127);
    EXPECT_EQ(runAndCapture("/nonexistent/program", {"x"}, {}, 10), std::nullopt);
    // spawnDetached returns nothing on success and otherwise a message made of the path and the
    // system error.
    EXPECT_EQ(spawnDetached("/bin/true", {"true"}, {}), std::nullopt);
    auto notStarted = spawnDetached("/nonexistent/program", {"x"}, {});
    ASSERT_TRUE(notStarted);
    EXPECT_EQ(*notStarted, "/nonexistent/program: No such file or directory");
    // The 0.2 second deadline ends the sleep, which gives no status.
    EXPECT_FALSE(runAndWait("/bin/sleep", {"sleep", "5"}, {}, 0.2)); // killed at the deadline
    // Only standard output is captured; stderr text is left out.
    EXPECT_EQ(runAndCapture("/bin/sh", {"sh", "-c", "printf 'a\\nb'; echo err >&2"}, {}, 10),
              "a\nb");
    // The last argument caps capture at 10 bytes; the capped result is still a success.
    EXPECT_EQ(runAndCapture("/bin/sh", {"sh", "-c", "head -c 100000 /dev/zero"}, {}, 10, 10),
              std::string(10, '\0'));
    // A nonzero exit gives no result even when some output was printed.
    EXPECT_FALSE(runAndCapture("/bin/sh", {"sh", "-c", "echo partial; exit 3"}, {}, 10));
    EXPECT_FALSE(runAndCapture("/bin/sleep", {"sleep", "5"}, {}, 0.2));
    // Names must match in full, so A=1 is not taken for AB.
    EXPECT_EQ(environmentValue({"A=1", "AB=2", "B="}, "AB"), "2");
    EXPECT_EQ(environmentValue({"A=1"}, "B"), std::nullopt);
    auto self = readProcess(getpid());
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->argv.empty());
    EXPECT_TRUE(processAlive(getpid()));
    // 1 << 30 is far above the largest process id Linux allows, so no process can be read.
    EXPECT_FALSE(readProcess(1 << 30));
}

} // namespace
