#pragma once
// Pieces the desktop-icon managers' files share: names of the desktop folder, numbers in their
// files, the manager's home and configuration folders, and key files written only when changed.

#include "formats/KeyFile.h"
#include "platform/DesktopItems.h"
#include "platform/desktop/Process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::desktop {

// A decimal integer that is the whole text.
std::optional<int64_t> integer(std::string_view s);
// A hexadecimal number that is the whole text.
std::optional<unsigned> hexNumber(std::string_view s);

// A name that can be an entry of the desktop folder.
bool isFileName(const std::string& name);
// A file name that is in `dir` (a dangling link too).
bool inFolder(const std::filesystem::path& dir, const std::string& name);

// The manager's home and configuration folders, from its environment.
std::string homeOf(const ProcessInfo& p);
std::filesystem::path configHomeOf(const ProcessInfo& p);

// The value of --profile / --profile=P / -p P in pcmanfm's arguments.
std::optional<std::string> profileArgument(const std::vector<std::string>& argv);

// pcmanfm's and pcmanfm-qt's profile folders of `app` in the user's and the system's
// configuration; `profile` becomes the --profile argument, when there is one.
std::pair<std::filesystem::path, std::filesystem::path>
profileDirs(const ProcessInfo& p, const std::filesystem::path& configHome, const char* app,
            std::optional<std::string>& profile);

// The first executable `name` on the PATH of an environment (the system's default PATH when it
// has none).
std::optional<std::string> findProgram(const std::string& name,
                                       const std::vector<std::string>& env);

// The manager's program with "--profile P" when a profile is given, and `command` when given.
std::vector<std::string> withProfile(const ProcessInfo& p, const char* program,
                                     const std::optional<std::string>& profile,
                                     const char* command);

struct FileText {
    std::filesystem::path path;
    std::string text;
    bool changed = false;
};

// Replaces each file marked changed with its key file's text; the first failure is answered.
std::optional<std::string> writeChanged(const std::vector<FileText>& files,
                                        const std::vector<formats::KeyFile>& kfs);

// Whether any key file's text differs from its file's text (as read).
bool textChanged(const std::vector<FileText>& files, const std::vector<formats::KeyFile>& kfs);

// The files of a desktop folder that `placed` does not name, as items of monitor N, in name
// order.
void addUnplaced(const std::filesystem::path& dir, size_t monitor,
                 const std::set<std::string>& placed, std::vector<std::string>& out);

// The names of `layOut` that `items` does not place, split by monitor: (monitor, file name).
std::vector<std::pair<size_t, std::string>> toLayOut(const std::vector<DesktopItem>& items,
                                                     const std::vector<std::string>& layOut);

} // namespace lumora::desktop
