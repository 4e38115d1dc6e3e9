#include "platform/linux/DesktopEntries.h"

#include "core/Text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace lumora {

namespace desktop_entries {

namespace {

std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (v[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += v[i];
        }
    }
    return out;
}

bool isTrue(std::string_view v) {
    return v == "true";
}

} // namespace

Entry parse(std::string_view text) {
    Entry e;
    bool inGroup = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string value = unescape(trim(line.substr(eq + 1)));
        if (key == "Type")
            e.type = value;
        else if (key == "Name")
            e.name = value;
        else if (key == "Icon")
            e.icon = value;
        else if (key == "StartupWMClass")
            e.startupWMClass = value;
        else if (key == "NoDisplay")
            e.noDisplay = isTrue(value);
        else if (key == "Hidden")
            e.hidden = isTrue(value);
    }
    return e;
}

std::optional<DesktopApp> appFromEntry(const Entry& entry, std::string_view desktopFileId) {
    if (entry.type != "Application" || entry.noDisplay || entry.hidden) return std::nullopt;
    std::string_view id = desktopFileId;
    if (id.ends_with(".desktop")) id.remove_suffix(8);
    DesktopApp app;
    app.identifier = entry.startupWMClass.empty() ? std::string(id) : entry.startupWMClass;
    if (app.identifier.empty()) return std::nullopt;
    app.name = entry.name.empty() ? app.identifier : entry.name;
    app.icon = entry.icon;
    return app;
}

std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> out;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        out.push_back(fs::path(dataHome) / "applications");
    else if (const char* home = std::getenv("HOME"); home && *home)
        out.push_back(fs::path(home) / ".local/share/applications");
    std::string dirs;
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d)
        dirs = d;
    else
        dirs = "/usr/local/share:/usr/share";
    std::stringstream ss(dirs);
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty() && dir.front() == '/') out.push_back(fs::path(dir) / "applications");
    return out;
}

} // namespace desktop_entries

std::vector<DesktopApp> installedApplications(const std::vector<fs::path>& folders) {
    std::set<std::string> seenIds;
    std::set<std::string> seenIdentifiers;
    std::vector<DesktopApp> apps;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            ec);
        if (ec) continue;
        std::vector<fs::path> files;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::string id = file.lexically_relative(folder).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seenIds.insert(id).second) continue;
            std::ifstream in(file, std::ios::binary);
            if (!in) continue;
            std::ostringstream text;
            text << in.rdbuf();
            auto app = desktop_entries::appFromEntry(desktop_entries::parse(text.str()), id);
            if (!app || !seenIdentifiers.insert(app->identifier).second) continue;
            apps.push_back(std::move(*app));
        }
    }
    std::stable_sort(apps.begin(), apps.end(), [&](const DesktopApp& a, const DesktopApp& b) {
        auto la = lower(a.name), lb = lower(b.name);
        return la != lb ? la < lb : a.identifier < b.identifier;
    });
    return apps;
}

} // namespace lumora
