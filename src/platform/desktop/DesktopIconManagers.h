#pragma once
// The desktop-icon managers of Linux desktops, as the icon positions module's "Finder": the one
// whose desktop window is on screen is found through the window list (its WM_CLASS and
// _NET_WM_PID), and its own files are read and edited where it keeps icon positions, leaving
// every other setting in them as it was. Each manager's way:
//
// pcmanfm (libfm, LXDE): "$XDG_CONFIG_HOME/pcmanfm/<profile>/desktop-items-<N>.conf" for
//   monitor N (profile from --profile, else "default"), a GKeyFile whose "[*]" group holds that
//   desktop's own settings (wallpaper, colours, folder) and whose other groups are file names of
//   the desktop folder with "x" and "y", the top-left of the icon's cell in pixels of monitor
//   N's desktop window. Only icons the user placed have a group; the others are laid out by
//   pcmanfm. It reads the files when its desktop starts: new positions take effect by turning
//   its desktop off and on again (pcmanfm --desktop-off, pcmanfm --desktop, with the running
//   instance's environment and profile; a pcmanfm that only ran the desktop ends on the first
//   and is started again, detached, by the second).
//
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
//
// caja (MATE) and nemo (Cinnamon): the position of each file of the desktop folder is GVfs
//   metadata of the file ("metadata::caja-icon-position" / "metadata::nemo-icon-position",
//   "x,y" in pixels; nemo adds "metadata::monitor", the monitor whose desktop window the
//   position is in). The metadata lives in the session's gvfsd-metadata and is read with `gio
//   info` and written with lumora-set-metadata (else `gio set`), in the manager's environment
//   (its D-Bus session). Both read it when they start and not while they run: they are ended
//   (caja -q, nemo-desktop -q), the metadata is written, and they are started again with their
//   own command line. nemo places
//   icons itself while "Auto-arrange" is on ("nemo-icon-view-auto-layout" in
//   "$XDG_CONFIG_HOME/nemo/desktop-metadata"); that setting is the user's and is left alone.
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
#include "platform/WindowServer.h"

#include <filesystem>
#include <functional>
#include <map>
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
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr,
                                     const std::vector<std::string>& layOut = {}) const;

    std::filesystem::path file(size_t monitor) const;
    // The desktop folder a file's desktop shows.
    std::filesystem::path folder(const std::string& fileText) const;

private:
    std::filesystem::path profileDir_, systemProfileDir_, desktopDir_;
    size_t monitors_;
};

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

// One file of `gio info` output: its local path and the attributes asked for.
struct GioFileInfo {
    std::filesystem::path path;
    std::vector<std::pair<std::string, std::string>> attributes; // name without "metadata::"
};
// Parses what `gio info -a ATTRIBUTES FILE...` prints: a block per file that starts with its
// "uri:" line (percent-escaped, so any file name survives), attributes indented below
// "attributes:". Blocks of other URIs than local files are left out.
std::vector<GioFileInfo> parseGioInfo(std::string_view text);

// caja's or nemo's positions, kept as GVfs metadata of the desktop folder's files.
class GioMetadataPositions {
public:
    // Runs gio with these arguments (argv[0] excluded) and answers its standard output; absent
    // when it failed.
    using Gio = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

    // One metadata value of a file: its absolute path, the attribute ("metadata::<name>") and
    // the string value.
    struct Value {
        std::string path, attribute, value;
    };
    // Sets the values in order; absent when every one was set, else the index of the first
    // that was not.
    using SetValues = std::function<std::optional<size_t>(const std::vector<Value>&)>;

    // `manager`: IconManager::Caja or IconManager::Nemo. Values are set with `setValues`, or
    // without it with one `gio set` each.
    GioMetadataPositions(IconManager manager, std::filesystem::path desktopDir, Gio gio,
                         std::vector<MonitorArea> monitors = {}, SetValues setValues = {});
    DesktopItemList list() const;
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr) const;

private:
    struct Stored {
        std::optional<std::string> position, monitor; // the raw metadata values
    };
    // The stored values of every file of the desktop folder, by file name; absent on failure
    // (the message in `error`).
    std::optional<std::map<std::string, Stored>> stored(std::string* error) const;
    std::string attribute() const;
    IconManager manager_;
    std::filesystem::path desktopDir_;
    Gio gio_;
    std::vector<MonitorArea> monitors_;
    SetValues setValues_;
};

// Sets metadata values with lumora-set-metadata (`helper`), run with `env` (the manager's
// environment): one process for a few hundred values in place of one `gio set` each.
GioMetadataPositions::SetValues metadataHelper(std::filesystem::path helper,
                                               std::vector<std::string> env);
// Where lumora-set-metadata lies: beside this program (<bin>/../libexec/lumora), else in the
// folder the build installs it to; absent when it is in neither.
std::optional<std::filesystem::path> findMetadataHelper();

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

// The desktop-icon manager whose desktop window is on screen.
class LinuxDesktopItems : public DesktopItems {
public:
    // `metadataHelper`: lumora-set-metadata, for caja's and nemo's positions (without it they
    // are set with one `gio set` per value).
    explicit LinuxDesktopItems(
        WindowServer& windows,
        std::optional<std::filesystem::path> metadataHelper = findMetadataHelper());

    bool managerRunning() override;
    int permission() override;
    DesktopItemList list() override;
    using DesktopItems::setPositions;
    std::optional<std::string> setPositions(const std::vector<DesktopItem>& items,
                                            const std::vector<std::string>& layOut) override;

private:
    struct Running {
        IconManager kind;
        int32_t pid = 0;
        std::vector<MonitorArea> monitors; // its desktop windows, in the order it made them
    };
    std::optional<Running> find() const;

    WindowServer& windows_;
    std::optional<std::filesystem::path> metadataHelper_;
};

} // namespace lumora::desktop
