/*
 * Registers the program as a login item by writing an autostart desktop entry, and reads back
 * whether the session would start it. execValue turns the program path into an Exec value,
 * registerItem writes the entry through it, status parses the file, and unregisterItem deletes it.
 */
#include "platform/linux/AutostartLoginItem.h"

#include "core/Files.h"
#include "formats/KeyFile.h"
#include "platform/linux/JsonDefaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lumora {

AutostartLoginItem::AutostartLoginItem(fs::path entryFile, fs::path program)
    : entryFile_(std::move(entryFile)), program_(std::move(program)) {}

fs::path AutostartLoginItem::defaultEntryFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // Only an absolute XDG_CONFIG_HOME counts; with no HOME either, the path is relative to the
    // working directory.
    if (config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        base = ".config";
    return base / "autostart" / "lumora.desktop";
}

fs::path AutostartLoginItem::programPath(const std::vector<fs::path>& installedBinDirs) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // A binary run from a directory named "bin" is taken as installed and used as is.
    if (!ec && self.parent_path().filename() == "bin") return self;
    for (const fs::path& dir : installedBinDirs) {
        fs::path candidate = dir / "lumora";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // With no executable found in the given directories, this is the running binary's path, or the
    // bare name "lumora" when /proc/self/exe could not be read.
    return ec ? fs::path("lumora") : self;
}

std::optional<std::string> AutostartLoginItem::execValue(const std::string& program) {
    // Reserved characters force quoting; inside quotes ", `, $ and \ take a backslash. The key
    // file's own escaping then doubles every backslash, and % is doubled for the field codes.
    static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`=";
    // Example: /opt/a b$c has reserved characters, so it becomes "/opt/a b\$c" in quotes, and the
    // key-file pass then doubles the backslash to "/opt/a b\\$c"; an empty path becomes "".
    bool quote = program.empty() || program.find_first_of(reserved) != std::string::npos;
    std::string arg;
    for (char c : program) {
        // A control character cannot be written into the value, so such a path answers absent.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        arg += c;
    }
    if (quote) arg = '"' + arg + '"';
    std::string out;
    for (char c : arg) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

LoginItemStatus AutostartLoginItem::status() const {
    auto text = readWholeFile(entryFile_);
    if (!text) return LoginItemStatus::NotRegistered;
    // As the session reads it: the last of a repeated key counts.
    const auto kf = formats::KeyFile::parse(*text);
    // A file that has neither key counts as Enabled.
    if (kf.boolean("Desktop Entry", "Hidden") == true ||
        kf.boolean("Desktop Entry", "X-GNOME-Autostart-enabled") == false)
        return LoginItemStatus::NotRegistered;
    return LoginItemStatus::Enabled;
}

std::optional<std::string> AutostartLoginItem::registerItem() {
    auto exec = execValue(program_.string());
    if (!exec) return "the program path cannot be written into a desktop entry";
    std::error_code ec;
    // create_directories reports no error when the folder already exists.
    fs::create_directories(entryFile_.parent_path(), ec);
    if (ec) return "cannot create " + entryFile_.parent_path().string() + ": " + ec.message();
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Lumora\n"
                       "Comment=Desktop enhancements: parallax wallpaper, focus dim, corners\n"
                       "Exec=" +
                       *exec +
                       "\n"
                       "Icon=lumora\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n";
    // The entry is replaced atomically, so the session never reads a half-written file.
    if (auto error = json_defaults::atomicWrite(entryFile_, text))
        return "cannot write " + entryFile_.string() + ": " + *error;
    return std::nullopt;
}

std::optional<std::string> AutostartLoginItem::unregisterItem() {
    std::error_code ec;
    // Removing a file that does not exist is not an error, so unregistering twice succeeds.
    fs::remove(entryFile_, ec);
    if (ec) return "cannot remove " + entryFile_.string() + ": " + ec.message();
    return std::nullopt;
}

} // namespace lumora
