#pragma once
// The login item as an XDG autostart entry: "lumora.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when XDG_CONFIG_HOME is not an absolute path). Enabled = the entry exists
// and neither hides itself (Hidden=true) nor is switched off (X-GNOME-Autostart-enabled=false).
// Registering writes the entry atomically with Exec= the program; unregistering removes it.

#include "platform/LoginItem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

class AutostartLoginItem : public LoginItem {
public:
    AutostartLoginItem(std::filesystem::path entryFile, std::filesystem::path program);

    static std::filesystem::path defaultEntryFile();
    // The program the entry starts: the running executable when it lies in a "bin" folder (an
    // installed copy), else the first installed lumora found in `installedBinDirs`, else the
    // running executable.
    static std::filesystem::path
    programPath(const std::vector<std::filesystem::path>& installedBinDirs);

    LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;

    const std::filesystem::path& entryFile() const { return entryFile_; }

    // The Exec= value that runs `program` with no arguments, quoted and escaped as desktop
    // entries require; absent for a path that cannot be written there (a control character).
    static std::optional<std::string> execValue(const std::string& program);

private:
    std::filesystem::path entryFile_;
    std::filesystem::path program_;
};

} // namespace lumora
