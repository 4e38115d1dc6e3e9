/*
 * Reads and writes settings in a defaults domain with type-checked fallbacks, copies keys from
 * older domains once, and implements Store and Setting. Construction migrates first and loads
 * second, so migrated keys are the ones read. Setting::set emits through its owning store before
 * it stores and writes the value. resetAll removes its keys, then copies values from a second
 * store built afterwards.
 */
#include "settings/Store.h"

#include "core/Numbers.h"
#include "core/Shared.h"
#include "platform/Platform.h"

#include <cmath>
#include <memory>

namespace lumora {

namespace {

using namespace settings_types;

// Typed reads with fallback: a value that does not convert exactly gives the default.
Bool readBool(const DefaultsDomain& d, const char* key, Bool def) {
    // Any stored number counts and is true when nonzero; a value that number() does not answer
    // falls back to def.
    auto v = d.object(key);
    if (!v) return def;
    auto n = v->number();
    if (!n) return def;
    return *n != 0;
}

Int readInt(const DefaultsDomain& d, const char* key, Int def) {
    auto v = d.object(key);
    if (!v) return def;
    // Exact integers are taken as they are, and bools as 0 or 1.
    if (auto i = std::get_if<int64_t>(&v->v)) return *i;
    if (auto b = std::get_if<bool>(&v->v)) return *b ? 1 : 0;
    if (auto x = std::get_if<double>(&v->v)) {
        // An integral floating number converts exactly; anything else is not an Int.
        if (std::isfinite(*x) && std::floor(*x) == *x && *x >= -9.2e18 && *x <= 9.2e18)
            return Int(*x);
    }
    // Example: 3.0 gives 3, while 3.5, infinity or 1e19 give def; the ±9.2e18 bounds keep the cast
    // inside int64_t.
    return def;
}

Double readDouble(const DefaultsDomain& d, const char* key, Double def) {
    auto v = d.object(key);
    if (!v) return def;
    // Any value that number() answers is taken as it is; anything else gives def.
    return v->number().value_or(def);
}

String readString(const DefaultsDomain& d, const char* key, String def) {
    auto v = d.object(key);
    if (!v) return def;
    if (auto s = v->string()) return *s;
    // The defaults' string read also answers numbers, as their text.
    if (auto i = std::get_if<int64_t>(&v->v)) return std::to_string(*i);
    if (auto x = std::get_if<double>(&v->v)) return formatDouble(*x);
    return def;
}

OptString readOptString(const DefaultsDomain& d, const char* key, OptString def) {
    auto v = d.object(key);
    if (!v) return def;
    if (auto s = v->string()) return *s;
    // A number that is not a bool is read again through readString, which turns it into its text.
    if (v->isNumber() && !v->isBool()) return readString(d, key, "");
    return def;
}

StringList readStringList(const DefaultsDomain& d, const char* key, StringList def) {
    auto v = d.object(key);
    if (!v) return def;
    auto a = v->array();
    // A missing key or a value that is not an array gives def, while an empty array gives an empty
    // list.
    if (!a) return def;
    StringList out;
    for (const auto& e : *a) {
        auto s = e.string();
        if (!s) return def; // all or nothing
        out.push_back(*s);
    }
    return out;
}

// These overloads choose the reader by the type of the default, which is the type that load's
// SETTING expansion passes.
Bool read(const DefaultsDomain& d, const char* k, Bool def) {
    return readBool(d, k, def);
}
Int read(const DefaultsDomain& d, const char* k, Int def) {
    return readInt(d, k, def);
}
Double read(const DefaultsDomain& d, const char* k, Double def) {
    return readDouble(d, k, def);
}
String read(const DefaultsDomain& d, const char* k, String def) {
    return readString(d, k, def);
}
OptString read(const DefaultsDomain& d, const char* k, OptString def) {
    return readOptString(d, k, def);
}
StringList read(const DefaultsDomain& d, const char* k, StringList def) {
    return readStringList(d, k, def);
}

void write(DefaultsDomain& d, const char* key, const Bool& v) {
    d.set(key, DefaultsValue(v));
}
void write(DefaultsDomain& d, const char* key, const Int& v) {
    d.set(key, DefaultsValue(v));
}
void write(DefaultsDomain& d, const char* key, const Double& v) {
    d.set(key, DefaultsValue(v));
}
void write(DefaultsDomain& d, const char* key, const String& v) {
    d.set(key, DefaultsValue(v));
}
void write(DefaultsDomain& d, const char* key, const OptString& v) {
    // An absent value removes the key, so a later load falls back to the default instead of
    // storing a null.
    if (v)
        d.set(key, DefaultsValue(*v));
    else
        d.remove(key);
}
void write(DefaultsDomain& d, const char* key, const StringList& v) {
    DefaultsArray a;
    for (const auto& s : v)
        a.emplace_back(s);
    d.set(key, DefaultsValue(std::move(a)));
}

// An older domain, together with the renames, old key to new, of the keys taken from it.
struct Migration {
    const char* domain;
    std::vector<std::pair<const char*, const char*>> keys; // old -> new
};

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> m = {
        {"local.parallaxwallpaper",
         {{"enabled", "parallaxEnabled"},
          {"preset", "preset"},
          {"opposite", "opposite"},
          {"perspective", "perspective"},
          {"perspDeg", "perspDeg"},
          {"independent", "independent"},
          {"pauseFullscreen", "pauseFullscreen"},
          {"customImage", "customImage"},
          {"iconsAutoHide", "iconsAutoHide"},
          {"iconsDelay", "iconsDelay"},
          {"iconsFadeMs", "iconsFadeMs"},
          {"iconsPerDisplay", "iconsPerDisplay"}}},
        {"local.cursorblur",
         {{"enabled", "cursorEnabled"},
          {"opacity", "cursorOpacity"},
          {"trailMs", "cursorTrailMs"},
          {"drawSpeed", "cursorDrawSpeed"},
          {"hideWhenFast", "cursorHideWhenFast"},
          {"hideSpeed", "cursorHideSpeed"}}},
        {"local.desktopicons",
         {{"savedDisplays", "savedDisplays"}, {"autoRestore", "autoRestore"}}},
    };
    return m;
}

// Kept as a function-local static so that shared() creates the store on first use and both reset
// paths can drop it.
std::unique_ptr<Store>& sharedStore() {
    static std::unique_ptr<Store> s;
    return s;
}

} // namespace

template <class T> void Setting<T>::set(T value) {
    // Observers run while the old value is still in place; the write then goes to the owning
    // store's domain.
    store_.objectWillChange.emit();
    value_ = std::move(value);
    write(store_.d_, key_, value_);
}

// Explicit instantiations for the six setting types, needed because set is defined in this file.
template class Setting<Bool>;
template class Setting<Int>;
template class Setting<Double>;
template class Setting<String>;
template class Setting<OptString>;
template class Setting<StringList>;

// The order matches resetAll's removal. migratedFromOldApps is not among these keys, so a reset
// never repeats the migration.
const std::array<const char*, 35> Store::keys = {
    "parallaxEnabled",
    "preset",
    "opposite",
    "perspective",
    "perspDeg",
    "independent",
    "pauseFullscreen",
    "customImage",
    "wallpaperBlur",
    "iconsAutoHide",
    "iconsDelay",
    "iconsFadeMs",
    "iconsPerDisplay",
    "cursorEnabled",
    "cursorOpacity",
    "cursorTrailMs",
    "cursorDrawSpeed",
    "cursorHideWhenFast",
    "cursorHideSpeed",
    "dimEnabled",
    "dimIntensity",
    "dimFadeMs",
    "dimAllDisplays",
    "dimColorHex",
    "dimExcluded",
    "dimBlur",
    "dimKeepApp",
    "cornersEnabled",
    "cornersRadius",
    "cornersSmoothness",
    "dimShake",
    "dimShakeSensitivity",
    "dimGrain",
    "dimGrainAnimated",
    "dimReleaseOnDesktop",
};

Store& Store::shared() {
    auto& s = sharedStore();
    if (!s) {
        s = std::make_unique<Store>(Platform::current().defaults);
        // The hook is registered only when a store is built, so after a reset the next call builds
        // a store and registers again.
        registerSharedReset([] { sharedStore().reset(); });
    }
    return *s;
}

void Store::resetShared() {
    sharedStore().reset();
}

Store::Store(DefaultsProvider& defaults) : defaults_(defaults), d_(defaults.standard()) {
    // Migration comes before load, so the settings read the keys copied from older domains.
    migrateOldApps();
    load();
}

void Store::load() {
// Each entry assigns value_ directly instead of calling set, so loading emits no event and writes
// nothing back.
#define SETTING(name, key, type, def, range) name.value_ = read(d_, key, settings_types::type(def));
#include "settings/Settings.def"
#undef SETTING
}

void Store::migrateOldApps() {
    if (readBool(d_, "migratedFromOldApps", false)) return;
    // The flag is set before copying, so migration runs once even when no old domain exists.
    d_.set("migratedFromOldApps", DefaultsValue(true));
    for (const auto& m : migrations()) {
        auto old = defaults_.suite(m.domain);
        if (!old) continue;
        for (const auto& [oldKey, newKey] : m.keys) {
            // Only keys present in the old domain are copied, and they overwrite any value already
            // stored under the new key.
            if (auto v = old->object(oldKey)) d_.set(newKey, *v);
        }
    }
}

void Store::resetAll() {
    for (const char* k : keys)
        d_.remove(k);
    auto fresh = std::make_unique<Store>(defaults_);
    const Store& t = *fresh;
    // Each assignment goes through set, so it emits once and writes its value back; customImage's
    // nullopt removes its key instead.
    parallaxEnabled = t.parallaxEnabled.get();
    preset = t.preset.get();
    opposite = t.opposite.get();
    perspective = t.perspective.get();
    perspectiveDegrees = t.perspectiveDegrees.get();
    independent = t.independent.get();
    pauseFullscreen = t.pauseFullscreen.get();
    customImage = std::nullopt;
    wallpaperBlur = 0;
    iconsAutoHide = t.iconsAutoHide.get();
    iconsDelay = t.iconsDelay.get();
    iconsFadeMs = t.iconsFadeMs.get();
    iconsPerDisplay = t.iconsPerDisplay.get();
    cursorEnabled = t.cursorEnabled.get();
    cursorOpacity = t.cursorOpacity.get();
    cursorTrailMs = t.cursorTrailMs.get();
    cursorDrawSpeed = t.cursorDrawSpeed.get();
    cursorHideWhenFast = t.cursorHideWhenFast.get();
    cursorHideSpeed = t.cursorHideSpeed.get();
    dimEnabled = t.dimEnabled.get();
    dimIntensity = t.dimIntensity.get();
    dimFadeMs = t.dimFadeMs.get();
    dimAllDisplays = t.dimAllDisplays.get();
    dimColorHex = t.dimColorHex.get();
    dimExcluded = StringList{};
    dimBlur = 0;
    dimKeepApp = true;
    dimShake = false;
    dimShakeSensitivity = 1;
    dimGrain = 0;
    dimGrainAnimated = true;
    dimReleaseOnDesktop = true;
    cornersEnabled = t.cornersEnabled.get();
    cornersRadius = t.cornersRadius.get();
    cornersSmoothness = t.cornersSmoothness.get();
}

} // namespace lumora
