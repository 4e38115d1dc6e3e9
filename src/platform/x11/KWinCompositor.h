#pragma once
// Whether KWin composites, as it tells on the session bus (org.kde.KWin /Compositor, property
// `active`, signal `compositingToggled`). With compositing suspended (Alt+Shift+F12, a
// full-screen game) KWin keeps owning _NET_WM_CM_S<n>, so the selection alone would take a
// screen that nothing composites for a composited one.
//
// Watched on a thread of its own that posts each answer to the loop; absent while KWin is not on
// the bus (or there is no session bus).

#include "core/RunLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

struct sd_bus;

namespace lumora::x11 {

class KWinCompositorWatch {
public:
    // `changed` runs on the loop with each new answer.
    KWinCompositorWatch(RunLoop& loop, std::function<void(std::optional<bool>)> changed);
    ~KWinCompositorWatch();
    KWinCompositorWatch(const KWinCompositorWatch&) = delete;
    KWinCompositorWatch& operator=(const KWinCompositorWatch&) = delete;

private:
    std::thread thread_;
    int stopFd_ = -1;
    std::shared_ptr<std::function<void(std::optional<bool>)>> changed_;
};

// Serves `bus` (its matches and calls) until `stopFd` becomes readable or the bus fails.
void serveBus(::sd_bus* bus, int stopFd);

} // namespace lumora::x11
