#pragma once
// The wallpaper and interface settings of GNOME, Cinnamon and MATE, read straight from the dconf
// database file (~/.config/dconf/user) without the dconf service or a subprocess.
//
// The file is a GVDB table: a header ("GVariant", version, root pointer), then a hash table of
// items, each with its key relative to a parent item and, for a value, a serialised GVariant of
// type "v". Only little-endian files and string values are read; the table is walked in full
// (the hash buckets are not needed for that). The file is outside input: every offset is checked
// and a damaged file reads as empty.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::formats {

// Every string-valued key of a dconf database, by its full path ("/org/gnome/...").
std::map<std::string, std::string> dconfStrings(std::string_view db);
// Every key holding a 32-bit integer ("i"), by its full path.
std::map<std::string, int32_t> dconfIntegers(std::string_view db);

enum class DconfDesktop { none, gnome, cinnamon, mate };

// Which desktop's keys apply, from $XDG_CURRENT_DESKTOP (a colon-separated list). Another
// desktop's keys may linger in the database of a user who tried it once, so none are read
// unless that desktop is running.
DconfDesktop dconfDesktop(std::string_view xdgCurrentDesktop);

// The picture of the desktop's background settings: GNOME's picture-uri (picture-uri-dark when
// color-scheme prefers dark), Cinnamon's picture-uri, MATE's picture-filename. Absent when the
// key is missing or empty, or when the background is set to show no picture.
std::optional<std::string> dconfWallpaper(const std::map<std::string, std::string>& keys,
                                          DconfDesktop desktop, const std::string& home);

// The dark preference of the desktop's interface settings: GNOME's color-scheme ("prefer-dark"
// or not), else the GTK theme's name containing "dark" (GNOME, Cinnamon, MATE). Absent when the
// settings say nothing, so that the caller can ask elsewhere.
std::optional<bool> dconfPrefersDark(const std::map<std::string, std::string>& keys,
                                     DconfDesktop desktop);

} // namespace lumora::formats
