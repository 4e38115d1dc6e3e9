#pragma once
// caja (MATE): its positions are GVfs metadata of the desktop folder's files
// ("metadata::caja-icon-position", "x,y" in pixels of its one desktop window over all
// monitors); see GioMetadataPositions. One caja process runs the desktop and the user's
// file-manager windows, and `caja -q` would end them all: its desktop alone is ended and started
// again through the setting that shows it, org.mate.background show-desktop-icons (caja closes
// its desktop window when the setting goes false and opens a new one, which reads the
// positions, when it goes true), set with gsettings in caja's environment. A caja without
// windows ends with its desktop (caja 1.26): it is then started again with its command line.

#include "platform/desktop/GioMetadataPositions.h"

namespace lumora::desktop {

class CajaManager : public GioMetadataManager {
public:
    CajaManager(ProcessInfo process, Processes& processes, const std::filesystem::path& desktopDir,
                const std::vector<MonitorArea>& monitors,
                const std::optional<std::filesystem::path>& metadataHelper);
    // An error when the setting is not on (a desktop forced by --force-desktop would not come
    // back through it) or gsettings fails.
    std::optional<std::string> stopDesktop() const override;
    std::optional<std::string> startDesktop() const override;

private:
    // Runs gsettings with these arguments in caja's environment: its output, or absent.
    std::optional<std::string> gsettings(const std::vector<std::string>& args) const;
};

} // namespace lumora::desktop
