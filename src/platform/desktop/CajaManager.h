#pragma once
// caja (MATE): its positions are GVfs metadata of the desktop folder's files
// ("metadata::caja-icon-position", "x,y" in pixels of its one desktop window over all
// monitors); see GioMetadataPositions.

#include "platform/desktop/GioMetadataPositions.h"

namespace lumora::desktop {

class CajaManager : public GioMetadataManager {
public:
    CajaManager(ProcessInfo process, const std::filesystem::path& desktopDir,
                const std::vector<MonitorArea>& monitors,
                const std::optional<std::filesystem::path>& metadataHelper)
        : GioMetadataManager(IconManager::Caja, std::move(process), desktopDir, monitors,
                             metadataHelper) {}
};

} // namespace lumora::desktop
