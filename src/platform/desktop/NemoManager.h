#pragma once
// nemo (Cinnamon): its positions are GVfs metadata of the desktop folder's files
// ("metadata::nemo-icon-position", "x,y" in pixels of the monitor named by "metadata::monitor");
// see GioMetadataPositions. nemo places icons itself while "Auto-arrange" is on
// ("nemo-icon-view-auto-layout" in "$XDG_CONFIG_HOME/nemo/desktop-metadata"); that setting is the
// user's and is left alone.

#include "platform/desktop/GioMetadataPositions.h"

namespace lumora::desktop {

class NemoManager : public GioMetadataManager {
public:
    // Logs when Auto-arrange is on for a monitor (the positions are kept, but not shown).
    NemoManager(ProcessInfo process, Processes& processes, const std::filesystem::path& configHome,
                const std::filesystem::path& desktopDir, const std::vector<MonitorArea>& monitors,
                const std::optional<std::filesystem::path>& metadataHelper);
};

} // namespace lumora::desktop
