#pragma once
// User defaults: typed values under string keys, one domain per settings file. Values keep
// integers apart from floating numbers, as a property list does.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumora {

struct DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDict = std::map<std::string, DefaultsValue>;

struct DefaultsValue {
    std::variant<bool, int64_t, double, std::string, DefaultsArray, DefaultsDict> v;

    DefaultsValue() : v(false) {}
    DefaultsValue(bool b) : v(b) {}
    DefaultsValue(int i) : v(int64_t(i)) {}
    DefaultsValue(int64_t i) : v(i) {}
    DefaultsValue(double d) : v(d) {}
    DefaultsValue(const char* s) : v(std::string(s)) {}
    DefaultsValue(std::string s) : v(std::move(s)) {}
    DefaultsValue(DefaultsArray a) : v(std::move(a)) {}
    DefaultsValue(DefaultsDict d) : v(std::move(d)) {}

    bool isBool() const { return std::holds_alternative<bool>(v); }
    bool isInt() const { return std::holds_alternative<int64_t>(v); }
    bool isDouble() const { return std::holds_alternative<double>(v); }
    bool isNumber() const { return isBool() || isInt() || isDouble(); }
    bool isString() const { return std::holds_alternative<std::string>(v); }
    bool isArray() const { return std::holds_alternative<DefaultsArray>(v); }
    bool isDict() const { return std::holds_alternative<DefaultsDict>(v); }

    // Numeric value of a number (bool as 0/1); absent for anything else.
    std::optional<double> number() const;
    const std::string* string() const { return std::get_if<std::string>(&v); }
    const DefaultsArray* array() const { return std::get_if<DefaultsArray>(&v); }

    friend bool operator==(const DefaultsValue&, const DefaultsValue&) = default;
};

// One defaults domain. Values read back at once after an assignment; when they reach the disk is
// the provider's business (see DefaultsProvider::flush). Main thread only.
class DefaultsDomain {
public:
    virtual ~DefaultsDomain() = default;
    virtual std::optional<DefaultsValue> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, const DefaultsValue& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// Hands out the standard domain and named suites.
class DefaultsProvider {
public:
    virtual ~DefaultsProvider() = default;
    virtual DefaultsDomain& standard() = 0;
    // A named suite (an older application's domain); null when it cannot be opened.
    virtual std::shared_ptr<DefaultsDomain> suite(const std::string& name) = 0;
    // Stores every assignment not yet stored, now (before the process ends). False when some
    // could not be stored; they stay in memory and are tried again at the next flush.
    virtual bool flush() { return true; }
};

} // namespace lumora
