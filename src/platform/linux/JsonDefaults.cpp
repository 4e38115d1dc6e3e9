#include "platform/linux/JsonDefaults.h"

#include "core/Files.h"
#include "core/Log.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace fs = std::filesystem;
using nlohmann::json;

namespace json_defaults {

namespace {

// A settings file is a few kilobytes; anything this large is not ours.
constexpr uintmax_t kMaxFileSize = 16u << 20;
// Nesting beyond this is refused at parse time, so nothing later (conversion, dump, destruction)
// recurses deeply on outside input.
constexpr int kMaxDepth = 64;

std::string errnoText(int e) {
    return std::strerror(e);
}

std::optional<DefaultsValue> fromJsonAt(const json& j, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (j.type()) {
    case json::value_t::boolean:
        return DefaultsValue(j.get<bool>());
    case json::value_t::number_integer:
        return DefaultsValue(j.get<int64_t>());
    case json::value_t::number_unsigned: {
        auto u = j.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return DefaultsValue(int64_t(u));
    }
    case json::value_t::number_float:
        return DefaultsValue(j.get<double>());
    case json::value_t::string:
        return DefaultsValue(j.get<std::string>());
    case json::value_t::array: {
        DefaultsArray a;
        a.reserve(j.size());
        for (const auto& e : j) {
            auto v = fromJsonAt(e, depth + 1);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return DefaultsValue(std::move(a));
    }
    case json::value_t::object: {
        DefaultsDict d;
        for (const auto& [k, e] : j.items()) {
            auto v = fromJsonAt(e, depth + 1);
            if (!v) return std::nullopt;
            d.emplace(k, std::move(*v));
        }
        return DefaultsValue(std::move(d));
    }
    default: // null, binary, discarded
        return std::nullopt;
    }
}

} // namespace

std::optional<DefaultsValue> fromJson(const json& j) {
    return fromJsonAt(j, 0);
}

json toJson(const DefaultsValue& v) {
    struct Visitor {
        json operator()(bool b) const { return json(b); }
        json operator()(int64_t i) const { return json(i); }
        // JSON has no NaN or infinity; null keeps the key present and reads back as absent.
        json operator()(double d) const { return std::isfinite(d) ? json(d) : json(nullptr); }
        json operator()(const std::string& s) const { return json(s); }
        json operator()(const DefaultsArray& a) const {
            json out = json::array();
            for (const auto& e : a)
                out.push_back(toJson(e));
            return out;
        }
        json operator()(const DefaultsDict& d) const {
            json out = json::object();
            for (const auto& [k, e] : d)
                out[k] = toJson(e);
            return out;
        }
    };
    return std::visit(Visitor{}, v.v);
}

LoadResult load(const fs::path& file) {
    LoadResult r;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            r.missing = true;
            return r;
        }
        r.error = errnoText(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        r.error = errnoText(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = "not a regular file";
        return r;
    }
    if (uintmax_t(st.st_size) > kMaxFileSize) {
        r.error = "file too large";
        return r;
    }
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errnoText(errno);
            return r;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (text.size() > kMaxFileSize) {
            r.error = "file too large";
            return r;
        }
    }
    bool tooDeep = false;
    json::parser_callback_t limitDepth = [&tooDeep](int depth, json::parse_event_t, json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return depth <= kMaxDepth;
    };
    json doc = json::parse(text, limitDepth, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        r.error = "not valid JSON";
        return r;
    }
    if (tooDeep) {
        r.error = "nested too deeply";
        return r;
    }
    if (!doc.is_object()) {
        r.error = "not a JSON object";
        return r;
    }
    r.document = std::move(doc);
    return r;
}

std::optional<std::string> atomicWrite(const fs::path& file, const std::string& text) {
    fs::path dir = file.parent_path();
    std::error_code ec;
    // A folder made here is private; an existing one keeps the mode its owner gave it.
    if (fs::create_directories(dir, ec)) (void)::chmod(dir.c_str(), 0700);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();

    return replaceFileAtomically(file, text, 0600); // settings are private
}

} // namespace json_defaults

namespace {

std::string timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
    return buf;
}

// Renames `file` to "<file>.corrupt-<timestamp>" (with "-<n>" when that name is taken).
// Returns the new path, or absent with the reason in `error`.
std::optional<fs::path> keepAside(const fs::path& file, std::string& error) {
    std::string base = file.string() + ".corrupt-" + timestamp();
    for (int n = 0; n < 100; ++n) {
        fs::path target = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
        // RENAME_NOREPLACE would close the race with another writer of the same name; a
        // settings folder has one writer, so the check above suffices.
        if (::rename(file.c_str(), target.c_str()) == 0) return target;
        error = std::strerror(errno);
        return std::nullopt;
    }
    error = "no free name";
    return std::nullopt;
}

// The file written for a domain path: a symlink (dotfile managers) is followed so that the
// replace lands on its target instead of replacing the link.
fs::path writeTarget(const fs::path& file) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        fs::path resolved = fs::weakly_canonical(file, ec);
        if (!ec) return resolved;
    }
    return file;
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.front() != '.' &&
           name.find('\0') == std::string::npos;
}

} // namespace

// ------------------------------------------------------------------------------------ domain

JsonDefaultsDomain::JsonDefaultsDomain(fs::path file, json document, bool writable)
    : file_(std::move(file)), doc_(std::move(document)), writable_(writable) {
    if (!doc_.is_object()) doc_ = json::object();
}

std::optional<DefaultsValue> JsonDefaultsDomain::object(const std::string& key) const {
    auto it = doc_.find(key);
    if (it == doc_.end()) return std::nullopt;
    return json_defaults::fromJson(*it);
}

JsonDefaultsDomain::~JsonDefaultsDomain() {
    flush();
}

void JsonDefaultsDomain::set(const std::string& key, const DefaultsValue& value) {
    doc_[key] = json_defaults::toJson(value);
    changed();
}

void JsonDefaultsDomain::remove(const std::string& key) {
    doc_.erase(key);
    changed();
}

void JsonDefaultsDomain::changed() {
    if (!writable_) return;
    dirty_ = true;
    if (!loop_) {
        flush();
        return;
    }
    if (scheduled_) return;
    scheduled_ = true;
    std::weak_ptr<JsonDefaultsDomain*> weak = self_;
    loop_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->scheduled_ = false;
        (*self)->flush();
    });
}

bool JsonDefaultsDomain::flush() {
    if (!dirty_) return true;
    dirty_ = !writeBack();
    return !dirty_;
}

bool JsonDefaultsDomain::writeBack() {
    ++writes_;
    std::string text;
    try {
        // Strings that are not UTF-8 (a file path in another encoding) cannot be written as
        // JSON; they are written with U+FFFD in place of the bad bytes rather than not at all.
        text = doc_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    } catch (const std::exception& e) {
        logf("Unable to encode settings file %s: %s", file_.c_str(), e.what());
        return false;
    }
    auto error = json_defaults::atomicWrite(writeTarget(file_), text);
    if (error) {
        // One line when writing starts failing, not one per assignment.
        if (!lastWriteFailed_)
            logf("Unable to write settings file %s: %s", file_.c_str(), error->c_str());
        lastWriteFailed_ = true;
        return false;
    }
    lastWriteFailed_ = false;
    return true;
}

// ---------------------------------------------------------------------------------- provider

JsonDefaultsProvider::JsonDefaultsProvider(fs::path folder, RunLoop* loop)
    : folder_(std::move(folder)), loop_(loop) {}

bool JsonDefaultsProvider::flush() {
    return !standard_ || standard_->flush();
}

fs::path JsonDefaultsProvider::defaultFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return fs::path(xdg) / "lumora";
    const char* home = std::getenv("HOME");
    fs::path base = home && home[0] ? fs::path(home) : fs::path("/tmp");
    return base / ".config" / "lumora";
}

DefaultsDomain& JsonDefaultsProvider::standard() {
    if (standard_) return *standard_;
    fs::path file = folder_ / "lumora.json";
    auto loaded = json_defaults::load(file);
    bool writable = true;
    if (!loaded.missing && !loaded.error.empty()) {
        std::string why;
        auto aside = keepAside(file, why);
        if (aside) {
            logf("Settings file %s could not be read (%s); kept as %s, defaults apply",
                 file.c_str(), loaded.error.c_str(), aside->c_str());
        } else {
            // It could not be moved, so it must not be replaced either: settings changes of this
            // run stay in memory.
            logf("Settings file %s could not be read (%s) nor moved aside (%s); defaults apply "
                 "and changes are not saved",
                 file.c_str(), loaded.error.c_str(), why.c_str());
            writable = false;
        }
        loaded.document = json::object();
    }
    standard_ = std::make_unique<JsonDefaultsDomain>(file, std::move(loaded.document), writable);
    standard_->setRunLoop(loop_);
    return *standard_;
}

std::shared_ptr<DefaultsDomain> JsonDefaultsProvider::suite(const std::string& name) {
    if (!isPlainFileName(name)) return nullptr;
    fs::path file = folder_ / (name + ".json");
    auto loaded = json_defaults::load(file);
    if (!loaded.missing && !loaded.error.empty()) {
        logf("Old settings file %s could not be read (%s); skipped", file.c_str(),
             loaded.error.c_str());
        return nullptr;
    }
    return std::make_shared<JsonDefaultsDomain>(file, std::move(loaded.document), false);
}

} // namespace lumora
