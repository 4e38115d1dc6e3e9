#pragma once
// Installed applications, from their desktop entries (the freedesktop.org Desktop Entry files in
// $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications). An application is named by
// the WM_CLASS class its windows carry: the entry's StartupWMClass, else its desktop file ID
// without ".desktop" (the file's path below applications/, '/' turned into '-').

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct DesktopApp {
    std::string identifier; // StartupWMClass, else the desktop file ID without ".desktop"
    std::string name;       // Name=, else the identifier
    std::string icon;       // Icon=: a theme icon name or an absolute path; may be empty
};

namespace desktop_entries {

// The "Desktop Entry" group of a key file, read as GKeyFile reads it: the keys asked for
// (unlocalised, exact; the last of a repeated key), string escapes resolved, NoDisplay and Hidden
// as GKeyFile booleans. Other groups, comments and localised keys are skipped.
struct Entry {
    std::string type, name, icon, startupWMClass;
    bool noDisplay = false, hidden = false;
};
Entry parse(std::string_view text);

// The application an entry of `desktopFileId` ("org.gnome.Terminal.desktop") describes; absent
// when it is not a shown application (Type other than Application, NoDisplay or Hidden).
std::optional<DesktopApp> appFromEntry(const Entry& entry, std::string_view desktopFileId);

// The folders searched, most important first: $XDG_DATA_HOME (absolute, else ~/.local/share)
// then $XDG_DATA_DIRS (absolute entries, else /usr/local/share:/usr/share), each + applications.
std::vector<std::filesystem::path> applicationFolders();

} // namespace desktop_entries

// Every shown application of `folders` (most important first: an ID found there hides the same
// ID further down, also when it is hidden there), sorted by name without regard to case, then
// by identifier. Identifiers may repeat when two entries name the same WM_CLASS; the first kept.
// Unreadable files and folders are skipped.
std::vector<DesktopApp> installedApplications(
    const std::vector<std::filesystem::path>& folders = desktop_entries::applicationFolders());

} // namespace lumora
