#include "platform/linux/JsonDefaults.h"

#include "core/Log.h"
#include "core/VirtualRunLoop.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>

using namespace lumora;
namespace fs = std::filesystem;

namespace {

struct JsonDefaultsTest : ::testing::Test {
    fs::path dir;
    LogCapture log;

    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "lumora-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir = fs::path(t) / "lumora"; // not created: the first write makes it
    }
    void TearDown() override { fs::remove_all(dir.parent_path()); }

    void writeFile(const std::string& name, const std::string& bytes) {
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string readFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<fs::path> filesStartingWith(const std::string& prefix) {
        std::vector<fs::path> out;
        if (!fs::exists(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        return out;
    }
};

} // namespace

TEST_F(JsonDefaultsTest, ValuesKeepTheirTypesAcrossARoundTrip) {
    {
        JsonDefaultsProvider p(dir);
        auto& d = p.standard();
        d.set("int", 40);
        d.set("double", 40.0);
        d.set("negative", int64_t(-9007199254740993)); // not representable as a double
        d.set("fraction", 0.1);
        d.set("bool", false);
        d.set("string", "ünïcode \"quoted\"");
        d.set("list", DefaultsArray{"a", "b"});
        d.set("dict", DefaultsDict{{"x", 1}, {"y", DefaultsArray{2.5, true}}});
        d.set("gone", 1);
        d.remove("gone");
    }
    std::string text = readFile(dir / "lumora.json");
    EXPECT_NE(text.find("\"int\": 40,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"double\": 40.0"), std::string::npos) << text;

    JsonDefaultsProvider again(dir);
    auto& d = again.standard();
    EXPECT_EQ(d.object("int"), DefaultsValue(40));
    EXPECT_TRUE(d.object("int")->isInt());
    EXPECT_EQ(d.object("double"), DefaultsValue(40.0));
    EXPECT_TRUE(d.object("double")->isDouble());
    EXPECT_EQ(d.object("negative"), DefaultsValue(int64_t(-9007199254740993)));
    EXPECT_EQ(d.object("fraction"), DefaultsValue(0.1));
    EXPECT_EQ(d.object("bool"), DefaultsValue(false));
    EXPECT_EQ(d.object("string"), DefaultsValue("ünïcode \"quoted\""));
    EXPECT_EQ(d.object("list"), DefaultsValue(DefaultsArray{"a", "b"}));
    EXPECT_EQ(d.object("dict"),
              DefaultsValue(DefaultsDict{{"x", 1}, {"y", DefaultsArray{2.5, true}}}));
    EXPECT_FALSE(d.object("gone"));
    // Private settings, and no temporary file left behind.
    EXPECT_EQ(fs::status(dir / "lumora.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(filesStartingWith(".lumora.json.tmp").empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(JsonDefaultsTest, ValuesWeDoNotUnderstandSurviveOurWrites) {
    writeFile("lumora.json",
              R"({"future": null, "huge": 18446744073709551615, "mixed": [1, null], "a": 1})");
    JsonDefaultsProvider p(dir);
    auto& d = p.standard();
    EXPECT_FALSE(d.object("future"));
    EXPECT_FALSE(d.object("huge"));
    EXPECT_FALSE(d.object("mixed"));
    d.set("a", 2);
    d.set("nan", std::nan(""));
    auto doc = nlohmann::json::parse(readFile(dir / "lumora.json"));
    EXPECT_TRUE(doc["future"].is_null());
    EXPECT_EQ(doc["huge"].get<uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(doc["mixed"].dump(), "[1,null]");
    EXPECT_EQ(doc["a"], 2);
    EXPECT_FALSE(d.object("nan")); // JSON has no NaN: stored as null, read as absent
}

TEST_F(JsonDefaultsTest, MalformedStandardFileIsKeptAsideAndDefaultsApply) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated", R"({"cursorEnabled": false, "cursorTr)"},
        {"array at top level", R"([{"cursorEnabled": false}])"},
        {"string at top level", R"("hello")"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12)},
        {"empty file", ""},
        {"invalid UTF-8 in a string", "{\"preset\": \"\xc3\x28\"}"},
        {"nested too deeply", std::string(200, '[') + std::string(200, ']')},
        {"trailing junk", R"({"a": 1} {"b": 2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        log.clear();
        writeFile("lumora.json", c.bytes);

        JsonDefaultsProvider p(dir);
        auto& d = p.standard();
        EXPECT_FALSE(d.object("cursorEnabled"));
        auto aside = filesStartingWith("lumora.json.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]), c.bytes);
        EXPECT_FALSE(fs::exists(dir / "lumora.json"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(aside[0].filename().string()), std::string::npos);

        // Writing afterwards makes a fresh file and leaves the kept copy alone.
        d.set("cursorEnabled", true);
        EXPECT_EQ(JsonDefaultsProvider(dir).standard().object("cursorEnabled"),
                  DefaultsValue(true));
        EXPECT_EQ(readFile(aside[0]), c.bytes);
    }
}

// A broken file that cannot be moved aside (every name for it taken) must not be replaced:
// defaults apply, changes stay in memory, and the file is left as it was.
TEST_F(JsonDefaultsTest, BrokenFileThatCannotBeMovedAsideIsNeverOverwritten) {
    const std::string broken = R"({"cursorEnabled": false, "cursorTr)";
    writeFile("lumora.json", broken);
    // The names a move aside would take, this second and the next few.
    for (std::time_t t = std::time(nullptr), end = t + 5; t < end; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
        std::string base = "lumora.json.corrupt-" + std::string(stamp);
        for (int n = 0; n < 100; ++n)
            writeFile(n == 0 ? base : base + "-" + std::to_string(n), "");
    }
    JsonDefaultsProvider p(dir);
    auto& d = p.standard();
    EXPECT_FALSE(d.object("cursorEnabled"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("changes are not saved"), std::string::npos) << log.lines()[0];
    d.set("cursorEnabled", true);
    EXPECT_EQ(d.object("cursorEnabled"), DefaultsValue(true));
    EXPECT_EQ(readFile(dir / "lumora.json"), broken);
    EXPECT_TRUE(filesStartingWith(".lumora.json.tmp").empty());
}

TEST_F(JsonDefaultsTest, ASecondCorruptionInTheSameSecondGetsItsOwnName) {
    for (int i = 0; i < 2; ++i) {
        writeFile("lumora.json", "{oops" + std::to_string(i));
        JsonDefaultsProvider(dir).standard();
    }
    auto aside = filesStartingWith("lumora.json.corrupt-");
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_NE(readFile(aside[0]), readFile(aside[1]));
}

TEST_F(JsonDefaultsTest, SuitesAreReadOnlyAndUnreadableOnesDoNotOpen) {
    // Missing: an empty domain.
    auto missing = JsonDefaultsProvider(dir).suite("local.parallaxwallpaper");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->object("enabled"));

    writeFile("local.cursorblur.json", R"({"enabled": false, "trailMs": 40})");
    JsonDefaultsProvider p(dir);
    auto blur = p.suite("local.cursorblur");
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->object("trailMs"), DefaultsValue(40));
    blur->set("trailMs", 99);
    blur->remove("enabled");
    EXPECT_EQ(readFile(dir / "local.cursorblur.json"), R"({"enabled": false, "trailMs": 40})");
    EXPECT_FALSE(fs::exists(dir / "local.parallaxwallpaper.json"));

    // Corrupt: cannot be opened, and stays exactly as it was.
    const std::string garbage = "[\"enabled\", fal";
    writeFile("local.desktopicons.json", garbage);
    EXPECT_FALSE(p.suite("local.desktopicons"));
    EXPECT_EQ(readFile(dir / "local.desktopicons.json"), garbage);
    EXPECT_TRUE(filesStartingWith("local.desktopicons.json.corrupt").empty());

    // A name is a file name in the folder, nothing else.
    for (const char* bad : {"", "../lumora", "a/b", ".hidden"})
        EXPECT_FALSE(p.suite(bad)) << bad;
}

TEST_F(JsonDefaultsTest, FailedWritesKeepTheOldFileAndLogOnce) {
    JsonDefaultsProvider p(dir);
    auto& d = p.standard();
    d.set("a", 1);
    // A directory in the file's place: every rename over it fails.
    fs::remove(dir / "lumora.json");
    fs::create_directories(dir / "lumora.json" / "keep");
    log.clear();
    d.set("a", 2);
    d.set("a", 3);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(d.object("a"), DefaultsValue(3)); // memory keeps the value
    EXPECT_TRUE(fs::is_directory(dir / "lumora.json" / "keep"));
    EXPECT_TRUE(filesStartingWith(".lumora.json.tmp").empty());
}

TEST_F(JsonDefaultsTest, LeftoverTemporaryFileFromACrashIsIgnored) {
    writeFile("lumora.json", R"({"cursorTrailMs": 40})");
    writeFile(".lumora.json.tmp-Ab12Cd", R"({"cursorTrailMs": 4)");
    JsonDefaultsProvider p(dir);
    EXPECT_EQ(p.standard().object("cursorTrailMs"), DefaultsValue(40));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(JsonDefaultsTest, SymlinkedFileIsWrittenThroughItsLink) {
    fs::create_directories(dir);
    fs::path real = dir.parent_path() / "dotfiles-lumora.json";
    std::ofstream(real) << R"({"a": 1})";
    fs::create_symlink(real, dir / "lumora.json");
    JsonDefaultsProvider p(dir);
    p.standard().set("b", 2);
    EXPECT_TRUE(fs::is_symlink(dir / "lumora.json"));
    auto doc = nlohmann::json::parse(readFile(real));
    EXPECT_EQ(doc["a"], 1);
    EXPECT_EQ(doc["b"], 2);
}

TEST_F(JsonDefaultsTest, DefaultFolderFollowsXdgConfigHome) {
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    auto oldHome = saved("HOME"), oldXdg = saved("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(JsonDefaultsProvider::defaultFolder(), fs::path("/cfg/lumora"));
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(JsonDefaultsProvider::defaultFolder(), fs::path("/home/someone/.config/lumora"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(JsonDefaultsProvider::defaultFolder(), fs::path("/home/someone/.config/lumora"));
    restore("HOME", oldHome);
    restore("XDG_CONFIG_HOME", oldXdg);
}

// The store on real files: the old cursor trail settings come over at first launch.
TEST_F(JsonDefaultsTest, StoreMigratesAnOldSuiteIntoTheStandardFile) {
    writeFile("local.cursorblur.json", R"({"enabled": false, "trailMs": 40, "opacity": 50.5})");
    {
        JsonDefaultsProvider p(dir);
        Store s(p);
        EXPECT_FALSE(s.cursorEnabled());
        EXPECT_EQ(s.cursorTrailMs(), 40);
        EXPECT_EQ(s.cursorOpacity(), 50); // 50.5 is not an integer: the default applies
        s.dimEnabled = true;
    }
    auto doc = nlohmann::json::parse(readFile(dir / "lumora.json"));
    EXPECT_EQ(doc["cursorEnabled"], false);
    EXPECT_TRUE(doc["cursorTrailMs"].is_number_integer());
    EXPECT_EQ(doc["cursorTrailMs"], 40);
    EXPECT_EQ(doc["migratedFromOldApps"], true);
    EXPECT_EQ(doc["dimEnabled"], true);

    JsonDefaultsProvider p(dir);
    Store second(p);
    EXPECT_EQ(second.cursorTrailMs(), 40);
    EXPECT_TRUE(second.dimEnabled());
}

// With a run loop the file is written once per turn, whatever the turn assigned; reads and
// change events do not wait for it.
TEST_F(JsonDefaultsTest, WritesWaitForTheEndOfTheTurnAndComeTogether) {
    VirtualRunLoop loop;
    JsonDefaultsProvider p(dir, &loop);
    auto& domain = static_cast<JsonDefaultsDomain&>(p.standard());
    Store s(p); // the migration flag of the first launch
    loop.runPending();
    ASSERT_EQ(domain.writeCount(), 1u);

    int events = 0;
    auto sink = s.objectWillChange.subscribe([&events] { ++events; });
    for (int radius = 1; radius <= 50; ++radius)
        s.cornersRadius = radius;
    s.dimEnabled = true;
    EXPECT_EQ(events, 51);
    EXPECT_EQ(s.cornersRadius(), 50);
    EXPECT_EQ(domain.writeCount(), 1u);
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir / "lumora.json")).contains("cornersRadius"));
    loop.runPending();
    EXPECT_EQ(domain.writeCount(), 2u);
    auto doc = nlohmann::json::parse(readFile(dir / "lumora.json"));
    EXPECT_EQ(doc["cornersRadius"], 50);
    EXPECT_EQ(doc["dimEnabled"], true);

    s.resetAll();
    loop.runPending();
    EXPECT_EQ(domain.writeCount(), 3u);
    doc = nlohmann::json::parse(readFile(dir / "lumora.json"));
    EXPECT_EQ(doc["cornersRadius"], 24); // the defaults, assigned again
    EXPECT_EQ(doc["dimEnabled"], false);

    loop.runPending(); // a turn with nothing assigned writes nothing
    EXPECT_TRUE(p.flush());
    EXPECT_EQ(domain.writeCount(), 3u);
    EXPECT_TRUE(log.lines().empty());
}

// What the last turn assigned reaches the file on an explicit flush (a signal) and when the
// provider goes away (a normal exit), without the loop running again.
TEST_F(JsonDefaultsTest, PendingWritesAreFlushedBeforeExit) {
    VirtualRunLoop loop;
    {
        JsonDefaultsProvider p(dir, &loop);
        p.standard().set("a", 1);
        EXPECT_TRUE(p.flush());
        EXPECT_EQ(nlohmann::json::parse(readFile(dir / "lumora.json"))["a"], 1);
        p.standard().set("a", 2);
    }
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / "lumora.json"))["a"], 2);
    loop.runPending(); // the write posted for the destroyed domain does nothing
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / "lumora.json"))["a"], 2);
}

// A coalesced write that fails logs once, reports the failure to flush(), leaves what is in the
// file's place alone, and is tried again: nothing assigned is lost once writing works again.
TEST_F(JsonDefaultsTest, AFailedTurnWriteIsReportedAndTriedAgain) {
    VirtualRunLoop loop;
    JsonDefaultsProvider p(dir, &loop);
    auto& d = p.standard();
    d.set("a", 1);
    loop.runPending();
    fs::remove(dir / "lumora.json");
    fs::create_directories(dir / "lumora.json" / "keep"); // every rename over it fails
    log.clear();
    d.set("a", 2);
    loop.runPending();
    d.set("b", 3);
    loop.runPending();
    EXPECT_FALSE(p.flush());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(fs::is_directory(dir / "lumora.json" / "keep"));
    EXPECT_TRUE(filesStartingWith(".lumora.json.tmp").empty());

    fs::remove_all(dir / "lumora.json");
    EXPECT_TRUE(p.flush());
    auto doc = nlohmann::json::parse(readFile(dir / "lumora.json"));
    EXPECT_EQ(doc["a"], 2);
    EXPECT_EQ(doc["b"], 3);
}

// Settings written and read while the process runs in a decimal-comma locale (Qt sets it from
// LANG) come back as they were; a number where text is expected reads as its '.' text.
TEST_F(JsonDefaultsTest, StoredNumbersReadBackTheSameUnderADecimalCommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
        << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    struct Case {
        double value;
        const char* asText;
    };
    const Case cases[] = {
        {0.5, "0.5"},
        {4.0, "4"},
        {-2.25, "-2.25"},
        {1e-7, "9.9999999999999995e-08"},
        {12345.678, "12345.678"},
        {0.1, "0.10000000000000001"},
    };
    for (const Case& c : cases) {
        {
            JsonDefaultsProvider p(dir);
            Store s(p);
            s.perspectiveDegrees = c.value;
            p.standard().set("dimColorHex", c.value); // a number where text belongs
        }
        std::string text = readFile(dir / "lumora.json");
        JsonDefaultsProvider p(dir);
        Store s(p);
        EXPECT_EQ(s.perspectiveDegrees(), c.value) << c.asText << "\n" << text;
        EXPECT_EQ(s.dimColorHex(), c.asText);
        EXPECT_FALSE(std::regex_search(text, std::regex("[0-9],[0-9]"))) << text;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// Random bytes and mutations of a valid file: loading never crashes, and either reads an
// object or keeps the file aside byte for byte.
TEST_F(JsonDefaultsTest, RandomInputNeverCrashesNorLosesTheFile) {
    std::mt19937 rng(1234);
    const std::string valid =
        R"({"parallaxEnabled": true, "preset": "elegance", "perspDeg": 4.0, "dimExcluded": ["a", "b"], "n": {"x": [1, 2.5, false]}})";
    for (int i = 0; i < 400; ++i) {
        std::string bytes;
        if (i % 2 == 0) {
            bytes.resize(rng() % 64);
            for (auto& c : bytes)
                c = char(rng());
        } else {
            bytes = valid;
            for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k)
                bytes[rng() % bytes.size()] = "{}[]\",:0.e-\\ \xff"[rng() % 15];
        }
        fs::remove_all(dir);
        writeFile("lumora.json", bytes);
        JsonDefaultsProvider p(dir);
        auto& d = p.standard();
        (void)d.object("parallaxEnabled");
        (void)d.object("n");
        auto aside = filesStartingWith("lumora.json.corrupt-");
        if (fs::exists(dir / "lumora.json")) {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(readFile(dir / "lumora.json"), bytes);
        } else {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(readFile(aside[0]), bytes);
        }
        writeFile("old.json", bytes);
        (void)p.suite("old");
        EXPECT_EQ(readFile(dir / "old.json"), bytes);
    }
}
