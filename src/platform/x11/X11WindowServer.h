#pragma once
// The window server of the seam on X11: the screens (Screens.h), the window list of every
// application from the tree of root children kept by events (WindowTree.h), our overlay windows
// (X11Window.h) placed by the stacking plan (OverlayStack.h) with the icons of desktop windows
// that paint their own wallpaper cut out of them (DesktopCutouts.h), and the compositing
// manager's capabilities.

#include "core/RunLoop.h"
#include "platform/WindowServer.h"
#include "platform/x11/DesktopCutouts.h"
#include "platform/x11/KWinCompositor.h"
#include "platform/x11/OverlayStack.h"
#include "platform/x11/Screens.h"
#include "platform/x11/WindowForm.h"
#include "platform/x11/WindowTree.h"
#include "platform/x11/X11Window.h"
#include "platform/x11/Xcb.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <xcb/xcb.h>

namespace lumora {

class LayerRenderer;

namespace x11 {

class X11WindowServer : public WindowServer {
public:
    X11WindowServer(Connection& c, RunLoop& loop);
    ~X11WindowServer() override;

    // Selects the root's events and reads the screens and the whole window tree once.
    void start();

    std::vector<Screen> screens() const override { return screens_.screens(); }
    std::vector<WindowInfo> windowList(const WindowListOptions& options) const override;
    // While the pointer is tracked, answered from the last query until the serial changes.
    Point mouseLocation() const override;
    Subscription trackPointer(std::function<void()> moved) override {
        return tracker_ ? tracker_(std::move(moved)) : Subscription();
    }
    // Untracked (no token, or no XInput 2 to see motion with), every read is a new serial.
    uint64_t pointerSerial() const override {
        return tracking_ ? pointerSerial_ : ++pointerSerial_;
    }
    // The list is kept by events, so its changes are known: the serial moves on with each
    // event or property read that changes the tree, and with each change of our windows.
    Subscription watchWindowList(std::function<void()> changed) override;
    uint64_t windowListSerial() const override { return listSerial_; }
    std::unique_ptr<Window> createWindow(const WindowConfig& config) override;
    int32_t processID() const override { return pid_; }
    // Whether a compositing manager owns _NET_WM_CM_S<screen>, followed live through XFixes
    // selection events, and composites: KWin keeps the selection while its compositing is
    // suspended and tells its state on the session bus (KWinCompositor.h). Backdrop blur where
    // the compositor announces blurring the region a window names in
    // _KDE_NET_WM_BLUR_BEHIND_REGION (KWin's blur effect puts that property on the root).
    Compositing compositing() const override { return compositing_; }

    // --- event feed (main loop) ---
    // Core protocol events (structure, property, expose) and DAMAGE; true when consumed.
    bool handleEvent(const xcb_generic_event_t* e);
    // Called (on the event drain) whenever compositing() changes; our windows have been told
    // already.
    void setCompositingObserver(std::function<void()> observer) {
        compositingObserver_ = std::move(observer);
    }
    // XFixes events about the compositing manager's selection; true when `e` was one.
    bool handleCompositorEvent(const xcb_generic_event_t* e);
    // The monitors or the root's size changed: the screen list is read again on next use.
    void invalidateScreens() {
        screens_.invalidate();
        ++pointerSerial_;  // the same root position may be another point
        noteListChanged(); // and the same window other bounds
    }
    // --- pointer tracking, fed by the input monitors ---
    // Where trackPointer() gets its tokens (the input side selects raw events and polls).
    void setPointerTracker(std::function<Subscription(std::function<void()>)> tracker) {
        tracker_ = std::move(tracker);
    }
    // Whether raw input events and the warp poll are on for a tracking token.
    void setPointerTracking(bool on) {
        if (on == tracking_) return;
        tracking_ = on;
        ++pointerSerial_;
    }
    // An input event arrived, or the poll found the pointer moved.
    void notePointerInput() { ++pointerSerial_; }
    // The pointer from the server, never from the cache.
    Point queryPointer() const;
    // Work left from a drain of events: client look-ups, property reads, restacking.
    bool hasPendingWork() const;
    void finishBatch();

    // --- conversions between X root pixels and the modules' points (Screens.h) ---
    double scale() const { return screens_.scale(); }
    // Seconds between frames of moving overlays: those of the fastest monitor, 30-240 Hz
    // (60 when no monitor tells).
    double frameInterval() const;
    Point rootToAppKit(double x, double y) const { return screens_.rootToAppKit(x, y); }
    Rect rootToCG(double x, double y, double w, double h) const {
        return screens_.rootToCG(x, y, w, h);
    }
    xcb_rectangle_t appKitToRoot(const Rect& r) const { return screens_.appKitToRoot(r); }
    std::vector<Monitor> monitors() const { return screens_.monitors(); }

    // --- facts for the workspace ---
    std::optional<int32_t> pidOfWindow(xcb_window_t w) const;
    std::optional<std::string> appIDOfPid(int32_t pid) const;
    uint32_t currentDesktop() const { return screens_.currentDesktop(); }
    // Number of root children the cache tracks (for measurements).
    size_t trackedWindowCount() const { return tree_.size(); }
    // Whether our windows below the desktop-icon level lie above a desktop window that paints
    // its own wallpaper, with that window's icons cut out of them.
    bool iconCutoutActive() const { return cutouts_.active() && cutouts_.usable(); }

    // The running window manager, from _NET_SUPPORTING_WM_CHECK, followed live.
    WindowManagerKind windowManager() const { return wm_; }

    // --- used by X11Window ---
    // The form our windows take under the running window manager (WindowForm.h).
    WindowForm windowFormFor(WindowLevel level, Placement placement) const {
        return windowForm(wm_, windowRole(level, placement));
    }
    // The root child holding the window that has the focus (_NET_ACTIVE_WINDOW); 0 when none.
    xcb_window_t activeTop() const { return activeTop_; }
    // The client window inside root child `top` (itself when none is found).
    xcb_window_t clientOfTop(xcb_window_t top);
    Connection& connection() { return c_; }
    RunLoop& loop() { return loop_; }
    LayerRenderer& renderer() { return *renderer_; }
    uint64_t nextSequence() { return overlays_.nextSequence(); }
    void registerWindow(X11Window* w);
    void unregisterWindow(X11Window* w);
    X11Window* ownWindow(xcb_window_t w) const { return overlays_.find(w); }
    // The root child that holds `w` (itself when it is one); 0 when unknown.
    xcb_window_t topLevelOf(xcb_window_t w);
    // Our window moved or was resized (it needs its cutout again).
    void noteOwnGeometry(xcb_window_t w);
    // Puts every shown overlay in its place (after one of ours was ordered, shown or hidden).
    void restack();
    // What windowList() answers may have changed: the serial moves on and the watchers are
    // told on the next turn.
    void noteListChanged();

private:
    // Reads the root's children afresh into the tree.
    void readTree();
    // Asks the server who owns the compositing manager's selection and what it offers.
    // `owner`: the selection's owner window (a compositor that restarts takes a new one).
    Compositing readCompositing(xcb_window_t* owner = nullptr) const;
    // Reads which window manager runs; our windows take its forms.
    void readWindowManager();
    void readActiveWindow();
    // Reads compositing() again and tells our windows and the observer when it changed.
    void refreshCompositing();
    void resolvePending();
    void readProperties(const std::vector<xcb_window_t>& tops);
    std::optional<int> layerOf(const TopWindow& t) const;
    bool onScreen(const TopWindow& t) const;
    void noteStackChanged() { restackNeeded_ = true; }

    Connection& c_;
    RunLoop& loop_;
    int32_t pid_;
    std::unique_ptr<LayerRenderer> renderer_;
    X11Screens screens_;
    WindowTree tree_;
    OverlayStack overlays_;
    DesktopCutouts cutouts_;

    std::vector<xcb_window_t> toResolve_;
    std::vector<xcb_window_t> toRead_; // tops whose properties to read again
    std::function<Subscription(std::function<void()>)> tracker_;
    bool tracking_ = false;
    mutable uint64_t pointerSerial_ = 1;
    mutable uint64_t cachedSerial_ = 0;
    mutable std::optional<Point> cachedPointer_;

    uint64_t listSerial_ = 1;
    ChangeStream listWatchers_;
    bool listNoticePending_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0); // for tasks posted to the loop

    Compositing compositing_;
    xcb_window_t compositorOwner_ = 0;
    // What KWin says on the session bus about its compositing; absent: not asked or no answer.
    std::optional<bool> managerCompositing_;
    std::unique_ptr<KWinCompositorWatch> kwinWatch_;
    WindowManagerKind wm_ = WindowManagerKind::Unknown;
    xcb_window_t wmCheck_ = 0;
    xcb_window_t activeWindow_ = 0, activeTop_ = 0;
    // Clients found below frames whose client the tree does not know (nested deeper than one
    // level), by root child.
    std::unordered_map<xcb_window_t, xcb_window_t> deepClients_;
    std::function<void()> compositingObserver_;
    bool restackNeeded_ = false;
    bool inRestack_ = false;
};

} // namespace x11
} // namespace lumora
