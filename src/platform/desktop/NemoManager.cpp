#include "platform/desktop/NemoManager.h"

#include "core/Files.h"
#include "core/Log.h"
#include "formats/KeyFile.h"

namespace lumora::desktop {

using formats::KeyFile;

NemoManager::NemoManager(ProcessInfo process, Processes& processes,
                         const std::filesystem::path& configHome,
                         const std::filesystem::path& desktopDir,
                         const std::vector<MonitorArea>& monitors,
                         const std::optional<std::filesystem::path>& metadataHelper)
    : GioMetadataManager(IconManager::Nemo, std::move(process), processes, desktopDir, monitors,
                         metadataHelper) {
    // nemo-desktop is a process of its own, apart from nemo's windows: it alone is ended and
    // started again, whichever nemo process showed the desktop.
    std::filesystem::path program = programOf(process_);
    if (program.filename() != "nemo-desktop") program = program.parent_path() / "nemo-desktop";
    program_ = program.string();
    stop_ = {"nemo-desktop", "-q"};
    start_ = {"nemo-desktop"};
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
