#pragma once
// One of our overlays: its X window, its layer tree drawn by the renderer, its bounding shape
// (with and without a compositor) and its place in the stack as the modules ordered it.

#include "platform/WindowServer.h"
#include "platform/x11/WindowForm.h"
#include "platform/x11/Xcb.h"
#include "render/PathMask.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace lumora::x11 {

class X11WindowServer;

// One of our overlays: a window of the 32-bit ARGB visual, in the form the window manager honours
// for what it is for (WindowForm.h): override-redirect, or managed (then the manager may put it
// into a frame of its own, whose root child is frameWindow()).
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
    using Placement = x11::Placement;
    Placement placement() const { return placement_; }
    const WindowForm& form() const { return form_; }
    // The root child holding the window: itself, or the manager's frame around it.
    xcb_window_t topWindow() const { return frameWindow_ ? frameWindow_ : window_.get(); }
    // The manager put the window into `parent` (the root: took it out again); `top` is the root
    // child that holds `parent` (0: the root).
    void reparented(xcb_window_t top) { frameWindow_ = top; }
    // The window manager changed, or the window it follows became (or stopped being) the active
    // one: the form and whether the window shows follow.
    void managerChanged();
    xcb_window_t relativeTo() const { return relativeTo_; }
    uint64_t orderSequence() const { return sequence_; }
    const std::string& title() const { return title_; }
    bool sharingNone() const { return sharingNone_; }
    // The server's window went away underneath us (connection lost): stop touching it.
    void detach();
    void exposed();
    // A compositing manager started or stopped: the window's bounding shape follows.
    void compositingChanged();
    // Shows an override-redirect window to a compositing manager that started after it was
    // mapped, by putting it on the root again in place (xfwm4's compositor, started again,
    // never paints a window it finds mapped, however it is restacked, unmapped or mapped
    // again); it then lies on top until restacked.
    void reannounce();
    // Parts of the window cut away (window pixels), for the icons of a desktop window that
    // paints its own wallpaper; absent: nothing cut.
    void setCutout(std::optional<std::vector<xcb_rectangle_t>> holes);

private:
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
    // Takes the form the window manager honours for the current level and placement; a window
    // whose form changes while shown is withdrawn and shown again in its new form.
    void reform();
    void applyForm();
    // Maps or unmaps the server's window to match visible_ (a window kept directly above the
    // active window as its transient stays unmapped: it would cover it).
    void syncMapped();
    void withdraw();
    // WM_NORMAL_HINTS: our position and a fixed size.
    void applySizeHints();
    // WM_TRANSIENT_FOR the window it stands above, where the form asks for it.
    void applyTransient();

    X11WindowServer* server_;
    WindowHandle window_;
    LayerPtr root_;
    Rect frame_;
    double alpha_ = 1;
    WindowLevel level_;
    bool ignoresMouse_ = true;
    bool sharingNone_ = false;
    bool visible_ = false;
    bool mapped_ = false; // on the server
    bool closed_ = false;
    WindowForm form_;
    xcb_window_t frameWindow_ = 0;
    xcb_window_t transientFor_ = 0;
    std::string title_;
    Placement placement_ = Placement::Front;
    xcb_window_t relativeTo_ = 0;
    uint64_t sequence_ = 0;
    std::optional<std::vector<xcb_rectangle_t>> cutout_;
    // The bounding shape set on the server (window pixels); absent: none (the whole window).
    std::optional<std::vector<xcb_rectangle_t>> appliedShape_;
    // What the blur region was made from; absent: no region is set on the window.
    std::optional<std::vector<render::MaskRecipe>> blurRecipes_;
    bool renderScheduled_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace lumora::x11
