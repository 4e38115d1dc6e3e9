#include "settings/Store.h"

#include "platform/sim/SimPlatform.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace lumora;
using sim::SimPlatform;

namespace {

struct StoreTest : ::testing::Test {
    SimPlatform sim;
    sim::SimDefaultsDomain& d = sim.defaults.standardDomain();
};

} // namespace

TEST_F(StoreTest, FirstLaunchWithoutOldDomainsHoldsDefaults) {
    Store s(sim.defaults);
    EXPECT_EQ(d.object("migratedFromOldApps"), DefaultsValue(true));
    EXPECT_TRUE(s.parallaxEnabled());
    EXPECT_EQ(s.preset(), "elegance");
    EXPECT_DOUBLE_EQ(s.perspectiveDegrees(), 4);
    EXPECT_FALSE(s.customImage());
    EXPECT_EQ(s.cursorOpacity(), 50);
    EXPECT_EQ(s.dimColorHex(), "000000");
    EXPECT_TRUE(s.dimExcluded().empty());
    EXPECT_FALSE(s.showInDock());
    // Loading writes nothing but the migration flag.
    EXPECT_EQ(d.values.size(), 1u);
}

TEST_F(StoreTest, MigratesOldDomainsOnceBeforeLoading) {
    auto& blur = sim.defaults.addSuite("local.cursorblur");
    blur.set("enabled", false);
    blur.set("trailMs", 40);
    sim.defaults.addSuite("local.parallaxwallpaper").set("perspDeg", 7.0);
    sim.defaults.addSuite("local.desktopicons").set("savedDisplays", DefaultsArray{"a", "b"});
    d.set("cursorTrailMs", 99); // overwritten by the old domain
    {
        Store s(sim.defaults);
        EXPECT_FALSE(s.cursorEnabled());
        EXPECT_EQ(s.cursorTrailMs(), 40);
        EXPECT_DOUBLE_EQ(s.perspectiveDegrees(), 7);
        EXPECT_EQ(d.object("cursorEnabled"), DefaultsValue(false));
        EXPECT_EQ(d.object("cursorTrailMs"), DefaultsValue(40));
        EXPECT_EQ(d.object("savedDisplays"), DefaultsValue(DefaultsArray{"a", "b"}));
    }
    // Second launch: the old domain changed, nothing is copied again.
    blur.set("trailMs", 120);
    Store again(sim.defaults);
    EXPECT_EQ(again.cursorTrailMs(), 40);
    EXPECT_EQ(blur.object("trailMs"), DefaultsValue(120)); // old domains are never emptied
}

TEST_F(StoreTest, UnopenableOldDomainIsSkippedAndFlagStillSet) {
    sim.defaults.unopenable.insert("local.cursorblur");
    Store s(sim.defaults);
    EXPECT_EQ(d.object("migratedFromOldApps"), DefaultsValue(true));
    EXPECT_TRUE(s.cursorEnabled());
}

TEST_F(StoreTest, TypedReadsFallBackToDefaults) {
    struct Case {
        const char* key;
        DefaultsValue stored;
    };
    d.set("migratedFromOldApps", true);
    for (auto c : std::initializer_list<Case>{
             {"cornersRadius", "big"},               // string for Int
             {"cursorOpacity", 50.5},                // non-integral number for Int
             {"iconsDelay", 7},                      // integer for Double: taken
             {"cursorDrawSpeed", 12.0},              // integral double for Int: taken
             {"dimExcluded", DefaultsArray{"a", 3}}, // not all strings
             {"parallaxEnabled", 0},                 // a number for Bool: taken
             {"opposite", "no"},                     // string for Bool
             {"perspDeg", true},                     // a boolean is a number
         })
        d.set(c.key, c.stored);
    Store s(sim.defaults);
    EXPECT_EQ(s.cornersRadius(), 24);
    EXPECT_EQ(s.cursorOpacity(), 50);
    EXPECT_DOUBLE_EQ(s.iconsDelay(), 7.0);
    EXPECT_EQ(s.cursorDrawSpeed(), 12);
    EXPECT_TRUE(s.dimExcluded().empty());
    EXPECT_FALSE(s.parallaxEnabled());
    EXPECT_TRUE(s.opposite());
    EXPECT_DOUBLE_EQ(s.perspectiveDegrees(), 1.0);
    // The unreadable value stays stored until the setting is next assigned.
    EXPECT_EQ(d.object("cornersRadius"), DefaultsValue("big"));
    s.cornersRadius = 500; // no clamping
    EXPECT_EQ(s.cornersRadius(), 500);
    EXPECT_EQ(d.object("cornersRadius"), DefaultsValue(500));
}

TEST_F(StoreTest, EveryAssignmentEmitsBeforeStoringAndWritesThrough) {
    Store s(sim.defaults);
    std::vector<bool> seenAtEmit;
    auto sub = s.objectWillChange.subscribe([&] { seenAtEmit.push_back(s.dimEnabled()); });
    int writes = d.writes;
    s.dimEnabled = false; // equal to the current value: still one event and one write
    s.dimEnabled = true;
    EXPECT_EQ(seenAtEmit, (std::vector<bool>{false, false}));
    EXPECT_EQ(d.writes, writes + 2);
    EXPECT_EQ(d.object("dimEnabled"), DefaultsValue(true));

    s.customImage = std::string("/tmp/x.png");
    EXPECT_EQ(d.object("customImage"), DefaultsValue("/tmp/x.png"));
    s.customImage = std::nullopt; // absent removes the key
    EXPECT_FALSE(d.object("customImage"));
    s.perspectiveDegrees = 7;
    EXPECT_TRUE(d.object("perspDeg")->isDouble()); // a Double stays a floating number
}

namespace {
// A value other than `v`, for every type of the settings table.
bool changed(bool v) {
    return !v;
}
int64_t changed(int64_t v) {
    return v + 7;
}
double changed(double v) {
    return v + 1.5;
}
std::string changed(const std::string& v) {
    return v + "x";
}
std::optional<std::string> changed(const std::optional<std::string>& v) {
    return v.value_or("") + "/x.jpg";
}
std::vector<std::string> changed(const std::vector<std::string>& v) {
    std::vector<std::string> out = v;
    out.push_back("x");
    return out;
}
} // namespace

// Every setting changed, then reset: each of the 35 holds the table's default again (what a
// first launch holds), every other setting keeps its value.
TEST_F(StoreTest, ResetAllRestoresThe35SettingsAndKeepsTheRest) {
    SimPlatform firstLaunch;
    Store fresh(firstLaunch.defaults);
    Store s(sim.defaults);
#define SETTING(name, key, type, def, range) s.name = changed(s.name());
#include "settings/Settings.def"
#undef SETTING
    d.set("savedDisplays", DefaultsArray{"x"});
    int events = 0;
    auto sub = s.objectWillChange.subscribe([&] { ++events; });
    s.resetAll();
    EXPECT_EQ(events, 35);
    const std::set<std::string> reset(Store::keys.begin(), Store::keys.end());
#define SETTING(name, key, type, def, range)                                                       \
    if (reset.count(key))                                                                          \
        EXPECT_EQ(s.name(), fresh.name()) << key;                                                  \
    else                                                                                           \
        EXPECT_EQ(s.name(), changed(fresh.name())) << key;
#include "settings/Settings.def"
#undef SETTING
    EXPECT_FALSE(d.object("customImage"));
    // 34 keys written with explicit defaults.
    int written = 0;
    for (const char* k : Store::keys)
        written += d.object(k) ? 1 : 0;
    EXPECT_EQ(written, 34);
    EXPECT_EQ(d.object("savedDisplays"), DefaultsValue(DefaultsArray{"x"}));
    EXPECT_EQ(d.object("showInDock"), DefaultsValue(true));
}

// A hand-edited value outside a setting's range is stored and returned as written, and used at
// the nearest bound; a setting without a range is used as it is.
TEST_F(StoreTest, OutOfRangeValuesAreKeptAndUsedAtTheNearestBound) {
    d.set("cursorHideSpeed", int64_t(-3));
    d.set("cursorTrailMs", int64_t(400));
    d.set("dimIntensity", int64_t(45));
    d.set("iconsDelay", 1000.0);
    Store s(sim.defaults);
    EXPECT_EQ(s.cursorHideSpeed(), -3);
    EXPECT_EQ(s.cursorHideSpeed.clamped(), 10);
    EXPECT_EQ(s.cursorTrailMs.clamped(), 150);
    EXPECT_EQ(s.dimIntensity.clamped(), 45);
    EXPECT_EQ(s.iconsDelay.clamped(), 1000.0);
    EXPECT_EQ(d.object("cursorHideSpeed"), DefaultsValue(int64_t(-3)));
}
