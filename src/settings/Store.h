#pragma once
// The one home of every user setting. Each property is read from the standard defaults domain at
// creation (with a typed fallback to its default) and every assignment runs three steps in
// order: the change stream emits, the value is stored, the value is written to the domain.
// Main thread only.

#include "core/ChangeStream.h"
#include "platform/Defaults.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace lumora {

class Store;

namespace settings_types {
using Bool = bool;
using Int = int64_t;
using Double = double;
using String = std::string;
using OptString = std::optional<std::string>;
using StringList = std::vector<std::string>;

// The closed range of values a numeric setting offers.
struct Range {
    double lower, upper;
};
// The range column of the settings table.
constexpr std::optional<Range> in(double lower, double upper) {
    return Range{lower, upper};
}
inline constexpr std::optional<Range> any = std::nullopt;
} // namespace settings_types

// One observable, persisted setting.
template <class T> class Setting {
public:
    Setting(Store& store, const char* key, std::optional<settings_types::Range> range = {})
        : store_(store), key_(key), range_(range) {}
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T& operator()() const { return value_; }
    // Emits, stores, writes through; also when the value is unchanged.
    void set(T value);
    Setting& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    const char* key() const { return key_; }
    // The values offered for the setting, none for a setting without a range.
    const std::optional<settings_types::Range>& range() const { return range_; }
    // The value to act upon: the stored value, or the nearest bound of the range when it lies
    // outside. The stored value stays as it is (a hand-edited file keeps what the user wrote).
    T clamped() const requires std::is_arithmetic_v<T> {
        if (!range_) return value_;
        const double v = double(value_);
        if (v < range_->lower) return T(range_->lower);
        if (v > range_->upper) return T(range_->upper);
        return value_;
    }

private:
    friend class Store;
    Store& store_;
    const char* key_;
    std::optional<settings_types::Range> range_;
    T value_{};
};

class Store {
public:
    // The process-wide store; the first access migrates old settings and loads every setting
    // from Platform::current().defaults.
    static Store& shared();
    static void resetShared(); // tests only

    // Builds a store over a defaults provider: migration, then loading.
    explicit Store(DefaultsProvider& defaults);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

#define SETTING(name, key, type, def, range)                                                       \
    Setting<settings_types::type> name{*this, key, settings_types::range};
#include "settings/Settings.def"
#undef SETTING

    // The single, payload-free change stream; it fires before every assignment.
    ChangeStream objectWillChange;

    // The 35 keys that resetAll() clears, in order.
    static const std::array<const char*, 35> keys;
    // Puts the settings of `keys` back to their defaults, one assignment (and event) each.
    void resetAll();

    DefaultsDomain& domain() {
        return d_;
    }

private:
    template <class T> friend class Setting;
    void migrateOldApps();
    void load();

    DefaultsProvider& defaults_;
    DefaultsDomain& d_;
};

} // namespace lumora
