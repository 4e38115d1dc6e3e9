#pragma once
// User defaults as JSON files, one per domain, in one folder ($XDG_CONFIG_HOME/lumora/):
// "lumora.json" is the standard domain, "<suite>.json" a named suite (an older application's
// domain, read only).
//
// Typed values map onto JSON as a property list would: a boolean is a JSON boolean, an integer
// is a JSON number written without a fraction ("40"), a floating number is always written with
// one ("40.0"), so the two stay apart across a round trip.
//
// The standard domain is written with an atomic replace (temporary file in the same folder,
// fsync, rename, fsync of the folder): a crash at any point leaves either the old file or the new
// one, never a torn one. Reads see an assignment at once. Given a run loop, the file is written
// once per main-loop turn (all assignments of the turn in one write), and flush() writes what is
// pending at once (before exit, on a signal); without one, every assignment writes through.
// Values this program does not understand (null, numbers beyond 64 bits, unknown keys) are kept
// as they are and written back unchanged.
//
// A standard file that cannot be read or parsed, or whose top level is not an object, is never
// overwritten: it is renamed aside ("lumora.json.corrupt-20261216T101500"), one log line says so,
// and the domain starts empty. Main thread only.

#include "core/RunLoop.h"
#include "platform/Defaults.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace lumora {

class JsonDefaultsDomain : public DefaultsDomain {
public:
    // Reads `file`. A missing file is an empty domain. `writable` false: assignments change the
    // in-memory values only (suites). Use JsonDefaultsProvider to open domains.
    JsonDefaultsDomain(std::filesystem::path file, nlohmann::json document, bool writable);
    ~JsonDefaultsDomain() override; // flushes

    std::optional<DefaultsValue> object(const std::string& key) const override;
    void set(const std::string& key, const DefaultsValue& value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

    // Assignments are written one main-loop turn later, together (null: at once).
    void setRunLoop(RunLoop* loop) { loop_ = loop; }
    // Writes the assignments not yet on disk, if any. False when that write failed; the file
    // is then untouched and the next assignment or flush tries again.
    bool flush();
    // Files written so far (for tests and measurements).
    uint64_t writeCount() const { return writes_; }

private:
    void changed();
    bool writeBack();

    std::filesystem::path file_;
    nlohmann::json doc_; // always an object
    bool writable_;
    bool lastWriteFailed_ = false;
    RunLoop* loop_ = nullptr;
    bool dirty_ = false;     // assignments not yet on disk
    bool scheduled_ = false; // a write is posted to the loop
    uint64_t writes_ = 0;
    std::shared_ptr<JsonDefaultsDomain*> self_ = std::make_shared<JsonDefaultsDomain*>(this);
};

class JsonDefaultsProvider : public DefaultsProvider {
public:
    // `folder` holds the domain files; it is created (0700) at the first write if missing.
    // `loop`: where the standard domain's writes wait for the end of the turn (see above); null
    // writes through.
    explicit JsonDefaultsProvider(std::filesystem::path folder, RunLoop* loop = nullptr);

    // $XDG_CONFIG_HOME/lumora when XDG_CONFIG_HOME is an absolute path, else ~/.config/lumora.
    static std::filesystem::path defaultFolder();

    DefaultsDomain& standard() override;
    // "<name>.json" in the folder, read only. A missing file opens as an empty domain; one that
    // cannot be read or parsed (or a name that is not a plain file name) gives null and the file
    // is left untouched.
    std::shared_ptr<DefaultsDomain> suite(const std::string& name) override;
    bool flush() override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    RunLoop* loop_;
    std::unique_ptr<JsonDefaultsDomain> standard_;
};

namespace json_defaults {

// Why a file could not be loaded; empty `error` means it loaded (or was missing: `missing`).
struct LoadResult {
    nlohmann::json document = nlohmann::json::object();
    bool missing = false;
    std::string error;
};
// Reads and parses a domain file. Never throws.
LoadResult load(const std::filesystem::path& file);

// JSON value -> typed value; absent for null, out-of-range numbers and containers holding them.
std::optional<DefaultsValue> fromJson(const nlohmann::json& j);
nlohmann::json toJson(const DefaultsValue& v);

// Replaces `file` atomically with `text`. On failure returns the reason.
std::optional<std::string> atomicWrite(const std::filesystem::path& file, const std::string& text);

} // namespace json_defaults

} // namespace lumora
