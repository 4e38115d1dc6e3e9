#pragma once
// Focus Dim's side of the desktop, as the icons auto-hide sees it: the numbers of Focus Dim's
// windows (the desktop hit test looks through them) and the end of its desktop release on a
// display. Focus Dim is one while it exists; the auto-hide reaches it through `current()`
// without depending on it. Main thread only.

#include "platform/Screen.h"
#include "platform/WindowServer.h"

#include <set>

namespace lumora {

class DesktopFocus {
public:
    // The one that exists, or null.
    static DesktopFocus* current();

    // Numbers of every window the holder owns.
    virtual std::set<WindowNumber> ownWindowNumbers() const = 0;
    // Starts (on) or ends (off) the desktop release of a display.
    virtual void setDesktopFocus(DisplayID display, bool on) = 0;

    DesktopFocus(const DesktopFocus&) = delete;
    DesktopFocus& operator=(const DesktopFocus&) = delete;

protected:
    // Registers this one as current() for its lifetime.
    DesktopFocus();
    ~DesktopFocus();
};

// The windows that the desktop hit test looks through: those of current(), none without it.
std::set<WindowNumber> desktopFocusWindows();

} // namespace lumora
