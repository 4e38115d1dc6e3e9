/*
 * Reads and writes caja's or nemo's desktop icon positions as GVfs metadata of the desktop
 * folder's files, through a gio runner and a value setter that the constructor receives. stored()
 * lists the folder, runs `gio info` over the names in runs of 200, and parses each block into the
 * raw position and monitor strings, keyed by file name. list() turns those strings into desktop
 * coordinates. write() turns items back into per-monitor strings, compares them with the stored
 * ones and passes only the values that differ to setValues_. GioMetadataManager wraps one such
 * object, built with the gio found on the manager's PATH.
 */
#include "platform/desktop/GioMetadataPositions.h"

#include "platform/desktop/IconManagerSupport.h"

#include <algorithm>
#include <unistd.h>

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

// Keeps monitors_ non-empty with one default-constructed area, so the monitor index 0 that list()
// falls back to can always be used to index it.
std::vector<MonitorArea> orOneMonitor(std::vector<MonitorArea> monitors) {
    if (monitors.empty()) monitors.push_back({});
    return monitors;
}

// Decodes each "%XX" escape into one byte, for example "My%20File" gives "My File"; a '%' with
// fewer than two characters after it, or with non-hex digits, fails the whole string.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // There must be two characters after the '%': for "a%4" (size 3, i = 1), 1 + 2 >= 3 fails.
        if (i + 2 >= s.size()) return std::nullopt;
        auto v = hexNumber(s.substr(i + 1, 2));
        if (!v) return std::nullopt;
        out += char(*v);
        // Moves past the two hex digits; the loop's ++i then moves past the last one.
        i += 2;
    }
    return out;
}

// Splits "x,y" at the first comma, and both halves must be whole decimal integers: "12,-30" gives
// (12, -30), while "12, 30" fails on the space and "1,2,3" fails because "2,3" is not an integer.
std::optional<std::pair<int64_t, int64_t>> commaPoint(std::string_view v) {
    size_t comma = v.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = integer(v.substr(0, comma)), y = integer(v.substr(comma + 1));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

} // namespace

// Works line by line: `current` says the latest "uri:" block is a local file that already has its
// entry at out.back(), and `inAttributes` says that block's "attributes:" line has been seen.
std::vector<GioFileInfo> parseGioInfo(std::string_view text) {
    std::vector<GioFileInfo> out;
    bool current = false, inAttributes = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Skips the newline; after a last line with no newline, pos passes the end and the loop
        // stops.
        pos = end + 1;
        constexpr std::string_view uri = "uri: ", scheme = "file://";
        if (line.substr(0, uri.size()) == uri) {
            std::string_view u = line.substr(uri.size());
            // Every "uri:" line starts a new block, so the attributes of a skipped block are never
            // added to the file before it.
            current = false;
            inAttributes = false;
            if (u.substr(0, scheme.size()) != scheme) continue;
            auto path = percentDecoded(u.substr(scheme.size()));
            if (!path || path->empty() || (*path)[0] != '/') continue;
            out.push_back({fs::path(*path), {}});
            current = true;
        } else if (current && line == "attributes:") {
            inAttributes = true;
        } else if (current && inAttributes && line.substr(0, 2) == "  ") {
            constexpr std::string_view meta = "metadata::";
            std::string_view a = line.substr(2);
            size_t colon = a.find(": ");
            if (colon == std::string_view::npos || a.substr(0, meta.size()) != meta) continue;
            out.back().attributes.emplace_back(
                std::string(a.substr(meta.size(), colon - meta.size())),
                std::string(a.substr(colon + 2)));
        } else if (line.empty() || line[0] != ' ') {
            // An empty or unindented line closes the attributes section, so later indented lines
            // are not read as attributes.
            inAttributes = false;
        }
    }
    return out;
}

GioMetadataPositions::GioMetadataPositions(IconManager manager, fs::path desktopDir, Gio gio,
                                           std::vector<MonitorArea> monitors, SetValues setValues)
    : manager_(manager), desktopDir_(std::move(desktopDir)), gio_(std::move(gio)),
      monitors_(orOneMonitor(std::move(monitors))), setValues_(std::move(setValues)) {
    // Without a setter, each value costs one `gio set -t string PATH ATTRIBUTE VALUE`, and the
    // first value gio fails to set stops the run and gives its index.
    if (!setValues_)
        setValues_ = [gio = gio_](const std::vector<Value>& values) -> std::optional<size_t> {
            for (size_t i = 0; i < values.size(); ++i)
                if (!gio({"set", "-t", "string", values[i].path, values[i].attribute,
                          values[i].value}))
                    return i;
            return std::nullopt;
        };
}

GioMetadataPositions::SetValues metadataHelper(fs::path helper, std::vector<std::string> env,
                                               Processes& processes) {
    // Sends the values to the helper as triples "path attribute value" after the program name, in
    // runs, and gives an index into the whole vector.
    return [helper = std::move(helper), env = std::move(env), &processes](
               const std::vector<GioMetadataPositions::Value>& values) -> std::optional<size_t> {
        // Runs of at most 256 KiB of arguments stay far below the system's limit.
        constexpr size_t kRunBytes = 256 << 10;
        size_t start = 0;
        while (start < values.size()) {
            std::vector<std::string> argv{"lumora-set-metadata"};
            size_t bytes = 0, end = start;
            // A run always takes its first value, even one that alone exceeds kRunBytes, and then
            // adds values while the bytes counted so far are under the limit, so a run can pass
            // the limit by one value. The + 3 counts each argument's terminating byte.
            for (; end < values.size() && (end == start || bytes < kRunBytes); ++end) {
                const auto& v = values[end];
                bytes += v.path.size() + v.attribute.size() + v.value.size() + 3;
                argv.insert(argv.end(), {v.path, v.attribute, v.value});
            }
            auto out = processes.capture(helper.string(), argv, env, 30);
            // When the helper itself fails, the first value of this run is reported as failed; the
            // earlier runs were already set.
            if (!out) return start;
            // The indices of the values it could not set, one per line.
            if (!out->empty()) {
                // The helper's first output line is an index within this run: for a run starting
                // at 300, "5" gives 305. A number that does not parse or is out of range gives the
                // start of the run.
                auto failed = integer(std::string_view(*out).substr(0, out->find('\n')));
                return failed && *failed >= 0 && size_t(*failed) < end - start
                           ? start + size_t(*failed)
                           : start;
            }
            start = end;
        }
        return std::nullopt;
    };
}

// Checks the candidates in order and takes the first executable one: for a program at
// /usr/bin/lumora, the first candidate is /usr/libexec/lumora/lumora-set-metadata.
std::optional<fs::path> findMetadataHelper() {
    std::error_code ec;
    std::vector<fs::path> candidates;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(self.parent_path().parent_path() / "libexec" / "lumora" /
                             "lumora-set-metadata");
    candidates.push_back(fs::path(LUMORA_INSTALL_LIBEXECDIR) / "lumora" / "lumora-set-metadata");
    for (const auto& c : candidates)
        if (::access(c.c_str(), X_OK) == 0) return c;
    return std::nullopt;
}

std::string GioMetadataPositions::attribute() const {
    // Any kind other than Nemo uses caja's attribute name.
    return manager_ == IconManager::Nemo ? "nemo-icon-position" : "caja-icon-position";
}

std::optional<std::map<std::string, GioMetadataPositions::Stored>>
GioMetadataPositions::stored(std::string* error) const {
    std::error_code ec;
    std::vector<std::string> names;
    // A read error stops the listing, and the whole call then fails with a message in *error,
    // which must not be null.
    for (fs::directory_iterator it(desktopDir_, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) {
        *error = "Cannot read " + desktopDir_.string();
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, Stored> out;
    const bool nemo = manager_ == IconManager::Nemo;
    // A few hundred files per run keeps the command line far below the system's limit.
    for (size_t start = 0; start < names.size(); start += 200) {
        std::vector<std::string> args{
            "info", "-a", "metadata::" + attribute() + (nemo ? ",metadata::monitor" : "")};
        for (size_t i = start; i < std::min(names.size(), start + 200); ++i)
            args.push_back((desktopDir_ / names[i]).string());
        auto text = gio_(args);
        if (!text) {
            *error = "Cannot read the icon positions (gio info failed)";
            return std::nullopt;
        }
        for (const auto& info : parseGioInfo(*text)) {
            // Only entries whose parent is the desktop folder itself are kept. A file that gio
            // lists without the asked attributes still gets an entry, with both values absent.
            if (info.path.parent_path() != desktopDir_) continue;
            Stored& st = out[info.path.filename().string()];
            for (const auto& [key, value] : info.attributes) {
                // Keys arrive without "metadata::", so the comparison is against the bare
                // attribute name.
                if (key == attribute()) st.position = value;
                if (key == "monitor") st.monitor = value;
            }
        }
    }
    return out;
}

DesktopItemList GioMetadataPositions::list() const {
    std::string error;
    auto all = stored(&error);
    if (!all) return {{}, error};
    std::vector<DesktopItem> items;
    const bool nemo = manager_ == IconManager::Nemo;
    for (const auto& [name, st] : *all) {
        // Files with no position, or one that commaPoint rejects, are left out. The items come in
        // file-name order, because the map is ordered.
        auto p = st.position ? commaPoint(*st.position) : std::nullopt;
        if (!p) continue;
        // A missing, non-numeric or out-of-range monitor falls back to monitor 0.
        size_t monitor = 0;
        if (auto m = st.monitor ? integer(*st.monitor) : std::nullopt;
            m && *m >= 0 && size_t(*m) < monitors_.size())
            monitor = size_t(*m);
        // nemo stores positions relative to its monitor: "100,50" on monitor "1", whose area
        // starts at (1920, 0), gives (2020, 50). caja's position is offset by a
        // default-constructed MonitorArea.
        const auto& origin = nemo ? monitors_[monitor] : MonitorArea{};
        items.push_back({name, p->first + origin.x, p->second + origin.y});
    }
    return {items, std::nullopt};
}

std::optional<std::string> GioMetadataPositions::write(const std::vector<DesktopItem>& items,
                                                       std::vector<std::string>* skipped,
                                                       bool* changes) const {
    // Setting values costs a process per few hundred values (per value with `gio set`): only
    // what differs from the stored values is set, read first in one `gio info`.
    std::string error;
    auto all = stored(&error);
    if (!all) return error;
    const bool nemo = manager_ == IconManager::Nemo;
    std::vector<Value> values;
    // names[i] is the name of the item that values[i] belongs to; the error message uses it.
    std::vector<const std::string*> names; // the item of each value
    for (const auto& item : items) {
        // Names that are not entries of the desktop folder are reported through `skipped` and
        // never set.
        if (!inFolder(desktopDir_, item.name)) {
            if (skipped) skipped->push_back(item.name);
            continue;
        }
        // An absolute path: gio takes the argument as a path, never as a URI or an option.
        const std::string path = (desktopDir_ / item.name).string();
        size_t n = nemo ? monitorAt(monitors_, item.x, item.y) : 0;
        const auto& origin = nemo ? monitors_[n] : MonitorArea{};
        // This is the inverse of list(): (2020, 50) on a monitor at (1920, 0) gives "100,50".
        std::string value =
            std::to_string(item.x - origin.x) + "," + std::to_string(item.y - origin.y);
        // operator[] adds an empty entry for a file gio did not list, so both of its values count
        // as differing and are set.
        const Stored& now = (*all)[item.name];
        if (nemo && now.monitor != std::to_string(n)) {
            values.push_back({path, "metadata::monitor", std::to_string(n)});
            names.push_back(&item.name);
        }
        if (now.position != value) {
            values.push_back({path, "metadata::" + attribute(), value});
            names.push_back(&item.name);
        }
    }
    // In the `changes` mode the comparison is reported and nothing is set.
    if (changes) {
        *changes = !values.empty();
        return std::nullopt;
    }
    if (values.empty()) return std::nullopt;
    if (auto failed = setValues_(values))
        return "Cannot set the position of " + *names[std::min(*failed, names.size() - 1)];
    return std::nullopt;
}

GioMetadataManager::GioMetadataManager(IconManager kind, ProcessInfo process, Processes& processes,
                                       const fs::path& desktopDir,
                                       const std::vector<MonitorArea>& monitors,
                                       const std::optional<fs::path>& metadataHelper)
    : DesktopIconManager(kind, std::move(process), processes) {
    // When gio is not on the manager's PATH, files_ stays null, and list() and write() answer "gio
    // is not installed".
    if (auto program = findProgram("gio", process_.environment)) {
        auto gio = [program = *program, env = process_.environment,
                    &processes](const std::vector<std::string>& args) {
            std::vector<std::string> argv{"gio"};
            argv.insert(argv.end(), args.begin(), args.end());
            // gio runs as argv[0] "gio" in the manager's environment, with a timeout of 20 in
            // Processes::capture's units.
            return processes.capture(program, argv, env, 20);
        };
        files_ = std::make_unique<GioMetadataPositions>(
            kind, desktopDir, gio, monitors,
            metadataHelper
                ? desktop::metadataHelper(*metadataHelper, process_.environment, processes)
                : GioMetadataPositions::SetValues{});
    }
    // Both read the positions as their desktop starts, and may write what they hold as it ends.
    stopWait_ = std::chrono::milliseconds(5000);
    // The positions are written only after the manager has ended, so that nothing it writes as it
    // ends can overwrite them.
    writeFirst_ = false;
}

DesktopItemList GioMetadataManager::list() const {
    if (!files_) return {{}, "gio is not installed"};
    return files_->list();
}

std::optional<std::string> GioMetadataManager::write(const std::vector<DesktopItem>& items,
                                                     std::vector<std::string>* skipped,
                                                     const std::vector<std::string>&) const {
    if (!files_) return "gio is not installed";
    return files_->write(items, skipped);
}

bool GioMetadataManager::changes(const std::vector<DesktopItem>& items,
                                 const std::vector<std::string>&) const {
    bool changes = true;
    // This answers true when gio is missing or the stored values cannot be read (write returns an
    // error), so the caller still goes on to a write that reports the error.
    return !files_ || files_->write(items, nullptr, &changes) || changes;
}

} // namespace lumora::desktop
