#pragma once
// The desktop-icon managers of Linux desktops, as the icon positions module's "Finder": the one
// whose desktop window is on screen is found through the window list (its WM_CLASS and
// _NET_WM_PID), and its own files are read and edited where it keeps icon positions, leaving
// every other setting in them as it was. Each manager has a file of its own (PcmanfmManager,
// PcmanfmQtManager, XfdesktopManager, CajaManager, NemoManager) behind DesktopIconManager;
// LinuxDesktopItems finds the running one and makes it take new positions.
//
// Several monitors: pcmanfm makes a desktop window per monitor, each showing the whole desktop
// folder with places of its own, so an item on monitor N >= 1 is named "N/<file name>" (a file
// name never holds '/', so the two cannot clash) with the position desktop-items-N.conf gives;
// monitor 0 keeps plain names, as with one monitor. pcmanfm-qt 1.2 makes one desktop window over
// all RandR monitors and reads desktop-items-0.conf alone (it is handled the same way, with a
// file per desktop window). nemo shows each file on one monitor: its positions are listed in
// window-list pixels (the monitor's origin added) and put back on the monitor that holds them.
// Monitor N is the manager's N-th desktop window in the order it created them (window numbers
// ascending).
//
// Names are file names and are only ever used as data: in key-file group headers and as path
// components checked against the desktop folder. No shell is involved anywhere.

#include "platform/DesktopItems.h"
#include "platform/desktop/Process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A monitor's desktop window in root-window pixels (origin at the top-left of the screen).
struct MonitorArea {
    int64_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const MonitorArea&, const MonitorArea&) = default;
};

// The index of the first monitor that holds the point; 0 when none does.
size_t monitorAt(const std::vector<MonitorArea>& monitors, int64_t x, int64_t y);

// The item name of a file shown on monitor N of pcmanfm or pcmanfm-qt, and back: (monitor, file
// name). A name without a monitor is monitor 0's.
std::string monitorItemName(size_t monitor, const std::string& name);
std::pair<size_t, std::string> splitMonitorItemName(const std::string& name);

// One running desktop-icon manager: where it keeps icon positions, and how new positions reach
// it (each reads them when its desktop starts).
class DesktopIconManager {
public:
    virtual ~DesktopIconManager() = default;
    IconManager kind() const { return kind_; }
    // The running manager's process: its executable, command line and environment.
    const ProcessInfo& process() const { return process_; }

    // Every placed item with its position, or an error.
    virtual DesktopItemList list() const = 0;
    // Writes positions; items that are not on the desktop, or that the manager cannot name in
    // its files, are skipped and named in `skipped`. The items of `layOut` are given back to the
    // manager's layout, where it keeps places only for icons the user moved.
    virtual std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                             std::vector<std::string>* skipped,
                                             const std::vector<std::string>& layOut) const = 0;

    // How new positions reach the running manager: the command that ends its desktop, how
    // long it may take to end, whether the files are written before that command (else after
    // the manager has ended, for managers that write what they hold when they end), and the
    // command line that starts it again.
    const std::vector<std::string>& stopCommand() const { return stop_; }
    const std::vector<std::string>& startCommand() const { return start_; }
    std::chrono::milliseconds stopWait() const { return stopWait_; }
    bool writeFirst() const { return writeFirst_; }

protected:
    DesktopIconManager(IconManager kind, ProcessInfo process)
        : kind_(kind), process_(std::move(process)) {}

    IconManager kind_;
    ProcessInfo process_;
    std::vector<std::string> stop_, start_;
    std::chrono::milliseconds stopWait_{1500};
    bool writeFirst_ = true;
};

// The manager of this kind running as `pid`, with its desktop windows on `monitors` (in the
// order it made them); absent when the process is gone or not the user's. `metadataHelper`:
// lumora-set-metadata, for caja's and nemo's positions.
std::unique_ptr<DesktopIconManager>
openIconManager(IconManager kind, int32_t pid, const std::vector<MonitorArea>& monitors,
                const std::optional<std::filesystem::path>& metadataHelper);

} // namespace lumora::desktop
