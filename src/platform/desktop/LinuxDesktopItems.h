#pragma once
// The desktop-icon manager whose desktop window is on screen, as the platform's DesktopItems.
//
// New positions reach a manager when its desktop starts (each reads them only then), so a move
// ends the manager's desktop, writes the positions and starts it again; it succeeds only when the
// manager agreed to end its desktop, the positions were written, and its desktop is on screen
// again with the positions in its files. Positions that are already what the manager keeps
// change nothing, and the manager is left alone. Only the desktop is restarted: the user's
// file-manager windows stay (see each manager's file for how).

#include "core/RunLoop.h"
#include "platform/WindowServer.h"
#include "platform/desktop/DesktopIconManager.h"
#include "platform/desktop/GioMetadataPositions.h"

#include <memory>

namespace lumora::desktop {

class LinuxDesktopItems : public DesktopItems {
public:
    // `loop`: where the restart is followed (the window list changes between its turns);
    // `metadataHelper`: lumora-set-metadata, for caja's and nemo's positions (without it they
    // are set with one `gio set` per value).
    LinuxDesktopItems(WindowServer& windows, RunLoop& loop,
                      std::optional<std::filesystem::path> metadataHelper = findMetadataHelper(),
                      Processes& processes = Processes::system());
    ~LinuxDesktopItems() override;

    bool managerRunning() override;
    int permission() override;
    DesktopItemList list() override;
    // Answers at once when nothing is to change or something fails before the restart; else
    // once the manager shows its desktop again, or has not within `startTimeout`.
    void setPositions(const std::vector<DesktopItem>& items, const std::vector<std::string>& layOut,
                      Done done) override;

    // Seconds a manager may take to end its desktop, and to show it again.
    double stopTimeout = 10, startTimeout = 30;

private:
    struct Running {
        IconManager kind;
        int32_t pid = 0;
        std::vector<MonitorArea> monitors; // its desktop windows, in the order it made them
    };
    std::optional<Running> find() const;
    struct Restart;
    void poll();
    void finish(std::optional<std::string> error);

    WindowServer& windows_;
    RunLoop& loop_;
    std::optional<std::filesystem::path> metadataHelper_;
    Processes& processes_;
    std::unique_ptr<Restart> restart_; // the restart under way
    WorkItemPtr next_;                 // its next check
};

} // namespace lumora::desktop
