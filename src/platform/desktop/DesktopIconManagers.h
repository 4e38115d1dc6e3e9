#pragma once
// The desktop-icon managers of Linux desktops, as the icon positions module's "Finder": the one
// whose desktop window is on screen is found through the window list (its WM_CLASS and
// _NET_WM_PID), and its own files are read and edited where it keeps icon positions, leaving
// every other setting in them as it was. Each manager's way:
//
// pcmanfm (libfm, LXDE): "$XDG_CONFIG_HOME/pcmanfm/<profile>/desktop-items-0.conf" (profile
//   from --profile, else "default"), a GKeyFile whose "[*]" group holds the desktop's own
//   settings (wallpaper, colours, folder) and whose other groups are file names of the desktop
//   folder with "x" and "y", the top-left of the icon's cell in pixels of the first monitor's
//   desktop window. Only icons the user placed have a group; the others are laid out by
//   pcmanfm. It reads the file when its desktop starts: new positions take effect by turning
//   its desktop off and on again (pcmanfm --desktop-off, pcmanfm --desktop, with the running
//   instance's environment and profile; a pcmanfm that only ran the desktop ends on the first
//   and is started again, detached, by the second).
//
// xfdesktop (XFCE 4.18): "$XDG_CONFIG_HOME/xfce4/desktop/icons.screen0-<W>x<H>.rc" for the
//   current work area, which "icons.screen.latest.rc" links to; an XfceRc key file whose groups
//   are the full paths of the desktop folder's files (and of its special icons: "/", the home
//   folder, the trash) with "row" and "col", the icon's grid cell (the item's x is the column,
//   y the row). Every icon has a group. It reads the file when it starts: new positions take
//   effect by ending it (xfdesktop --quit) and starting it again with its environment (its
//   D-Bus session included); under xfce4-session the session may start it first, and the
//   second start then hands over to that one.
//
// Names are file names and are only ever used as data: in key-file group headers and as path
// components checked against the desktop folder. No shell is involved anywhere.

#include "platform/DesktopItems.h"
#include "platform/WindowServer.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::desktop {

enum class IconManager { Pcmanfm, PcmanfmQt, Xfdesktop, Caja, Nemo };

// The manager whose desktop window has this WM_CLASS class; absent for any other program.
std::optional<IconManager> iconManagerOf(std::string_view appID);
const char* iconManagerName(IconManager m);

// The user's desktop folder for an environment: XDG_DESKTOP_DIR from user-dirs.dirs in the
// configuration folder, else ~/Desktop.
std::filesystem::path desktopFolder(const std::filesystem::path& home,
                                    const std::filesystem::path& configHome);

// pcmanfm's positions file, read and edited.
class PcmanfmPositions {
public:
    // `file`: desktop-items-0.conf of the profile; `systemFile`: the profile's file in the
    // system configuration (/etc/xdg/pcmanfm/<profile>/), the starting point when the user has
    // none; `desktopDir`: the desktop folder when the file names none.
    PcmanfmPositions(std::filesystem::path file, std::filesystem::path systemFile,
                     std::filesystem::path desktopDir);

    // The placed icons whose file is in the desktop folder, in file order.
    DesktopItemList list() const;
    // Places each item that is in the desktop folder and that pcmanfm can name in its file
    // (not '[', ']' or control characters); the others are skipped and named in `skipped`.
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr) const;

    // The desktop folder this file's desktop shows.
    std::filesystem::path folder(const std::string& fileText) const;

private:
    std::filesystem::path file_, systemFile_, desktopDir_;
};

// xfdesktop's positions file, read and edited.
class XfdesktopPositions {
public:
    // `configDir`: "$XDG_CONFIG_HOME/xfce4/desktop"; `desktopDir`: the desktop folder.
    XfdesktopPositions(std::filesystem::path configDir, std::filesystem::path desktopDir);

    // The file xfdesktop reads for the current work area (the latest link's target); absent
    // when it has written none.
    std::optional<std::filesystem::path> file() const;
    DesktopItemList list() const;
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr) const;

private:
    std::filesystem::path configDir_, desktopDir_;
};

// The desktop-icon manager whose desktop window is on screen. pcmanfm and xfdesktop are
// supported; another one (pcmanfm-qt, caja, nemo) counts as not running for the positions, and
// as running for managerRunning() (there are icons to hide).
class LinuxDesktopItems : public DesktopItems {
public:
    explicit LinuxDesktopItems(WindowServer& windows);

    bool managerRunning() override;
    int permission() override;
    DesktopItemList list() override;
    std::optional<std::string> setPositions(const std::vector<DesktopItem>& items) override;

private:
    struct Running {
        IconManager kind;
        int32_t pid = 0;
    };
    std::optional<Running> find() const;

    WindowServer& windows_;
    std::optional<std::string> loggedUnsupported_;
};

} // namespace lumora::desktop
