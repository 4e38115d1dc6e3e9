// Installed applications from desktop entries, and the login item as an autostart entry.

#include "platform/linux/DesktopEntries.h"

#include "platform/linux/AutostartLoginItem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace lumora;
namespace fs = std::filesystem;

namespace {

// Unique scratch folder made from an XXXXXX template and removed with all its contents when the
// object goes out of scope, so each test sees only the entries it writes.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "lumora-entries-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside t's own buffer, which is why t.data() is
        // passed.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    // Parent folders are made first, so rel may name a subfolder such as kde/ or autostart/.
    void write(const fs::path& rel, const std::string& text) const {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << text;
    }
    // Reads the whole file; a missing file gives an empty string.
    std::string read(const fs::path& rel) const {
        std::ifstream in(path / rel);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

// Only keys of the [Desktop Entry] group count. The \s escape becomes a space, and spaces around =
// and at the line's end are trimmed. A \r before the newline is dropped, and Name[de] does not
// replace Name. NoDisplay=true under the action group leaves the entry shown.
TEST(DesktopEntries, ParsesTheDesktopEntryGroupOnly) {
    auto e = desktop_entries::parse("# comment\n[Desktop Entry]\nType=Application\n"
                                    "Name=GNU\\sImage Manipulation\nName[de]=GIMP-Bildbearbeitung\n"
                                    "Icon=gimp\r\nStartupWMClass = Gimp-2.10 \nNoDisplay=false\n"
                                    "[Desktop Action new]\nName=New Window\nNoDisplay=true\n");
    EXPECT_EQ(e.type, "Application");
    EXPECT_EQ(e.name, "GNU Image Manipulation");
    EXPECT_EQ(e.icon, "gimp");
    EXPECT_EQ(e.startupWMClass, "Gimp-2.10");
    EXPECT_FALSE(e.noDisplay);
}

// Read as GKeyFile reads them: where the desktop's own menus and launchers (GLib) see an entry
// differently from a line-by-line reading, ours follows GLib.
TEST(DesktopEntries, ReadsEntriesAsGKeyFileDoes) {
    // One entry text with the name and NoDisplay value GKeyFile gives it. Booleans accept 1 but
    // not TRUE, a repeated key keeps its last value, a group opened again takes its later values,
    // and group names match only in their exact case.
    struct Case {
        const char* text;
        std::string name;
        bool noDisplay;
    } cases[] = {
        {"[Desktop Entry]\nName=A\nNoDisplay=1\n", "A", true},
        {"[Desktop Entry]\nName=A\nNoDisplay=TRUE\n", "A", false}, // not a GKeyFile boolean
        {"[Desktop Entry]\nName=A\nNoDisplay=true\nNoDisplay=false\n", "A", false},
        {"[Desktop Entry]\nName=A\n[Desktop Action x]\nName=B\n[Desktop Entry]\nName=C\n", "C",
         false},
        {"[desktop entry]\nName=A\n", "", false}, // group names are case-sensitive
    };
    for (const Case& c : cases) {
        auto e = desktop_entries::parse(c.text);
        EXPECT_EQ(e.name, c.name) << c.text;
        EXPECT_EQ(e.noDisplay, c.noDisplay) << c.text;
    }
}

// Of eight files, three apps remain. The user's firefox-esr hides the system copy, and
// masked.desktop with Hidden=true hides its system namesake. The NoDisplay entry, the Link entry
// and the unparsable file are dropped, and a folder that does not exist is passed over.
TEST(DesktopEntries, NamesAnAppByItsWindowClassElseItsDesktopFileId) {
    TempDir home, system;
    home.write("firefox-esr.desktop", "[Desktop Entry]\nType=Application\nName=Firefox ESR\n"
                                      "Icon=firefox-esr\n");
    // The same ID lower in the search path is hidden by the user's copy.
    system.write("firefox-esr.desktop", "[Desktop Entry]\nType=Application\nName=Old Firefox\n");
    system.write("gimp.desktop", "[Desktop Entry]\nType=Application\nName=GIMP\n"
                                 "StartupWMClass=Gimp-2.10\n");
    system.write("kde/org.kde.kate.desktop", "[Desktop Entry]\nType=Application\nName=kate\n");
    system.write("hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nNoDisplay=true\n");
    system.write("link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org\n");
    system.write("broken.desktop", "\x01\x02 not a key file");
    home.write("masked.desktop", "[Desktop Entry]\nType=Application\nName=M\nHidden=true\n");
    system.write("masked.desktop", "[Desktop Entry]\nType=Application\nName=Masked\n");

    // Folders come in order of precedence: where a desktop file ID appears twice, the earlier
    // folder's copy is used.
    auto apps = installedApplications({home.path, system.path, "/nonexistent/applications"});
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].name, "Firefox ESR"); // sorted by name, case aside
    EXPECT_EQ(apps[0].identifier, "firefox-esr");
    EXPECT_EQ(apps[0].icon, "firefox-esr");
    // GIMP is named by its StartupWMClass. kate has none, so it gets its desktop file ID, where
    // the subfolder path kde/org.kde.kate is joined with '-'.
    EXPECT_EQ(apps[1].identifier, "Gimp-2.10");
    EXPECT_EQ(apps[2].identifier, "kde-org.kde.kate");
}

TEST(AutostartLoginItem, RegistersAnEntryThatStartsTheProgramAndUnregistersIt) {
    TempDir config;
    // The program path holds a space, which the Exec line must quote.
    AutostartLoginItem item(config.path / "autostart/lumora.desktop", "/opt/My Apps/lumora");
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    ASSERT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::Enabled);
    std::string text = config.read("autostart/lumora.desktop");
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/My Apps/lumora\"\n"), std::string::npos) << text;
    ASSERT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    EXPECT_EQ(item.unregisterItem(), std::nullopt); // nothing to remove is fine

    // An entry the user switched off counts as off.
    config.write("autostart/lumora.desktop", "[Desktop Entry]\nExec=lumora\nHidden=true\n");
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    config.write("autostart/lumora.desktop",
                 "[Desktop Entry]\nExec=lumora\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    // The last of a repeated key counts, as for the session that reads the entry.
    config.write("autostart/lumora.desktop", "[Desktop Entry]\nExec=lumora\nHidden=true\n"
                                             "Hidden=false\n");
    EXPECT_EQ(item.status(), LoginItemStatus::Enabled);

    // A folder that cannot be made is a failure with its reason, and the item stays off.
    config.write("blocked", "a file where the folder should be");
    // blocked is a regular file, so the autostart folder beneath it cannot be made and
    // registerItem returns a message instead of nullopt.
    AutostartLoginItem blocked(config.path / "blocked/autostart/lumora.desktop", "/usr/bin/lumora");
    auto error = blocked.registerItem();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(blocked.status(), LoginItemStatus::NotRegistered);
}

// execValue writes a path as an Exec value. A plain path stays bare, a space forces double quotes,
// and % doubles to %%. Inside quotes, $, a double quote and a backslash each get an escaping
// backslash, and key-file escaping then doubles every backslash. A newline cannot be written and
// gives nullopt.
TEST(AutostartLoginItem, QuotesAndEscapesTheProgramPath) {
    struct Case {
        const char* path;
        std::optional<std::string> exec;
    };
    const Case cases[] = {
        {"/usr/bin/lumora", "/usr/bin/lumora"},
        {"/opt/a b/lumora", "\"/opt/a b/lumora\""},
        {"/opt/100%/lumora", "/opt/100%%/lumora"},
        {"/opt/$x\"y/lumora", "\"/opt/\\\\$x\\\\\"y/lumora\""},
        {"/opt/a\\b/lumora", "\"/opt/a\\\\\\\\b/lumora\""},
        {"/opt/new\nline", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutostartLoginItem::execValue(c.path), c.exec) << c.path;
}
