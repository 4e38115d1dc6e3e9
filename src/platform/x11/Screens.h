#pragma once
// The monitors (RandR 1.5) as the seam's screens, read lazily after a change, and the
// conversions between X root pixels and the modules' points.
//
// Coordinates: X root coordinates are pixels, y down from the root's top-left. The modules see
// points (pixels / backing scale) in CG coordinates (origin at the primary monitor's top-left,
// y down) for the window list and in AppKit coordinates (origin at the primary monitor's
// lower-left, y up) for screens, the pointer and our window frames.

#include "platform/WindowServer.h"
#include "platform/x11/Xcb.h"

#include <vector>
#include <xcb/xcb.h>

namespace lumora::x11 {

// A monitor's rectangle in root pixels.
struct Monitor {
    DisplayID id;
    xcb_rectangle_t rect;
};

class X11Screens {
public:
    explicit X11Screens(Connection& c) : c_(c) {}

    // The monitors, the root's size, Xft.dpi or the work area changed: read again on next use.
    void invalidate() { valid_ = false; }
    // The work area is the current desktop's.
    void setCurrentDesktop(uint32_t desktop) {
        currentDesktop_ = desktop;
        valid_ = false;
    }
    uint32_t currentDesktop() const { return currentDesktop_; }

    // Valid until the next read after an invalidation: copy what is kept.
    const std::vector<Screen>& screens() const;
    // Parallel to screens().
    const std::vector<Monitor>& monitors() const;
    double scale() const;
    Point rootToAppKit(double x, double y) const;
    Rect rootToCG(double x, double y, double w, double h) const;
    // An AppKit rectangle as a root rectangle in whole pixels.
    xcb_rectangle_t appKitToRoot(const Rect& r) const;

private:
    void read() const;

    Connection& c_;
    uint32_t currentDesktop_ = 0;
    mutable bool valid_ = false;
    mutable std::vector<Screen> screens_;
    mutable std::vector<Monitor> monitors_;
    mutable double scale_ = 1;
    mutable int primaryX_ = 0, primaryY_ = 0;
    mutable double primaryHeight_ = 0; // points
};

} // namespace lumora::x11
