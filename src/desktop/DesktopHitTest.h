#pragma once
// The desktop hit test that the icons auto-hide and Focus Dim share: is a point over the bare
// desktop, or over some application window?

#include "core/Geometry.h"
#include "platform/WindowServer.h"

#include <set>

namespace lumora {

// Whether the point `p` (AppKit coordinates) lies over the bare desktop (the wallpaper, the
// desktop icons, our own desktop-level windows) rather than over an application window.
// `dragging`: a left-button drag is in progress, so small windows and windows above the normal
// level (the drag image) are looked through. `own`: Focus Dim's overlay windows, looked through
// too. Reads the window list of Platform::current(); keeps no state. An unreadable window list
// answers false. Main thread only.
bool isOnDesktop(Point p, bool dragging, const std::set<WindowNumber>& own);

} // namespace lumora
