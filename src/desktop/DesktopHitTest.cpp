#include "desktop/DesktopHitTest.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace lumora {

bool isOnDesktop(Point p, bool dragging, const std::set<WindowNumber>& own) {
    WindowServer& server = Platform::current().windowServer;
    const std::vector<Screen> screens = server.screens();
    const double H = screens.empty() ? 0 : screens.front().frame.height();
    const Point q = flipPoint(p, H);

    WindowListOptions options;
    options.onScreenOnly = true;
    for (const WindowInfo& w : server.windowList(options)) {
        if (!w.bounds || !w.bounds->contains(q)) continue;
        if (w.alpha && *w.alpha <= 0.01) continue;
        int L = w.layer.value_or(0);
        // Focus Dim's veils lie on the normal level and must not hide the desktop beneath them.
        if (L == 0 && own.count(w.number)) continue;
        if (w.ownerName == "Window Server" && L >= 0) continue;
        if (L > 0) {
            // A screen-filling overlay above the normal windows (corners, cursor trail).
            const bool fillsScreen =
                std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
                    return std::abs(s.frame.width() - w.bounds->width()) < 2 &&
                           std::abs(s.frame.height() - w.bounds->height()) < 2;
                });
            if (fillsScreen) continue;
        }
        if (L < 0) return true;
        if (!dragging) return false;
        if (L == 0 && (w.bounds->width() >= 250 || w.bounds->height() >= 250)) return false;
        // Above the normal level, or small (the drag image under the pointer): look beneath.
    }
    return false;
}

} // namespace lumora
