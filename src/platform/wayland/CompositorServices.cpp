/*
 * Chooses the services of the session's compositor: sway's IPC through the first non-empty socket
 * variable, else KWin, else empty services after one log line naming the features that go missing.
 */
#include "platform/wayland/CompositorServices.h"

#include "core/Log.h"

namespace lumora::wayland {

CompositorServices makeCompositorServices(const ServiceContext& context) {
    for (const char* variable : {"SWAYSOCK", "I3SOCK"}) {
        const char* path = context.getenv(variable);
        if (!path || !*path) continue;
        CompositorServices services = makeSwayServices(context, path);
        if (services) return services;
        // Only the first variable that is set is tried: if sway's services fail on that socket,
        // I3SOCK is not tried and KWin is probed next.
        break;
    }
    if (CompositorServices services = makeKWinServices(context)) return services;
    logf("This Wayland compositor offers Lumora no window list and no pointer position "
         "(neither sway's IPC socket nor KWin was found): Focus Dim, the cursor trail, the "
         "shake gesture and what needs other applications' windows are unavailable");
    return {};
}

} // namespace lumora::wayland
