#pragma once
// pcmanfm-qt (LXQt): "$XDG_CONFIG_HOME/pcmanfm-qt/<profile>/desktop-items-<N>.conf", a QSettings
//   INI file holding nothing but positions: groups are the file names in QSettings' key escaping
//   ("%20" for a space, "%E9" for a Latin-1 character, "%U0101" for any other UTF-16 unit) with
//   "pos=@Point(x y)", the top-left in pixels of monitor N's desktop window. It reads the file
//   when its desktop starts and keeps the places in memory, writing them back from there only
//   when it quits (1.2.1: not at a drag, not at --desktop-off; `pcmanfm-qt --quit` wrote them),
//   so new positions are written after --desktop-off and before --desktop: nothing it holds can
//   overwrite them. A list therefore shows the places of its last quit. Making it write first
//   would take --quit, which also closes the user's file manager windows: it is not asked to.
//   Its other settings are in settings.conf beside it, which is never touched.

#include "platform/desktop/DesktopIconManager.h"

namespace lumora::desktop {

// QSettings' escaping of a key or group name given in UTF-8; absent when the name is not
// UTF-8 (QSettings would store a replacement character, and the file never names it again).
std::optional<std::string> qsettingsEscaped(std::string_view utf8);
// The UTF-8 name of an escaped key or group name.
std::string qsettingsUnescaped(std::string_view escaped);

// pcmanfm-qt's positions files, read and edited.
class PcmanfmQtPositions {
public:
    PcmanfmQtPositions(std::filesystem::path profileDir, std::filesystem::path desktopDir,
                       size_t monitors = 1);
    // As PcmanfmPositions: pcmanfm-qt too keeps places only for icons the user moved.
    DesktopItemList list() const;
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr,
                                     const std::vector<std::string>& layOut = {}) const;
    std::filesystem::path file(size_t monitor) const;

private:
    std::filesystem::path profileDir_, desktopDir_;
    size_t monitors_;
};

class PcmanfmQtManager : public DesktopIconManager {
public:
    PcmanfmQtManager(ProcessInfo process, Processes& processes,
                     const std::filesystem::path& configHome,
                     const std::filesystem::path& desktopDir, size_t monitors);
    DesktopItemList list() const override { return files_.list(); }
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped,
                                     const std::vector<std::string>& layOut) const override {
        return files_.write(items, skipped, layOut);
    }
    // Its file shows the places of its last quit, not the ones it shows now (it writes them only
    // when it quits): whether the icons are in place cannot be told.
    bool changes(const std::vector<DesktopItem>&, const std::vector<std::string>&) const override {
        return true;
    }

private:
    PcmanfmQtPositions files_;
};

} // namespace lumora::desktop
