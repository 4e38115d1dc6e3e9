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
    // Whether write() would change what the manager keeps (true when that cannot be told, or
    // the files cannot be read: the write then says what is wrong).
    virtual bool changes(const std::vector<DesktopItem>& items,
                         const std::vector<std::string>& layOut) const = 0;

    // New positions reach the running manager when its desktop starts again. Only the desktop
    // is ended and started, never the user's file-manager windows. stopDesktop() asks the
    // manager to end its desktop: absent once it agreed (its desktop window then goes, and the
    // process ends where it ran nothing else), else why not. startDesktop() starts it again:
    // absent once asked (the desktop window then comes), else why not.
    virtual std::optional<std::string> stopDesktop() const;
    virtual std::optional<std::string> startDesktop() const;
    // After its desktop window has gone, how long the process may still take to end (a manager
    // that ran only the desktop writes what it holds as it ends).
    std::chrono::milliseconds stopWait() const { return stopWait_; }
    // Whether the positions are written before stopDesktop() (else once the desktop has ended,
    // for managers that write what they hold when they end).
    bool writeFirst() const { return writeFirst_; }

protected:
    DesktopIconManager(IconManager kind, ProcessInfo process, Processes& processes)
        : kind_(kind), process_(std::move(process)), processes_(processes),
          program_(programOf(process_)) {}

    IconManager kind_;
    ProcessInfo process_;
    Processes& processes_;
    // The command lines of the default stopDesktop() and startDesktop(), run as `program_`
    // (the manager's own program) with its environment; the first must end with status 0.
    std::string program_;
    std::vector<std::string> stop_, start_;
    std::chrono::milliseconds stopWait_{1500};
    bool writeFirst_ = true;
};

// The manager of this kind running as `pid`, with its desktop windows on `monitors` (in the
// order it made them); absent when the process is gone or not the user's. `metadataHelper`:
// lumora-set-metadata, for caja's and nemo's positions.
std::unique_ptr<DesktopIconManager>
openIconManager(IconManager kind, int32_t pid, const std::vector<MonitorArea>& monitors,
                const std::optional<std::filesystem::path>& metadataHelper,
                Processes& processes = Processes::system());

} // namespace lumora::desktop
