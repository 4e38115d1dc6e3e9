/*
 * Tests the desktop-icons module against the simulated platform, with no real desktop involved.
 * Each fixture installs the simulator with two screens and three desktop items, and points
 * XDG_DATA_HOME at a temporary folder unique to the test, so the positions file lands there. A
 * test starts the shared module, calls save or restore, and then calls settle to run the queued
 * work. It then checks the status text, the positions file, the "savedDisplays" default and the
 * calls the simulated desktop recorded. Teardown resets the shared module and Store, so the next
 * test builds fresh ones.
 */
#include "icons/DesktopIconsModule.h"

#include "core/Files.h"
#include "core/Shared.h"
#include "icons/PositionsFile.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

using namespace lumora;
namespace fs = std::filesystem;

namespace {

// Each screen is 1920x1080 with its left edge at x; vendor, model and serial become the display
// signature "vendor-model-serial" that the tests expect, e.g. "4268-41240-7".
Screen monitor(DisplayID id, double x, uint32_t vendor, uint32_t model, uint32_t serial) {
    Screen s = sim::SimWindowServer::makeScreen(id, Rect(x, 0, 1920, 1080));
    s.vendor = vendor;
    s.model = model;
    s.serial = serial;
    return s;
}

struct IconsTest : ::testing::Test {
    sim::SimPlatform sim;
    sim::SimDesktopItems& desktop = sim.desktopItems;
    fs::path home;

    IconsTest() {
        // The pid and the test name in the folder name keep parallel runs and separate tests from
        // sharing positions files.
        home = fs::temp_directory_path() /
               ("lumora-icons-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run that ended early left behind.
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        // Installed before module() is first called, so the shared module is built on this
        // simulator.
        sim.install();
        // These two screens give the signatures "4268-41240-7" and "7789-16-0" that the save tests
        // expect.
        sim.windowServer.setScreens({monitor(1, 0, 4268, 41240, 7), monitor(2, 1920, 7789, 16, 0)});
        // The quoted name checks that names survive the JSON round trip unchanged.
        desktop.items = {{"Home", 10, 20}, {"notes.txt", 110, 20}, {"say \"hi\"", 10, 120}};
    }
    ~IconsTest() override {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
        // The write-failure test leaves the folder read-only; owner rights are added back so
        // remove_all can delete it. Both calls report through ec and never throw.
        fs::permissions(home / "DesktopIcons", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(home, ec);
    }
    std::error_code ec;

    DesktopIconsModule& module() { return DesktopIconsModule::shared(); }
    fs::path file() { return home / "DesktopIcons" / "positions.json"; }
    void writeFile(const std::string& text) {
        fs::create_directories(file().parent_path());
        // A returned value means the write failed, so any value fails the test.
        ASSERT_FALSE(replaceFileAtomically(file(), text));
    }
    // Gives nullopt both when the file is absent and when it does not parse.
    std::optional<positions::Positions> saved() {
        auto t = readWholeFile(file());
        return t ? positions::parse(*t) : std::nullopt;
    }
    std::vector<std::string> savedDisplays() {
        std::vector<std::string> out;
        // Empty when the default is missing or is not an array.
        if (auto v = sim.defaults.standardDomain().object("savedDisplays"); v && v->array())
            for (auto& e : *v->array())
                out.push_back(*e.string());
        return out;
    }
    // Save and restore only queue their work; results appear after the run loop drains.
    void settle() { sim.runLoop.runPending(); }
};

TEST_F(IconsTest, SaveWritesEveryItemAndTheDisplaySignature) {
    auto& m = module();
    m.start();
    std::vector<bool> busySeen;
    // Records busy() at each change notification, to show observers are told while the work is
    // pending.
    auto sub = m.objectWillChange.subscribe([&] { busySeen.push_back(m.busy()); });
    m.save();
    EXPECT_TRUE(m.busy()); // observers see busy before the work runs
    // The signature is already written before settle, so it does not depend on the queued work.
    EXPECT_EQ(savedDisplays(), (std::vector<std::string>{"4268-41240-7", "7789-16-0"}));
    settle();
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.status(), "Saved");
    EXPECT_EQ(saved(),
              (positions::Positions{
                  {"Home", {10, 20}}, {"notes.txt", {110, 20}}, {"say \"hi\"", {10, 120}}}));
    EXPECT_TRUE(m.lastSaved());
    EXPECT_EQ(m.savedCount(), 2);
    EXPECT_EQ(m.connectedOfSaved(), 2);
    EXPECT_EQ(m.displays(), (std::vector<std::string>{"SIM-1", "SIM-2"}));
    EXPECT_FALSE(busySeen.empty());
}

TEST_F(IconsTest, RestorePutsEveryItemBackUnderItsExactName) {
    // Backslash, tab and newline must be escaped in the file and decoded back to the exact name.
    desktop.items.push_back({"back\\slash\ttab\nline", 300, 40});
    auto& m = module();
    m.start();
    m.save();
    settle();
    for (auto& i : desktop.items)
        i.x += 500;
    // With "Home" gone, the restore must still succeed for the remaining items.
    desktop.items.erase(desktop.items.begin()); // "Home" deleted since the save
    m.restore();
    settle();
    EXPECT_EQ(m.status(), "Restored");
    EXPECT_EQ(desktop.item("notes.txt")->x, 110);
    EXPECT_EQ(desktop.item("say \"hi\"")->x, 10);
    EXPECT_EQ(desktop.item("back\\slash\ttab\nline")->x, 300);
}

// An icon the manager laid out itself has no position to save. A restore gives it back to the
// manager's layout if the user has moved it since; one that came after the save is left alone.
TEST_F(IconsTest, RestoreGivesUnplacedItemsBackToTheManagersLayout) {
    // Unplaced items have no position, so only notes.txt reaches the file.
    desktop.unplaced = {"Home", "say \"hi\""};
    auto& m = module();
    m.start();
    m.save();
    settle();
    EXPECT_EQ(saved(), (positions::Positions{{"notes.txt", {110, 20}}}));

    desktop.move("Home", 700, 700); // now placed by the user
    desktop.move("notes.txt", 800, 20);
    desktop.items.push_back({"new.txt", 900, 900}); // created and placed after the save
    m.restore();
    settle();
    EXPECT_EQ(m.status(), "Restored");
    EXPECT_EQ(desktop.item("notes.txt")->x, 110);
    // "Home" was moved after the save, so it goes back to the manager's layout alongside the other
    // unplaced name; new.txt was never saved and keeps x 900.
    EXPECT_EQ(desktop.unplaced, (std::set<std::string>{"Home", "say \"hi\""}));
    EXPECT_EQ(desktop.layOutRequests.back(), (std::vector<std::string>{"Home", "say \"hi\""}));
    EXPECT_EQ(desktop.item("new.txt")->x, 900);

    // A list that is not a list of names is ignored; the positions are still restored. A name
    // that the positions place is never laid out.
    const char* lists[] = {"[\"Home\", 3]", "{}", "[\"notes.txt\"]"};
    // The first list mixes a name and a number, the second is an object, and the third names an
    // item the positions place. In every case no name is laid out, yet notes.txt returns to 110.
    for (const char* list : lists) {
        ASSERT_FALSE(replaceFileAtomically(home / "DesktopIcons" / "unplaced.json", list));
        desktop.move("notes.txt", 800, 20);
        m.restore();
        settle();
        EXPECT_EQ(m.status(), "Restored") << list;
        EXPECT_EQ(desktop.item("notes.txt")->x, 110) << list;
        EXPECT_TRUE(desktop.layOutRequests.back().empty()) << list;
    }
}

TEST_F(IconsTest, PermissionRefusedUpdatesTheSignatureOnly) {
    struct Case {
        bool running;
        int code;
        const char* status;
    };
    const Case cases[] = {
        {true, DesktopPermission::NotAllowed,
         "Finder access is not allowed. Turn Lumora on in System Settings → Privacy & Security → "
         "Automation → Finder."},
        {false, DesktopPermission::Allowed, "Finder is not running."},
        {true, -1712, "Could not get permission to control Finder (code -1712)."},
    };
    writeFile(R"({"old": [1, 2]})");
    auto& m = module();
    m.start();
    auto before = m.lastSaved();
    for (const auto& c : cases) {
        desktop.running = c.running;
        desktop.permissionCode = c.code;
        // Removing the default each round shows that even a refused save writes the signature
        // again (size 2 below).
        sim.defaults.standardDomain().remove("savedDisplays");
        m.save();
        settle();
        EXPECT_EQ(m.status(), c.status);
        EXPECT_TRUE(m.needsAutomation());
        EXPECT_FALSE(m.busy());
        EXPECT_EQ(savedDisplays().size(), 2u);
        EXPECT_EQ(saved(), (positions::Positions{{"old", {1, 2}}}));
        EXPECT_EQ(m.lastSaved(), before);
        m.restore();
        settle();
        EXPECT_EQ(m.status(), c.status);
    }
    // Neither save nor restore reached the desktop while permission was missing or the manager was
    // down.
    EXPECT_EQ(desktop.listCalls + desktop.setCalls, 0);
    desktop.running = true;
    desktop.permissionCode = DesktopPermission::Allowed;
    // A restore that finds permission allowed clears needsAutomation.
    m.restore();
    settle();
    EXPECT_FALSE(m.needsAutomation());
    m.openAutomationSettings();
    EXPECT_EQ(desktop.settingsOpened, 1);
}

TEST_F(IconsTest, RestoreReadsOnlyAWellFormedFile) {
    struct Case {
        std::optional<std::string> file; // none: no file at all
        const char* status;
        std::vector<std::string> moved;
    };
    // A non-array value rejects the whole file. An array of the wrong length only drops its own
    // entry, so case four moves "say \"hi\"" alone. "{}" still counts as restored, with one set
    // call that carries no items.
    const Case cases[] = {
        {std::nullopt, "Error: No saved positions", {}},
        {"not json", "Error: No saved positions", {}},
        {R"({"Home": [1, 2], "notes.txt": "here"})", "Error: No saved positions", {}},
        {R"({"Home": [1], "notes.txt": [1, 2, 3], "say \"hi\"": [5, 6]})",
         "Restored",
         {"say \"hi\""}},
        {"{}", "Restored", {}},
    };
    auto& m = module();
    m.start();
    for (const auto& c : cases) {
        fs::remove(file(), ec);
        if (c.file) writeFile(*c.file);
        int before = desktop.setCalls;
        m.restore();
        settle();
        EXPECT_EQ(m.status(), c.status) << c.file.value_or("(none)");
        // No set call unless the status is "Restored"; otherwise exactly one, with the expected
        // names in order.
        if (c.moved.empty() && std::string(c.status) != "Restored") {
            EXPECT_EQ(desktop.setCalls, before);
        } else {
            ASSERT_EQ(desktop.setCalls, before + 1);
            std::vector<std::string> names;
            for (auto& i : desktop.setRequests.back())
                names.push_back(i.name);
            EXPECT_EQ(names, c.moved);
        }
    }
}

TEST_F(IconsTest, FailuresKeepThePreviousFileAndCutLongMessages) {
    writeFile(R"({"old": [1, 2]})");
    auto& m = module();
    m.start();
    desktop.listError = std::string(150, 'x');
    m.save();
    settle();
    // The 150-character message is cut to 100 after the "Error: " prefix.
    EXPECT_EQ(m.status(), "Error: " + std::string(100, 'x'));
    EXPECT_EQ(saved(), (positions::Positions{{"old", {1, 2}}}));

    // A folder that cannot be written to.
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Skipped where the folder stays writable despite its mode bits, as it does for root.
    if (::access(file().parent_path().c_str(), W_OK) != 0) {
        m.save();
        settle();
        EXPECT_EQ(m.status(), "Error: Could not write the positions file");
        EXPECT_EQ(saved(), (positions::Positions{{"old", {1, 2}}}));
    }
    fs::permissions(file().parent_path(), fs::perms::owner_all);

    // A manager that lists nothing at all does not replace saved positions with nothing.
    desktop.items.clear();
    // An empty listing is refused so that the previous file is kept.
    m.save();
    settle();
    EXPECT_EQ(m.status(), "Error: The desktop lists no icons; the saved positions are kept");
    EXPECT_EQ(saved(), (positions::Positions{{"old", {1, 2}}}));
}

TEST_F(IconsTest, ManagerQuittingHalfwayReportsAnError) {
    auto& m = module();
    m.start();
    m.save();
    settle();
    for (auto& i : desktop.items)
        i.y = 999;
    // The simulated manager fails partway through the restore. The second restore shows that it
    // stays down afterwards.
    desktop.failAfter = 1;
    m.restore();
    settle();
    EXPECT_EQ(m.status(), "Error: the desktop-icon manager quit");
    EXPECT_FALSE(m.busy());
    // Three entries are left from the first save, so the failed restore did not rewrite the file.
    EXPECT_EQ(saved()->size(), 3u); // the file is untouched
    m.restore();
    settle();
    EXPECT_EQ(m.status(), "Finder is not running.");
}

TEST_F(IconsTest, AutomaticRestoreWaitsForEverySavedDisplay) {
    auto& m = module();
    auto& store = Store::shared();
    store.autoRestore.set(true);
    m.start();
    m.save();
    settle();
    // Counts only the automatic restores from here on.
    desktop.setCalls = 0;

    // One saved display missing: nothing happens.
    sim.windowServer.setScreens({monitor(1, 0, 4268, 41240, 7)});
    sim.workspace.post(Notification::ScreenParametersChanged);
    // Thirty seconds is well past the 6 s delay, so no pending restore can be hiding.
    sim.runLoop.advance(30);
    EXPECT_EQ(desktop.setCalls, 0);
    EXPECT_EQ(m.savedCount(), 2);
    EXPECT_EQ(m.connectedOfSaved(), 1);

    // Back: a burst of notifications gives one restore 6 s after the last, again 12 s later.
    sim.windowServer.setScreens({monitor(1, 0, 4268, 41240, 7), monitor(2, 1920, 7789, 16, 0)});
    sim.workspace.post(Notification::ScreenParametersChanged);
    // Timing: the wake comes 3 s after the screen change and resets the delay. No restore at 5.9 s
    // after the wake, one at 6.1 s, and the follow-up 12 s after that (none at 17.9 s, one at 18.3
    // s).
    sim.runLoop.advance(3);
    sim.workspace.post(Notification::DidWake);
    sim.runLoop.advance(5.9);
    EXPECT_EQ(desktop.setCalls, 0);
    sim.runLoop.advance(0.2);
    EXPECT_EQ(desktop.setCalls, 1);
    EXPECT_EQ(m.status(), "Restored automatically (all displays connected)");
    sim.runLoop.advance(11.8);
    EXPECT_EQ(desktop.setCalls, 1);
    sim.runLoop.advance(0.4);
    EXPECT_EQ(desktop.setCalls, 2);

    // An extra display is not the saved arrangement either.
    sim.windowServer.setScreens(
        {monitor(1, 0, 4268, 41240, 7), monitor(2, 1920, 7789, 16, 0), monitor(3, 3840, 1, 2, 3)});
    // Three screens against two saved signatures do not match.
    sim.workspace.post(Notification::ScreenParametersChanged);
    sim.runLoop.advance(30);
    EXPECT_EQ(desktop.setCalls, 2);

    // Off: nothing.
    store.autoRestore.set(false);
    // The saved set is connected again, but autoRestore is off.
    sim.windowServer.setScreens({monitor(1, 0, 4268, 41240, 7), monitor(2, 1920, 7789, 16, 0)});
    sim.workspace.post(Notification::ScreenParametersChanged);
    sim.runLoop.advance(30);
    EXPECT_EQ(desktop.setCalls, 2);
}

TEST_F(IconsTest, AutomaticRestoreAtLaunchAfter8AndAgain12SecondsLater) {
    // The saved order is the reverse of the connected order and still matches, so order is not
    // compared.
    sim.defaults.standardDomain().set("savedDisplays", DefaultsArray{"7789-16-0", "4268-41240-7"});
    writeFile(R"({"Home": [1, 2]})");
    module().start();
    sim.runLoop.advance(7.9);
    EXPECT_EQ(desktop.setCalls, 0);
    // At 8.1 s the launch restore has run and put "Home" at x 1. Unplugging a screen before 20 s
    // stops the follow-up (checked at 21.1 s).
    sim.runLoop.advance(0.2);
    EXPECT_EQ(desktop.setCalls, 1);
    EXPECT_EQ(desktop.item("Home")->x, 1);
    // Unplugged before the follow-up: it does not run.
    sim.windowServer.setScreens({monitor(1, 0, 4268, 41240, 7)});
    sim.runLoop.advance(13);
    EXPECT_EQ(desktop.setCalls, 1);
}

TEST_F(IconsTest, StartAdoptsTheConnectedDisplaysForAnOldFile) {
    // The file has no saved signature, so start takes the connected screens as its displays.
    writeFile(R"({"Home": [1, 2]})");
    module().start();
    EXPECT_EQ(savedDisplays(), (std::vector<std::string>{"4268-41240-7", "7789-16-0"}));
}

TEST_F(IconsTest, SignaturesAndNamesOfDisplays) {
    // All-zero ids give three identical signatures. The unnamed screen falls back to "Display 9"
    // from its id.
    Screen unnamed = monitor(9, 3840, 0, 0, 0);
    unnamed.name.clear();
    sim.windowServer.setScreens({monitor(1, 0, 0, 0, 0), monitor(2, 1920, 0, 0, 0), unnamed});
    auto& m = module();
    EXPECT_EQ(m.currentSet(), (std::vector<std::string>{"0-0-0", "0-0-0", "0-0-0"}));
    sim.defaults.standardDomain().set("savedDisplays", DefaultsArray{"0-0-0", "0-0-0"});
    m.refresh();
    EXPECT_EQ(m.displays(), (std::vector<std::string>{"SIM-1", "SIM-2", "Display 9"}));
    // Three connected entries each match a saved "0-0-0", so the count can exceed the two saved
    // entries.
    EXPECT_EQ(m.connectedOfSaved(), 3); // every connected entry occurs in the saved list
    EXPECT_EQ(m.savedCount(), 2);
}

} // namespace
