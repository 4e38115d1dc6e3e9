#pragma once
// pcmanfm (libfm, LXDE): "$XDG_CONFIG_HOME/pcmanfm/<profile>/desktop-items-<N>.conf" for
//   monitor N (profile from --profile, else "default"), a GKeyFile whose "[*]" group holds that
//   desktop's own settings (wallpaper, colours, folder) and whose other groups are file names of
//   the desktop folder with "x" and "y", the top-left of the icon's cell in pixels of monitor
//   N's desktop window. Only icons the user placed have a group; the others are laid out by
//   pcmanfm. It reads the files when its desktop starts: new positions take effect by turning
//   its desktop off and on again (pcmanfm --desktop-off, pcmanfm --desktop, with the running
//   instance's environment and profile; a pcmanfm that only ran the desktop ends on the first
//   and is started again, detached, by the second).

#include "platform/desktop/DesktopIconManager.h"

namespace lumora::desktop {

// pcmanfm's positions files, read and edited.
class PcmanfmPositions {
public:
    // `profileDir`: the profile's folder in the user's configuration; `systemProfileDir`: the
    // profile's folder in the system configuration (/etc/xdg/pcmanfm/<profile>), whose file is
    // the starting point when the user has none; `desktopDir`: the desktop folder when a file
    // names none; `monitors`: how many monitors show a desktop (desktop-items-0.conf to
    // desktop-items-<monitors - 1>.conf).
    PcmanfmPositions(std::filesystem::path profileDir, std::filesystem::path systemProfileDir,
                     std::filesystem::path desktopDir, size_t monitors = 1);

    // The placed icons whose file is in their desktop's folder, monitor by monitor in file
    // order; the folder's other files are `unplaced` (pcmanfm lays them out itself).
    DesktopItemList list() const;
    // Places each item that is in its desktop's folder, on a monitor that shows a desktop, and
    // that pcmanfm can name in its file (not '[', ']' or control characters); the others are
    // skipped and named in `skipped`. The groups of the items named in `layOut` (and not in
    // `items`) are removed, so that pcmanfm lays them out again.
    // With `changes`, nothing is written: it tells whether the write would change a file.
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr,
                                     const std::vector<std::string>& layOut = {},
                                     bool* changes = nullptr) const;

    std::filesystem::path file(size_t monitor) const;
    // The desktop folder a file's desktop shows.
    std::filesystem::path folder(const std::string& fileText) const;

private:
    std::filesystem::path profileDir_, systemProfileDir_, desktopDir_;
    size_t monitors_;
};

// QSettings' escaping of a key or group name given in UTF-8; absent when the name is not

class PcmanfmManager : public DesktopIconManager {
public:
    // `configHome`: the manager's configuration folder; `desktopDir`: its desktop folder;
    // `monitors`: how many desktop windows it shows.
    PcmanfmManager(ProcessInfo process, Processes& processes,
                   const std::filesystem::path& configHome, const std::filesystem::path& desktopDir,
                   size_t monitors);
    DesktopItemList list() const override { return files_.list(); }
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped,
                                     const std::vector<std::string>& layOut) const override {
        return files_.write(items, skipped, layOut);
    }
    bool changes(const std::vector<DesktopItem>& items,
                 const std::vector<std::string>& layOut) const override {
        bool changes = true;
        return files_.write(items, nullptr, layOut, &changes) || changes;
    }

private:
    PcmanfmPositions files_;
};

} // namespace lumora::desktop
