#pragma once
// Which wallpaper a display shows now: the custom image, the choice recorded for the display in
// the wallpaper store (still, dynamic, Aerial video, extension-supplied, or a live capture), or
// else the desktop's own wallpaper of that screen.
//
// The store is a folder of read-only files kept by another program: "Store/Index.plist" (XML or
// binary property list), "aerials/videos/<id>.mov", "aerials/thumbnails/<id>.png". Extension
// bundles live in another folder ("<name>.appex/Contents/{Info.plist,Resources/}").
//
// Main thread only. `resolve` runs every 2 seconds per display: the index is re-parsed only when
// its modification date changes, schedules and extension bundles are cached.

#include "formats/Plist.h"
#include "parallax/WallSource.h"
#include "platform/Platform.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lumora {

// A file's content modification date, to the nanosecond.
struct FileDate {
    int64_t sec = 0;
    long nsec = 0;
    // Decimal seconds since 1970 ("1700000000.25"; no fraction when it is zero).
    std::string decimal() const;
    friend bool operator==(const FileDate&, const FileDate&) = default;
};

class WallpaperResolver {
public:
    // The shared resolver: the store under the home folder, the system's extension folder, the
    // installed platform.
    static WallpaperResolver& shared();

    // `support`: the store folder; `extensions`: the folder of extension bundles.
    WallpaperResolver(Platform& platform, std::string support, std::string extensions);
    WallpaperResolver();

    // The current source for a display; absent when nothing can be found (the pane then keeps
    // what it shows). `custom` is the customImage setting.
    std::optional<WallSource> resolve(const Screen& screen, DisplayID displayID,
                                      const std::optional<std::string>& custom);

    // A still or dynamic image file as a source; always succeeds (the file is opened only when
    // its schedule is not cached yet).
    WallSource imageSource(const std::string& path);
    std::optional<DynInfo> dynamicInfo(const std::string& path);
    double fractionOfDay() const;
    bool isDark() const;
    std::string stamp(const std::string& path) const;

    // --- state -----------------------------------------------------------------------------
    std::optional<FileDate> indexStamp;
    std::optional<plist::Value> indexPlist;                 // a dictionary
    std::map<std::string, std::optional<DynInfo>> dynCache; // by path; absent = not dynamic
    const std::string support;
    const std::string extensionsDir;
    std::optional<std::map<std::string, std::string>> appexCache; // bundle id -> bundle path
    // The wall clock (tests set it).
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };

private:
    const plist::Value* index();
    std::optional<WallSource> aerial(const plist::Value& choice, const plist::Value& content);
    std::optional<WallSource> extensionSource(const std::string& provider,
                                              const plist::Value& choice,
                                              const plist::Value& content);
    std::optional<std::string> appex(const std::string& identifier);
    WallSource captureSource(DisplayID displayID);
    std::optional<WallSource> fallback(const Screen& screen);
    static std::optional<plist::Value> decode(const plist::Value* value);

    Platform& platform_;
};

// The default store folder and extension folder.
std::string defaultWallpaperSupport();
std::string defaultWallpaperExtensions();

} // namespace lumora
