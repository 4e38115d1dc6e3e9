#pragma once
// Capture of a display's wallpaper (not its windows).

#include "core/Image.h"
#include "platform/Screen.h"

#include <optional>

namespace lumora {

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Whether the desktop lets a program capture the screen only once the user allows it, a
    // permission the settings window then shows. The Linux desktops have no such permission.
    virtual bool hasAccessPermission() const { return false; }
    virtual bool preflightAccess() const = 0;
    // Asks the user for access where the desktop requires it.
    virtual void requestAccess() = 0;
    // The wallpaper of the display, scaled to cover width x height pixels. Callable from a
    // background thread. Absent on failure; `error` then says why.
    virtual std::optional<Image> captureWallpaper(DisplayID display, int width, int height,
                                                  std::string* error) = 0;
};

} // namespace lumora
