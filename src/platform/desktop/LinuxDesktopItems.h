#pragma once
// The desktop-icon manager whose desktop window is on screen, as the platform's DesktopItems.

#include "platform/WindowServer.h"
#include "platform/desktop/DesktopIconManager.h"
#include "platform/desktop/GioMetadataPositions.h"

namespace lumora::desktop {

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
