// pcmanfm's desktop as the desktop-icon manager: its placed icons are listed, and new positions
// written to its file show on screen once its desktop has started again, with the desktop's
// other settings kept.

#include "../platform/x11/X11TestSupport.h"
#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/desktop/LinuxDesktopItems.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <xcb/xcb.h>

using namespace lumora;
using namespace lumora::test;
namespace fs = std::filesystem;

namespace {

const auto* env =
    ::testing::AddGlobalTestEnvironment(new VirtualDesktopEnvironment("--size 1280x800"));

constexpr int screenW = 1280, screenH = 800;
constexpr uint32_t background = 0x204060;

// Share of the pixels in a rectangle of the root window that differ from the background.
double drawnShare(x11::Connection& c, int x0, int y0, int w, int h) {
    auto* r =
        xcb_get_image_reply(c.get(),
                            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), int16_t(x0),
                                          int16_t(y0), uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (!r) return -1;
    size_t n = 0, total = size_t(w) * size_t(h);
    if (xcb_get_image_data_length(r) == int(total * 4)) {
        const auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
        for (size_t i = 0; i < total; ++i)
            n += (d[i] & 0xffffff) != background;
    }
    free(r);
    return double(n) / double(total);
}

struct PcmanfmDesktop {
    Desktop& d;
    fs::path home;
    fs::path config;
    const std::string settings = "[*]\nwallpaper_mode=color\ndesktop_bg=#204060\n"
                                 "desktop_fg=#ffffff\nshow_trash=0\nshow_documents=0\n"
                                 "show_mounts=0\n";

    explicit PcmanfmDesktop(Desktop& desk) : d(desk) {
        home = fs::path(VirtualDesktopEnvironment::workDir()) / "icons-home";
        fs::remove_all(home);
        fs::create_directories(home / "Desktop");
        for (const char* name : {"notes.txt", "say \"hi\" \\ there.txt"})
            std::ofstream(home / "Desktop" / name) << "x\n";
        config = home / ".config" / "pcmanfm" / "default" / "desktop-items-0.conf";
        fs::create_directories(config.parent_path());
        std::ofstream(config) << settings << "\n[notes.txt]\nx=300\ny=300\n\n"
                              << "[say \"hi\" \\ there.txt]\nx=600\ny=300\n";
        spawn("env HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / ".config").string() +
              "' DBUS_SESSION_BUS_ADDRESS=disabled: pcmanfm --desktop >/dev/null 2>&1");
        EXPECT_TRUE(waitForPid()) << "pcmanfm's desktop window did not appear";
        d.settle(1); // icons are drawn after the window maps
    }
    ~PcmanfmDesktop() {
        // A restarted pcmanfm is no child of the test: end it by the id its window gives, asked
        // again while its window stays (one just started may not have taken the first request),
        // and killed when it does not end.
        auto endDesktop = [&](int signal, double seconds) {
            return d.waitFor(
                [&] {
                    auto pid = desktopPid();
                    if (pid) ::kill(*pid, signal);
                    return !pid;
                },
                seconds);
        };
        endSpawned();
        if (!endDesktop(SIGTERM, 8)) {
            EXPECT_TRUE(endDesktop(SIGKILL, 5)) << "pcmanfm did not end";
        }
    }
    std::optional<int32_t> desktopPid() {
        for (auto& w : d.server().windowList({}))
            if (w.isDesktopElement && w.appID == "Pcmanfm" && w.pid > 0) return w.pid;
        return std::nullopt;
    }
    bool waitForPid(std::optional<int32_t> other = std::nullopt) {
        return d.waitFor([&] {
            auto p = desktopPid();
            return p && p != other;
        });
    }
};

// Share of the pixels of a rectangle of the root window that differ between two reads.
std::vector<uint32_t> grab(x11::Connection& c, int x0, int y0, int w, int h) {
    std::vector<uint32_t> px;
    auto* r =
        xcb_get_image_reply(c.get(),
                            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), int16_t(x0),
                                          int16_t(y0), uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (!r) return px;
    const auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
    px.assign(d, d + xcb_get_image_data_length(r) / 4);
    free(r);
    return px;
}
double changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += (a[i] & 0xffffff) != (b[i] & 0xffffff);
    return double(n) / double(a.size());
}

// New positions, set and shown: the outcome once the manager has its desktop back.
std::optional<std::string> setPositions(Desktop& d, desktop::LinuxDesktopItems& items,
                                        const std::vector<DesktopItem>& wanted,
                                        const std::vector<std::string>& layOut = {}) {
    std::optional<std::optional<std::string>> outcome;
    items.setPositions(wanted, layOut, [&](std::optional<std::string> e) { outcome = e; });
    EXPECT_TRUE(d.waitFor([&] { return outcome.has_value(); }, 60)) << "no outcome";
    return outcome.value_or("no outcome");
}

// The desktop windows of a manager, by number.
std::vector<WindowNumber> desktopWindows(Desktop& d, const std::string& appID) {
    std::vector<WindowNumber> out;
    for (auto& w : d.server().windowList({}))
        if (w.isDesktopElement && w.appID == appID) out.push_back(w.number);
    return out;
}

bool havePcmanfm() {
    return run("command -v pcmanfm >/dev/null") == 0;
}

TEST(IconsX11, PcmanfmIconsAreListedAndMovedKeepingItsSettings) {
    if (!havePcmanfm()) GTEST_SKIP() << "pcmanfm is not installed";
    Desktop d;
    PcmanfmDesktop pcmanfm(d);
    desktop::LinuxDesktopItems items(d.server(), d.loop);
    ASSERT_TRUE(items.managerRunning());
    ASSERT_EQ(items.permission(), DesktopPermission::Allowed);
    auto listed = items.list();
    ASSERT_FALSE(listed.error);
    EXPECT_EQ(listed.items, (std::vector<DesktopItem>{{"notes.txt", 300, 300},
                                                      {"say \"hi\" \\ there.txt", 600, 300}}));
    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    x11::Connection& c = **conn;
    EXPECT_GT(drawnShare(c, 300, 300, 100, 80), 0.05);

    auto before = pcmanfm.desktopPid();
    auto error = setPositions(
        d, items,
        {{"notes.txt", 700, 100}, {"say \"hi\" \\ there.txt", 100, 500}, {"gone.txt", 5, 5}});
    ASSERT_FALSE(error) << *error;
    // Its desktop starts again (a new process: it only ran the desktop) and reads the file.
    ASSERT_TRUE(pcmanfm.waitForPid(before)) << "pcmanfm's desktop did not come back";
    auto tick = d.loop.every(0.05, [] {});
    EXPECT_TRUE(d.waitFor([&] {
        return drawnShare(c, 700, 100, 100, 80) > 0.05 && drawnShare(c, 100, 500, 100, 80) > 0.05 &&
               drawnShare(c, 300, 300, 100, 80) == 0 && drawnShare(c, 600, 300, 100, 80) == 0;
    })) << "the icons are not where they were put";
    auto text = readWholeFile(pcmanfm.config).value_or("");
    EXPECT_EQ(text.substr(0, pcmanfm.settings.size()), pcmanfm.settings);
    EXPECT_EQ(
        items.list().items,
        (std::vector<DesktopItem>{{"notes.txt", 700, 100}, {"say \"hi\" \\ there.txt", 100, 500}}));

    // Given back to pcmanfm's layout, an icon is laid out by pcmanfm again: the same place each
    // time for the same files, wherever it had been moved in between.
    const std::string hi = "say \"hi\" \\ there.txt";
    auto layOut = [&](std::vector<DesktopItem> placed) {
        auto p = pcmanfm.desktopPid();
        ASSERT_FALSE(setPositions(d, items, placed, {hi}));
        ASSERT_TRUE(pcmanfm.waitForPid(p)) << "pcmanfm's desktop did not come back";
    };
    layOut({});
    EXPECT_TRUE(d.waitFor([&] {
        return drawnShare(c, 0, 0, 300, 300) > 0.01 && drawnShare(c, 100, 500, 100, 80) == 0;
    })) << "pcmanfm did not lay the icon out again";
    d.settle(1);
    auto laidOut = grab(c, 0, 0, 300, 300);
    listed = items.list();
    EXPECT_EQ(listed.items, (std::vector<DesktopItem>{{"notes.txt", 700, 100}}));
    EXPECT_EQ(listed.unplaced, (std::vector<std::string>{hi}));

    auto p = pcmanfm.desktopPid();
    ASSERT_FALSE(setPositions(d, items, {{hi, 100, 500}})); // the user moves it
    ASSERT_TRUE(pcmanfm.waitForPid(p));
    layOut({{"notes.txt", 700, 100}});
    EXPECT_TRUE(d.waitFor([&] { return changed(laidOut, grab(c, 0, 0, 300, 300)) < 0.001; }))
        << "pcmanfm laid the icon out elsewhere";
}

TEST(IconsX11, XfdesktopCellsAreListedAndMoved) {
    if (run("command -v xfdesktop >/dev/null && command -v dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << "xfdesktop is not installed";
    Desktop d;
    fs::path home = fs::path(VirtualDesktopEnvironment::workDir()) / "xfdesktop-home";
    fs::remove_all(home);
    fs::create_directories(home / "Desktop");
    std::ofstream(home / "Desktop" / "notes.txt") << "x\n";
    std::string bus = "unix:path=" + (home / "bus").string();
    // A session bus that outlives xfdesktop, as a desktop session's does.
    spawn("dbus-daemon --session --nofork --address='" + bus + "' >/dev/null 2>&1");
    std::string envs = "env HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                       (home / ".config").string() + "' DBUS_SESSION_BUS_ADDRESS='" + bus + "' ";
    auto xfPid = [&]() -> std::optional<int32_t> {
        for (auto& w : d.server().windowList({}))
            if (w.isDesktopElement && w.appID == "Xfdesktop" && w.pid > 0) return w.pid;
        return std::nullopt;
    };
    ASSERT_TRUE(d.waitFor([&] { return fs::exists(home / "bus"); }, 10)) << "no session bus";
    spawn(envs + "xfdesktop >/dev/null 2>&1");
    ASSERT_TRUE(d.waitFor([&] { return xfPid().has_value(); }, 20)) << "no xfdesktop window";
    fs::path latest = home / ".config" / "xfce4" / "desktop" / "icons.screen.latest.rc";
    desktop::LinuxDesktopItems items(d.server(), d.loop);
    ASSERT_TRUE(d.waitFor([&] { return !items.list().items.empty(); }, 20))
        << "xfdesktop wrote no icon positions";
    ASSERT_EQ(items.permission(), DesktopPermission::Allowed);
    auto listed = items.list().items;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "notes.txt");
    d.settle(2); // drawn

    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    // Cells are about 110 pixels square from the top-left of the work area.
    const int oldX = int(listed[0].x) * 110, oldY = int(listed[0].y) * 110;
    const int newX = 550, newY = 220;
    auto oldBefore = grab(**conn, oldX, oldY, 100, 100),
         newBefore = grab(**conn, newX, newY, 100, 100);
    auto before = xfPid();
    ASSERT_FALSE(setPositions(d, items, {{"notes.txt", 5, 2}}));
    ASSERT_TRUE(d.waitFor(
        [&] {
            auto p = xfPid();
            return p && p != before;
        },
        20))
        << "xfdesktop did not start again";
    auto tick = d.loop.every(0.1, [] {});
    EXPECT_TRUE(d.waitFor(
        [&] {
            return changed(oldBefore, grab(**conn, oldX, oldY, 100, 100)) > 0.02 &&
                   changed(newBefore, grab(**conn, newX, newY, 100, 100)) > 0.02;
        },
        20))
        << "the icon did not move to its new cell";
    EXPECT_EQ(items.list().items, (std::vector<DesktopItem>{{"notes.txt", 5, 2}}));
    auto kf = formats::KeyFile::parse(readWholeFile(latest).value_or(""));
    EXPECT_EQ(kf.value("xfdesktop-version-4.10.3+-rcfile_format", "4.10.3+"), "true");

    // The same positions again change nothing: xfdesktop is left running as it is.
    auto shown = desktopWindows(d, "Xfdesktop");
    auto pid = xfPid();
    EXPECT_FALSE(setPositions(d, items, {{"notes.txt", 5, 2}}));
    d.settle(1);
    EXPECT_EQ(xfPid(), pid);
    EXPECT_EQ(desktopWindows(d, "Xfdesktop"), shown);

    // Without its "latest" link nothing can be listed: an error, not an empty desktop.
    fs::path target = fs::read_symlink(latest);
    fs::remove(latest);
    EXPECT_TRUE(items.list().error);
    fs::create_symlink(target, latest);
    if (auto p = xfPid()) ::kill(*p, SIGTERM);
    endSpawned();
    EXPECT_TRUE(d.waitFor([&] { return !xfPid(); })) << "xfdesktop did not end";
}

// pcmanfm-qt, caja and nemo, each on a session bus of its own as in a desktop session: the icon
// is listed where the manager put it, moved (the manager starts again and draws it in its new
// place), and the manager's other settings stay as they were.
struct ManagerCase {
    const char* name;
    const char* appID;
    const char* command; // started with HOME, XDG_* and the session bus set
    // Prepares the home folder; answers a check that the manager's other settings are kept.
    std::function<std::function<void()>(const fs::path& home, const std::string& env)> prepare;
};

// Another metadata attribute of the moved file, set before the manager starts, is kept.
std::function<void()> otherMetadataKept(const fs::path& home, const std::string& env) {
    const std::string file = (home / "Desktop" / "notes.txt").string();
    EXPECT_EQ(run(env + "gio set -t string '" + file + "' metadata::emblems important"), 0);
    return [env, file] {
        EXPECT_EQ(capture(env + "gio info -a metadata::emblems '" + file +
                          "' | grep -c 'metadata::emblems: important'"),
                  "1");
    };
}

// A failure names the manager, not the bytes of its row.
void PrintTo(const ManagerCase& c, std::ostream* os) {
    *os << c.name;
}

const ManagerCase managerCases[] = {
    {"pcmanfm-qt", "pcmanfm-qt", "pcmanfm-qt --desktop",
     [](const fs::path& home, const std::string&) -> std::function<void()> {
         fs::path dir = home / ".config" / "pcmanfm-qt" / "default";
         fs::create_directories(dir);
         const std::string settings = "[Desktop]\nBgColor=#204060\nWallpaperMode=none\n";
         std::ofstream(dir / "settings.conf") << settings;
         std::ofstream(dir / "desktop-items-0.conf") << "[notes.txt]\npos=@Point(300 300)\n";
         // pcmanfm-qt writes its whole settings file when it ends: the values must survive.
         return [dir] {
             auto kf = formats::KeyFile::parse(readWholeFile(dir / "settings.conf").value_or(""));
             EXPECT_EQ(kf.value("Desktop", "BgColor"), "#204060");
             EXPECT_EQ(kf.value("Desktop", "WallpaperMode"), "none");
         };
     }},
    {"caja", "Caja", "caja --force-desktop -n",
     [](const fs::path& home, const std::string& env) { return otherMetadataKept(home, env); }},
    {"nemo", "Nemo-desktop", "nemo-desktop",
     [](const fs::path& home, const std::string& env) -> std::function<void()> {
         // nemo refuses root unless told otherwise; the settings live in a key file here.
         fs::create_directories(home / ".config" / "glib-2.0" / "settings");
         std::ofstream(home / ".config" / "glib-2.0" / "settings" / "keyfile")
             << "[org/nemo/preferences]\ntreat-root-as-normal=true\n";
         fs::create_directories(home / ".config" / "nemo");
         const std::string layout = "[desktop-monitor-0]\nnemo-icon-view-keep-aligned=false\n"
                                    "nemo-icon-view-auto-layout=false\n";
         std::ofstream(home / ".config" / "nemo" / "desktop-metadata") << layout;
         auto metadataKept = otherMetadataKept(home, env);
         return [home, metadataKept] {
             metadataKept();
             auto kf = formats::KeyFile::parse(
                 readWholeFile(home / ".config" / "nemo" / "desktop-metadata").value_or(""));
             EXPECT_EQ(kf.value("desktop-monitor-0", "nemo-icon-view-auto-layout"), "false");
         };
     }},
};

struct OtherManagers : ::testing::TestWithParam<ManagerCase> {};

TEST_P(OtherManagers, IconIsListedMovedAndShownThere) {
    const ManagerCase& m = GetParam();
    if (run(std::string("command -v ") + (m.name == std::string("nemo") ? "nemo-desktop" : m.name) +
            " >/dev/null && command -v gio >/dev/null && command -v dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << m.name << " is not installed";
    Desktop d;
    fs::path home =
        fs::path(VirtualDesktopEnvironment::workDir()) / (std::string(m.name) + "-home");
    fs::remove_all(home);
    fs::create_directories(home / "Desktop");
    for (const char* name : {"notes.txt", "say \"hi\" é.txt"})
        std::ofstream(home / "Desktop" / name) << "x\n";
    std::string bus = "unix:path=" + (home / "bus").string();
    spawn("dbus-daemon --session --nofork --address='" + bus + "' >/dev/null 2>&1");
    std::string env = "env HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                      (home / ".config").string() + "' XDG_DATA_HOME='" +
                      (home / ".local/share").string() + "' DBUS_SESSION_BUS_ADDRESS='" + bus +
                      "' GSETTINGS_BACKEND=keyfile QT_QPA_PLATFORM=xcb ";
    ASSERT_TRUE(d.waitFor([&] { return fs::exists(home / "bus"); })) << "no session bus";
    auto keptSettings = m.prepare(home, env);
    auto pid = [&]() -> std::optional<int32_t> {
        for (auto& w : d.server().windowList({}))
            if (w.isDesktopElement && w.appID == m.appID && w.pid > 0) return w.pid;
        return std::nullopt;
    };
    spawn(env + m.command + " >/dev/null 2>&1");
    ASSERT_TRUE(d.waitFor([&] { return pid().has_value(); }, 30)) << "no desktop window";
    ASSERT_TRUE(fs::exists(LUMORA_SET_METADATA));
    desktop::LinuxDesktopItems items(d.server(), d.loop, fs::path(LUMORA_SET_METADATA));
    auto notes = [&]() -> std::optional<DesktopItem> {
        for (const auto& i : items.list().items)
            if (i.name == "notes.txt") return i;
        return std::nullopt;
    };
    ASSERT_TRUE(d.waitFor([&] { return notes().has_value(); }, 20)) << "notes.txt is not listed";
    ASSERT_EQ(items.permission(), DesktopPermission::Allowed);
    auto before = *notes();
    d.settle(2); // drawn

    auto conn = x11::Connection::open(VirtualDesktopEnvironment::display().c_str(), nullptr);
    ASSERT_TRUE(conn);
    const int newX = 700, newY = 450;
    auto region = [&](int64_t x, int64_t y) {
        // Around the icon's place: the managers draw the icon and its label near it, on their grid.
        return grab(**conn, int(std::max<int64_t>(0, x - 80)), int(std::max<int64_t>(0, y - 60)),
                    240, 180);
    };
    auto oldBefore = region(before.x, before.y), newBefore = region(newX, newY);
    // A file-manager window of caja's own process: only the desktop may restart.
    std::optional<WindowNumber> browser;
    auto browsers = [&] {
        std::vector<WindowNumber> out;
        for (auto& w : d.server().windowList({}))
            if (!w.isDesktopElement && w.appID == m.appID) out.push_back(w.number);
        return out;
    };
    if (m.name == std::string("caja")) {
        spawn(env + "caja '" + (home / "Desktop").string() + "' >/dev/null 2>&1");
        ASSERT_TRUE(d.waitFor([&] { return !browsers().empty(); }, 30)) << "no caja window";
        browser = browsers().front();
    }
    auto started = std::chrono::steady_clock::now();
    auto error = setPositions(
        d, items, {{"notes.txt", newX, newY}, {"say \"hi\" é.txt", 300, 450}, {"gone.txt", 1, 1}});
    ASSERT_FALSE(error) << *error;
    std::printf("%s: positions set and the manager's desktop back in %.2f s\n", m.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (browser) {
        auto open = browsers();
        EXPECT_NE(std::find(open.begin(), open.end(), *browser), open.end())
            << "the restore closed caja's window";
    }
    auto tick = d.loop.every(0.1, [] {});
    // The icon's label alone changes about 0.5 % of the region (where the icon theme has no
    // picture for the file, the label is all that is drawn).
    EXPECT_TRUE(d.waitFor(
        [&] {
            return changed(oldBefore, region(before.x, before.y)) > 0.004 &&
                   changed(newBefore, region(newX, newY)) > 0.004;
        },
        20))
        << "the icon did not move on screen";
    EXPECT_EQ(notes(), (DesktopItem{"notes.txt", newX, newY}));
    auto listed = items.list().items;
    EXPECT_NE(std::find(listed.begin(), listed.end(), DesktopItem{"say \"hi\" é.txt", 300, 450}),
              listed.end());
    keptSettings();

    // The same positions again change nothing (pcmanfm-qt's file cannot tell where it shows its
    // icons: it restarts).
    if (m.name != std::string("pcmanfm-qt")) {
        auto shown = desktopWindows(d, m.appID);
        auto running = pid();
        EXPECT_FALSE(setPositions(d, items, listed));
        d.settle(1);
        EXPECT_EQ(pid(), running);
        EXPECT_EQ(desktopWindows(d, m.appID), shown) << m.name << " was restarted";
    }
    if (auto p = pid()) ::kill(*p, SIGTERM);
    endSpawned();
    EXPECT_TRUE(d.waitFor([&] { return !pid(); })) << m.name << " did not end";
}

INSTANTIATE_TEST_SUITE_P(IconsX11, OtherManagers, ::testing::ValuesIn(managerCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

TEST(IconsX11, NoManagerIsNotRunning) {
    Desktop d;
    desktop::LinuxDesktopItems items(d.server(), d.loop);
    // A manager of an earlier test may still be on its way out.
    EXPECT_TRUE(d.waitFor([&] { return !items.managerRunning(); }));
    EXPECT_EQ(items.permission(), DesktopPermission::NotRunning);
    EXPECT_TRUE(items.list().error);
    EXPECT_TRUE(setPositions(d, items, {{"a", 1, 1}}));
}

} // namespace
