#pragma once
// Screens (RandR 1.5 monitors), the window list of every application as a cache kept current by
// events, and our own override-redirect overlay windows with the stacking rules of their levels.
//
// Coordinates: X root coordinates are pixels, y down from the root's top-left. The modules see
// points (pixels / backing scale) in CG coordinates (origin at the primary monitor's top-left,
// y down) for the window list and in AppKit coordinates (origin at the primary monitor's
// lower-left, y up) for screens, the pointer and our window frames.

#include "core/RunLoop.h"
#include "platform/WindowServer.h"
#include "platform/x11/IconCutout.h"
#include "platform/x11/WindowTree.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/render/PathMask.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <xcb/xcb.h>

namespace lumora {

class LayerRenderer;

namespace x11 {

class X11WindowServer;

// One of our overlays: an override-redirect window of the 32-bit ARGB visual.
class X11Window : public Window, public LayerHost {
public:
    X11Window(X11WindowServer& server, const WindowConfig& config);
    ~X11Window() override;

    WindowNumber number() const override { return window_.get(); }
    LayerPtr rootLayer() override { return root_; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override;
    WindowLevel level() const override { return level_; }
    void setLevel(WindowLevel level) override;
    bool ignoresMouse() const override { return ignoresMouse_; }
    void setIgnoresMouse(bool ignores) override;
    // X11 has no way to keep a window out of other clients' captures (GetImage on the root
    // sees every window); the request is recorded and has no effect.
    void setSharingNone(bool none) override { sharingNone_ = none; }
    bool isVisible() const override { return visible_; }
    void orderFront() override;
    void orderOut() override;
    void orderAbove(WindowNumber other) override;
    void orderBelow(WindowNumber other) override;
    void close() override;

    void layersChanged() override;

    // Where the backend keeps the window in the stack.
    enum class Placement { Front, Above, Below };
    Placement placement() const { return placement_; }
    xcb_window_t relativeTo() const { return relativeTo_; }
    uint64_t orderSequence() const { return sequence_; }
    const std::string& title() const { return title_; }
    bool sharingNone() const { return sharingNone_; }
    // The server's window went away underneath us (connection lost): stop touching it.
    void detach();
    void exposed();
    // A compositing manager started or stopped: the window's bounding shape follows.
    void compositingChanged();
    // Parts of the window cut away (window pixels), for the icons of a desktop window that
    // paints its own wallpaper; absent: nothing cut.
    void setCutout(std::optional<std::vector<xcb_rectangle_t>> holes);

private:
    friend class X11WindowServer;
    void applyGeometry();
    void applyInputShape();
    void applyProperties();
    // Sets the bounding shape. With a compositor: the whole window less the cutout. Without
    // one the server draws every pixel of a 32-bit window opaque, so the window keeps only the
    // pixels its last frame covers at least half (none while its alpha is below 1), less the
    // cutout.
    void applyShape();
    // Names the area of the layers with a backdrop blur to a compositor that blurs it (see
    // Compositing::backdropBlur); removes the name when there is none or no such compositor.
    void applyBlurRegion();
    void scheduleRender(double delay);
    void render();
    void order(Placement p, xcb_window_t relativeTo);

    X11WindowServer* server_;
    WindowHandle window_;
    LayerPtr root_;
    Rect frame_;
    double alpha_ = 1;
    WindowLevel level_;
    bool ignoresMouse_ = true;
    bool sharingNone_ = false;
    bool visible_ = false;
    bool closed_ = false;
    std::string title_;
    Placement placement_ = Placement::Front;
    xcb_window_t relativeTo_ = 0;
    uint64_t sequence_ = 0;
    std::optional<std::vector<xcb_rectangle_t>> cutout_;
    // The bounding shape set on the server (window pixels); absent: none (the whole window).
    std::optional<std::vector<xcb_rectangle_t>> appliedShape_;
    // What the blur region was made from; absent: no region is set on the window.
    std::optional<std::vector<x11render::MaskRecipe>> blurRecipes_;
    bool renderScheduled_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

class X11WindowServer : public WindowServer {
public:
    X11WindowServer(Connection& c, RunLoop& loop);
    ~X11WindowServer() override;

    // Selects the root's events and reads the screens and the whole window tree once.
    void start();

    std::vector<Screen> screens() const override;
    std::vector<WindowInfo> windowList(const WindowListOptions& options) const override;
    Point mouseLocation() const override;
    std::unique_ptr<Window> createWindow(const WindowConfig& config) override;
    int32_t processID() const override { return pid_; }
    // Whether a compositing manager owns _NET_WM_CM_S<screen>, followed live through XFixes
    // selection events; backdrop blur where it announces blurring the region a window names in
    // _KDE_NET_WM_BLUR_BEHIND_REGION (KWin's blur effect puts that property on the root).
    Compositing compositing() const override { return compositing_; }

    // --- event feed (main loop) ---
    // Core protocol events (structure, property, expose, crossing); true when consumed.
    bool handleEvent(const xcb_generic_event_t* e);
    // Called (on the event drain) whenever compositing() changes; our windows have been told
    // already.
    void setCompositingObserver(std::function<void()> observer) {
        compositingObserver_ = std::move(observer);
    }
    // XFixes events about the compositing manager's selection; true when `e` was one.
    bool handleCompositorEvent(const xcb_generic_event_t* e);
    // The monitors or the root's size changed: the screen list is read again on next use.
    void invalidateScreens() { screensValid_ = false; }
    // Work left from a drain of events: client look-ups, property reads, restacking.
    bool hasPendingWork() const;
    void finishBatch();

    // --- conversions between X root pixels and the modules' points ---
    double scale() const;
    Point rootToAppKit(double x, double y) const;
    Rect rootToCG(double x, double y, double w, double h) const;
    // An AppKit rectangle as a root rectangle in whole pixels.
    xcb_rectangle_t appKitToRoot(const Rect& r) const;
    // Monitor rectangles in root pixels, parallel to screens().
    struct Monitor {
        DisplayID id;
        xcb_rectangle_t rect;
    };
    std::vector<Monitor> monitors() const;

    // --- facts for the workspace ---
    std::optional<int32_t> pidOfWindow(xcb_window_t w) const;
    std::optional<std::string> appIDOfPid(int32_t pid) const;
    uint32_t currentDesktop() const { return currentDesktop_; }
    // Number of root children the cache tracks (for measurements).
    size_t trackedWindowCount() const { return tree_.size(); }
    // Whether our windows below the desktop-icon level lie above a desktop window that paints
    // its own wallpaper, with that window's icons cut out of them.
    bool iconCutoutActive() const { return !opaqueDesktops_.empty() && cutoutUsable_; }

    // --- used by X11Window ---
    Connection& connection() { return c_; }
    RunLoop& loop() { return loop_; }
    LayerRenderer& renderer() { return *renderer_; }
    uint64_t nextSequence() { return ++sequence_; }
    void registerWindow(X11Window* w);
    void unregisterWindow(X11Window* w);
    X11Window* ownWindow(xcb_window_t w) const;
    // The root child that holds `w` (itself when it is one); 0 when unknown.
    xcb_window_t topLevelOf(xcb_window_t w);
    // Our window moved or was resized (it needs its cutout again).
    void noteOwnGeometry(xcb_window_t w);
    // Puts every shown overlay in its place (after one of ours was ordered, shown or hidden).
    void restack();

private:
    void readScreens() const;
    // Reads the root's children afresh into the tree.
    void readTree();
    // Asks the server who owns the compositing manager's selection and what it offers.
    Compositing readCompositing() const;
    // Reads compositing() again and tells our windows and the observer when it changed.
    void refreshCompositing();
    // One of ours, closed, whose DestroyNotify has not arrived yet.
    bool isClosing(xcb_window_t w) const { return closing_.count(w) != 0; }
    void resolvePending();
    void readProperties(const std::vector<xcb_window_t>& tops);
    std::optional<int> layerOf(const TopWindow& t) const;
    bool onScreen(const TopWindow& t) const;
    void noteStackChanged() { restackNeeded_ = true; }

    // Desktop windows that paint their own wallpaper over a whole monitor (an opaque client,
    // e.g. pcmanfm --desktop): a window below them is never seen.
    bool paintsWallpaper(const TopWindow& t) const;
    void syncOpaqueDesktops();
    // Reads the icons again: of the whole window, or only of the rows the window reported
    // damaged since the last read.
    void refreshCutouts(bool full);
    void scheduleCutoutRefresh(double delay, bool full);
    void applyCutout(X11Window* w, bool cut);
    void releaseOpaqueDesktops();
    bool handleDamage(const xcb_generic_event_t* e);

    Connection& c_;
    RunLoop& loop_;
    int32_t pid_;
    std::unique_ptr<LayerRenderer> renderer_;

    // Screens, read lazily after a change.
    mutable bool screensValid_ = false;
    mutable std::vector<Screen> screens_;
    mutable std::vector<Monitor> monitors_;
    mutable double scale_ = 1;
    mutable int primaryX_ = 0, primaryY_ = 0;
    mutable double primaryHeight_ = 0; // points

    WindowTree tree_;
    // Ours created but not yet in the tree (their CreateNotify is on its way), oldest first:
    // the server has them on top of the stack.
    std::vector<xcb_window_t> unconfirmed_;
    // Ours closed, still in the tree until their DestroyNotify.
    std::unordered_set<xcb_window_t> closing_;
    // The order our last restack asked for (bottom to top), until the events it caused are
    // in the tree: a restack before then starts from it rather than from the tree.
    std::optional<std::vector<WindowNumber>> planned_;
    std::vector<xcb_window_t> toResolve_;
    std::vector<xcb_window_t> toRead_; // tops whose properties to read again
    uint32_t currentDesktop_ = 0;

    Compositing compositing_;
    std::function<void()> compositingObserver_;
    std::unordered_map<xcb_window_t, X11Window*> own_;
    uint64_t sequence_ = 0;
    bool restackNeeded_ = false;
    bool inRestack_ = false;

    struct OpaqueDesktop {
        xcb_window_t top = 0;               // the root child
        xcb_window_t drawable = 0;          // its client, whose pixels are read
        xcb_rectangle_t rect{};             // the client in root pixels
        uint32_t damage = 0;                // DAMAGE object on the client; 0 = none
        std::vector<xcb_rectangle_t> holes; // in the client's pixels
        bool read = false;                  // holes hold a whole read
    };
    std::vector<OpaqueDesktop> opaqueDesktops_;
    std::vector<xcb_rectangle_t> cutoutHoles_; // root pixels, of every opaque desktop window
    bool cutoutUsable_ = false;
    bool cutoutLogged_ = false;
    bool cutoutFullPending_ = false;
    uint64_t cutoutGeneration_ = 1;
    std::unordered_map<xcb_window_t, uint64_t> appliedCutout_; // own window → generation; 0 = none
    WorkItemPtr cutoutRefresh_;
    TimerPtr cutoutPoll_; // without DAMAGE: the icons are read again every few seconds
    bool extensionsChecked_ = false;
    bool haveComposite_ = false;
    uint8_t damageEventBase_ = 0;
    bool haveDamage_ = false;
    double restackWindowStart_ = 0;
    int restacksInWindow_ = 0;
};

} // namespace x11
} // namespace lumora
