/*
 * Runs one overlay as an X window. The constructor creates a 32-bit ARGB window when the
 * connection has such a visual, gives it a root layer the size of the frame, registers it with the
 * server and writes its window-manager properties. The ordering calls (order, orderOut, setLevel)
 * go through reform, which picks the form for the level and placement, then through the server's
 * restack, then syncMapped, which maps or withdraws the window. Layer changes and exposures merge
 * into one posted render. After each render the bounding shape (when no compositor runs) and the
 * blur region are updated. Once closed_ is set, the ordering, geometry and shape methods send no
 * more requests.
 */
#include "platform/x11/X11Window.h"

#include "core/Log.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/render/LayerRenderer.h"
#include "render/BlurRegion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

namespace lumora::x11 {

X11Window::X11Window(X11WindowServer& server, const WindowConfig& config)
    : server_(&server), frame_(config.frame), level_(config.level),
      ignoresMouse_(config.ignoresMouse), sharingNone_(config.sharingNone), title_(config.title) {
    Connection& c = server.connection();
    // Nothing has been ordered yet, so the form is the one for the level at the Front placement.
    form_ = server.windowFormFor(level_, Placement::Front);
    xcb_window_t id = xcb_generate_id(c);
    // The frame is in appKit coordinates. The X window needs root pixels, so appKitToRoot converts
    // it here, in applySizeHints, in applyGeometry and in applyShape.
    xcb_rectangle_t r = server.appKitToRoot(frame_);
    bool argb = c.argbVisual() != 0;
    // When there is no ARGB visual the colormap bit stays out of the mask, so the fifth entry of
    // values below is never read. A window whose depth differs from the root's needs its own
    // colormap and border pixel, which is why both are always given.
    uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                    XCB_CW_EVENT_MASK | (argb ? XCB_CW_COLORMAP : 0);
    // StructureNotify: the manager's reparenting of a managed window.
    uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                      XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Values in the order of their mask bits.
    uint32_t values[] = {0, 0, form_.managed ? 0u : 1u, events, argb ? c.argbColormap() : 0};
    // The window is created unmapped. visible_ starts false, so only a later order call maps it.
    xcb_create_window(c, argb ? 32 : XCB_COPY_FROM_PARENT, id, c.root(), r.x, r.y, r.width,
                      r.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      argb ? c.argbVisual() : XCB_COPY_FROM_PARENT, mask, values);
    window_ = WindowHandle(c, id);

    // The root layer is anchored at its top-left corner at the origin, so its bounds equal the
    // frame size. setHost makes layer changes reach layersChanged.
    root_ = Layer::make("root");
    root_->setAnchorPoint({0, 0});
    root_->setPosition({0, 0});
    root_->setBounds(Rect(0, 0, frame_.width(), frame_.height()));
    root_->setHost(this);

    // The window is registered and its geometry noted before any property is written, so the
    // server already counts it as one of its overlays.
    server.registerWindow(this);
    server.noteOwnGeometry(id);
    applyProperties();
    applyInputShape();
}

// close runs first, so the server stops referring to this object before it is destroyed.
X11Window::~X11Window() {
    close();
    Transaction::forget(this);
}

// Setting closed_ here makes the destructor's later close return at its first line, so it never
// calls into a server that no longer exists.
void X11Window::detach() {
    closed_ = true;
    visible_ = false;
    server_ = nullptr;
    // The server (and its connection) is going away: the resource dies with the connection.
    window_.release();
}

// close is idempotent. After detach, server_ is null, so only the flags and the layer host are
// cleared.
void X11Window::close() {
    if (closed_) return;
    closed_ = true;
    visible_ = false;
    if (root_) root_->setHost(nullptr);
    if (!server_) return;
    server_->renderer().forget(window_.get());
    server_->unregisterWindow(this);
    window_.reset();
}

void X11Window::applyProperties() {
    Connection& c = server_->connection();
    const Atoms& a = c.atoms();
    xcb_window_t w = window_.get();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title_.size()), title_.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._NET_WM_NAME, a.UTF8_STRING, 8,
                        uint32_t(title_.size()), title_.data());
    // WM_CLASS is the instance name and then the class name, each ending in NUL. sizeof counts the
    // literal's final terminator, so the second string ends in NUL too. readProperties parses
    // other windows' WM_CLASS in this same form.
    static const char wmClass[] = "lumora\0lumora"; // instance, class
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    uint32_t pid = uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1, &pid);
    // The value 0xFFFFFFFF as _NET_WM_DESKTOP puts the window on every desktop. onScreen in the
    // server treats the same value as shown everywhere.
    uint32_t all = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._NET_WM_DESKTOP, XCB_ATOM_CARDINAL, 32, 1,
                        &all);
    applyForm();
    // setAlpha with the stored alpha writes or deletes the opacity property. At construction
    // alpha_ is 1, so the property is deleted, and because opacity does not change no shape is
    // set.
    setAlpha(alpha_);
}

void X11Window::applyForm() {
    Connection& c = server_->connection();
    const Atoms& a = c.atoms();
    xcb_window_t w = window_.get();
    // For an override-redirect window the type is a hint for the compositor (shadows, fading
    // rules); for a managed one it is the layer the manager keeps it in.
    xcb_atom_t type = form_.type == WindowForm::Type::Desktop  ? a._NET_WM_WINDOW_TYPE_DESKTOP
                      : form_.type == WindowForm::Type::Normal ? a._NET_WM_WINDOW_TYPE_NORMAL
                                                               : a._NET_WM_WINDOW_TYPE_NOTIFICATION;
    // The window type is rewritten on every reform, because a level change can move the window
    // between desktop, normal and notification forms.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32, 1,
                        &type);
    std::vector<xcb_atom_t> states = {a._NET_WM_STATE_SKIP_TASKBAR, a._NET_WM_STATE_SKIP_PAGER,
                                      a._NET_WM_STATE_STICKY, a._KDE_NET_WM_STATE_SKIP_SWITCHER};
    if (form_.keepBelow) states.push_back(a._NET_WM_STATE_BELOW);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._NET_WM_STATE, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    // Never the focus: no input hint, no WM_TAKE_FOCUS, and a user time of 0 (not focused when
    // mapped).
    const uint32_t inputHint = 1, stateHint = 2, normalState = 1;
    // WM_HINTS has nine 32-bit words: flags, input, initial state, and then the icon and group
    // fields. With the input flag set and input 0 the hint says False, and initial state 1 asks
    // for a normal, shown window.
    uint32_t hints[9] = {inputHint | stateHint, 0, normalState, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                        hints);
    uint32_t userTime = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._NET_WM_USER_TIME, XCB_ATOM_CARDINAL, 32, 1,
                        &userTime);
    // No decorations: flags = decorations given, decorations = none.
    uint32_t motif[5] = {2, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a._MOTIF_WM_HINTS, a._MOTIF_WM_HINTS, 32, 5,
                        motif);
    // The size hints and the transient owner depend on the form, so both are written again
    // whenever the form is applied.
    applySizeHints();
    applyTransient();
}

void X11Window::applySizeHints() {
    // The position and size are the program's own: the manager neither places nor resizes it.
    xcb_rectangle_t r = server_->appKitToRoot(frame_);
    const uint32_t usPosition = 1, usSize = 2, pPosition = 4, pSize = 8, pMinSize = 16,
                   pMaxSize = 32;
    // The layout is flags, x, y, width, height, minimum size and maximum size. The remaining nine
    // words stay zero. Minimum and maximum equal to the current size fix it: a 300x200 frame gives
    // 300x200 for both, so the manager cannot resize it. The casts through int32_t carry negative
    // positions as their two's-complement bits.
    uint32_t hints[18] = {usPosition | usSize | pPosition | pSize | pMinSize | pMaxSize,
                          uint32_t(int32_t(r.x)),
                          uint32_t(int32_t(r.y)),
                          r.width,
                          r.height,
                          r.width,
                          r.height,
                          r.width,
                          r.height};
    Connection& c = server_->connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(), XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void X11Window::applyTransient() {
    Connection& c = server_->connection();
    // The owner is given only when the form asks for it and the window was ordered above a known
    // window. clientOfTop turns a frame into the client inside it, because WM_TRANSIENT_FOR names
    // a client window.
    xcb_window_t owner = form_.transient && placement_ == Placement::Above && relativeTo_
                             ? server_->clientOfTop(relativeTo_)
                             : 0;
    // transientFor_ caches the last value written, so an unchanged owner costs no request.
    if (owner == transientFor_) return;
    transientFor_ = owner;
    if (owner)
        c.quiet(xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(),
                                    XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner));
    else
        c.quiet(xcb_delete_property(c, window_.get(), XCB_ATOM_WM_TRANSIENT_FOR));
}

void X11Window::reform() {
    if (closed_) return;
    WindowForm next = server_->windowFormFor(level_, placement_);
    // With the same form, only the transient owner can differ, since relativeTo_ may have changed
    // with the placement.
    if (next == form_) {
        applyTransient();
        return;
    }
    const bool wasMapped = mapped_;
    // Override-redirect is acted on when a window is mapped, so a shown window is withdrawn before
    // its form changes.
    if (wasMapped) withdraw();
    if (next.managed != form_.managed) {
        uint32_t overrideRedirect = next.managed ? 0 : 1;
        xcb_change_window_attributes(server_->connection(), window_.get(), XCB_CW_OVERRIDE_REDIRECT,
                                     &overrideRedirect);
    }
    form_ = next;
    // The window is not mapped again here. Every caller follows with syncMapped, which finds
    // mapped_ false and maps the window in its new form.
    applyForm();
}

void X11Window::withdraw() {
    // mapped_ is cleared first, so a second withdraw sends nothing.
    if (!mapped_) return;
    mapped_ = false;
    Connection& c = server_->connection();
    xcb_unmap_window(c, window_.get());
    // Only a managed window is held by a manager. An override-redirect one is gone once it is
    // unmapped.
    if (form_.managed) {
        // ICCCM: a synthetic UnmapNotify to the root tells the manager to let the window go.
        xcb_unmap_notify_event_t ev{};
        ev.response_type = XCB_UNMAP_NOTIFY;
        ev.event = c.root();
        ev.window = window_.get();
        xcb_send_event(c, 0, c.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    }
}

void X11Window::syncMapped() {
    if (closed_) return;
    // Example: an overlay ordered above window A, with A becoming the active window, gives covered
    // = true, so the overlay is withdrawn until A loses focus.
    const bool covered = form_.transient && placement_ == Placement::Above && relativeTo_ &&
                         relativeTo_ == server_->activeTop();
    const bool want = visible_ && !covered;
    if (want == mapped_) return;
    if (!want) {
        withdraw();
        return;
    }
    // Without a compositor the window must be shaped before it shows, or its first frame is an
    // opaque black rectangle.
    if (!server_->compositing().active) applyShape();
    mapped_ = true;
    xcb_map_window(server_->connection(), window_.get());
    // A newly mapped window has its whole content redrawn and a render queued.
    exposed();
}

void X11Window::managerChanged() {
    reform();
    syncMapped();
}

void X11Window::applyInputShape() {
    Connection& c = server_->connection();
    // Without XFixes no input region is set, so ignoresMouse_ has no effect on the server.
    if (!c.hasXFixes) return;
    if (ignoresMouse_) {
        // An empty input region: clicks fall through to whatever lies below.
        Region empty(c, {});
        xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_INPUT, 0, 0, empty.get());
    } else {
        // Region NONE restores the default input region, which is the whole window.
        xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_INPUT, 0, 0,
                                           XCB_XFIXES_REGION_NONE);
    }
}

void X11Window::setFrame(const Rect& frame) {
    if (closed_) return;
    // Only a size change resizes the root layer. A move changes the window's position and nothing
    // in the layer tree.
    bool resized = frame.size != frame_.size;
    frame_ = frame;
    applyGeometry();
    if (resized) root_->setBounds(Rect(0, 0, frame_.width(), frame_.height()));
}

void X11Window::applyGeometry() {
    // For a managed window the hints are written first, so their minimum and maximum already allow
    // the new size when the manager sees the configure request.
    if (form_.managed) applySizeHints();
    xcb_rectangle_t r = server_->appKitToRoot(frame_);
    uint32_t values[] = {uint32_t(int32_t(r.x)), uint32_t(int32_t(r.y)), r.width, r.height};
    xcb_configure_window(server_->connection(), window_.get(),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // The server drops any holes computed for the old geometry and notes that the window list
    // changed.
    server_->noteOwnGeometry(window_.get());
}

void X11Window::setAlpha(double alpha) {
    // The old opacity is taken before clamping, so only a crossing of 1 is detected. For example,
    // 0.8 then 0.9 does not reshape, while 0.8 then 1 does.
    bool wasOpaque = alpha_ >= 1;
    // The value is stored even on a closed window, so alpha() reports it.
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    if (closed_) return;
    // Without a compositor, applyShape keeps the covered pixels only at alpha 1, so crossing 1
    // changes the shape. With a compositor the shape does not depend on alpha.
    if (wasOpaque != (alpha_ >= 1) && !server_->compositing().active) applyShape();
    Connection& c = server_->connection();
    // The compositor applies _NET_WM_WINDOW_OPACITY; fully opaque is the property's absence.
    if (alpha_ >= 1) {
        xcb_delete_property(c, window_.get(), c.atoms()._NET_WM_WINDOW_OPACITY);
    } else {
        // The fraction is scaled to the full 32-bit range. For example, 0.5 gives
        // llround(2147483647.5) = 2147483648.
        uint32_t v = uint32_t(std::llround(alpha_ * 4294967295.0));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(),
                            c.atoms()._NET_WM_WINDOW_OPACITY, XCB_ATOM_CARDINAL, 32, 1, &v);
    }
    server_->noteListChanged();
}

void X11Window::setLevel(WindowLevel level) {
    if (level == level_) return;
    // The level is stored before the closed check, so level() reports it even after close.
    level_ = level;
    if (closed_) return;
    reform();
    // A hidden window has no place in the stack to change, so it is restacked only while shown.
    if (visible_) server_->restack();
    syncMapped();
    server_->noteListChanged();
}

void X11Window::setIgnoresMouse(bool ignores) {
    if (ignores == ignoresMouse_) return;
    ignoresMouse_ = ignores;
    if (!closed_) applyInputShape();
}

void X11Window::order(Placement p, xcb_window_t relativeTo) {
    if (closed_) return;
    placement_ = p;
    relativeTo_ = relativeTo;
    // sequence_ records when this order call was made, taken from the server's counter.
    sequence_ = server_->nextSequence();
    // visible_ is set before reform and syncMapped, so syncMapped maps the window unless it is
    // covered.
    visible_ = true;
    reform();
    // Restack first, map second: the window appears in its place without a flash on top.
    server_->restack();
    server_->noteListChanged();
    syncMapped();
}

void X11Window::orderFront() {
    order(Placement::Front, 0);
}

void X11Window::orderAbove(WindowNumber other) {
    if (closed_) return;
    // A zero number, a window the server cannot trace to a root child, or this window itself falls
    // back to ordering to the front.
    xcb_window_t top = other ? server_->topLevelOf(other) : 0;
    if (!top || top == window_.get()) return orderFront();
    order(Placement::Above, top);
}

void X11Window::orderBelow(WindowNumber other) {
    if (closed_) return;
    xcb_window_t top = other ? server_->topLevelOf(other) : 0;
    if (!top || top == window_.get()) return orderFront();
    order(Placement::Below, top);
}

void X11Window::orderOut() {
    // Hiding a window that is already hidden sends nothing and leaves the stack as it is.
    if (closed_ || !visible_) return;
    visible_ = false;
    withdraw();
    server_->restack();
    server_->noteListChanged();
}

void X11Window::layersChanged() {
    scheduleRender(0);
}

void X11Window::exposed() {
    // The renderer is told about the exposure before the render is queued. server_ is checked
    // because a detached window still receives this call.
    if (server_) server_->renderer().redrawAll(window_.get());
    scheduleRender(0);
}

void X11Window::compositingChanged() {
    if (closed_) return;
    // Shape, blur region and a fresh frame all depend on whether a compositor runs and whether it
    // blurs.
    applyShape();
    applyBlurRegion();
    scheduleRender(0);
}

void X11Window::reannounce() {
    // This applies only to an override-redirect window that is mapped and not inside a manager's
    // frame. Reparenting it to the root at its current position is what shows it to the new
    // compositor.
    if (closed_ || form_.managed || !mapped_ || frameWindow_) return;
    Connection& c = server_->connection();
    xcb_rectangle_t r = server_->appKitToRoot(frame_);
    xcb_reparent_window(c, window_.get(), c.root(), r.x, r.y);
}

void X11Window::applyBlurRegion() {
    Connection& c = server_->connection();
    const xcb_atom_t name = c.atoms()._KDE_NET_WM_BLUR_BEHIND_REGION;
    std::vector<render::MaskRecipe> recipes;
    // Blur recipes are collected only when the compositor blurs. Otherwise recipes stays empty and
    // any region set earlier is removed.
    if (server_->compositing().backdropBlur)
        recipes = render::blurRecipes(*root_, server_->scale());
    if (recipes.empty()) {
        // The property is deleted only if a region was set before, because blurRecipes_ is present
        // only after one was written.
        if (blurRecipes_) c.quiet(xcb_delete_property(c, window_.get(), name));
        blurRecipes_.reset();
        return;
    }
    // Rasterised again only when what it is made from changed, not on every frame.
    if (blurRecipes_ == recipes) return;
    std::vector<uint32_t> values;
    // Each pixel box adds four CARDINALs: x, y, width and height.
    for (const render::PixelBox& b : render::blurRegion(recipes, frame_.height())) {
        values.insert(values.end(), {uint32_t(b.x), uint32_t(b.y), uint32_t(b.w), uint32_t(b.h)});
    }
    if (values.empty()) {
        // A region of nothing: an empty property would mean the whole window.
        if (blurRecipes_) c.quiet(xcb_delete_property(c, window_.get(), name));
    } else {
        c.quiet(xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_.get(), name,
                                    XCB_ATOM_CARDINAL, 32, uint32_t(values.size()), values.data()));
    }
    // The recipes are kept even when they gave no boxes, so the same recipes next frame return
    // early at the equality check.
    blurRecipes_ = std::move(recipes);
}

void X11Window::setCutout(std::optional<std::vector<xcb_rectangle_t>> holes) {
    cutout_ = std::move(holes);
    if (!closed_) applyShape();
}

void X11Window::applyShape() {
    Connection& c = server_->connection();
    if (!c.hasXFixes) return;
    const bool composited = server_->compositing().active;
    std::optional<std::vector<xcb_rectangle_t>> want;
    // With a compositor and no cutout the window has no bounding shape at all. That is the nullopt
    // case, which covers the whole window.
    if (composited && !cutout_) {
        want = std::nullopt;
    } else {
        xcb_rectangle_t r = server_->appKitToRoot(frame_);
        Region area(c, {});
        if (composited) {
            // With a compositor but with a cutout, the shape starts as the full window and the
            // holes are subtracted below. For example, a 100x50 window with a 20x20 hole at
            // (10,10) leaves the rectangles around the hole.
            area = Region(c, {{0, 0, r.width, r.height}});
        } else if (alpha_ >= 1) {
            if (xcb_pixmap_t bits = server_->renderer().coverageBitmap(window_.get()))
                area = Region::fromBitmap(c, bits);
        }
        if (cutout_) {
            Region holes(c, *cutout_);
            // The holes are subtracted in place, with area as both source and destination.
            xcb_xfixes_subtract_region(c, area.get(), holes.get(), area.get());
        }
        want = area.rectangles();
        if (!want) return; // the connection failed
    }
    // The comparison follows rectangle order, so the same area split differently counts as a
    // change and is set again.
    auto same = [](const std::vector<xcb_rectangle_t>& a, const std::vector<xcb_rectangle_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
            return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
        });
    };
    // Setting an unchanged shape would expose the window again and draw it once more.
    if (want.has_value() == appliedShape_.has_value() && (!want || same(*want, *appliedShape_)))
        return;
    if (want) {
        Region shape(c, *want);
        c.quiet(xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_BOUNDING, 0, 0,
                                                   shape.get()));
    } else {
        c.quiet(xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_BOUNDING, 0, 0,
                                                   XCB_XFIXES_REGION_NONE));
    }
    // The shape sent is remembered for the next comparison. nullopt records that the shape was
    // removed.
    appliedShape_ = std::move(want);
}

void X11Window::scheduleRender(double delay) {
    // renderScheduled_ merges requests: only the first call after a render queues one.
    if (closed_ || renderScheduled_) return;
    renderScheduled_ = true;
    // life_ is owned by this window, so the weak copy has expired if the window is destroyed
    // before the queued call runs. The lambda then returns without touching this.
    std::weak_ptr<int> life = life_;
    auto fn = [this, life] {
        if (life.expired()) return;
        renderScheduled_ = false;
        render();
    };
    // One render per run-loop turn however many changes came before it.
    if (delay > 0)
        server_->loop().after(delay, fn);
    else
        server_->loop().post(fn);
}

void X11Window::render() {
    if (closed_ || !visible_) return;
    LayerRenderer& r = server_->renderer();
    double scale = server_->scale();
    // The pixel size is rounded from the frame size and the scale, with a minimum of 1. For
    // example, 101x50 at scale 1.5 gives 152x75.
    int pw = std::max(1, int(std::lround(frame_.width() * scale)));
    int ph = std::max(1, int(std::lround(frame_.height() * scale)));
    r.setFrameInterval(server_->frameInterval());
    // When the renderer returns true, another render is queued 1/60 s later, which keeps frames
    // coming while it asks for them.
    if (r.render(window_.get(), pw, ph, scale, *root_, server_->loop().now()))
        scheduleRender(1.0 / 60);
    // Without a compositor the shape is taken after the render, because applyShape reads the
    // coverage of the frame just drawn.
    if (!server_->compositing().active) applyShape();
    applyBlurRegion();
}

} // namespace lumora::x11
