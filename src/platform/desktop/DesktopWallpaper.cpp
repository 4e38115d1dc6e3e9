/*
 * Finds the image file the desktop shows on a screen by trying each known desktop or wallpaper
 * setter's configuration in a fixed order, then a cached snapshot of the root window. readConfig
 * keeps each file's text in files_ by path and rereads it only when stat reports another
 * modification time or size. finish turns a found path into an image file: a package folder
 * becomes its largest picture, a ".xml" slide show the picture it shows now. provider finds a
 * screen's index in the screen list and then asks wallpaperFor.
 */
#include "platform/desktop/DesktopWallpaper.h"

#include "core/Numbers.h"
#include "core/Text.h"
#include "formats/ConfigFormats.h"
#include "formats/Dconf.h"
#include "platform/media/ImageFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace lumora::desktop {

namespace fs = std::filesystem;
using namespace formats;

namespace {
// 4 << 20 is 4194304 bytes; a larger file is treated as absent.
constexpr off_t kMaxConfigBytes = 4 << 20;

// Only absolute values count: an unset, empty or relative variable gives "", which callers treat
// as unknown.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : std::string();
}

// Only the tail of `s` is lowered, so `suffix` must already be lower case: "Bg.XML" matches
// ".xml".
bool endsWithIgnoringCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    return lower(std::string_view(s).substr(s.size() - suffix.size())) == suffix;
}
} // namespace

// The config and cache defaults are built only when HOME is known; XDG_CURRENT_DESKTOP is taken as
// it is, with no absolute-path check.
Environment Environment::fromProcess() {
    Environment e;
    e.home = env("HOME");
    e.configHome = env("XDG_CONFIG_HOME");
    if (e.configHome.empty() && !e.home.empty()) e.configHome = e.home + "/.config";
    e.cacheHome = env("XDG_CACHE_HOME");
    if (e.cacheHome.empty() && !e.home.empty()) e.cacheHome = e.home + "/.cache";
    if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) e.currentDesktop = d;
    return e;
}

DesktopWallpaper::DesktopWallpaper(Environment env) : env_(std::move(env)) {}

// A failed stat, a non-regular file or one over the limit resets the entry (sec and size -1), so
// no later stat matches stale stamps.
const std::string* DesktopWallpaper::readConfig(const std::string& path) {
    struct stat st;
    Cached& c = files_[path];
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxConfigBytes) {
        c = Cached{};
        return nullptr;
    }
    // Unchanged stamps answer the cached text, or null again when the earlier read failed, without
    // opening the file.
    if (c.sec == st.st_mtim.tv_sec && c.nsec == st.st_mtim.tv_nsec && c.size == st.st_size)
        return c.text ? &*c.text : nullptr;
    c.sec = st.st_mtim.tv_sec;
    c.nsec = st.st_mtim.tv_nsec;
    c.size = st.st_size;
    // The stamps are stored before reading, so a failed read stays cached as null until the file
    // changes.
    c.text.reset();
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad()) c.text = std::move(s);
    }
    return c.text ? &*c.text : nullptr;
}

// A directory resolves through imageInPackage, an ".xml" through timedBackgroundImage with the
// environment's clock; any other path is returned without checking that it exists.
std::optional<std::string> DesktopWallpaper::finish(std::optional<std::string> path) {
    if (!path) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(*path, ec)) return imageInPackage(*path);
    if (endsWithIgnoringCase(*path, ".xml")) {
        const std::string* xml = readConfig(*path);
        if (!xml) return std::nullopt;
        return timedBackgroundImage(*xml, env_.clock(), env_.home);
    }
    return path;
}

std::optional<std::string> DesktopWallpaper::wallpaperFor(const Screen& screen, int screenIndex,
                                                          int workspace) {
    // The snapshot is answered only when it is a regular file.
    if (auto p = configuredWallpaper(screen, screenIndex, workspace)) return p;
    const std::string snapshot = snapshotPath(screen);
    struct stat st;
    if (!snapshot.empty() && ::stat(snapshot.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return snapshot;
    return std::nullopt;
}

std::optional<std::string> DesktopWallpaper::configuredWallpaper(const Screen& screen,
                                                                 int screenIndex, int workspace) {
    const std::string& cfg = env_.configHome;
    // The first source whose path survives finish wins; a source whose image cannot be resolved
    // falls through to the next.
    if (!cfg.empty()) {
        if (DconfDesktop d = dconfDesktop(env_.currentDesktop); d != DconfDesktop::none)
            if (auto* t = readConfig(cfg + "/dconf/user"))
                if (auto p = finish(dconfWallpaper(dconfStrings(*t), d, env_.home))) return p;
        if (auto* t = readConfig(cfg + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml"))
            if (auto p = finish(xfceWallpaper(*t, screen.name, screenIndex, env_.home, workspace)))
                return p;
        if (auto* t = readConfig(cfg + "/plasma-org.kde.plasma.desktop-appletsrc"))
            if (auto p = finish(plasmaWallpaper(*t, screenIndex, env_.home))) return p;
        if (auto* t = readConfig(cfg + "/nitrogen/bg-saved.cfg"))
            if (auto p = finish(nitrogenWallpaper(*t, screenIndex, env_.home))) return p;
    }
    // feh's file lies in the home folder, so it is tried even when the configuration folder is
    // unknown.
    if (!env_.home.empty())
        if (auto* t = readConfig(env_.home + "/.fehbg"))
            if (auto p = finish(fehWallpaper(*t, screenIndex, env_.home))) return p;
    return std::nullopt;
}

// Absent unless a dconf desktop is running and its database can be read.
std::optional<bool> DesktopWallpaper::prefersDark() {
    const DconfDesktop d = dconfDesktop(env_.currentDesktop);
    if (d == DconfDesktop::none || env_.configHome.empty()) return std::nullopt;
    const std::string* db = readConfig(env_.configHome + "/dconf/user");
    if (!db) return std::nullopt;
    return dconfPrefersDark(dconfStrings(*db), d);
}

std::function<std::optional<std::string>(const Screen&, int workspace)>
DesktopWallpaper::provider(std::function<std::vector<Screen>()> screens) {
    // The lambda holds `this`, so it must not outlive this object. A screen with a display ID
    // matches by ID, otherwise by name; an unmatched screen gets index 0.
    return [this, screens = std::move(screens)](const Screen& s, int workspace) {
        int index = 0;
        auto all = screens();
        for (size_t i = 0; i < all.size(); ++i)
            if ((s.displayID && all[i].displayID == s.displayID) ||
                (!s.displayID && all[i].name == s.name)) {
                index = int(i);
                break;
            }
        return wallpaperFor(s, index, workspace);
    };
}

// An unnamed screen uses its display ID, 0 when it has none: "HDMI-1" stays, "DP 1/2" becomes
// "DP_1_2".
std::string DesktopWallpaper::snapshotPath(const Screen& screen) const {
    if (env_.cacheHome.empty()) return {};
    std::string name =
        screen.name.empty() ? std::to_string(screen.displayID.value_or(0)) : screen.name;
    // Output names come from the X server: keep them to plain file-name characters.
    for (auto& c : name)
        if (!std::isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.') c = '_';
    return env_.cacheHome + "/lumora/wallpaper-" + name + ".png";
}

bool DesktopWallpaper::writeSnapshot(const Screen& screen, const Image& image) const {
    return writeSnapshotFile(snapshotPath(screen), image);
}

bool writeSnapshotFile(const std::string& path, const Image& image) {
    // An empty path (cache folder unknown) fails before the file system is touched.
    if (path.empty() || !image) return false;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return false;
    return media::writePNG(image, path);
}

std::optional<std::string> imageInPackage(const std::string& folder) {
    std::optional<std::string> best;
    long long bestArea = -1;
    std::error_code ec;
    const fs::path images = (fs::path(folder) / "contents/images").lexically_normal();
    for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string ext = it->path().extension().string();
        if (!(endsWithIgnoringCase(ext, ".jpg") || endsWithIgnoringCase(ext, ".jpeg") ||
              endsWithIgnoringCase(ext, ".png") || endsWithIgnoringCase(ext, ".webp")))
            continue;
        // "<width>x<height>.<ext>"
        long long w = 0, h = 0;
        std::string_view rest = name;
        auto width = takeInteger<long long>(rest);
        if (width && !rest.empty() && rest[0] == 'x') {
            rest.remove_prefix(1);
            if (auto height = takeInteger<long long>(rest);
                height && *width <= 1000000 && *height <= 1000000)
                w = *width, h = *height;
        }
        // bestArea starts at -1, so the first picture is taken even at area 0; a larger area wins
        // and equal areas go to the smaller path, so directory order does not matter.
        // 1920x1080.jpg (2073600) beats 1280x800.png (1024000).
        if (w * h > bestArea || (w * h == bestArea && best && it->path().string() < *best)) {
            bestArea = w * h;
            best = it->path().string();
        }
    }
    return best;
}

} // namespace lumora::desktop
