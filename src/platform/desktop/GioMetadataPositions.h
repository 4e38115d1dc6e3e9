#pragma once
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

#include "platform/desktop/DesktopIconManager.h"

#include <functional>
#include <map>

namespace lumora::desktop {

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
    // With `changes`, nothing is set: it tells whether the write would set a value.
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped = nullptr,
                                     bool* changes = nullptr) const;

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
                                               std::vector<std::string> env,
                                               Processes& processes = Processes::system());
// Where lumora-set-metadata lies: beside this program (<bin>/../libexec/lumora), else in the
// folder the build installs it to; absent when it is in neither.
std::optional<std::filesystem::path> findMetadataHelper();

// xfdesktop's positions file, read and edited.

// caja and nemo share the way their positions are kept: the metadata, read and written with gio
// in the manager's environment (or an error in its place when gio is not installed).
class GioMetadataManager : public DesktopIconManager {
public:
    DesktopItemList list() const override;
    // caja and nemo keep a place for every icon, laid out or moved: nothing is unplaced, and
    // `layOut` is not used.
    std::optional<std::string> write(const std::vector<DesktopItem>& items,
                                     std::vector<std::string>* skipped,
                                     const std::vector<std::string>& layOut) const override;
    bool changes(const std::vector<DesktopItem>& items,
                 const std::vector<std::string>& layOut) const override;

protected:
    GioMetadataManager(IconManager kind, ProcessInfo process, Processes& processes,
                       const std::filesystem::path& desktopDir,
                       const std::vector<MonitorArea>& monitors,
                       const std::optional<std::filesystem::path>& metadataHelper);

private:
    std::unique_ptr<GioMetadataPositions> files_; // absent when gio is not installed
};

} // namespace lumora::desktop
