// The Linux desktop's wallpaper per monitor, from configuration files the tests write.

#include "platform/desktop/DesktopWallpaper.h"

#include "Fixtures.h"
#include "core/Log.h"
#include "formats/ConfigFormats.h"
#include "formats/Dconf.h"
#include "platform/desktop/WallpaperSnapshots.h"
#include "platform/media/VipsMediaDecoder.h"
#include "platform/sim/SimPlatform.h"

#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::desktop;
using namespace lumora::formats;
using lumora::test::TempDir;

namespace {

// The home directory handed to every parser below; a leading "~/" expands against it, so
// "~/Pictures/b c.png" becomes "/home/u/Pictures/b c.png".
const std::string home = "/home/u";

// Pairs each raw configuration value with the path pathFromConfigValue should give. Accepted are
// absolute paths, "~/" paths and file URIs with an empty or "localhost" host, whose percent
// escapes are decoded, all after trimming surrounding spaces. Shell syntax, relative paths,
// "~user", other URI schemes, an escaped zero byte, a malformed escape and the empty string each
// give nullopt.
TEST(ConfigPaths, OnlyAbsolutePathsHomeAndFileURIs) {
    struct Case {
        const char* value;
        // The expected result; nullopt means the value is rejected rather than turned into some
        // path.
        std::optional<std::string> path;
    } cases[] = {
        {"/usr/share/backgrounds/a.jpg", "/usr/share/backgrounds/a.jpg"},
        {"~/Pictures/b c.png", "/home/u/Pictures/b c.png"},
        {"file:///home/u/My%20Pics/c.jpg", "/home/u/My Pics/c.jpg"},
        {"file://localhost/srv/d.jpg", "/srv/d.jpg"},
        {"  /padded.jpg  ", "/padded.jpg"},
        {"$HOME/e.jpg", std::nullopt}, // no variable expansion
        {"`rm -rf ~`", std::nullopt},
        {"pictures/f.jpg", std::nullopt},
        {"~user/g.jpg", std::nullopt},
        {"http://example.com/h.jpg", std::nullopt},
        {"file:///a%00b.jpg", std::nullopt},
        {"file:///bad%zz", std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the raw value names the failing case in the test output.
    for (auto& c : cases)
        EXPECT_EQ(pathFromConfigValue(c.value, home), c.path) << c.value;
}

// The Xfce channel keys each monitor as "monitor" plus the output name, or plus the monitor index.
// Lookup tries the output name first, then the index. "DP-3" with index 1 has no "monitorDP-3", so
// it reaches "monitor1" and its "image-path" "~/old-style.png", expanded against the home. With
// index 5 neither exists, and the first listed monitor, HDMI-1, answers.
TEST(ConfigFormats, XfcePerMonitorByOutputNameThenIndex) {
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorHDMI-1" type="empty">
        <property name="workspace0" type="empty">
          <property name="color-style" type="int" value="0"/>
          <property name="last-image" type="string" value="/img/hdmi.jpg"/>
        </property>
      </property>
      <property name="monitor1" type="empty">
        <property name="image-path" type="string" value="~/old-style.png"/>
      </property>
      <property name="monitoreDP-1" type="empty">
        <property name="workspace0" type="empty"/>
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/img/edp &amp; ws1.jpg"/>
        </property>
      </property>
    </property>
  </property>
</channel>)";
    EXPECT_EQ(xfceWallpaper(xml, "HDMI-1", 0, home), "/img/hdmi.jpg");
    // eDP-1's workspace0 has no properties, so workspace1's "last-image" is used, and "&amp;"
    // comes back as "&".
    EXPECT_EQ(xfceWallpaper(xml, "eDP-1", 0, home), "/img/edp & ws1.jpg");
    EXPECT_EQ(xfceWallpaper(xml, "DP-3", 1, home), "/home/u/old-style.png");
    EXPECT_EQ(xfceWallpaper(xml, "DP-3", 5, home), "/img/hdmi.jpg"); // the first listed
    // A workspace shown in its colour or gradient alone (image-style 0) has no image, whatever
    // image it showed last.
    std::string colour = xml;
    // A replace count of 0 inserts image-style 0 just before the first color-style. Only HDMI-1's
    // workspace0 has one, so eDP-1 is left as it was.
    colour.replace(colour.find(R"(<property name="color-style")"), 0,
                   R"(<property name="image-style" type="int" value="0"/>)");
    // HDMI-1 now gives nothing at all rather than another monitor's image.
    EXPECT_FALSE(xfceWallpaper(colour, "HDMI-1", 0, home));
    EXPECT_EQ(xfceWallpaper(colour, "eDP-1", 0, home), "/img/edp & ws1.jpg");
    // Truncated XML, and a channel without a backdrop tree, both give nothing.
    EXPECT_FALSE(xfceWallpaper("<channel><property", "HDMI-1", 0, home));
    EXPECT_FALSE(xfceWallpaper("<channel name=\"x\"/>", "HDMI-1", 0, home));
}

// The image of the current workspace; with xfdesktop's "apply to all workspaces"
// (single-workspace-mode) the image of the workspace it names.
TEST(ConfigFormats, XfceFollowsTheCurrentWorkspace) {
    // Builds a channel whose "mode" properties sit directly inside backdrop, beside screen0.
    // HDMI-1 has three workspaces: 0 and 1 with images, and 2 with only a colour style.
    auto channel = [](const std::string& mode) {
        return R"(<channel name="xfce4-desktop" version="1.0">
  <property name="backdrop" type="empty">)" +
               mode + R"(
    <property name="screen0" type="empty">
      <property name="monitorHDMI-1" type="empty">
        <property name="workspace0" type="empty">
          <property name="last-image" type="string" value="/img/first.jpg"/>
        </property>
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/img/second.jpg"/>
        </property>
        <property name="workspace2" type="empty">
          <property name="color-style" type="int" value="0"/>
        </property>
      </property>
    </property>
  </property>
</channel>)";
    };
    const std::string single =
        R"(<property name="single-workspace-mode" type="bool" value="true"/>)";
    // The number is pasted in as raw text, so number("x") puts a non-numeric value in the file.
    auto number = [](const char* n) {
        return std::string(R"(<property name="single-workspace-number" type="int" value=")") + n +
               "\"/>";
    };
    struct Case {
        std::string mode;
        int workspace;
        const char* image;
    };
    // Without single-workspace-mode the passed workspace is used, so workspace 1 gives second.jpg.
    // With the mode true and number 1, workspaces 0 and 2 both get second.jpg. With the mode true
    // and no number, or "x", workspace 0 is read. With the mode false the number is ignored:
    // number 1 on workspace 0 still gives first.jpg.
    const Case cases[] = {
        {"", 0, "/img/first.jpg"},
        {"", 1, "/img/second.jpg"},
        {"", 2, "/img/first.jpg"}, // a workspace without an image: the first one's
        {"", 9, "/img/first.jpg"}, // more workspaces than the channel knows
        {single + number("1"), 0, "/img/second.jpg"},
        {single + number("1"), 2, "/img/second.jpg"},
        {single, 1, "/img/first.jpg"}, // no number: workspace 0
        {single + number("x"), 1, "/img/first.jpg"},
        {R"(<property name="single-workspace-mode" type="bool" value="false"/>)" + number("1"), 0,
         "/img/first.jpg"},
        {R"(<property name="single-workspace-mode" type="bool" value="false"/>)" + number("0"), 1,
         "/img/second.jpg"},
    };
    // The monitor index stays 0; the workspace is the trailing argument.
    for (const Case& c : cases)
        EXPECT_EQ(xfceWallpaper(channel(c.mode), "HDMI-1", 0, home, c.workspace), c.image)
            << c.mode << " on workspace " << c.workspace;
}

// Plasma gives each screen a desktop containment, matched by lastScreen. Containment 1 is a panel
// on lastScreen 0 with an Image of its own, yet screen 0 gets containment 7's image. The sections
// are not in numeric order (21 comes before 7). No containment has lastScreen 2, so screen 2 gets
// nothing.
TEST(ConfigFormats, PlasmaDesktopContainmentOfTheScreen) {
    const char* ini = R"([ActionPlugins][0]
RightButton;NoModifier=org.kde.contextmenu

[Containments][1]
formfactor=2
lastScreen=0
location=4
plugin=org.kde.panel

[Containments][1][Wallpaper][org.kde.image][General]
Image=/panel/never.jpg

[Containments][21]
lastScreen=1
plugin=org.kde.desktopcontainment
wallpaperplugin=org.kde.image

[Containments][21][Wallpaper][org.kde.image][General]
Image=file:///usr/share/wallpapers/Second%20One.png

[Containments][7]
lastScreen=0
plugin=org.kde.desktopcontainment
wallpaperplugin=org.kde.image

[Containments][7][Wallpaper][org.kde.image][General]
Image=file:///usr/share/wallpapers/First.jpg
SlidePaths=/x
)";
    EXPECT_EQ(plasmaWallpaper(ini, 0, home), "/usr/share/wallpapers/First.jpg");
    // The file URI is decoded: "%20" becomes a space.
    EXPECT_EQ(plasmaWallpaper(ini, 1, home), "/usr/share/wallpapers/Second One.png");
    EXPECT_FALSE(plasmaWallpaper(ini, 2, home));
}

// Nitrogen sections are "xin_" plus the screen index. "xin_-1" stands for all screens, so screen 3
// gets "/n/span.jpg", and a plain display section such as "[:0.0]" serves screen 0.
TEST(ConfigFormats, NitrogenAndFeh) {
    const char* nitrogen = "[xin_0]\nfile=/n/zero.jpg\nmode=5\n\n[xin_1]\nfile=~/one.jpg\n";
    EXPECT_EQ(nitrogenWallpaper(nitrogen, 1, home), "/home/u/one.jpg");
    EXPECT_EQ(nitrogenWallpaper("[xin_-1]\nfile=/n/span.jpg\n", 3, home), "/n/span.jpg");
    EXPECT_EQ(nitrogenWallpaper("[:0.0]\nfile=/n/plain.jpg\n", 0, home), "/n/plain.jpg");

    // A ".fehbg" script. --image-bg takes 'black' as its own argument, so the image list starts
    // after it. The first path embeds a quote with the shell's '\'' idiom, and what follows ";" is
    // a separate command, not an image.
    const char* feh = "#!/bin/sh\n"
                      "feh --no-fehbg --bg-fill --image-bg 'black' '/f/it'\\''s one.jpg' "
                      "\"/f/two.jpg\" ; touch /tmp/pwned\n";
    // The quoted pieces are joined after unquoting into "/f/it's one.jpg". Index 1 picks the
    // second image; index 2 lies beyond the two images and gets the first.
    EXPECT_EQ(fehWallpaper(feh, 0, home), "/f/it's one.jpg");
    EXPECT_EQ(fehWallpaper(feh, 1, home), "/f/two.jpg");
    EXPECT_EQ(fehWallpaper(feh, 2, home), "/f/it's one.jpg"); // beyond the list: the first
    // The first image argument is a command substitution; the later "~/x.jpg" is not taken in its
    // place.
    EXPECT_EQ(fehWallpaper("/usr/bin/feh --bg-scale $(evil) ~/x.jpg\n", 0, home), std::nullopt)
        << "the first image argument is not a path: nothing is guessed";
    // An unterminated quote, and a command other than feh, give nothing.
    EXPECT_FALSE(fehWallpaper("feh --bg-fill 'unterminated\n", 0, home));
    EXPECT_FALSE(fehWallpaper("echo /a.jpg\n", 0, home));
}

// The schedule cycles over 3600 + 3600 + 79200 = 86400 s. From the 08:00 start it shows morning
// until 09:00, then a transition until 10:00, then noon until 08:00 the next day. Within the
// transition, 10 minutes in still gives the "from" image and 40 minutes in gives the "to" one. At
// 07:59 today's start is not yet reached, so the time falls late in the previous day's cycle,
// during noon. Of noon's two sizes, the larger one's file is returned.
TEST(ConfigFormats, GnomeTimedBackgroundFollowsTheClock) {
    // From 08:00 today: 1 h morning, 1 h transition to noon, 22 h noon; repeats daily.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, hence the corrections.
    char start[200];
    std::snprintf(start, sizeof start,
                  "<starttime><year>%d</year><month>%d</month><day>%d</day><hour>8</hour>"
                  "<minute>00</minute><second>00</second></starttime>",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const std::string xml =
        std::string("<background>") + start +
        "<static><duration>3600.0</duration><file>/g/morning.jpg</file></static>"
        "<transition type=\"overlay\"><duration>3600.0</duration>"
        "<from>/g/morning.jpg</from><to>/g/noon.jpg</to></transition>"
        "<static><duration>79200</duration><file>"
        "<size width=\"1024\" height=\"768\">/g/noon-small.jpg</size>"
        "<size width=\"3840\" height=\"2160\">/g/noon.jpg</size>"
        "</file></static></background>";
    EXPECT_EQ(timedBackgroundImage(xml, test::todayAt(8, 30), home), "/g/morning.jpg");
    EXPECT_EQ(timedBackgroundImage(xml, test::todayAt(9, 10), home), "/g/morning.jpg");
    EXPECT_EQ(timedBackgroundImage(xml, test::todayAt(9, 40), home), "/g/noon.jpg");
    EXPECT_EQ(timedBackgroundImage(xml, test::todayAt(23, 0), home), "/g/noon.jpg");
    EXPECT_EQ(timedBackgroundImage(xml, test::todayAt(7, 59), home), "/g/noon.jpg"); // day before
    // A static with no file gives nothing.
    EXPECT_FALSE(
        timedBackgroundImage("<background><static/></background>", test::todayAt(9, 0), home));
    // A document whose DOCTYPE declares an external file entity gives nothing.
    EXPECT_FALSE(timedBackgroundImage("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                                      "<background/>",
                                      test::todayAt(9, 0), home));
}

// A serialised GVariant "v" holding a string, as dconf stores it.
std::string variantString(const std::string& s) {
    // The string's bytes, its terminating zero, a zero separator and the type signature "s": three
    // extra bytes, so "/m.png" becomes 9 bytes.
    return s + std::string("\0\0s", 3);
}

// A dconf database as dconf writes it: a GVDB hash table with an item per folder ("/",
// "/org/", ...) and per key, each key stored relative to its parent; values are serialised
// variants. One hash bucket holds every item.
std::string dconfDatabase(const std::map<std::string, std::string>& values) {
    // One hash-table entry: the full path, the index of its parent folder item (-1 for "/"), and a
    // serialised value for keys only.
    struct Item {
        std::string full;
        int parent = -1;
        std::optional<std::string> value;
    };
    std::vector<Item> items;
    std::map<std::string, int> index;
    // Adds a path after recursively adding each ancestor folder, and returns its item index; a
    // path added before returns its existing index. Because the parent is pushed first, a parent's
    // index is always lower than its children's.
    std::function<int(const std::string&)> add = [&](const std::string& full) {
        if (auto it = index.find(full); it != index.end()) return it->second;
        // Searching from the second-to-last character skips a folder's own trailing slash. For
        // "/org/gnome/" the search starts at index 9 and finds the slash at 4, giving parent
        // "/org/"; for "/org/" it finds 0, giving "/".
        const size_t slash = full.find_last_of('/', full.size() >= 2 ? full.size() - 2 : 0);
        const int parent = full == "/" ? -1 : add(full.substr(0, slash + 1));
        items.push_back({full, parent, std::nullopt});
        return index[full] = int(items.size() - 1);
    };
    // The std::map walks keys in sorted order; only keys get a value, so folder items stay without
    // one.
    for (auto& [key, value] : values)
        items[size_t(add(key))].value = value;

    auto le32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i));
    };
    // The 24-byte file header is 8 magic bytes, version, options and a 4+4-byte pointer to the
    // table. The table is an 8-byte hash header, one 4-byte bucket start, then 24 bytes per item.
    const uint32_t tableStart = 24, tableSize = 8 + 4 + uint32_t(items.size()) * 24;
    std::string blobs, table;
    le32(table, 0); // no bloom filter
    le32(table, 1); // one bucket...
    le32(table, 0); // ...starting at item 0
    for (auto& it : items) {
        // Hashes the full path: start at 5381, multiply by 33 and add each character as a signed
        // value, wrapping in 32 bits.
        uint32_t hash = 5381;
        for (char c : it.full)
            hash = hash * 33 + uint32_t(int32_t(static_cast<signed char>(c)));
        // Keys are stored relative to the parent, so "/org/gnome/" is written as "gnome/"; "/"
        // keeps its full name.
        const std::string key =
            it.parent < 0 ? it.full : it.full.substr(items[size_t(it.parent)].full.size());
        // Offsets are absolute within the file: header, then table, then the blob area.
        const uint32_t keyAt = tableStart + tableSize + uint32_t(blobs.size());
        blobs += key;
        const uint32_t valueAt = tableStart + tableSize + uint32_t(blobs.size());
        if (it.value) blobs += *it.value;
        // Each item is 24 bytes: hash, parent (0xffffffff for none), key offset, 16-bit key
        // length, type byte, a zero byte, then value start and end.
        le32(table, hash);
        le32(table, it.parent < 0 ? 0xffffffffu : uint32_t(it.parent));
        le32(table, keyAt);
        table += char(key.size()), table += char(key.size() >> 8);
        // 'v' marks a key holding a variant; folder items are typed 'L' and carry a zero data
        // pointer.
        table += it.value ? 'v' : 'L';
        table += '\0';
        le32(table, it.value ? valueAt : 0);
        le32(table, it.value ? valueAt + uint32_t(it.value->size()) : 0);
    }
    // The magic, version and options 0, then the start and end of the hash table, which is the
    // root.
    std::string file = "GVariant";
    le32(file, 0); // version
    le32(file, 0); // options
    le32(file, tableStart);
    le32(file, tableStart + tableSize);
    return file + table + blobs;
}

// dconfStrings returns only keys whose variant holds a string, not the boolean key, the integer
// key or the folder items. dconfIntegers returns just the integer key.
TEST(Dconf, StringKeysByTheirFullPaths) {
    const std::string db = dconfDatabase({
        {"/org/gnome/desktop/background/picture-uri", variantString("file:///a.jpg")},
        {"/org/gnome/desktop/interface/color-scheme", variantString("prefer-dark")},
        {"/org/gnome/desktop/interface/enable-animations", std::string("\1\0b", 3)},
        {"/org/gnome/desktop/interface/cursor-size", std::string("\x30\1\0\0\0i", 6)},
        {"/org/mate/desktop/background/picture-filename", variantString("/m.png")},
    });
    const std::map<std::string, std::string> want{
        {"/org/gnome/desktop/background/picture-uri", "file:///a.jpg"},
        {"/org/gnome/desktop/interface/color-scheme", "prefer-dark"},
        {"/org/mate/desktop/background/picture-filename", "/m.png"},
    };
    EXPECT_EQ(dconfStrings(db), want);
    EXPECT_EQ(dconfIntegers(db),
              (std::map<std::string, int32_t>{{"/org/gnome/desktop/interface/cursor-size", 304}}));

    // A damaged file gives what it can, never a crash: every truncation, every byte changed.
    for (size_t n = 0; n < db.size(); ++n)
        (void)dconfStrings(db.substr(0, n));
    // Replaces each byte in turn by each of three values.
    for (size_t i = 0; i < db.size(); ++i)
        for (char c : {'\0', '\x7f', '\xff'}) {
            std::string bad = db;
            bad[i] = c;
            (void)dconfStrings(bad);
        }
    // A parent chain that loops: the item is skipped.
    std::string loop = db;
    // The first item follows the 24-byte header and the 12-byte hash header and bucket; its parent
    // field is 4 bytes in.
    const size_t firstItem = 24 + 12;
    // Item 0 is "/" and item 1 is "/org/", since add creates ancestors first. Pointing each at the
    // other makes a cycle. Every stored key lies under "/org/", so none resolves and the result is
    // empty.
    loop[firstItem + 4] = 1, loop[firstItem + 5] = loop[firstItem + 6] = loop[firstItem + 7] = 0;
    const size_t second = firstItem + 24;
    loop[second + 4] = 0, loop[second + 5] = loop[second + 6] = loop[second + 7] = 0;
    EXPECT_TRUE(dconfStrings(loop).empty());
    // The magic alone, without the rest of the header, also gives an empty map.
    EXPECT_TRUE(dconfStrings("GVariant").empty());
}

TEST(Dconf, WallpaperOfTheRunningDesktop) {
    // The name is matched within a colon-separated list, so "ubuntu:GNOME" is GNOME and
    // "X-Cinnamon" counts as Cinnamon. XFCE and an empty value have no dconf desktop.
    EXPECT_EQ(dconfDesktop("ubuntu:GNOME"), DconfDesktop::gnome);
    EXPECT_EQ(dconfDesktop("X-Cinnamon"), DconfDesktop::cinnamon);
    EXPECT_EQ(dconfDesktop("MATE"), DconfDesktop::mate);
    EXPECT_EQ(dconfDesktop("XFCE"), DconfDesktop::none);
    EXPECT_EQ(dconfDesktop(""), DconfDesktop::none);

    const std::string bg = "/org/gnome/desktop/background/";
    std::map<std::string, std::string> keys{
        {bg + "picture-uri", "file:///usr/share/backgrounds/day.jpg"},
        {bg + "picture-uri-dark", "file:///usr/share/backgrounds/night.jpg"},
        {"/org/cinnamon/desktop/background/picture-uri", "file:///home/u/c%20d.png"},
        {"/org/mate/desktop/background/picture-filename", "~/m.jpg"},
    };
    // Each desktop reads its own key. URIs and "~/" are resolved to paths as pathFromConfigValue
    // does.
    EXPECT_EQ(dconfWallpaper(keys, DconfDesktop::gnome, home), "/usr/share/backgrounds/day.jpg");
    EXPECT_EQ(dconfWallpaper(keys, DconfDesktop::cinnamon, home), "/home/u/c d.png");
    EXPECT_EQ(dconfWallpaper(keys, DconfDesktop::mate, home), "/home/u/m.jpg");
    EXPECT_FALSE(dconfWallpaper(keys, DconfDesktop::none, home));
    keys["/org/gnome/desktop/interface/color-scheme"] = "prefer-dark";
    // Under prefer-dark, GNOME takes picture-uri-dark; once that key is empty it falls back to
    // picture-uri.
    EXPECT_EQ(dconfWallpaper(keys, DconfDesktop::gnome, home), "/usr/share/backgrounds/night.jpg");
    keys[bg + "picture-uri-dark"] = "";
    EXPECT_EQ(dconfWallpaper(keys, DconfDesktop::gnome, home), "/usr/share/backgrounds/day.jpg");
    // picture-options "none" gives no picture, even with both URIs set.
    keys[bg + "picture-options"] = "none"; // a plain colour
    EXPECT_FALSE(dconfWallpaper(keys, DconfDesktop::gnome, home));
}

// GNOME's color-scheme decides when it is prefer-dark or prefer-light. With "default", or with no
// color-scheme, the gtk-theme name decides: "Adwaita-dark" and "Mint-Y-Dark-Aqua" count as dark,
// "Yaru" and "TraditionalOk" do not. Each desktop reads only its own keys, so GNOME keys under
// MATE, any keys under none, and an empty map all give nullopt.
TEST(Dconf, DarkPreference) {
    const std::string gnome = "/org/gnome/desktop/interface/";
    struct Case {
        std::map<std::string, std::string> keys;
        DconfDesktop desktop;
        std::optional<bool> dark;
    } cases[] = {
        {{{gnome + "color-scheme", "prefer-dark"}}, DconfDesktop::gnome, true},
        {{{gnome + "color-scheme", "prefer-light"}, {gnome + "gtk-theme", "Adwaita-dark"}},
         DconfDesktop::gnome,
         false},
        {{{gnome + "color-scheme", "default"}, {gnome + "gtk-theme", "Adwaita-dark"}},
         DconfDesktop::gnome,
         true},
        {{{gnome + "gtk-theme", "Yaru"}}, DconfDesktop::gnome, false},
        {{}, DconfDesktop::gnome, std::nullopt},
        {{{"/org/cinnamon/desktop/interface/gtk-theme", "Mint-Y-Dark-Aqua"}},
         DconfDesktop::cinnamon,
         true},
        {{{"/org/mate/desktop/interface/gtk-theme", "TraditionalOk"}}, DconfDesktop::mate, false},
        {{{gnome + "color-scheme", "prefer-dark"}}, DconfDesktop::mate, std::nullopt},
        {{{gnome + "color-scheme", "prefer-dark"}}, DconfDesktop::none, std::nullopt},
    };
    // Labels a failure with the first key's value.
    for (auto& c : cases)
        EXPECT_EQ(dconfPrefersDark(c.keys, c.desktop), c.dark)
            << (c.keys.empty() ? "" : c.keys.begin()->second);
}

class DesktopWallpaperTest : public ::testing::Test {
protected:
    // The settings and cache paths lie inside the temporary directory. The clock is fixed at noon
    // today for timed backgrounds. The screen is display 5, 800 by 600, with output "DP-1".
    DesktopWallpaperTest() {
        env.home = dir / "home";
        env.configHome = dir / "home/.config";
        env.cacheHome = dir / "home/.cache";
        env.clock = [] { return test::todayAt(12, 0); };
        screen = sim::SimWindowServer::makeScreen(5, Rect(0, 0, 800, 600));
        screen.name = "DP-1";
    }
    TempDir dir;
    Environment env;
    Screen screen;
};

// Each source added wins over those written before it, which shows the lookup order: Xfce, Plasma,
// nitrogen, feh, and the snapshot last. With none of them there is no result.
TEST_F(DesktopWallpaperTest, SourcesInOrderThenTheSnapshot) {
    DesktopWallpaper desktop(env);
    EXPECT_FALSE(desktop.wallpaperFor(screen, 0));

    // The root-pixmap snapshot, written by the capture service.
    EXPECT_EQ(desktop.snapshotPath(screen), dir / "home/.cache/lumora/wallpaper-DP-1.png");
    // The snapshot is written at cacheHome/lumora/wallpaper-<output name>.png and is the answer
    // while no settings file names a wallpaper.
    ASSERT_TRUE(desktop.writeSnapshot(screen, makeSolidImage(8, 6, 0xff102030)));
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), desktop.snapshotPath(screen));

    test::writeFile(env.home + "/.fehbg", "feh --bg-fill '/feh.jpg'\n");
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), "/feh.jpg");
    test::writeFile(env.configHome + "/nitrogen/bg-saved.cfg", "[xin_0]\nfile=/nitrogen.jpg\n");
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), "/nitrogen.jpg");

    // A Plasma wallpaper package: its largest image.
    const std::string pkg = dir / "Next";
    // Image names a package directory, not a file. Of the images named by their size, 3840x2160 is
    // returned over 1920x1080.
    test::writeFile(pkg + "/contents/images/1920x1080.jpg", "x");
    test::writeFile(pkg + "/contents/images/3840x2160.png", "x");
    test::writeFile(pkg + "/metadata.json", "{}");
    test::writeFile(env.configHome + "/plasma-org.kde.plasma.desktop-appletsrc",
                    "[Containments][3]\nlastScreen=0\nwallpaperplugin=org.kde.image\n"
                    "[Containments][3][Wallpaper][org.kde.image][General]\nImage=file://" +
                        pkg + "/\n");
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), pkg + "/contents/images/3840x2160.png");

    // A timed background chosen in XFCE: the picture of the hour.
    const std::string timed = dir / "timed.xml";
    // Xfce's last-image names this timed background, which is resolved at the fixture's noon
    // clock; its single all-day static gives "/all-day.jpg".
    test::writeFile(timed, "<background><starttime><year>2020</year><month>1</month><day>1</day>"
                           "<hour>0</hour></starttime><static><duration>86400</duration>"
                           "<file>/all-day.jpg</file></static></background>");
    test::writeFile(env.configHome + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                    "<channel name=\"xfce4-desktop\"><property name=\"backdrop\"><property "
                    "name=\"screen0\"><property name=\"monitorDP-1\"><property name=\"workspace0\">"
                    "<property name=\"last-image\" type=\"string\" value=\"" +
                        timed + "\"/></property></property></property></property></channel>");
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), "/all-day.jpg");

    // The provider finds the screen's index by its display.
    Screen other = sim::SimWindowServer::makeScreen(9, Rect(800, 0, 800, 600));
    // Display 9 lies to the right of the first screen. In the list the provider gets, screen has
    // index 0 and other has index 1.
    auto provider = desktop.provider([&] { return std::vector<Screen>{screen, other}; });
    // ... and passes the current workspace on.
    test::writeFile(env.configHome + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                    "<channel name=\"xfce4-desktop\"><property name=\"backdrop\"><property "
                    "name=\"screen0\"><property name=\"monitorDP-1\"><property name=\"workspace0\">"
                    "<property name=\"last-image\" value=\"/ws0.jpg\"/></property><property "
                    "name=\"workspace1\"><property name=\"last-image\" value=\"/ws1.jpg\"/>"
                    "</property></property></property></property></channel>");
    // This Xfce file has no type attributes on last-image and is still read. The provider's second
    // argument is the workspace, so 1 reaches workspace1.
    EXPECT_EQ(provider(screen, 1), "/ws1.jpg");
    EXPECT_EQ(provider(screen, 0), "/ws0.jpg");
    // A broken Xfce file and an empty Plasma file give nothing, so nitrogen answers by screen
    // index: other is index 1, hence "/n1.jpg".
    test::writeFile(env.configHome + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml", "bad");
    test::writeFile(env.configHome + "/plasma-org.kde.plasma.desktop-appletsrc", "");
    test::writeFile(env.configHome + "/nitrogen/bg-saved.cfg",
                    "[xin_0]\nfile=/n0.jpg\n[xin_1]\nfile=/n1.jpg\n");
    EXPECT_EQ(provider(other, 0), "/n1.jpg");
    EXPECT_EQ(provider(screen, 0), "/n0.jpg");
}

TEST_F(DesktopWallpaperTest, DconfSettingsOfTheRunningDesktopComeFirst) {
    test::writeFile(env.home + "/.fehbg", "feh --bg-fill '/feh.jpg'\n");
    test::writeFile(env.configHome + "/dconf/user",
                    dconfDatabase({{"/org/gnome/desktop/background/picture-uri",
                                    variantString("file:///gnome.jpg")}}));
    // Without a current desktop the dconf file is not consulted, and feh answers.
    EXPECT_EQ(DesktopWallpaper(env).wallpaperFor(screen, 0), "/feh.jpg"); // not running
    env.currentDesktop = "ubuntu:GNOME";
    DesktopWallpaper desktop(env);
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), "/gnome.jpg");
    // No interface keys are stored, so there is no dark preference.
    EXPECT_EQ(desktop.prefersDark(), std::nullopt);

    // Rewritten by the dconf service: read again.
    test::writeFile(env.configHome + "/dconf/user",
                    dconfDatabase({{"/org/gnome/desktop/background/picture-uri",
                                    variantString("file:///other.jpg")}}));
    // A distinct modification time marks the rewrite, and the same object then reads the new
    // database instead of giving the first value.
    test::setModificationTime(env.configHome + "/dconf/user", 2000000000);
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), "/other.jpg");

    test::writeFile(env.configHome + "/dconf/user",
                    dconfDatabase({{"/org/gnome/desktop/interface/color-scheme",
                                    variantString("prefer-dark")}}));
    test::setModificationTime(env.configHome + "/dconf/user", 2000000100);
    // The newer database also feeds prefersDark.
    EXPECT_EQ(desktop.prefersDark(), true);
}

// Damages each of three settings files three ways in turn; each time feh must still answer.
TEST_F(DesktopWallpaperTest, UnreadableSettingsFallThroughToTheNextSource) {
    DesktopWallpaper desktop(env);
    test::writeFile(env.home + "/.fehbg", "feh --bg-fill '/feh.jpg'\n");
    // A deterministic run of non-text bytes; the exact values do not matter.
    std::string binary(3000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 37 + i / 7);
    const std::string files[] = {
        env.configHome + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
        env.configHome + "/plasma-org.kde.plasma.desktop-appletsrc",
        env.configHome + "/nitrogen/bg-saved.cfg",
    };
    // The three damages: a directory where the file should be, the binary bytes, and 5 << 20 =
    // 5,242,880 opening brackets.
    const std::function<void(const std::string&)> damage[] = {
        [](const std::string& f) { std::filesystem::create_directories(f); },
        [&](const std::string& f) { test::writeFile(f, binary); },
        [](const std::string& f) { test::writeFile(f, std::string(5 << 20, '[')); },
    };
    for (const auto& f : files)
        for (size_t d = 0; d < std::size(damage); ++d) {
            damage[d](f);
            EXPECT_EQ(desktop.wallpaperFor(screen, 0), "/feh.jpg") << f << " " << d;
            // remove_all clears a file or the directory alike, so the next damage starts from
            // nothing.
            std::filesystem::remove_all(f);
        }
}

TEST_F(DesktopWallpaperTest, SnapshotNamesAreSafeFileNames) {
    DesktopWallpaper desktop(env);
    // Each '/' becomes '_', so the file stays inside the cache folder: "../../etc/x" becomes
    // "wallpaper-.._.._etc_x.png".
    screen.name = "../../etc/x";
    EXPECT_EQ(desktop.snapshotPath(screen), dir / "home/.cache/lumora/wallpaper-.._.._etc_x.png");
    screen.name.clear();
    // With no output name, the display number 5 names the file.
    EXPECT_EQ(desktop.snapshotPath(screen), dir / "home/.cache/lumora/wallpaper-5.png");
}

// The snapshot keeper on the simulated workspace and capture, writing real files.
class SnapshotsTest : public DesktopWallpaperTest {
protected:
    SnapshotsTest() {
        // A second screen, display 9, 400 by 300 with a factor of 2. Its snapshot is 800 pixels
        // wide, as checked below.
        other = sim::SimWindowServer::makeScreen(9, Rect(800, 0, 400, 300), 2);
        other.name = "HDMI-1";
        sim.windowServer.setScreens({screen, other});
    }
    // Builds each keeper on the fixture's DesktopWallpaper and the simulated services; onFinished
    // counts finished runs.
    std::unique_ptr<WallpaperSnapshots> keeper() {
        auto k = std::make_unique<WallpaperSnapshots>(desktop, sim.windowServer, sim.workspace,
                                                      sim.screenCapture, sim.background);
        k->onFinished = [this] { ++runs; };
        return k;
    }
    void settle() {
        // Alternates the run loop and the background queue until a pass runs no background job. It
        // then drains the run loop once more, so completions posted by the last jobs are
        // delivered.
        do
            sim.runLoop.runPending();
        while (sim.background.runAll() > 0);
        sim.runLoop.runPending();
    }
    // The colour and size of a snapshot file, as the wallpaper loader reads it.
    std::optional<std::pair<uint32_t, int>> snapshot(const Screen& s) {
        // Reads the file through the real decoder and returns the pixel at (3, 3) with the width,
        // or nullopt when there is no readable image.
        ThumbnailRequest r{desktop.snapshotPath(s), 0, 4000, 0, 0};
        auto img = vips.thumbnail(r);
        if (!img) return std::nullopt;
        return std::make_pair((*img)->pixel(3, 3), (*img)->width());
    }
    sim::SimPlatform sim;
    DesktopWallpaper desktop{env};
    media::VipsMediaDecoder vips;
    Screen other;
    int runs = 0;
};

TEST_F(SnapshotsTest, FollowTheRootWallpaperOfScreensWithoutASetting) {
    // nitrogen names the second screen's wallpaper: only the first one needs a snapshot. The
    // first has a stale snapshot from an earlier session, and no root wallpaper yet.
    test::writeFile(env.configHome + "/nitrogen/bg-saved.cfg", "[xin_1]\nfile=/n1.jpg\n");
    ASSERT_TRUE(desktop.writeSnapshot(screen, makeSolidImage(8, 6, 0xff102030)));
    LogCapture log;
    auto k = keeper();
    settle();
    // Display 5 has no colour in the simulated capture, so its one capture fails. The failure
    // removes the stale file and logs one line.
    EXPECT_EQ(sim.screenCapture.captures, 1);
    EXPECT_FALSE(desktop.wallpaperFor(screen, 0)); // the stale picture is gone
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Wallpaper snapshot " + desktop.snapshotPath(screen) +
                                       " not taken: no wallpaper for display 5"});

    sim.screenCapture.colors[5] = 0xffc08040;
    // With a colour set, WallpaperChanged starts a run that writes the 800-pixel snapshot.
    sim.workspace.post(Notification::WallpaperChanged);
    settle();
    EXPECT_EQ(desktop.wallpaperFor(screen, 0), desktop.snapshotPath(screen));
    EXPECT_EQ(snapshot(screen), std::make_pair(0xffc08040u, 800));
    EXPECT_FALSE(snapshot(other));

    // Without the nitrogen setting the second screen is captured too, at its pixel size.
    sim.screenCapture.colors[9] = 0xff204060;
    std::remove((env.configHome + "/nitrogen/bg-saved.cfg").c_str());
    // Removing the nitrogen file leaves other without a setting. ScreenParametersChanged starts a
    // run that captures it at 400 × 2 = 800 pixels.
    sim.workspace.post(Notification::ScreenParametersChanged);
    settle();
    EXPECT_EQ(snapshot(other), std::make_pair(0xff204060u, 800));

    // A failure with the same reason as before is not logged again.
    sim.screenCapture.colors.erase(5);
    sim.workspace.post(Notification::WallpaperChanged);
    settle();
    sim.workspace.post(Notification::WallpaperChanged);
    settle();
    // The failure after a success logs a second line, and the repeat with the same reason adds
    // none. The failed run also removes the snapshot.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_FALSE(snapshot(screen));
}

TEST_F(SnapshotsTest, ChangesDuringARunGiveOneMoreRun) {
    sim.screenCapture.colors = {{5, 0xff0000ff}, {9, 0xff00ff00}};
    auto k = keeper();
    // Constructing the keeper queues a first run; after the run loop one background job waits.
    sim.runLoop.runPending();
    ASSERT_EQ(sim.background.waiting(), 1u);
    // Three requests while the first capture runs.
    sim.workspace.post(Notification::WallpaperChanged);
    sim.workspace.post(Notification::ScreenParametersChanged);
    // Two notifications and a refresh arrive while that job waits, and the queue still holds one
    // job, so they do not stack up.
    k->refresh();
    sim.runLoop.runPending();
    EXPECT_EQ(sim.background.waiting(), 1u);
    settle();
    // The three requests fold into one further run: two runs, each capturing both screens.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(sim.screenCapture.captures, 4); // two screens, twice

    // A keeper destroyed while its capture runs: the files are written, nothing is reported.
    sim.screenCapture.colors[5] = 0xffff0000;
    k->refresh();
    // The keeper is destroyed while its job is queued. The job still runs and writes display 5's
    // file, but onFinished is not called.
    k.reset();
    settle();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(snapshot(screen)->first, 0xffff0000u);
}

// A desktop manager in colour mode that starts later publishes no root background: its desktop
// window coming is what makes a failed capture worth trying again. Other windows are not.
TEST_F(SnapshotsTest, AFailedCaptureIsTriedAgainWhenADesktopWindowComes) {
    // Only display 9 has a colour, so the first run tries both screens for two captures, and
    // display 5 fails.
    sim.screenCapture.colors = {{9, 0xff00ff00}};
    auto k = keeper();
    settle();
    ASSERT_EQ(sim.screenCapture.captures, 2);
    ASSERT_FALSE(snapshot(screen));
    sim.screenCapture.colors[5] = 0xff305080;

    WindowInfo editor;
    editor.number = 40;
    editor.layer = 0;
    editor.bounds = Rect(10, 10, 300, 200);
    // An ordinary window at layer 0 does not start a retry.
    sim.windowServer.addWindow(editor);
    settle();
    EXPECT_EQ(sim.screenCapture.captures, 2);

    WindowInfo desktopWindow;
    desktopWindow.number = 41;
    desktopWindow.layer = WindowLayer::Desktop;
    desktopWindow.bounds = Rect(0, 0, 1200, 600);
    desktopWindow.isDesktopElement = true;
    // A desktop-layer window marked as a desktop element starts a new run. It captures both
    // screens again (2 → 4) and now succeeds for display 5.
    sim.windowServer.addWindow(desktopWindow, 0);
    settle();
    EXPECT_EQ(sim.screenCapture.captures, 4);
    EXPECT_EQ(snapshot(screen)->first, 0xff305080u);

    // Once every screen has its snapshot, window changes capture nothing.
    sim.windowServer.removeWindow(41);
    // Every screen now has a snapshot, so the window's removal starts no capture.
    settle();
    EXPECT_EQ(sim.screenCapture.captures, 4);
}

} // namespace

// Reads a timed background named directly by .fehbg under a locale whose decimal separator is a
// comma; "43200.0" must still read as 43200 seconds.
TEST_F(DesktopWallpaperTest, ATimedBackgroundThroughFehShowsItsPictureUnderADecimalCommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // setlocale's returned string can be overwritten by later calls, so it is copied before the
    // locale changes.
    const std::string saved = old ? old : "C";
    // If the locale is not installed, the assertion ends the test before anything was changed.
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
        << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    const std::string timed = dir / "timed.xml";
    test::writeFile(timed, "<background><starttime><year>2020</year><month>1</month><day>1</day>"
                           "<hour>0</hour></starttime><static><duration>43200.0</duration>"
                           "<file>/night.jpg</file></static><static><duration>43200.0</duration>"
                           "<file>/day.jpg</file></static></background>");
    test::writeFile(env.home + "/.fehbg", "feh --bg-fill '" + timed + "'\n");
    DesktopWallpaper desktop(env);
    // The cycle starts at midnight with two 43200 s statics, 24 h in all. At noon, 43200 s in, the
    // second static, "/day.jpg", is current.
    auto path = desktop.wallpaperFor(screen, 0); // at noon: the second half of the day
    // The locale is restored before the check, so a failure does not leave later tests under the
    // comma locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(path, "/day.jpg");
}
