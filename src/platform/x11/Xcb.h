#pragma once
// The RAII layer over XCB: replies freed on destruction, unread cookies discarded, every server
// resource (windows, pixmaps, pictures, GCs, regions, damage objects) freed with its owner, atoms
// interned and extensions probed once per connection, and a per-request error policy (a window that
// vanished between two requests is normal, not an error).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace lumora::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A pointer XCB allocated with malloc (replies, events, errors).
template <typename T> using CPtr = std::unique_ptr<T, FreeDeleter>;

// A request in flight: constructed from its cookie and reply function, it reads the reply on
// first use and frees it when destroyed. A cookie never read is discarded, so XCB does not keep
// its reply around.
template <typename Reply, typename Cookie> class Pending {
public:
    using ReplyFn = Reply* (*)(xcb_connection_t*, Cookie, xcb_generic_error_t**);

    Pending() = default;
    Pending(xcb_connection_t* c, Cookie cookie, ReplyFn fn) : c_(c), cookie_(cookie), fn_(fn) {}
    Pending(Pending&& o) noexcept { *this = std::move(o); }
    Pending& operator=(Pending&& o) noexcept {
        if (this != &o) {
            discard();
            c_ = o.c_;
            cookie_ = o.cookie_;
            fn_ = o.fn_;
            fetched_ = o.fetched_;
            reply_ = std::move(o.reply_);
            errorCode_ = o.errorCode_;
            o.c_ = nullptr;
        }
        return *this;
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { discard(); }

    // The reply, or null when the request failed (see errorCode()).
    Reply* get() {
        if (!fetched_ && c_) {
            fetched_ = true;
            xcb_generic_error_t* error = nullptr;
            reply_.reset(fn_(c_, cookie_, &error));
            if (error) {
                errorCode_ = error->error_code;
                std::free(error);
            }
        }
        return reply_.get();
    }
    Reply* operator->() { return get(); }
    explicit operator bool() { return get() != nullptr; }
    uint8_t errorCode() {
        get();
        return errorCode_;
    }

private:
    void discard() {
        if (c_ && !fetched_) xcb_discard_reply(c_, cookie_.sequence);
        c_ = nullptr;
    }
    xcb_connection_t* c_ = nullptr;
    Cookie cookie_{};
    ReplyFn fn_ = nullptr;
    bool fetched_ = false;
    CPtr<Reply> reply_;
    uint8_t errorCode_ = 0;
};

template <typename Reply, typename Cookie>
Pending<Reply, Cookie> pending(xcb_connection_t* c, Cookie cookie,
                               Reply* (*fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    return Pending<Reply, Cookie>(c, cookie, fn);
}

using PropertyRequest = Pending<xcb_get_property_reply_t, xcb_get_property_cookie_t>;

// Values of a property reply, in the format the caller expects (absent when the property is
// missing or has another format).
std::optional<std::vector<uint32_t>> propertyValues32(xcb_get_property_reply_t* r);
std::optional<std::string> propertyString(xcb_get_property_reply_t* r);

// Every atom the platform uses, interned once per connection.
struct Atoms {
// clang-format off
#define LUMORA_X11_ATOMS(X) \
    X(WM_STATE) \
    X(WM_CLASS) \
    X(WM_NAME) \
    X(UTF8_STRING) \
    X(EDID) \
    X(RESOURCE_MANAGER) \
    X(_NET_WM_PID) \
    X(_NET_WM_NAME) \
    X(_NET_WM_WINDOW_TYPE) \
    X(_NET_WM_WINDOW_TYPE_DESKTOP) \
    X(_NET_WM_WINDOW_TYPE_DOCK) \
    X(_NET_WM_WINDOW_TYPE_NORMAL) \
    X(_NET_WM_WINDOW_TYPE_UTILITY) \
    X(_NET_WM_WINDOW_TYPE_NOTIFICATION) \
    X(_NET_WM_STATE) \
    X(_NET_WM_STATE_ABOVE) \
    X(_NET_WM_STATE_BELOW) \
    X(_KDE_NET_WM_STATE_SKIP_SWITCHER) \
    X(_NET_WM_STATE_HIDDEN) \
    X(_NET_WM_STATE_SKIP_TASKBAR) \
    X(_NET_WM_STATE_SKIP_PAGER) \
    X(_NET_WM_STATE_STICKY) \
    X(_NET_WM_WINDOW_OPACITY) \
    X(_NET_WM_DESKTOP) \
    X(_NET_CURRENT_DESKTOP) \
    X(_NET_ACTIVE_WINDOW) \
    X(_NET_SUPPORTING_WM_CHECK) \
    X(_NET_RESTACK_WINDOW) \
    X(_NET_WM_USER_TIME) \
    X(_MOTIF_WM_HINTS) \
    X(_NET_FRAME_EXTENTS) \
    X(_GTK_FRAME_EXTENTS) \
    X(_NET_WORKAREA) \
    X(_XROOTPMAP_ID) \
    X(ESETROOT_PMAP_ID) \
    X(_NET_WM_BYPASS_COMPOSITOR) \
    X(_KDE_NET_WM_BLUR_BEHIND_REGION)
// clang-format on
#define LUMORA_X11_ATOM_FIELD(name) xcb_atom_t name = XCB_ATOM_NONE;
    LUMORA_X11_ATOMS(LUMORA_X11_ATOM_FIELD)
#undef LUMORA_X11_ATOM_FIELD
    // Interns every atom with one round trip.
    void intern(xcb_connection_t* c);
};

// Our connection: the server's first screen, the atoms, extension event bases and the error
// policy. Owns the xcb_connection_t.
class Connection {
public:
    static std::optional<std::unique_ptr<Connection>> open(const char* display, std::string* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return c_; }
    operator xcb_connection_t*() const { return c_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    const Atoms& atoms() const { return atoms_; }
    const std::string& displayName() const { return displayName_; }

    // A 32-bit TrueColor visual with alpha, and a colormap for it; 0 when the server has none.
    xcb_visualid_t argbVisual() const { return argbVisual_; }
    xcb_colormap_t argbColormap() const { return argbColormap_; }

    // The number of our screen (of $DISPLAY's ".n"), and its compositing manager's selection
    // (_NET_WM_CM_S<n>), whose owner is the running compositor.
    int screenNumber() const { return screenNumber_; }
    xcb_atom_t compositorSelection() const { return compositorSelection_; }

    // Extensions, probed once when the connection opens.
    uint8_t randrEventBase = 0;
    uint8_t xfixesEventBase = 0;
    uint8_t xinputOpcode = 0;
    uint8_t damageEventBase = 0;
    bool hasXFixes = false;
    bool hasXInput2 = false;
    bool hasComposite = false; // 0.2 or later: windows redirected off screen
    bool hasDamage = false;

    // Error policy. Errors of requests sent without a reply arrive as events. A request whose
    // failure is expected (its window may have vanished) marks its sequence number as quiet.
    void quiet(xcb_void_cookie_t cookie) { quiet_.insert(cookie.sequence); }
    void handleError(const xcb_generic_error_t* error);
    bool failed() const { return xcb_connection_has_error(c_) != 0; }

    // Reads a property of any type (up to `longLength` 32-bit units).
    PropertyRequest getProperty(xcb_window_t w, xcb_atom_t property,
                                uint32_t longLength = 1024) const;

private:
    Connection() = default;
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    xcb_atom_t compositorSelection_ = XCB_ATOM_NONE;
    Atoms atoms_;
    std::string displayName_;
    xcb_visualid_t argbVisual_ = 0;
    xcb_colormap_t argbColormap_ = 0;
    std::unordered_set<uint32_t> quiet_;
};

// A server resource (an XID) freed by `Free` when its owner dies or resets it; the connection
// must outlive it.
template <void (*Free)(xcb_connection_t*, uint32_t)> class XId {
public:
    XId() = default;
    XId(xcb_connection_t* c, uint32_t id) : c_(c), id_(id) {}
    ~XId() { reset(); }
    XId(XId&& o) noexcept : c_(o.c_), id_(std::exchange(o.id_, 0)) {}
    XId& operator=(XId&& o) noexcept {
        if (this != &o) {
            reset();
            c_ = o.c_;
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    XId(const XId&) = delete;
    XId& operator=(const XId&) = delete;

    uint32_t get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    // Gives up ownership without freeing (for an id the server never accepted).
    uint32_t release() { return std::exchange(id_, 0); }
    void reset() {
        if (id_ && c_) Free(c_, id_);
        id_ = 0;
    }

private:
    xcb_connection_t* c_ = nullptr;
    uint32_t id_ = 0;
};

namespace release {
inline void window(xcb_connection_t* c, uint32_t id) {
    xcb_destroy_window(c, id);
}
inline void pixmap(xcb_connection_t* c, uint32_t id) {
    xcb_free_pixmap(c, id);
}
inline void gc(xcb_connection_t* c, uint32_t id) {
    xcb_free_gc(c, id);
}
inline void picture(xcb_connection_t* c, uint32_t id) {
    xcb_render_free_picture(c, id);
}
inline void region(xcb_connection_t* c, uint32_t id) {
    xcb_xfixes_destroy_region(c, id);
}
inline void damage(xcb_connection_t* c, uint32_t id) {
    xcb_damage_destroy(c, id);
}
} // namespace release

using WindowHandle = XId<release::window>;
using Pixmap = XId<release::pixmap>;
using Gc = XId<release::gc>;
using Picture = XId<release::picture>;
// A DAMAGE object watching a drawable.
using Damage = XId<release::damage>;

// An XFixes region, destroyed with its owner.
class Region {
public:
    Region() = default;
    // A new region of `rects` (none: empty).
    Region(xcb_connection_t* c, const std::vector<xcb_rectangle_t>& rects);
    // A new region of the 1 bits of a depth-1 pixmap.
    static Region fromBitmap(xcb_connection_t* c, xcb_pixmap_t bitmap);
    uint32_t get() const { return id_.get(); }
    void reset() { id_.reset(); }
    // The region's rectangles, read back with a round trip (absent when the request fails).
    std::optional<std::vector<xcb_rectangle_t>> rectangles() const;
    // The bounding box, read back with a round trip (absent when the request fails).
    std::optional<xcb_rectangle_t> extents() const;

private:
    xcb_connection_t* c_ = nullptr;
    XId<release::region> id_;
};

} // namespace lumora::x11
