#pragma once
// xfdesktop (XFCE 4.18): "$XDG_CONFIG_HOME/xfce4/desktop/icons.screen0-<W>x<H>.rc" for the
//   current work area, which "icons.screen.latest.rc" links to; an XfceRc key file whose groups
//   are the full paths of the desktop folder's files (and of its special icons: "/", the home
//   folder, the trash) with "row" and "col", the icon's grid cell (the item's x is the column,
//   y the row). Every icon has a group. It reads the file when it starts: new positions take
//   effect by ending it (xfdesktop --quit) and starting it again with its environment (its
//   D-Bus session included); under xfce4-session the session may start it first, and the
//   second start then hands over to that one.

#include "platform/desktop/DesktopIconManager.h"

namespace lumora::desktop {

// xfdesktop's positions file, read and edited.
class XfdesktopPositions {
public:
    // `configDir`: "$XDG_CONFIG_HOME/xfce4/desktop"; `desktopDir`: the desktop folder.
    XfdesktopPositions(std::filesystem::path configDir, std::filesystem::path desktopDir);

    // The file xfdesktop reads for the current work area (the latest link's target); absent
    // when it has written none. Without it, list() and write() answer an error.
    std::optional<std::filesystem::path> file() const;
    DesktopItemList list() const;
    // With `changes`, nothing is written: it tells whether the write would change the file.
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr,
                                     bool* changes = nullptr) const;

private:
    std::filesystem::path configDir_, desktopDir_;
};

class XfdesktopManager : public DesktopIconManager {
public:
    XfdesktopManager(ProcessInfo process, Processes& processes,
                     const std::filesystem::path& configHome,
                     const std::filesystem::path& desktopDir);
    DesktopItemList list() const override { return files_.list(); }
    // Every icon has a group: nothing is unplaced, and `layOut` is not used.
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped,
                                     const std::vector<std::string>&) const override {
        return files_.write(items, skipped);
    }
    bool changes(const std::vector<DesktopItem>& items,
                 const std::vector<std::string>&) const override {
        bool changes = true;
        return files_.write(items, nullptr, &changes) || changes;
    }

private:
    XfdesktopPositions files_;
};

} // namespace lumora::desktop
