// The restart that shows new positions, under a fake of the session's processes: it succeeds
// only when the manager ended its desktop, the positions were written and its desktop came back
// with them; only the desktop is restarted; positions already in place touch nothing.

#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/desktop/LinuxDesktopItems.h"
#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace lumora;
using namespace lumora::desktop;
namespace fs = std::filesystem;

namespace {

// The manager's process and what is asked of it. By default the manager behaves: the stop
// command ends its desktop (its window goes), the start command brings it back.
struct FakeProcesses : Processes {
    std::map<int32_t, ProcessInfo> running;
    std::vector<std::vector<std::string>> commands; // argv of every run, capture and spawn
    std::vector<std::string> programs;              // the program of every run and spawn
    std::function<std::optional<int>(const std::vector<std::string>&)> onRun;
    std::function<std::optional<std::string>(const std::vector<std::string>&)> onCapture, onSpawn;

    std::optional<ProcessInfo> read(int32_t pid) override {
        auto it = running.find(pid);
        if (it == running.end()) return std::nullopt;
        return it->second;
    }
    bool alive(int32_t pid) override { return running.contains(pid); }
    std::optional<int> run(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>&, double) override {
        commands.push_back(argv);
        programs.push_back(program);
        return onRun(argv);
    }
    std::optional<std::string> capture(const std::string&, const std::vector<std::string>& argv,
                                       const std::vector<std::string>&, double) override {
        commands.push_back(argv);
        return onCapture ? onCapture(argv) : std::nullopt;
    }
    std::optional<std::string> spawn(const std::string& program,
                                     const std::vector<std::string>& argv,
                                     const std::vector<std::string>&) override {
        commands.push_back(argv);
        programs.push_back(program);
        return onSpawn(argv);
    }
};

struct RestartTest : ::testing::Test {
    sim::SimPlatform sim;
    FakeProcesses processes;
    fs::path root, config;
    std::vector<std::string> env;
    LinuxDesktopItems items{sim.windowServer, sim.runLoop, std::nullopt, processes};
    int32_t nextPid = 100;

    RestartTest() {
        root = fs::temp_directory_path() /
               ("lumora-restart-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Desktop");
        fs::create_directories(root / "bin");
        for (const char* program : {"gio", "gsettings"}) { // found on the manager's PATH
            std::ofstream(root / "bin" / program) << "";
            fs::permissions(root / "bin" / program, fs::perms::owner_exec, fs::perm_options::add);
        }
        std::ofstream(root / "Desktop" / "notes.txt") << "x";
        config = root / "config" / "pcmanfm" / "default" / "desktop-items-0.conf";
        fs::create_directories(config.parent_path());
        std::ofstream(config) << "[*]\nwallpaper_mode=color\n\n[notes.txt]\nx=10\ny=20\n";
        env = {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
               "PATH=" + (root / "bin").string()};
        // pcmanfm that ran only the desktop: --desktop-off ends it, --desktop starts a new one.
        processes.onRun = [this](const std::vector<std::string>& argv) -> std::optional<int> {
            if (argv.back() == "--desktop-off") end(100);
            return 0;
        };
        processes.onSpawn = [this](const std::vector<std::string>&) -> std::optional<std::string> {
            start("Pcmanfm", "/usr/bin/pcmanfm", {"pcmanfm", "--desktop"});
            return std::nullopt;
        };
        start("Pcmanfm", "/usr/bin/pcmanfm", {"pcmanfm", "--desktop"});
    }
    ~RestartTest() override { fs::remove_all(root); }

    // A manager process with its desktop window.
    int32_t start(const std::string& appID, const std::string& exe, std::vector<std::string> argv) {
        int32_t pid = nextPid++;
        processes.running[pid] = ProcessInfo{pid, exe, std::move(argv), env};
        showDesktop(pid, appID);
        return pid;
    }
    // A desktop window of a running manager.
    void showDesktop(int32_t pid, const std::string& appID) {
        WindowInfo w;
        w.number = WindowNumber(pid);
        w.pid = pid;
        w.appID = appID;
        w.isDesktopElement = true;
        w.layer = -1000;
        w.bounds = Rect(0, 0, 1280, 800);
        sim.windowServer.addWindow(w);
    }
    void closeDesktop(int32_t pid) { sim.windowServer.removeWindow(WindowNumber(pid)); }
    void end(int32_t pid) {
        closeDesktop(pid);
        processes.running.erase(pid);
    }

    // The outcome of a move, once it has come (within a minute of virtual time).
    std::optional<std::optional<std::string>> move(std::vector<DesktopItem> wanted) {
        std::optional<std::optional<std::string>> outcome;
        items.setPositions(wanted, {}, [&](std::optional<std::string> e) { outcome = e; });
        for (int i = 0; i < 600 && !outcome; ++i)
            sim.runLoop.advance(0.1);
        return outcome;
    }
    std::optional<std::string> x() {
        return formats::KeyFile::parse(readWholeFile(config).value_or("")).value("notes.txt", "x");
    }
};

TEST_F(RestartTest, SucceedsOnceTheDesktopIsBackWithThePositions) {
    auto outcome = move({{"notes.txt", 300, 400}, {"gone.txt", 1, 1}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(x(), "300");
    EXPECT_EQ(processes.commands, (std::vector<std::vector<std::string>>{
                                      {"pcmanfm", "--desktop-off"}, {"pcmanfm", "--desktop"}}));
}

TEST_F(RestartTest, PositionsInPlaceTouchNothing) {
    auto before = readWholeFile(config);
    auto outcome = move({{"notes.txt", 10, 20}, {"gone.txt", 1, 1}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_TRUE(processes.commands.empty());
    EXPECT_EQ(readWholeFile(config), before);
}

// Every way the restart can fail ends in an error, never in success.
TEST_F(RestartTest, AFailedStepIsAnError) {
    struct Case {
        const char* what;
        std::function<void(RestartTest&)> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"the stop command cannot be executed (status 127 from the exec)",
         [](RestartTest& t) { t.processes.onRun = [](const auto&) { return std::nullopt; }; },
         "pcmanfm --desktop-off could not be run (/usr/bin/pcmanfm)"},
        {"the stop command fails",
         [](RestartTest& t) { t.processes.onRun = [](const auto&) { return 1; }; },
         "pcmanfm --desktop-off failed (exit status 1)"},
        {"the desktop never ends",
         [](RestartTest& t) { t.processes.onRun = [](const auto&) { return 0; }; },
         "pcmanfm did not end its desktop"},
        {"the start command cannot be executed",
         [](RestartTest& t) {
             t.processes.onSpawn = [](const auto&) {
                 return std::optional<std::string>("/usr/bin/pcmanfm: No such file or directory");
             };
         },
         "Could not start pcmanfm again: /usr/bin/pcmanfm: No such file or directory"},
        {"the started manager never shows its desktop",
         [](RestartTest& t) {
             t.processes.onSpawn = [](const auto&) { return std::optional<std::string>(); };
         },
         "pcmanfm did not show its desktop again"},
        {"the started manager writes its old places back",
         [](RestartTest& t) {
             t.processes.onSpawn = [&t](const auto&) {
                 std::ofstream(t.config)
                     << "[*]\nwallpaper_mode=color\n\n[notes.txt]\nx=10\ny=20\n";
                 t.start("Pcmanfm", "/usr/bin/pcmanfm", {"pcmanfm", "--desktop"});
                 return std::optional<std::string>();
             };
         },
         "pcmanfm did not keep the new position of notes.txt"},
    };
    for (const auto& c : cases) {
        RestartTest& t = *this;
        c.arrange(t);
        auto outcome = move({{"notes.txt", 300, 400}});
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(*outcome, std::optional<std::string>(c.error)) << c.what;
        // Back to a running manager with its places for the next case.
        for (auto [pid, info] : std::map(processes.running))
            end(pid);
        std::ofstream(config) << "[*]\nwallpaper_mode=color\n\n[notes.txt]\nx=10\ny=20\n";
        start("Pcmanfm", "/usr/bin/pcmanfm", {"pcmanfm", "--desktop"});
        processes.onRun = [this](const std::vector<std::string>& argv) -> std::optional<int> {
            if (argv.back() == "--desktop-off")
                for (auto [pid, info] : std::map(processes.running))
                    end(pid);
            return 0;
        };
        processes.onSpawn = [this](const auto&) -> std::optional<std::string> {
            start("Pcmanfm", "/usr/bin/pcmanfm", {"pcmanfm", "--desktop"});
            return std::nullopt;
        };
    }
}

// An upgraded manager's /proc/<pid>/exe reads "<path> (deleted)": the program now at that path
// is started.
TEST_F(RestartTest, AnUpgradedManagerIsStartedFromItsPath) {
    end(100);
    start("Pcmanfm", "/usr/bin/pcmanfm (deleted)", {"pcmanfm", "--desktop"});
    processes.onRun = [this](const std::vector<std::string>&) -> std::optional<int> {
        end(101);
        return 0;
    };
    auto outcome = move({{"notes.txt", 300, 400}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(processes.programs,
              (std::vector<std::string>{"/usr/bin/pcmanfm", "/usr/bin/pcmanfm"}));
}

// caja runs the user's windows too: its desktop alone goes off and on through its setting; it
// is never asked to quit.
TEST_F(RestartTest, CajaWindowsStay) {
    end(100);
    int32_t caja = start("Caja", "/usr/bin/caja", {"caja", "-n"});
    std::string setting = "true";
    bool windows = true; // caja ends with its desktop when it has no window open
    std::map<std::string, std::string> meta{{"notes.txt", "64,182"}}; // caja-icon-position
    processes.onCapture = [&](const std::vector<std::string>& argv) -> std::optional<std::string> {
        if (argv[0] == "gsettings") {
            if (argv[1] == "get") return setting + "\n";
            setting = argv[4];
            if (setting == "false") windows ? closeDesktop(caja) : end(caja);
            if (setting == "true" && processes.alive(caja)) showDesktop(caja, "Caja");
            return "";
        }
        if (argv[1] == "set") {
            meta[fs::path(argv[4]).filename().string()] = argv[6];
            return "";
        }
        std::string out; // gio info
        for (size_t i = 4; i < argv.size(); ++i) {
            std::string name = fs::path(argv[i]).filename().string();
            out += "uri: file://" + argv[i] + "\nattributes:\n";
            if (meta.contains(name)) out += "  metadata::caja-icon-position: " + meta[name] + "\n";
        }
        return out;
    };
    processes.onRun = [](const auto&) { return 0; };
    processes.onSpawn = [&](const std::vector<std::string>& argv) {
        EXPECT_EQ(argv, (std::vector<std::string>{"caja", "-n"}));
        caja = start("Caja", "/usr/bin/caja", argv);
        return std::optional<std::string>();
    };
    auto outcome = move({{"notes.txt", 500, 300}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(meta["notes.txt"], "500,300");
    EXPECT_EQ(setting, "true");
    for (const auto& argv : processes.commands)
        EXPECT_TRUE(argv[0] == "gsettings" || argv[0] == "gio") << argv[0];
    EXPECT_TRUE(processes.alive(caja));

    // Without windows it ends with its desktop, and is started again with its command line.
    windows = false;
    outcome = move({{"notes.txt", 70, 80}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(meta["notes.txt"], "70,80");
    EXPECT_NE(std::find(processes.commands.begin(), processes.commands.end(),
                        std::vector<std::string>{"caja", "-n"}),
              processes.commands.end());

    // Shown only by --force-desktop (the setting off): it is not restarted.
    setting = "false";
    outcome = move({{"notes.txt", 10, 10}});
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome);
    EXPECT_NE((*outcome)->find("cannot show new positions without closing its windows"),
              std::string::npos);
    EXPECT_EQ(meta["notes.txt"], "70,80");
}

} // namespace
