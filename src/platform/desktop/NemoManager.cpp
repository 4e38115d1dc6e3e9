#include "platform/desktop/NemoManager.h"

#include "core/Files.h"
#include "core/Log.h"
#include "formats/KeyFile.h"

namespace lumora::desktop {

using formats::KeyFile;

NemoManager::NemoManager(ProcessInfo process, const std::filesystem::path& configHome,
                         const std::filesystem::path& desktopDir,
                         const std::vector<MonitorArea>& monitors,
                         const std::optional<std::filesystem::path>& metadataHelper)
    : GioMetadataManager(IconManager::Nemo, std::move(process), desktopDir, monitors,
                         metadataHelper) {
    // Auto-arrange places every icon itself: the positions are kept, but not shown.
    auto text = readWholeFile(configHome / "nemo" / "desktop-metadata", 1 << 20);
    auto kf = KeyFile::parse(text.value_or(""));
    for (const auto& g : kf.groups())
        if (g.rfind("desktop-monitor-", 0) == 0 &&
            kf.value(g, "nemo-icon-view-auto-layout") == "true")
            logf("Icon positions: nemo arranges the icons of %s itself (Auto-arrange is on); the "
                 "positions take effect once it is off",
                 g.c_str());
}

} // namespace lumora::desktop
