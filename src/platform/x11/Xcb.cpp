/*
 * Sets up the X connection and its helpers. `Connection::open` connects and selects the screen
 * numbered by the display string. It interns every atom and the compositor selection, and reads
 * the extension versions it needs: most requests are sent before any reply is read, through
 * `Pending`, so their round trips overlap. Only RandR 1.5 is required; XFixes, XInput 2.1,
 * Composite and Damage just set flags and event bases. The file also decodes property replies,
 * filters asynchronous errors through a set of quiet sequence numbers, and creates XFixes regions
 * and reads them back.
 */
#include "platform/x11/Xcb.h"

#include "core/Log.h"

#include <cstring>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

namespace lumora::x11 {

// The value length is in bytes, so 12 bytes of format 32 give 3 values; a null reply, a missing
// property (type NONE) or another format gives nullopt.
std::optional<std::vector<uint32_t>> propertyValues32(xcb_get_property_reply_t* r) {
    if (!r || r->format != 32 || r->type == XCB_ATOM_NONE) return std::nullopt;
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    int n = xcb_get_property_value_length(r) / 4;
    return std::vector<uint32_t>(v, v + n);
}

// The value is not nul-terminated, so the string is built with an explicit length; embedded nul
// bytes are kept.
std::optional<std::string> propertyString(xcb_get_property_reply_t* r) {
    if (!r || r->format != 8 || r->type == XCB_ATOM_NONE) return std::nullopt;
    auto* v = static_cast<const char*>(xcb_get_property_value(r));
    return std::string(v, size_t(xcb_get_property_value_length(r)));
}

// Two passes: the first macro sends every InternAtom request (only_if_exists 0, so missing atoms
// are created), the second reads the replies, costing one round trip. A failed reply leaves that
// field at XCB_ATOM_NONE.
void Atoms::intern(xcb_connection_t* c) {
#define LUMORA_X11_ATOM_COOKIE(name)                                                               \
    auto name##_cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(#name)), #name);
    LUMORA_X11_ATOMS(LUMORA_X11_ATOM_COOKIE)
#undef LUMORA_X11_ATOM_COOKIE
#define LUMORA_X11_ATOM_REPLY(name)                                                                \
    if (auto r = pending(c, name##_cookie, xcb_intern_atom_reply)) name = r->atom;
    LUMORA_X11_ATOMS(LUMORA_X11_ATOM_REPLY)
#undef LUMORA_X11_ATOM_REPLY
}

std::optional<std::unique_ptr<Connection>> Connection::open(const char* display,
                                                            std::string* error) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    // The Connection takes `c` before the error check, so its destructor disconnects even a failed
    // connection when open returns nullopt.
    std::unique_ptr<Connection> conn(new Connection());
    conn->c_ = c;
    // Used only in messages: the argument, else $DISPLAY, else empty.
    const char* name = display ? display : std::getenv("DISPLAY");
    conn->displayName_ = name ? name : "";
    if (xcb_connection_has_error(c)) {
        if (error)
            *error = "cannot connect to the X server" +
                     (conn->displayName_.empty() ? std::string() : " " + conn->displayName_);
        return std::nullopt;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto it = xcb_setup_roots_iterator(setup);
    // Steps the roots iterator to the screen xcb_connect reported; for example ":0.1" gives
    // screenNumber 1 and one step.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    conn->screen_ = it.data;
    conn->screenNumber_ = screenNumber;
    // For example screen 0 gives "_NET_WM_CM_S0".
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber);
    auto cmAtom = pending(c, xcb_intern_atom(c, 0, uint16_t(selection.size()), selection.c_str()),
                          xcb_intern_atom_reply);

    // Extension versions, pipelined with the atoms.
    auto randr = pending(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply);
    auto xfixes = pending(c, xcb_xfixes_query_version(c, 5, 0), xcb_xfixes_query_version_reply);
    auto xi = pending(c, xcb_input_xi_query_version(c, 2, 2), xcb_input_xi_query_version_reply);
    // Reading the atom replies flushes the queued version queries too, so their replies arrive in
    // the same round trip.
    conn->atoms_.intern(c);

    const xcb_query_extension_reply_t* randrExt = xcb_get_extension_data(c, &xcb_randr_id);
    // Open fails when the extension is absent, its version reply failed, or it reports 1.0 to 1.4.
    if (!randrExt || !randrExt->present || !randr ||
        (randr->major_version == 1 && randr->minor_version < 5)) {
        if (error) *error = "the X server lacks RandR 1.5";
        return std::nullopt;
    }
    conn->randrEventBase = randrExt->first_event;
    const xcb_query_extension_reply_t* fixesExt = xcb_get_extension_data(c, &xcb_xfixes_id);
    // The XFixes event base is recorded only when version 4 or later is present.
    conn->hasXFixes = fixesExt && fixesExt->present && xfixes && xfixes->major_version >= 4;
    if (conn->hasXFixes) conn->xfixesEventBase = fixesExt->first_event;
    if (cmAtom) conn->compositorSelection_ = cmAtom->atom;
    const xcb_query_extension_reply_t* xiExt = xcb_get_extension_data(c, &xcb_input_id);
    // For example XInput 2.0 is rejected and 2.2 accepted; the opcode identifies its generic
    // events.
    if (xiExt && xiExt->present && xi &&
        (xi->major_version > 2 || (xi->major_version == 2 && xi->minor_version >= 1))) {
        conn->hasXInput2 = true;
        conn->xinputOpcode = xiExt->major_opcode;
    }
    // A request of an extension the server lacks would close the connection: asked only
    // where present.
    const xcb_query_extension_reply_t* compositeExt = xcb_get_extension_data(c, &xcb_composite_id);
    const xcb_query_extension_reply_t* damageExt = xcb_get_extension_data(c, &xcb_damage_id);
    if (compositeExt && compositeExt->present) {
        auto v =
            pending(c, xcb_composite_query_version(c, 0, 4), xcb_composite_query_version_reply);
        // A reply of 0.4 sets the flag, and so does 0.2; 0.1 or a failed reply leaves it false.
        conn->hasComposite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    if (damageExt && damageExt->present) {
        // The version must be negotiated before the extension's other requests.
        auto v = pending(c, xcb_damage_query_version(c, 1, 1), xcb_damage_query_version_reply);
        // The event base is stored whenever the extension is present, but hasDamage also needs the
        // version reply.
        conn->hasDamage = bool(v);
        conn->damageEventBase = damageExt->first_event;
    }
    if (!conn->hasXFixes)
        logf("X11: the server lacks XFixes 4; click-through and cursor hiding are off");
    if (!conn->hasXInput2) logf("X11: the server lacks XInput 2.1; global mouse monitors are off");

    // A 32-bit TrueColor visual for translucent overlays.
    for (auto d = xcb_screen_allowed_depths_iterator(conn->screen_); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                conn->argbVisual_ = v.data->visual_id;
                break;
            }
        }
        if (conn->argbVisual_) break;
    }
    if (conn->argbVisual_) {
        // The colormap is created against the root for this visual and freed in the destructor.
        conn->argbColormap_ = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, conn->argbColormap_, conn->root(),
                            conn->argbVisual_);
    } else {
        logf("X11: no 32-bit visual; overlays cannot be translucent");
    }
    return conn;
}

Connection::~Connection() {
    if (c_) {
        // The free is skipped once the connection has an error, since no request can be sent on
        // it.
        if (argbColormap_ && !failed()) xcb_free_colormap(c_, argbColormap_);
        xcb_disconnect(c_);
    }
}

PropertyRequest Connection::getProperty(xcb_window_t w, xcb_atom_t property,
                                        uint32_t longLength) const {
    // Delete is 0, offset 0, and the length is in 32-bit units, so the default 1024 reads up to
    // 4096 bytes.
    return pending(c_,
                   xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longLength),
                   xcb_get_property_reply);
}

void Connection::handleError(const xcb_generic_error_t* error) {
    // Keep the quiet set small: sequence numbers before this error can no longer fail.
    bool wasQuiet = quiet_.erase(error->sequence) > 0;
    if (quiet_.size() > 4096) quiet_.clear();
    if (wasQuiet) return;
    // A window (or its frame) that vanished between our event and our request is normal.
    if (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE) return;
    logf("X11: error %u on request %u.%u (sequence %u)", error->error_code, error->major_code,
         error->minor_code, error->sequence);
}

Region::Region(xcb_connection_t* c, const std::vector<xcb_rectangle_t>& rects)
    : c_(c), id_(c, xcb_generate_id(c)) {
    // An empty vector makes an empty region; `id_` destroys the region with its owner.
    xcb_xfixes_create_region(c, id_.get(), uint32_t(rects.size()), rects.data());
}

Region Region::fromBitmap(xcb_connection_t* c, xcb_pixmap_t bitmap) {
    Region r;
    r.c_ = c;
    // `r` starts with no id; the move assignment makes it own the new one.
    r.id_ = XId<release::region>(c, xcb_generate_id(c));
    xcb_xfixes_create_region_from_bitmap(c, r.id_.get(), bitmap);
    return r;
}

std::optional<xcb_rectangle_t> Region::extents() const {
    if (!id_) return std::nullopt;
    // One round trip; nullopt for a region without an id or a failed fetch.
    auto r = pending(c_, xcb_xfixes_fetch_region(c_, id_.get()), xcb_xfixes_fetch_region_reply);
    if (!r) return std::nullopt;
    return r->extents;
}

std::optional<std::vector<xcb_rectangle_t>> Region::rectangles() const {
    if (!id_) return std::nullopt;
    auto r = pending(c_, xcb_xfixes_fetch_region(c_, id_.get()), xcb_xfixes_fetch_region_reply);
    if (!r) return std::nullopt;
    // The rectangles point into the reply, so they are copied into the vector before `r` frees it
    // at the end of the scope.
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
    return std::vector<xcb_rectangle_t>(rects,
                                        rects + xcb_xfixes_fetch_region_rectangles_length(r.get()));
}

} // namespace lumora::x11
