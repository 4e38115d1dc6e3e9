#pragma once
// Desktop windows that paint their own wallpaper over a whole monitor (an opaque client, e.g.
// pcmanfm --desktop): a window below them is never seen, so our windows below the desktop
// icons lie above them with the icons cut out. The icons are found by comparing the desktop
// window's pixels with the root background image (IconCutout.h), read again where the window
// reports damage.

#include "core/RunLoop.h"
#include "platform/x11/Screens.h"
#include "platform/x11/WindowTree.h"
#include "platform/x11/Xcb.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>
#include <xcb/xcb.h>

namespace lumora::x11 {

class X11Window;

class DesktopCutouts {
public:
    // `changed` runs when the holes or their usability changed after a read of its own (a
    // damage report, the poll, a new background): our windows need them again.
    DesktopCutouts(Connection& c, RunLoop& loop, std::function<void()> changed);
    ~DesktopCutouts();
    DesktopCutouts(const DesktopCutouts&) = delete;
    DesktopCutouts& operator=(const DesktopCutouts&) = delete;

    // Finds the tree's desktop windows that paint their own wallpaper and follows them (the
    // same ones: nothing to do).
    void sync(const WindowTree& tree, const std::vector<Monitor>& monitors,
              const std::function<bool(xcb_window_t)>& isOurs);
    // Follows none any more.
    void release();
    // A DAMAGE event; true when `e` was one.
    bool handleDamage(const xcb_generic_event_t* e);
    // The root background image changed: the icons are read again.
    void backgroundChanged();

    // Some desktop window paints its own wallpaper.
    bool active() const { return !desktops_.empty(); }
    // ... and its icons can be cut out of our windows above it.
    bool usable() const { return usable_; }
    bool paints(xcb_window_t top) const;
    // Cuts the icons out of our window `w` (at `at`, root pixels), or no longer.
    void apply(X11Window& w, xcb_rectangle_t at, bool cut);
    // Our window moved, was resized or closed: true when it had holes cut.
    bool forget(xcb_window_t w) { return applied_.erase(w) != 0; }

private:
    struct Desktop {
        xcb_window_t top = 0;               // the root child
        uint64_t serial = 0;                // of the root child (its ids may be reused)
        xcb_window_t drawable = 0;          // its client, whose pixels are read
        xcb_rectangle_t rect{};             // the client in root pixels
        Damage damage;                      // on the client; empty without DAMAGE
        std::vector<xcb_rectangle_t> holes; // in the client's pixels
        bool read = false;                  // holes hold a whole read
    };
    // Reads the icons again: of the whole window, or only of the rows the window reported
    // damaged since the last read.
    void refresh(bool full);
    void scheduleRefresh(double delay, bool full);

    Connection& c_;
    RunLoop& loop_;
    std::function<void()> changed_;
    std::vector<Desktop> desktops_;
    std::string owner_;                  // the application of the first, for the log
    std::vector<xcb_rectangle_t> holes_; // root pixels, of every such desktop window
    bool usable_ = false;
    bool logged_ = false;
    bool fullPending_ = false;
    uint64_t generation_ = 1;
    std::unordered_map<xcb_window_t, uint64_t> applied_; // our window → generation; 0 = none
    WorkItemPtr refresh_;
    TimerPtr poll_; // without DAMAGE: the icons are read again every few seconds
};

} // namespace lumora::x11
