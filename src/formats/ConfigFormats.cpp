#include "formats/ConfigFormats.h"

#include "core/Numbers.h"
#include "core/Text.h"
#include "formats/MiniXML.h"

#include <cmath>
#include <ctime>
#include <map>
#include <vector>

namespace lumora::formats {

namespace {

// An INI file as (section, key, value) in file order. Sections keep their full header text
// ("Containments][1][Wallpaper" for "[Containments][1][Wallpaper]").
struct IniEntry {
    std::string section, key, value;
};

// The loop runs while pos <= size so that a last line without a newline is still read; pos then
// jumps to size + 1 to end it. For "a=1" with no newline, the whole text is one line and pos
// becomes 4. Comment markers count only at the start of a trimmed line, so "a=1 ;x" keeps the
// value "1 ;x". Entries are split at the first '=', so a value may hold more '=' signs. Duplicate
// keys are all kept, in file order.
std::vector<IniEntry> parseIni(std::string_view text) {
    std::vector<IniEntry> out;
    std::string section;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            trim(text.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            // Only the outer brackets are stripped. The inner "][" separators stay, and the Plasma
            // reader matches on them.
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.push_back({section, std::string(trim(line.substr(0, eq))),
                       std::string(trim(line.substr(eq + 1)))});
    }
    return out;
}

// Gives -1 for any non-hex character, and the URI decoder rejects the escape on that value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> pathFromConfigValue(std::string_view v, const std::string& home) {
    v = trim(v);
    std::string out;
    if (v.substr(0, 7) == "file://") {
        std::string_view rest = v.substr(7);
        if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
        if (rest.empty() || rest[0] != '/') return std::nullopt;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%') {
                // A '%' needs two more characters, so "/a%4" is rejected rather than read past its
                // end.
                if (i + 2 >= rest.size()) return std::nullopt;
                int a = hexValue(rest[i + 1]), b = hexValue(rest[i + 2]);
                // "%20" decodes to a space (2 * 16 + 0). "%00" is refused here, and any other
                // byte, "/" included, is decoded as written.
                if (a < 0 || b < 0 || (a == 0 && b == 0)) return std::nullopt;
                out += char(a * 16 + b);
                i += 2;
            } else {
                out += rest[i];
            }
        }
    } else if (v.substr(0, 2) == "~/") {
        // v.substr(1) keeps the slash, so home "/home/u" and "~/p.jpg" give "/home/u/p.jpg".
        // "~user/..." falls through to the final rejection.
        if (home.empty()) return std::nullopt;
        out = home + std::string(v.substr(1));
    } else if (!v.empty() && v[0] == '/') {
        out = std::string(v);
    } else {
        return std::nullopt;
    }
    // This catches raw NUL bytes taken over unchanged by any of the three branches.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::optional<std::string> xfceWallpaper(std::string_view xml, const std::string& monitorName,
                                         int screenIndex, const std::string& home, int workspace) {
    auto doc = parseXMLDocument(xml);
    // Only property children are matched by named(), and it returns the first child with the
    // requested name.
    if (!doc || doc->name != "channel") return std::nullopt;
    auto named = [](const XMLElement& e, const std::string& n) -> const XMLElement* {
        for (auto& c : e.children)
            if (c.name == "property" && c.attribute("name") == n) return &c;
        return nullptr;
    };
    const XMLElement* backdrop = named(*doc, "backdrop");
    const XMLElement* screen = backdrop ? named(*backdrop, "screen0") : nullptr;
    // Only "screen0" is read; screenIndex picks a monitor inside it.
    if (!screen) return std::nullopt;
    // One wallpaper for every workspace (xfdesktop 4.14 and later).
    if (auto single = named(*backdrop, "single-workspace-mode");
        single && single->attribute("value") == "true") {
        // A missing or unparsable number selects workspace 0.
        workspace = 0;
        if (auto n = named(*backdrop, "single-workspace-number"))
            workspace = parseInteger<int>(trim(n->attribute("value"))).value_or(0);
    }

    // The image of a monitor entry: the workspace's, else its first workspace with an image
    // ("last-image" in xfdesktop 4.12 and later, "image-path" before); "" when that workspace
    // shows no image (image-style 0: its colour or gradient only, which xfdesktop publishes as
    // the root background).
    auto imageOf = [&](const XMLElement& monitor) -> std::optional<std::string> {
        // The search order is the requested workspace, then workspace0, then every "workspace…"
        // child in document order, and last the monitor element itself. Repeated entries in this
        // list are harmless because the first hit returns.
        std::vector<const XMLElement*> places;
        if (auto ws = named(monitor, "workspace" + std::to_string(workspace))) places.push_back(ws);
        if (auto ws0 = named(monitor, "workspace0")) places.push_back(ws0);
        for (auto& c : monitor.children)
            if (c.name == "property" && c.attribute("name").rfind("workspace", 0) == 0)
                places.push_back(&c);
        places.push_back(&monitor);
        for (auto* p : places) {
            // The first place with image-style 0 ends the search with "" before any later place is
            // looked at.
            if (auto style = named(*p, "image-style");
                style && trim(style->attribute("value")) == "0")
                return std::string();
            // "last-image" wins over "image-path" in the same place. An unusable value falls
            // through to the other key, then to the next place.
            for (const char* key : {"last-image", "image-path"})
                if (auto v = named(*p, key))
                    if (auto path = pathFromConfigValue(v->attribute("value"), home)) return path;
        }
        return std::nullopt;
    };
    auto image = [&]() -> std::optional<std::string> {
        if (!monitorName.empty())
            if (auto m = named(*screen, "monitor" + monitorName))
                if (auto p = imageOf(*m)) return p;
        if (auto m = named(*screen, "monitor" + std::to_string(screenIndex)))
            if (auto p = imageOf(*m)) return p;
        for (auto& c : screen->children)
            if (c.name == "property" && c.attribute("name").rfind("monitor", 0) == 0)
                if (auto p = imageOf(c)) return p;
        return std::nullopt;
    }();
    if (image && image->empty()) return std::nullopt;
    return image;
}

std::optional<std::string> plasmaWallpaper(std::string_view ini, int screenIndex,
                                           const std::string& home) {
    auto entries = parseIni(ini);
    // Containment number -> its keys; wallpaper image per containment.
    std::map<std::string, std::map<std::string, std::string>> containments;
    std::map<std::string, std::string> images;
    const std::string prefix = "Containments][";
    for (auto& e : entries) {
        // For "Containments][1][Wallpaper][org.kde.image][General", the id is "1" and the rest
        // from the ']' is the wallpaper suffix. For "Containments][1", no ']' follows, so the id
        // is the whole rest and the keys belong to the containment. If one id has several Image
        // entries, the last one read wins.
        if (e.section.rfind(prefix, 0) != 0) continue;
        std::string rest = e.section.substr(prefix.size());
        size_t close = rest.find(']');
        std::string id = rest.substr(0, close);
        if (close == std::string::npos) {
            containments[id][e.key] = e.value;
        } else if (rest.substr(close) == "][Wallpaper][org.kde.image][General" &&
                   e.key == "Image") {
            images[id] = e.value;
        }
    }
    const std::string screen = std::to_string(screenIndex);
    // Ids are visited in string order, so "10" comes before "2", and the first containment that
    // qualifies decides. A containment without lastScreen never qualifies; one without
    // wallpaperplugin is accepted.
    for (auto& [id, keys] : containments) {
        auto ls = keys.find("lastScreen");
        auto wp = keys.find("wallpaperplugin");
        if (ls == keys.end() || ls->second != screen) continue;
        if (wp != keys.end() && wp->second != "org.kde.image") continue;
        // Panels are containments too; only desktop ones show a wallpaper.
        auto plugin = keys.find("plugin");
        auto form = keys.find("formfactor");
        if (plugin != keys.end() && plugin->second.find("panel") != std::string::npos) continue;
        // Containments whose formfactor is "2" or "3" are skipped along with panel plugins.
        if (form != keys.end() && (form->second == "2" || form->second == "3")) continue;
        auto img = images.find(id);
        // A containment with no Image entry is passed over, as is one whose Image value is
        // rejected.
        if (img == images.end()) continue;
        if (auto p = pathFromConfigValue(img->second, home)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> nitrogenWallpaper(std::string_view ini, int screenIndex,
                                             const std::string& home) {
    auto entries = parseIni(ini);
    auto fileOf = [&](const std::string& section) -> std::optional<std::string> {
        for (auto& e : entries)
            if (e.section == section && e.key == "file")
                if (auto p = pathFromConfigValue(e.value, home)) return p;
        return std::nullopt;
    };
    // The order is the screen's own section, then the spanning one, then a "file" key in any
    // section not named "xin_…". Within each step, the first usable entry wins.
    if (auto p = fileOf("xin_" + std::to_string(screenIndex))) return p;
    if (auto p = fileOf("xin_-1")) return p;
    for (auto& e : entries)
        if (e.section.rfind("xin_", 0) != 0 && e.key == "file")
            if (auto p = pathFromConfigValue(e.value, home)) return p;
    return std::nullopt;
}

std::optional<std::string> fehWallpaper(std::string_view script, int screenIndex,
                                        const std::string& home) {
    size_t pos = 0;
    while (pos < script.size()) {
        size_t nl = script.find('\n', pos);
        std::string_view line =
            trim(script.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
        // Unlike the INI splitter, the loop condition is pos < size, so setting pos to size ends
        // it after a last line without a newline.
        pos = nl == std::string_view::npos ? script.size() : nl + 1;
        // Words as the shell would split them, quotes removed; nothing is expanded.
        std::vector<std::string> words;
        std::string cur;
        bool inWord = false, ok = true;
        for (size_t i = 0; i < line.size() && ok; ++i) {
            char c = line[i];
            // Single quotes copy their text verbatim. An unmatched single or double quote marks
            // the line as bad and drops it whole.
            if (c == '\'') {
                size_t end = line.find('\'', i + 1);
                if (end == std::string_view::npos)
                    ok = false;
                else
                    cur += line.substr(i + 1, end - i - 1), i = end, inWord = true;
            } else if (c == '"') {
                size_t j = i + 1;
                for (; j < line.size() && line[j] != '"'; ++j) {
                    // Inside double quotes a backslash takes the next character literally, so \"
                    // does not close the string.
                    if (line[j] == '\\' && j + 1 < line.size()) ++j;
                    cur += line[j];
                }
                if (j >= line.size()) ok = false;
                i = j, inWord = true;
            } else if (c == '\\' && i + 1 < line.size()) {
                cur += line[++i], inWord = true;
            } else if (c == ' ' || c == '\t') {
                if (inWord) words.push_back(cur), cur.clear(), inWord = false;
            } else if (c == '#' && !inWord) {
                break;
            } else if (c == ';' || c == '&' || c == '|') {
                // ';', '&' and '|' end the command even in the middle of a word. The word read so
                // far is still added just after the loop.
                break; // the rest is another command
            } else {
                cur += c, inWord = true;
            }
        }
        if (!ok) continue;
        if (inWord) words.push_back(cur);
        // The command must be "feh" or end in "/feh". The size test keeps the substr from running
        // on short words: "/usr/bin/feh" passes, "xfeh" and "ls" do not.
        if (words.empty() || (words[0] != "feh" && words[0].size() < 4) ||
            (words[0] != "feh" && words[0].substr(words[0].size() - 4) != "/feh"))
            continue;
        std::vector<std::string> files;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            // These options consume the next word. Every other dashed word, such as "--bg-fill" or
            // "--geometry=…", is dropped on its own.
            if (w == "--image-bg" || w == "--geometry" || w == "-g" || w == "--xinerama-index") {
                ++i; // the option's argument
                continue;
            }
            if (!w.empty() && w[0] == '-') continue;
            files.push_back(w);
        }
        if (files.empty()) continue;
        // With files [a, b], screen 1 gets b, while screen 2 or a negative index gets a.
        const std::string& pick = screenIndex >= 0 && size_t(screenIndex) < files.size()
                                      ? files[size_t(screenIndex)]
                                      : files[0];
        // The first feh line with files decides. A rejected pick gives no path, and later lines
        // are not tried.
        return pathFromConfigValue(pick, home);
    }
    return std::nullopt;
}

std::optional<std::string> timedBackgroundImage(std::string_view xml,
                                                std::chrono::system_clock::time_point now,
                                                const std::string& home) {
    auto doc = parseXMLDocument(xml);
    if (!doc || doc->name != "background") return std::nullopt;
    auto number = [](const XMLElement* e) -> std::optional<double> {
        if (!e) return std::nullopt;
        auto v = parseDouble(trim(e->text));
        if (!v || !std::isfinite(*v)) return std::nullopt;
        return v;
    };
    // A <file> holds a path, or <size width= height=> variants: the largest one is used.
    auto fileOf = [&](const XMLElement* e) -> std::optional<std::string> {
        if (!e) return std::nullopt;
        const XMLElement* best = nullptr;
        double bestArea = -1;
        for (auto& c : e->children) {
            if (c.name != "size") continue;
            double a = parseDouble(trim(c.attribute("width"))).value_or(0) *
                       parseDouble(trim(c.attribute("height"))).value_or(0);
            if (a > bestArea) bestArea = a, best = &c;
        }
        return pathFromConfigValue(best ? best->text : e->text, home);
    };

    std::tm start{};
    if (auto st = doc->child("starttime")) {
        auto field = [&](const char* n, int def) {
            auto v = number(st->child(n));
            return v ? int(*v) : def;
        };
        // Fields are truncated to int. With tm_isdst -1, mktime reads the start as local time and
        // decides daylight saving itself.
        start.tm_year = field("year", 2000) - 1900;
        start.tm_mon = field("month", 1) - 1;
        start.tm_mday = field("day", 1);
        start.tm_hour = field("hour", 0);
        start.tm_min = field("minute", 0);
        start.tm_sec = field("second", 0);
    } else {
        // Without a starttime, the cycle starts at local midnight on 1 January 2000 (years since
        // 1900, month 0).
        start.tm_year = 100, start.tm_mday = 1;
    }
    start.tm_isdst = -1;
    std::time_t startT = std::mktime(&start);
    if (startT == -1) return std::nullopt;

    struct Slide {
        double duration;
        std::optional<std::string> first, second; // static: first only
    };
    std::vector<Slide> slides;
    double total = 0;
    for (auto& c : doc->children) {
        auto d = number(c.child("duration"));
        // Children with a missing, non-finite or non-positive duration are skipped, as is any
        // element other than static and transition.
        if (!d || *d <= 0) continue;
        if (c.name == "static")
            slides.push_back({*d, fileOf(c.child("file")), std::nullopt});
        else if (c.name == "transition")
            slides.push_back({*d, fileOf(c.child("from")), fileOf(c.child("to"))});
        else
            continue;
        total += *d;
    }
    if (slides.empty() || total <= 0) return std::nullopt;
    double elapsed = std::difftime(std::chrono::system_clock::to_time_t(now), startT);
    elapsed = std::fmod(elapsed, total);
    // Before the start time fmod is negative. For a total of 3600, 100 s before the start gives
    // -100, which becomes 3500.
    if (elapsed < 0) elapsed += total;
    for (auto& s : slides) {
        if (elapsed < s.duration) {
            // With a static slide of 1700 s and then a 100 s transition, elapsed 1750 leaves 50 in
            // the transition, which reaches half of 100 and gives the "to" picture. Elapsed 1730
            // leaves 30 and gives the "from" picture.
            if (s.second && elapsed >= s.duration / 2) return s.second;
            return s.first;
        }
        elapsed -= s.duration;
    }
    // Used when elapsed is not below the last duration after the subtractions. It gives the last
    // slide's target picture, or its only one.
    return slides.back().second ? slides.back().second : slides.back().first;
}

} // namespace lumora::formats
