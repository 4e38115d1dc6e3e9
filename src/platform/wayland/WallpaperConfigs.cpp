/*
 * Finds the wallpaper file shown on an output by reading the configuration and state of wallpaper
 * tools. Each reader is a pure parser over text or argv that returns an absolute path or nothing.
 * Paths are made absolute by absolute(), which unquotes a path and expands "~/" against home. The
 * provider returned by wallpaperConfigProvider tries the sources in a fixed order: running swaybg
 * processes, then swww query, then the hyprpaper, wpaperd and sway config files. It answers with
 * the first path that names an existing regular file.
 */
#include "platform/wayland/WallpaperConfigs.h"

#include "platform/desktop/Process.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::wayland {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Only a matching pair of quotes is removed. For example, "'a b'" becomes "a b", while "'a b"
// stays as it is.
std::string unquote(std::string s) {
    s = trim(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// For example, with home "/home/u", "~/p.png" becomes "/home/u/p.png". A relative path, or "~/"
// with an empty home, gives nullopt.
std::optional<std::string> absolute(std::string path, const std::string& home) {
    path = unquote(path);
    if (path.rfind("~/", 0) == 0 && !home.empty()) path = home + path.substr(1);
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

// Words of a config line, quotes keeping spaces together.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    // any records that a quote opened, so that "" still yields an empty word instead of being
    // dropped.
    bool any = false;
    for (char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                cur += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any || !cur.empty()) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
        }
    }
    if (any || !cur.empty()) out.push_back(cur);
    return out;
}

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream f(path);
    if (!f) return std::nullopt;
    std::ostringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // The whole file is read before its size is checked, so any file over 1 MiB is rejected after
    // it has been read.
    if (text.size() > (1u << 20)) return std::nullopt;
    return text;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::optional<std::string> swaybgWallpaper(const std::vector<std::string>& argv,
                                           const std::string& output, const std::string& home) {
    std::string current = "*";
    std::optional<std::string> found;
    // The bound i + 1 < size keeps argv[++i] in range. A trailing -o or -i that has no value is
    // ignored.
    for (size_t i = 1; i + 1 < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "-o" || a == "--output") {
            current = argv[++i];
        } else if (a == "-i" || a == "--image") {
            const std::string& image = argv[++i];
            // A -i that comes before any -o applies to every output, because current starts as
            // "*".
            if (current == "*" || current == output)
                if (auto p = absolute(image, home)) found = p;
        }
    }
    return found;
}

std::optional<std::string> swayConfigWallpaper(const std::string& text, const std::string& output,
                                               const std::string& home) {
    std::map<std::string, std::string> vars;
    std::optional<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w = words(line);
        // A set line stores its remaining words joined by single spaces. A variable is replaced
        // only when the whole word equals its name, so "$wp" expands but "$wp.png" does not.
        if (w.size() >= 3 && w[0] == "set" && !w[1].empty() && w[1][0] == '$') {
            std::string value;
            for (size_t i = 2; i < w.size(); ++i)
                value += (i > 2 ? " " : "") + w[i];
            vars[w[1]] = value;
            continue;
        }
        for (std::string& word : w)
            if (!word.empty() && word[0] == '$' && vars.count(word)) word = vars[word];
        // For example, after "set $wp ~/a.png", the line "output * bg $wp fill" expands to ~/a.png
        // for any output. A later matching line overwrites found.
        if (w.size() >= 4 && w[0] == "output" && (w[2] == "bg" || w[2] == "background") &&
            (w[1] == "*" || w[1] == output))
            if (auto p = absolute(w[3], home)) found = p;
    }
    return found;
}

std::optional<std::string> swwwWallpaper(const std::string& queryOutput,
                                         const std::string& output) {
    std::istringstream in(queryOutput);
    std::string line;
    const std::string marker = "image: ";
    while (std::getline(in, line)) {
        line = trim(line);
        const auto colon = line.find(':');
        // The output's name is the text before the first colon. The path is whatever follows the
        // last "image: ", so a line showing a colour instead of an image is skipped.
        if (colon == std::string::npos || trim(line.substr(0, colon)) != output) continue;
        const auto at = line.rfind(marker);
        if (at == std::string::npos) continue;
        std::string path = trim(line.substr(at + marker.size()));
        if (!path.empty() && path.front() == '/') return path;
    }
    return std::nullopt;
}

std::optional<std::string> hyprpaperWallpaper(const std::string& text, const std::string& output,
                                              const std::string& home) {
    std::optional<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != "wallpaper") continue;
        const std::string value = line.substr(eq + 1);
        const auto comma = value.find(',');
        if (comma == std::string::npos) continue;
        // For example, "wallpaper = DP-1,~/a.png" matches only DP-1, and "wallpaper = ,~/a.png"
        // matches every output.
        const std::string monitor = trim(value.substr(0, comma));
        if (!monitor.empty() && monitor != output) continue;
        if (auto p = absolute(value.substr(comma + 1), home)) found = p;
    }
    return found;
}

std::optional<std::string> wpaperdWallpaper(const std::string& text, const std::string& output,
                                            const std::string& home) {
    std::map<std::string, std::string> paths;
    std::string section;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = unquote(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != "path") continue;
        std::string value = trim(line.substr(eq + 1));
        // A trailing " #" comment is cut off before unquoting. A later path line in the same
        // section replaces the earlier one.
        if (const auto hash = value.find(" #"); hash != std::string::npos) value.resize(hash);
        if (auto p = absolute(value, home)) paths[section] = *p;
    }
    // The output's own section wins over [default], wherever either appears in the file.
    if (auto it = paths.find(output); it != paths.end()) return it->second;
    if (auto it = paths.find("default"); it != paths.end()) return it->second;
    return std::nullopt;
}

std::function<std::optional<std::string>(const Screen&)> wallpaperConfigProvider() {
    return [](const Screen& screen) -> std::optional<std::string> {
        const char* h = std::getenv("HOME");
        const std::string home = h ? h : "";
        const char* x = std::getenv("XDG_CONFIG_HOME");
        const std::string config = x && *x ? x : home + "/.config";
        const std::string& output = screen.name;
        // Every reader's answer passes through accept, so a path to a missing file makes the
        // provider fall through to the next source.
        auto accept = [](std::optional<std::string> p) -> std::optional<std::string> {
            if (p && isFile(*p)) return p;
            return std::nullopt;
        };

        // The wallpaper daemons that run now: swaybg's arguments, swww's answer.
        bool swwwRuns = false;
        std::optional<std::string> fromSwaybg;
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d)) {
                char* end = nullptr;
                const long pid = std::strtol(e->d_name, &end, 10);
                // Only /proc entries whose names are entirely a positive number are processes.
                // Other entries, such as "self", are skipped.
                if (pid <= 0 || *end) continue;
                std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
                std::string name;
                if (!std::getline(comm, name)) continue;
                if (name == "swww-daemon") swwwRuns = true;
                // After the first swaybg process that yields a file, later swaybg processes are
                // skipped. The scan still goes on so that swww-daemon can be noticed.
                if (name != "swaybg" || fromSwaybg) continue;
                if (auto info = desktop::readProcess(int32_t(pid)))
                    fromSwaybg = accept(swaybgWallpaper(info->argv, output, home));
            }
            closedir(d);
        }
        if (fromSwaybg) return fromSwaybg;
        std::string swww;
        // swww is looked up in PATH only while swww-daemon runs, so `swww query` is never started
        // otherwise.
        if (const char* path = std::getenv("PATH"); swwwRuns && path) {
            std::istringstream dirs(path);
            std::string dir;
            while (swww.empty() && std::getline(dirs, dir, ':'))
                if (!dir.empty() && ::access((dir + "/swww").c_str(), X_OK) == 0)
                    swww = dir + "/swww";
        }
        if (!swww.empty()) {
            std::vector<std::string> env;
            // The child process gets only these variables, and only those that are set in this
            // process.
            for (const char* name : {"PATH", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "HOME"})
                if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
            if (auto text = desktop::runAndCapture(swww, {"swww", "query"}, env, 1.0, 1 << 16))
                if (auto p = accept(swwwWallpaper(*text, output))) return p;
        }
        if (auto text = readSmallFile(config + "/hypr/hyprpaper.conf"))
            if (auto p = accept(hyprpaperWallpaper(*text, output, home))) return p;
        for (const char* file : {"/wpaperd/config.toml", "/wpaperd/wallpaper.toml"})
            if (auto text = readSmallFile(config + file))
                if (auto p = accept(wpaperdWallpaper(*text, output, home))) return p;
        for (const std::string& file : {config + "/sway/config", home + "/.sway/config"})
            if (auto text = readSmallFile(file))
                if (auto p = accept(swayConfigWallpaper(*text, output, home))) return p;
        return std::nullopt;
    };
}

} // namespace lumora::wayland
