#pragma once
// Notifications of the desktop and facts about running applications.

#include "core/ChangeStream.h"
#include "platform/Screen.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumora {

enum class Notification {
    ScreenParametersChanged, // displays added, removed, rearranged or resized
    DidWake,                 // wake from sleep
    ActiveSpaceChanged,      // workspace switch
    DidActivateApplication,  // another application came to the front
    WallpaperChanged,        // the desktop's wallpaper changed
    CompositingChanged,      // a compositing manager started or stopped (WindowServer::compositing)
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // The handler runs on the main loop.
    virtual Subscription observe(Notification n, std::function<void()> handler) = 0;
    // Process identifier of the frontmost (active) application; absent when unknown.
    virtual std::optional<int32_t> frontmostApplicationPID() const = 0;
    // Application identifier of a running process; absent when unknown.
    virtual std::optional<std::string> applicationID(int32_t pid) const = 0;
    // Path of the desktop picture the desktop shows on a screen; absent when unknown.
    virtual std::optional<std::string> desktopImagePath(const Screen& screen) const = 0;
    // Dark appearance preference of the desktop.
    virtual bool isDarkAppearance() const = 0;
};

} // namespace lumora
