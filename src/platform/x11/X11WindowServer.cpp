#include "platform/x11/X11WindowServer.h"

#include "core/Log.h"
#include "core/Numbers.h"
#include "platform/StackPlan.h"
#include "platform/x11/render/LayerRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

namespace lumora::x11 {

namespace {

// Stable 64-bit hash (FNV-1a) for identities derived from names and EDID bytes.
uint64_t fnv1a(const void* data, size_t n, uint64_t seed) {
    uint64_t h = seed;
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string uuidOf(const std::string& key) {
    uint64_t a = fnv1a(key.data(), key.size(), 0xcbf29ce484222325ull);
    uint64_t b = fnv1a(key.data(), key.size(), 0x84222325cbf29ce4ull);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", uint32_t(a >> 32),
                  uint32_t(a >> 16) & 0xffff, uint32_t(a) & 0xffff, uint32_t(b >> 48) & 0xffff,
                  (unsigned long long)(b & 0xffffffffffffull));
    return buf;
}

// Xft.dpi from the RESOURCE_MANAGER string; 0 when unset.
double xftDpi(const std::string& resources) {
    size_t pos = 0;
    while (pos < resources.size()) {
        size_t end = resources.find('\n', pos);
        if (end == std::string::npos) end = resources.size();
        std::string line = resources.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("Xft.dpi:", 0) != 0) continue;
        std::string_view v = std::string_view(line).substr(8);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        size_t n = 0;
        while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.'))
            ++n;
        return parseDouble(v.substr(0, n)).value_or(0);
    }
    return 0;
}

} // namespace

X11WindowServer::X11WindowServer(Connection& c, RunLoop& loop)
    : c_(c), loop_(loop), pid_(int32_t(getpid())),
      renderer_(std::make_unique<LayerRenderer>(c_.get(), c_.screen())), tree_(c_.root()) {}

X11WindowServer::~X11WindowServer() {
    if (cutoutRefresh_) cutoutRefresh_->cancel();
    cutoutPoll_.reset();
    for (auto& [id, w] : own_)
        w->detach();
}

void X11WindowServer::start() {
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                    XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, c_.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_randr_select_input(
        c_, c_.root(),
        XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
            XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    if (auto r = c_.getProperty(c_.root(), c_.atoms()._NET_CURRENT_DESKTOP, 1);
        auto v = propertyValues32(r.get()))
        if (!v->empty()) currentDesktop_ = (*v)[0];
    if (c_.hasXFixes && c_.compositorSelection())
        xcb_xfixes_select_selection_input(
            c_, c_.root(), c_.compositorSelection(),
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    compositing_ = readCompositing();
    logf("X11: %s", compositing_.active ? "a compositing manager runs"
                                        : "no compositing manager runs; overlays are drawn opaque");
    readTree();
    readScreens();
}

// ---------------------------------------------------------------------------------- compositing

Compositing X11WindowServer::readCompositing() const {
    Compositing state;
    if (!c_.compositorSelection()) return state;
    auto owner = pending(c_.get(), xcb_get_selection_owner(c_, c_.compositorSelection()),
                         xcb_get_selection_owner_reply);
    auto blur = c_.getProperty(c_.root(), c_.atoms()._KDE_NET_WM_BLUR_BEHIND_REGION, 0);
    state.active = owner && owner->owner != XCB_NONE;
    // The property announces the blur effect whatever its value (KWin sets it empty).
    state.backdropBlur = state.active && blur && blur->type != XCB_ATOM_NONE;
    return state;
}

void X11WindowServer::refreshCompositing() {
    Compositing now = readCompositing();
    if (now == compositing_) return;
    if (now.active != compositing_.active)
        logf("X11: %s", now.active ? "a compositing manager started"
                                   : "the compositing manager stopped; overlays are drawn opaque");
    if (now.backdropBlur != compositing_.backdropBlur)
        logf("X11: the compositor %s the region a window names",
             now.backdropBlur ? "blurs" : "no longer blurs");
    compositing_ = now;
    for (auto& [id, w] : own_)
        w->compositingChanged();
    if (compositingObserver_) compositingObserver_();
}

bool X11WindowServer::handleCompositorEvent(const xcb_generic_event_t* e) {
    if (!c_.hasXFixes ||
        (e->response_type & 0x7f) != c_.xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    auto* ev = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
    if (ev->selection != c_.compositorSelection()) return false;
    // Asked again rather than taken from the event: a compositor restarting quickly may have
    // taken the selection back before this event is read.
    refreshCompositing();
    return true;
}

// ------------------------------------------------------------------------------------ screens

void X11WindowServer::readScreens() const {
    screensValid_ = true;
    xcb_connection_t* c = c_;
    const Atoms& a = c_.atoms();
    auto monitorsReq =
        pending(c, xcb_randr_get_monitors(c, c_.root(), 1), xcb_randr_get_monitors_reply);
    auto resourcesReq = pending(c, xcb_randr_get_screen_resources_current(c, c_.root()),
                                xcb_randr_get_screen_resources_current_reply);
    auto resourceManager = c_.getProperty(c_.root(), a.RESOURCE_MANAGER, 65536);
    auto workarea = c_.getProperty(c_.root(), a._NET_WORKAREA, 4096);

    double dpi = 0;
    if (auto s = propertyString(resourceManager.get())) dpi = xftDpi(*s);
    scale_ = dpi > 0 ? dpi / 96.0 : 1.0;
    if (scale_ < 0.5 || scale_ > 8) scale_ = 1;

    struct Raw {
        xcb_randr_monitor_info_t info;
        std::vector<xcb_randr_output_t> outputs;
        std::string name;
    };
    std::vector<Raw> raws;
    if (auto* m = monitorsReq.get()) {
        std::vector<Pending<xcb_get_atom_name_reply_t, xcb_get_atom_name_cookie_t>> names;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            Raw r;
            r.info = *it.data;
            auto* outs = xcb_randr_monitor_info_outputs(it.data);
            r.outputs.assign(outs, outs + xcb_randr_monitor_info_outputs_length(it.data));
            raws.push_back(std::move(r));
            names.push_back(
                pending(c, xcb_get_atom_name(c, it.data->name), xcb_get_atom_name_reply));
        }
        for (size_t i = 0; i < raws.size(); ++i)
            if (auto* n = names[i].get())
                raws[i].name.assign(xcb_get_atom_name_name(n),
                                    size_t(xcb_get_atom_name_name_length(n)));
    }
    if (raws.empty()) {
        // No monitor reported: the whole root is one screen.
        Raw r{};
        r.info.x = 0;
        r.info.y = 0;
        r.info.width = c_.screen()->width_in_pixels;
        r.info.height = c_.screen()->height_in_pixels;
        r.info.width_in_millimeters = c_.screen()->width_in_millimeters;
        r.info.height_in_millimeters = c_.screen()->height_in_millimeters;
        r.info.primary = 1;
        r.name = "screen";
        raws.push_back(r);
    }
    // The primary monitor first; the others keep the server's order.
    std::stable_partition(raws.begin(), raws.end(), [](const Raw& r) { return r.info.primary; });

    // Per first output: its info (name, CRTC), its EDID; then the CRTC's mode for the rate.
    using OutputReq =
        Pending<xcb_randr_get_output_info_reply_t, xcb_randr_get_output_info_cookie_t>;
    using OutPropReq =
        Pending<xcb_randr_get_output_property_reply_t, xcb_randr_get_output_property_cookie_t>;
    xcb_timestamp_t cfg = resourcesReq ? resourcesReq->config_timestamp : XCB_CURRENT_TIME;
    std::vector<OutputReq> outputInfo(raws.size());
    std::vector<OutPropReq> edids(raws.size());
    for (size_t i = 0; i < raws.size(); ++i) {
        if (raws[i].outputs.empty()) continue;
        auto o = raws[i].outputs[0];
        outputInfo[i] =
            pending(c, xcb_randr_get_output_info(c, o, cfg), xcb_randr_get_output_info_reply);
        if (a.EDID)
            edids[i] =
                pending(c, xcb_randr_get_output_property(c, o, a.EDID, XCB_ATOM_ANY, 0, 64, 0, 0),
                        xcb_randr_get_output_property_reply);
    }
    using CrtcReq = Pending<xcb_randr_get_crtc_info_reply_t, xcb_randr_get_crtc_info_cookie_t>;
    std::vector<CrtcReq> crtcs(raws.size());
    std::vector<std::string> outputNames(raws.size());
    for (size_t i = 0; i < raws.size(); ++i) {
        auto* info = outputInfo[i].get();
        if (!info) continue;
        outputNames[i].assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                              size_t(xcb_randr_get_output_info_name_length(info)));
        if (info->crtc)
            crtcs[i] = pending(c, xcb_randr_get_crtc_info(c, info->crtc, cfg),
                               xcb_randr_get_crtc_info_reply);
    }

    std::vector<uint32_t> area;
    if (auto v = propertyValues32(workarea.get())) {
        size_t k = size_t(currentDesktop_) * 4;
        if (v->size() >= k + 4)
            area.assign(v->begin() + long(k), v->begin() + long(k) + 4);
        else if (v->size() >= 4)
            area.assign(v->begin(), v->begin() + 4);
    }

    const Raw& primary = raws.front();
    primaryX_ = primary.info.x;
    primaryY_ = primary.info.y;
    primaryHeight_ = primary.info.height / scale_;

    screens_.clear();
    monitors_.clear();
    for (size_t i = 0; i < raws.size(); ++i) {
        const Raw& r = raws[i];
        Screen s;
        DisplayID id = r.outputs.empty() ? DisplayID(r.info.name) : DisplayID(r.outputs[0]);
        s.displayID = id;
        s.frame =
            flipRect(rootToCG(r.info.x, r.info.y, r.info.width, r.info.height), primaryHeight_);
        s.visibleFrame = s.frame;
        if (area.size() == 4) {
            Rect wa = flipRect(rootToCG(area[0], area[1], area[2], area[3]), primaryHeight_);
            Rect vis = s.frame.intersection(wa);
            if (!vis.isEmpty()) s.visibleFrame = vis;
        }
        s.backingScale = scale_;
        s.name = !outputNames[i].empty() ? outputNames[i] : r.name;
        s.physicalSizeMM = {double(r.info.width_in_millimeters),
                            double(r.info.height_in_millimeters)};
        s.maxFramesPerSecond = 60;
        if (auto* crtc = crtcs[i].get(); crtc && crtc->mode && resourcesReq) {
            auto* modes = xcb_randr_get_screen_resources_current_modes(resourcesReq.get());
            int n = xcb_randr_get_screen_resources_current_modes_length(resourcesReq.get());
            for (int k = 0; k < n; ++k) {
                if (modes[k].id != crtc->mode) continue;
                // Xvfb's modes have zero timings: keep 60.
                if (modes[k].dot_clock && modes[k].htotal && modes[k].vtotal)
                    s.maxFramesPerSecond = std::round(double(modes[k].dot_clock) /
                                                      (double(modes[k].htotal) * modes[k].vtotal));
                break;
            }
        }
        std::string key = "output:" + s.name;
        if (auto* e = edids[i].get();
            e && e->format == 8 && xcb_randr_get_output_property_data_length(e) >= 128) {
            const uint8_t* d = xcb_randr_get_output_property_data(e);
            static const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
            if (std::memcmp(d, header, 8) == 0) {
                s.vendor = (uint32_t(d[8]) << 8) | d[9];
                s.model = uint32_t(d[10]) | (uint32_t(d[11]) << 8);
                s.serial = uint32_t(d[12]) | (uint32_t(d[13]) << 8) | (uint32_t(d[14]) << 16) |
                           (uint32_t(d[15]) << 24);
                key = "edid:" + std::string(reinterpret_cast<const char*>(d + 8), 10) + s.name;
            }
        }
        s.uuid = uuidOf(key);
        screens_.push_back(s);
        monitors_.push_back({id, {r.info.x, r.info.y, r.info.width, r.info.height}});
    }
}

std::vector<Screen> X11WindowServer::screens() const {
    if (!screensValid_) readScreens();
    return screens_;
}

std::vector<X11WindowServer::Monitor> X11WindowServer::monitors() const {
    if (!screensValid_) readScreens();
    return monitors_;
}

double X11WindowServer::scale() const {
    if (!screensValid_) readScreens();
    return scale_;
}

Point X11WindowServer::rootToAppKit(double x, double y) const {
    if (!screensValid_) readScreens();
    return {(x - primaryX_) / scale_, primaryHeight_ - (y - primaryY_) / scale_};
}

Rect X11WindowServer::rootToCG(double x, double y, double w, double h) const {
    return Rect((x - primaryX_) / scale_, (y - primaryY_) / scale_, w / scale_, h / scale_);
}

xcb_rectangle_t X11WindowServer::appKitToRoot(const Rect& r) const {
    if (!screensValid_) readScreens();
    Rect cg = flipRect(r, primaryHeight_);
    double x0 = std::round(cg.minX() * scale_ + primaryX_);
    double y0 = std::round(cg.minY() * scale_ + primaryY_);
    double x1 = std::round(cg.maxX() * scale_ + primaryX_);
    double y1 = std::round(cg.maxY() * scale_ + primaryY_);
    auto clamp16 = [](double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); };
    return {clamp16(x0), clamp16(y0), uint16_t(std::clamp(x1 - x0, 1.0, 32767.0)),
            uint16_t(std::clamp(y1 - y0, 1.0, 32767.0))};
}

Point X11WindowServer::mouseLocation() const {
    auto r = pending(c_.get(), xcb_query_pointer(c_, c_.root()), xcb_query_pointer_reply);
    if (!r) return {};
    return rootToAppKit(r->root_x, r->root_y);
}

// -------------------------------------------------------------------------------- the cache

void X11WindowServer::readTree() {
    auto cookie = xcb_query_tree(c_, c_.root());
    auto tree = pending(c_.get(), cookie, xcb_query_tree_reply);
    if (!tree) return;
    auto* children = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    using AttrReq = Pending<xcb_get_window_attributes_reply_t, xcb_get_window_attributes_cookie_t>;
    using GeoReq = Pending<xcb_get_geometry_reply_t, xcb_get_geometry_cookie_t>;
    std::vector<AttrReq> attrs;
    std::vector<GeoReq> geos;
    for (int i = 0; i < n; ++i) {
        attrs.push_back(pending(c_.get(), xcb_get_window_attributes(c_, children[i]),
                                xcb_get_window_attributes_reply));
        geos.push_back(
            pending(c_.get(), xcb_get_geometry(c_, children[i]), xcb_get_geometry_reply));
    }
    std::vector<TopWindow> tops;
    for (int i = 0; i < n; ++i) {
        auto* a = attrs[i].get();
        auto* g = geos[i].get();
        if (!a || !g) continue; // vanished meanwhile
        TopWindow t;
        t.id = children[i];
        t.mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
        t.overrideRedirect = a->override_redirect;
        t.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        t.x = g->x;
        t.y = g->y;
        t.width = g->width;
        t.height = g->height;
        t.border = g->border_width;
        t.resolved = own_.count(t.id) != 0;
        tops.push_back(std::move(t));
        toResolve_.push_back(children[i]);
    }
    // Events already queued that the server sent before this read are in it.
    tree_.reset(std::move(tops), cookie.sequence);
    std::erase_if(unconfirmed_, [this](xcb_window_t w) { return tree_.find(w) != nullptr; });
    resolvePending();
}

bool X11WindowServer::handleEvent(const xcb_generic_event_t* e) {
    const xcb_window_t root = c_.root();
    if (handleDamage(e)) return true;
    const uint8_t type = e->response_type & 0x7f;
    if (auto change = tree_.apply(e)) {
        if (type == XCB_CREATE_NOTIFY)
            std::erase(unconfirmed_, reinterpret_cast<const xcb_create_notify_event_t*>(e)->window);
        else if (type == XCB_DESTROY_NOTIFY)
            closing_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        if (change->stack) noteStackChanged();
        if (change->resolve) toResolve_.push_back(change->resolve);
        return true;
    }
    switch (type) {
    case XCB_CONFIGURE_NOTIFY: // of the root itself
        invalidateScreens();
        return false; // the workspace reports a display change too
    case XCB_PROPERTY_NOTIFY: {
        auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        const Atoms& a = c_.atoms();
        if (ev->window == root) {
            if (ev->atom == a._NET_CURRENT_DESKTOP) {
                if (auto r = c_.getProperty(root, a._NET_CURRENT_DESKTOP, 1);
                    auto v = propertyValues32(r.get()))
                    if (!v->empty()) currentDesktop_ = (*v)[0];
                invalidateScreens(); // the work area is per desktop
            } else if (ev->atom == a._NET_WORKAREA || ev->atom == a.RESOURCE_MANAGER) {
                invalidateScreens();
            } else if (ev->atom == a._XROOTPMAP_ID || ev->atom == a.ESETROOT_PMAP_ID) {
                if (!opaqueDesktops_.empty()) scheduleCutoutRefresh(0.1, true);
            } else if (ev->atom == a._KDE_NET_WM_BLUR_BEHIND_REGION) {
                refreshCompositing();
            }
            return false; // the workspace watches root properties too
        }
        bool relevant = ev->atom == a.WM_STATE || ev->atom == a._NET_WM_PID ||
                        ev->atom == a.WM_CLASS || ev->atom == a._NET_WM_WINDOW_TYPE ||
                        ev->atom == a._NET_WM_STATE || ev->atom == a._NET_WM_WINDOW_OPACITY ||
                        ev->atom == a._NET_WM_NAME || ev->atom == a.WM_NAME ||
                        ev->atom == a._NET_WM_DESKTOP;
        if (!relevant) return true;
        const TopWindow* owner = tree_.find(ev->window);
        if (!owner) owner = tree_.find(tree_.topOfClient(ev->window));
        if (!owner) return true;
        if (ev->atom == a.WM_STATE && !owner->client)
            toResolve_.push_back(owner->id);
        else
            toRead_.push_back(owner->id);
        return true;
    }
    case XCB_MAPPING_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
        return true;
    case XCB_EXPOSE: {
        auto* ev = reinterpret_cast<const xcb_expose_event_t*>(e);
        if (ev->count == 0)
            if (X11Window* w = ownWindow(ev->window)) w->exposed();
        return true;
    }
    default:
        return false;
    }
}

bool X11WindowServer::hasPendingWork() const {
    return !toResolve_.empty() || !toRead_.empty() || restackNeeded_ || planned_ ||
           tree_.needsFreshRead();
}

void X11WindowServer::finishBatch() {
    // Every event our last restack caused was queued by its round trip and has been dispatched
    // by now: the tree holds the server's stack again.
    if (planned_) {
        planned_.reset();
        restackNeeded_ = true;
    }
    if (tree_.needsFreshRead()) {
        logf("X11: an event named a window the window list did not have; reading the tree again");
        readTree();
        restackNeeded_ = true;
    }
    // Resolving and reading wait for replies, during which more events may queue up; the
    // platform drains again after this.
    if (!toResolve_.empty()) resolvePending();
    if (!toRead_.empty()) {
        std::vector<xcb_window_t> tops;
        tops.swap(toRead_);
        std::sort(tops.begin(), tops.end());
        tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
        readProperties(tops);
    }
    if (restackNeeded_) restack();
}

void X11WindowServer::resolvePending() {
    std::vector<xcb_window_t> list;
    list.swap(toResolve_);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::erase_if(list, [this](xcb_window_t w) {
        return !tree_.find(w) || own_.count(w) || closing_.count(w);
    });
    if (list.empty()) return;
    xcb_connection_t* c = c_;
    const Atoms& a = c_.atoms();

    // Round 1: attributes, WM_STATE on the window itself, its children.
    using AttrReq = Pending<xcb_get_window_attributes_reply_t, xcb_get_window_attributes_cookie_t>;
    using TreeReq = Pending<xcb_query_tree_reply_t, xcb_query_tree_cookie_t>;
    std::vector<AttrReq> attrs;
    std::vector<PropertyRequest> states;
    std::vector<TreeReq> trees;
    for (xcb_window_t w : list) {
        attrs.push_back(
            pending(c, xcb_get_window_attributes(c, w), xcb_get_window_attributes_reply));
        states.push_back(c_.getProperty(w, a.WM_STATE, 2));
        trees.push_back(pending(c, xcb_query_tree(c, w), xcb_query_tree_reply));
    }
    // Round 2: WM_STATE of the children of frames without it.
    struct Probe {
        size_t index;
        std::vector<xcb_window_t> children;
        std::vector<PropertyRequest> states;
    };
    std::vector<Probe> probes;
    for (size_t i = 0; i < list.size(); ++i) {
        TopWindow* t = tree_.find(list[i]);
        auto* at = attrs[i].get();
        if (!t || !at) continue; // gone already; its DestroyNotify follows
        t->mapped = at->map_state != XCB_MAP_STATE_UNMAPPED;
        t->overrideRedirect = at->override_redirect;
        t->inputOnly = at->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        if (states[i].get() && states[i]->type != XCB_ATOM_NONE) {
            tree_.setClient(t->id, t->id);
            continue;
        }
        if (t->client) continue; // known from its reparenting
        auto* tree = trees[i].get();
        if (!tree || t->overrideRedirect) continue;
        Probe p{i, {}, {}};
        auto* ch = xcb_query_tree_children(tree);
        int n = xcb_query_tree_children_length(tree);
        for (int k = n - 1; k >= 0; --k) { // topmost child first
            p.children.push_back(ch[k]);
            p.states.push_back(c_.getProperty(ch[k], a.WM_STATE, 2));
        }
        probes.push_back(std::move(p));
    }
    for (auto& p : probes) {
        TopWindow* t = tree_.find(list[p.index]);
        if (!t) continue;
        for (size_t k = 0; k < p.children.size(); ++k) {
            if (p.states[k].get() && p.states[k]->type != XCB_ATOM_NONE) {
                tree_.setClient(t->id, p.children[k]);
                break;
            }
        }
    }
    std::vector<xcb_window_t> read;
    for (xcb_window_t w : list) {
        TopWindow* t = tree_.find(w);
        if (!t) continue;
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (!t->resolved || !t->client) {
            // The frame's properties (opacity) and, until a client shows up, its children's
            // arrival (structure events of the frame's substructure are not needed: the
            // client's WM_STATE arrives before the frame maps).
            c_.quiet(xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask));
        }
        if (t->client && t->client != t->id) {
            c_.quiet(xcb_change_window_attributes(c, t->client, XCB_CW_EVENT_MASK, &mask));
        }
        t->resolved = true;
        read.push_back(w);
    }
    readProperties(read);
    noteStackChanged();
}

void X11WindowServer::readProperties(const std::vector<xcb_window_t>& list) {
    const Atoms& a = c_.atoms();
    struct Req {
        xcb_window_t top;
        PropertyRequest pid, cls, type, state, opacity, frameOpacity, netName, name, desktop;
    };
    std::vector<Req> reqs;
    for (xcb_window_t w : list) {
        const TopWindow* t = tree_.find(w);
        if (!t || own_.count(w) || closing_.count(w)) continue;
        xcb_window_t src = t->client ? t->client : t->id;
        Req r{w,
              c_.getProperty(src, a._NET_WM_PID, 1),
              c_.getProperty(src, a.WM_CLASS, 256),
              c_.getProperty(src, a._NET_WM_WINDOW_TYPE, 32),
              c_.getProperty(src, a._NET_WM_STATE, 32),
              c_.getProperty(src, a._NET_WM_WINDOW_OPACITY, 1),
              src != t->id ? c_.getProperty(t->id, a._NET_WM_WINDOW_OPACITY, 1) : PropertyRequest(),
              c_.getProperty(src, a._NET_WM_NAME, 256),
              c_.getProperty(src, a.WM_NAME, 256),
              c_.getProperty(src, a._NET_WM_DESKTOP, 1)};
        reqs.push_back(std::move(r));
    }
    for (auto& r : reqs) {
        TopWindow* t = tree_.find(r.top);
        if (!t) continue;
        auto first = [](PropertyRequest& p) -> std::optional<uint32_t> {
            auto v = propertyValues32(p.get());
            if (!v || v->empty()) return std::nullopt;
            return (*v)[0];
        };
        t->pid = int32_t(first(r.pid).value_or(0));
        t->instance.clear();
        t->wmClass.clear();
        if (auto s = propertyString(r.cls.get())) {
            size_t nul = s->find('\0');
            t->instance = s->substr(0, nul);
            if (nul != std::string::npos) {
                std::string rest = s->substr(nul + 1);
                t->wmClass = rest.substr(0, rest.find('\0'));
            }
        }
        t->typeDesktop = t->typeDock = false;
        if (auto v = propertyValues32(r.type.get())) {
            for (uint32_t atom : *v) {
                if (atom == a._NET_WM_WINDOW_TYPE_DESKTOP) t->typeDesktop = true;
                if (atom == a._NET_WM_WINDOW_TYPE_DOCK) t->typeDock = true;
            }
        }
        t->keepAbove = false;
        if (auto v = propertyValues32(r.state.get()))
            t->keepAbove = std::find(v->begin(), v->end(), a._NET_WM_STATE_ABOVE) != v->end();
        auto opacity = [&](PropertyRequest& p) -> std::optional<double> {
            if (auto v = first(p)) return double(*v) / 4294967295.0;
            return std::nullopt;
        };
        t->clientOpacity = opacity(r.opacity);
        t->frameOpacity = opacity(r.frameOpacity);
        if (auto s = propertyString(r.netName.get()))
            t->name = *s;
        else if (auto s2 = propertyString(r.name.get()))
            t->name = *s2;
        else
            t->name.clear();
        t->desktop = first(r.desktop);
    }
    // The depth of desktop windows' clients: a 32-bit one can be see-through, one of the
    // screen's depth paints every pixel.
    std::vector<
        std::pair<xcb_window_t, Pending<xcb_get_geometry_reply_t, xcb_get_geometry_cookie_t>>>
        depths;
    for (auto& r : reqs) {
        const TopWindow* t = tree_.find(r.top);
        if (!t || !t->typeDesktop) continue;
        xcb_window_t src = t->client ? t->client : t->id;
        depths.emplace_back(r.top,
                            pending(c_.get(), xcb_get_geometry(c_, src), xcb_get_geometry_reply));
    }
    for (auto& [w, g] : depths)
        if (TopWindow* t = tree_.find(w)) t->depth = g ? g->depth : 0;
}

std::optional<int> X11WindowServer::layerOf(const TopWindow& t) const {
    if (auto it = own_.find(t.id); it != own_.end()) return WindowLayer::of(it->second->level());
    if (t.typeDesktop) return WindowLayer::Desktop;
    if (t.typeDock) return WindowLayer::Dock;
    if (t.overrideRedirect) return WindowLayer::PopUp;
    if (t.keepAbove) return WindowLayer::Floating;
    return WindowLayer::Normal;
}

bool X11WindowServer::onScreen(const TopWindow& t) const {
    if (!t.mapped) return false;
    if (!t.desktop || *t.desktop == 0xFFFFFFFFu) return true;
    return *t.desktop == currentDesktop_;
}

std::vector<WindowInfo> X11WindowServer::windowList(const WindowListOptions& options) const {
    std::vector<WindowInfo> list;
    const std::vector<xcb_window_t>& stack = tree_.stack();
    list.reserve(stack.size() + unconfirmed_.size() + 1);
    // Ours as we asked the server: where it stacks them, shown or not, at their frame.
    auto addOwn = [&](const X11Window* w) {
        if (options.onScreenOnly && !w->isVisible()) return;
        WindowInfo info;
        info.number = w->number();
        info.layer = WindowLayer::of(w->level());
        info.onScreen = w->isVisible();
        xcb_rectangle_t r = appKitToRoot(w->frame());
        info.bounds = rootToCG(r.x, r.y, r.width, r.height);
        info.pid = pid_;
        info.appID = "lumora";
        info.ownerName = "Lumora";
        info.name = w->title();
        if (w->alpha() < 1) info.alpha = w->alpha();
        list.push_back(std::move(info));
    };
    // Just created: on top.
    for (auto it = unconfirmed_.rbegin(); it != unconfirmed_.rend(); ++it)
        if (const X11Window* w = ownWindow(*it)) addOwn(w);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const TopWindow& t = *tree_.find(*it);
        if (t.inputOnly || closing_.count(t.id)) continue;
        if (const X11Window* w = ownWindow(t.id)) {
            addOwn(w);
            continue;
        }
        bool visible = onScreen(t);
        if (options.onScreenOnly && !visible) continue;
        // Unmapped windows without a client are helpers (a manager's check window), not
        // windows of an application.
        if (!visible && !t.client) continue;
        bool desktopElement = t.typeDesktop;
        if (options.excludeDesktopElements && desktopElement) continue;
        WindowInfo info;
        info.number = t.id;
        info.layer = layerOf(t);
        info.onScreen = visible;
        info.isDesktopElement = desktopElement;
        info.bounds = rootToCG(t.x, t.y, t.width + 2.0 * t.border, t.height + 2.0 * t.border);
        info.pid = t.pid;
        info.appID = t.wmClass;
        info.ownerName = t.typeDock ? "Dock" : !t.wmClass.empty() ? t.wmClass : t.instance;
        info.name = t.name;
        if (t.frameOpacity)
            info.alpha = t.frameOpacity;
        else if (t.clientOpacity)
            info.alpha = t.clientOpacity;
        list.push_back(std::move(info));
    }
    // The root window shows the desktop wherever no desktop window covers it: it is the bottom
    // entry, a desktop element at the desktop level, so that a point on the bare root counts as
    // on the desktop.
    if (!options.excludeDesktopElements) {
        WindowInfo root;
        root.number = c_.root();
        root.layer = WindowLayer::Desktop;
        root.bounds = rootToCG(0, 0, c_.screen()->width_in_pixels, c_.screen()->height_in_pixels);
        root.ownerName = "Desktop";
        root.isDesktopElement = true;
        list.push_back(std::move(root));
    }
    return list;
}

std::optional<int32_t> X11WindowServer::pidOfWindow(xcb_window_t w) const {
    xcb_window_t top = tree_.topOfClient(w);
    if (const TopWindow* t = tree_.find(top ? top : w); t && t->pid) return t->pid;
    if (own_.count(w)) return pid_;
    auto r = c_.getProperty(w, c_.atoms()._NET_WM_PID, 1);
    if (auto v = propertyValues32(r.get()); v && !v->empty() && (*v)[0]) return int32_t((*v)[0]);
    return std::nullopt;
}

std::optional<std::string> X11WindowServer::appIDOfPid(int32_t pid) const {
    if (pid == pid_) return std::string("lumora");
    const std::vector<xcb_window_t>& stack = tree_.stack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const TopWindow& t = *tree_.find(*it);
        if (t.pid == pid && !t.wmClass.empty()) return t.wmClass;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------- own windows

std::unique_ptr<Window> X11WindowServer::createWindow(const WindowConfig& config) {
    return std::make_unique<X11Window>(*this, config);
}

void X11WindowServer::registerWindow(X11Window* w) {
    own_[w->number()] = w;
    unconfirmed_.push_back(w->number());
}

void X11WindowServer::unregisterWindow(X11Window* w) {
    own_.erase(w->number());
    appliedCutout_.erase(w->number());
    std::erase(unconfirmed_, w->number());
    closing_.insert(w->number());
    noteStackChanged();
}

X11Window* X11WindowServer::ownWindow(xcb_window_t w) const {
    auto it = own_.find(w);
    return it == own_.end() ? nullptr : it->second;
}

void X11WindowServer::noteOwnGeometry(xcb_window_t w) {
    // A moved or resized window needs its holes again.
    if (appliedCutout_.erase(w)) noteStackChanged();
}

xcb_window_t X11WindowServer::topLevelOf(xcb_window_t w) {
    if (tree_.find(w) || own_.count(w)) return w;
    if (xcb_window_t top = tree_.topOfClient(w)) return top;
    // Walk up the tree (a window number from elsewhere: a client inside a deeper frame).
    for (int depth = 0; w && depth < 16; ++depth) {
        auto r = pending(c_.get(), xcb_query_tree(c_, w), xcb_query_tree_reply);
        if (!r) return 0;
        if (r->parent == c_.root()) return w;
        w = r->parent;
    }
    return 0;
}

void X11WindowServer::restack() {
    restackNeeded_ = false;
    if (inRestack_) return;
    if (own_.empty()) {
        releaseOpaqueDesktops();
        return;
    }
    inRestack_ = true;
    syncOpaqueDesktops();

    // Guard against a fight with another client that restacks in reply to us: at most 200
    // corrections a second.
    double now = loop_.now();
    if (now - restackWindowStart_ > 1) {
        restackWindowStart_ = now;
        restacksInWindow_ = 0;
    }

    // The shown windows as the server stacks them (bottom to top), the others' among them with
    // what the plan needs to know, and the requests of ours.
    std::vector<StackedWindow> others;
    std::vector<StackRequest> requests;
    std::vector<WindowNumber> current, ours;
    auto addOwn = [&](X11Window* w) {
        if (!w->isVisible()) return;
        current.push_back(w->number());
        ours.push_back(w->number());
        StackRequest r;
        r.number = w->number();
        r.level = w->level();
        r.sequence = w->orderSequence();
        if (w->placement() != X11Window::Placement::Front) {
            r.placement = w->placement() == X11Window::Placement::Above
                              ? StackRequest::Placement::Above
                              : StackRequest::Placement::Below;
            r.relativeTo = w->relativeTo();
        }
        requests.push_back(r);
    };
    for (xcb_window_t id : tree_.stack()) {
        if (closing_.count(id)) continue;
        if (X11Window* w = ownWindow(id)) {
            addOwn(w);
            continue;
        }
        const TopWindow& t = *tree_.find(id);
        if (!t.mapped || t.inputOnly) continue;
        current.push_back(id);
        bool painter = std::any_of(opaqueDesktops_.begin(), opaqueDesktops_.end(),
                                   [&](const OpaqueDesktop& d) { return d.top == id; });
        others.push_back({id, layerOf(t).value_or(0), t.depth == 32, painter});
    }
    for (xcb_window_t id : unconfirmed_) // just created: on top
        if (X11Window* w = ownWindow(id)) addOwn(w);
    if (planned_) {
        // Our last moves are not in the tree yet: start from the order they asked for, with
        // what was shown since on top.
        std::unordered_set<WindowNumber> shown(current.begin(), current.end());
        std::vector<WindowNumber> base;
        for (WindowNumber n : *planned_)
            if (shown.erase(n)) base.push_back(n);
        for (WindowNumber n : current)
            if (shown.count(n)) base.push_back(n);
        current = std::move(base);
    }
    StackPlan plan = planStack(others, requests, cutoutUsable_);

    for (auto& [id, w] : own_)
        applyCutout(w, w->isVisible() &&
                           std::find(plan.cut.begin(), plan.cut.end(), id) != plan.cut.end());

    int moves = 0;
    for (const StackMove& m : stackMoves(current, plan.order, ours)) {
        if (restacksInWindow_ >= 200) break;
        ++moves;
        if (m.above) {
            uint32_t values[] = {m.above, XCB_STACK_MODE_ABOVE};
            c_.quiet(xcb_configure_window(
                c_, m.window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values));
        } else {
            uint32_t values[] = {XCB_STACK_MODE_BELOW};
            c_.quiet(xcb_configure_window(c_, m.window, XCB_CONFIG_WINDOW_STACK_MODE, values));
        }
    }
    if (moves) {
        // The tree learns of the moves from their ConfigureNotify, never from here: taking
        // them in early would replay the other clients' restacks queued before ours onto the
        // wrong order. A round trip queues those events now; the next drain takes them in.
        planned_ = plan.order;
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    if (moves) {
        ++restacksInWindow_;
        if (restacksInWindow_ == 200)
            logf("X11: another client keeps restacking our overlays; holding off for a second");
    }
    inRestack_ = false;
}

// ------------------------------------------------------------- desktops that paint wallpaper

bool X11WindowServer::paintsWallpaper(const TopWindow& t) const {
    if (!t.mapped || !t.typeDesktop || own_.count(t.id) || closing_.count(t.id)) return false;
    if (t.depth == 0 || t.depth == 32) return false; // not read yet, or may be see-through
    int x0 = t.x, y0 = t.y, x1 = x0 + t.width + 2 * t.border, y1 = y0 + t.height + 2 * t.border;
    for (const Monitor& m : monitors())
        if (x0 <= m.rect.x && y0 <= m.rect.y && x1 >= m.rect.x + m.rect.width &&
            y1 >= m.rect.y + m.rect.height)
            return true;
    return false; // a desktop widget, not the wallpaper
}

void X11WindowServer::syncOpaqueDesktops() {
    std::vector<xcb_window_t> found;
    for (xcb_window_t id : tree_.stack())
        if (paintsWallpaper(*tree_.find(id))) found.push_back(id);
    bool same = found.size() == opaqueDesktops_.size() &&
                std::equal(found.begin(), found.end(), opaqueDesktops_.begin(),
                           [this](xcb_window_t id, const OpaqueDesktop& d) {
                               const TopWindow& t = *tree_.find(id);
                               return d.top == id && d.drawable == (t.client ? t.client : t.id);
                           });
    if (same) return;
    releaseOpaqueDesktops();
    if (found.empty()) return;

    if (!extensionsChecked_) {
        extensionsChecked_ = true;
        auto* composite = xcb_get_extension_data(c_, &xcb_composite_id);
        if (composite && composite->present) {
            auto v = pending(c_.get(), xcb_composite_query_version(c_, 0, 4),
                             xcb_composite_query_version_reply);
            haveComposite_ = v && (v->major_version > 0 || v->minor_version >= 2);
        }
        auto* damage = xcb_get_extension_data(c_, &xcb_damage_id);
        if (damage && damage->present) {
            auto v = pending(c_.get(), xcb_damage_query_version(c_, 1, 1),
                             xcb_damage_query_version_reply);
            haveDamage_ = bool(v);
            damageEventBase_ = damage->first_event;
        }
    }
    for (xcb_window_t id : found) {
        const TopWindow& t = *tree_.find(id);
        OpaqueDesktop d;
        d.top = id;
        d.drawable = t.client ? t.client : t.id;
        // Kept off screen by the server, the window's own pixels can be read whatever lies
        // above it (a compositor has usually redirected its frame already).
        if (haveComposite_)
            c_.quiet(
                xcb_composite_redirect_window(c_, d.drawable, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (haveDamage_) {
            d.damage = xcb_generate_id(c_);
            c_.quiet(
                xcb_damage_create(c_, d.damage, d.drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
        }
        opaqueDesktops_.push_back(d);
    }
    refreshCutouts(true);
    if (!haveDamage_)
        cutoutPoll_ = loop_.every(3, [this] {
            uint64_t generation = cutoutGeneration_;
            refreshCutouts(true);
            if (generation != cutoutGeneration_) restack();
        });
}

void X11WindowServer::releaseOpaqueDesktops() {
    cutoutPoll_.reset();
    if (cutoutRefresh_) cutoutRefresh_->cancel();
    cutoutRefresh_.reset();
    for (const OpaqueDesktop& d : opaqueDesktops_) {
        if (d.damage) c_.quiet(xcb_damage_destroy(c_, d.damage));
        if (haveComposite_)
            c_.quiet(
                xcb_composite_unredirect_window(c_, d.drawable, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }
    if (!opaqueDesktops_.empty()) ++cutoutGeneration_;
    opaqueDesktops_.clear();
    cutoutHoles_.clear();
    cutoutUsable_ = false;
    cutoutLogged_ = false;
}

void X11WindowServer::refreshCutouts(bool full) {
    if (cutoutRefresh_) cutoutRefresh_->cancel();
    cutoutRefresh_.reset();
    cutoutFullPending_ = false;
    if (opaqueDesktops_.empty()) return;
    const Atoms& a = c_.atoms();
    const char* why = nullptr;
    uint32_t background = 0;
    {
        auto p = c_.getProperty(c_.root(), a._XROOTPMAP_ID, 1);
        auto e = c_.getProperty(c_.root(), a.ESETROOT_PMAP_ID, 1);
        auto v = propertyValues32(p.get());
        if (!v || v->empty() || !(*v)[0]) v = propertyValues32(e.get());
        if (v && !v->empty()) background = (*v)[0];
    }
    if (!haveComposite_)
        why = "the server cannot keep it off screen (no Composite extension)";
    else if (!c_.hasXFixes)
        why = "the server cannot shape windows (no XFixes extension)";
    else if (!background)
        why = "no root background image (_XROOTPMAP_ID) to compare it with";
    if (!cutoutUsable_) full = true;

    constexpr int grow = 1;
    std::vector<xcb_rectangle_t> holes;
    double worst = 0;
    for (OpaqueDesktop& d : opaqueDesktops_) {
        if (why) break;
        // The rows that changed since the last read: all of them, or those of the damage the
        // window reported (taken before reading, so that a change during the read is
        // reported again).
        std::optional<xcb_rectangle_t> changed;
        if (d.damage) {
            xcb_xfixes_region_t parts = xcb_generate_id(c_);
            xcb_xfixes_create_region(c_, parts, 0, nullptr);
            c_.quiet(xcb_damage_subtract(c_, d.damage, XCB_NONE, parts));
            auto r = pending(c_.get(), xcb_xfixes_fetch_region(c_, parts),
                             xcb_xfixes_fetch_region_reply);
            if (r) changed = r->extents;
            xcb_xfixes_destroy_region(c_, parts);
        }
        auto geo = pending(c_.get(), xcb_get_geometry(c_, d.drawable), xcb_get_geometry_reply);
        auto at = pending(c_.get(), xcb_translate_coordinates(c_, d.drawable, c_.root(), 0, 0),
                          xcb_translate_coordinates_reply);
        if (!geo || !at) {
            why = "its window vanished";
            break;
        }
        xcb_rectangle_t rect{at->dst_x, at->dst_y, geo->width, geo->height};
        bool whole = full || !d.read || rect.x != d.rect.x || rect.y != d.rect.y ||
                     rect.width != d.rect.width || rect.height != d.rect.height || !changed;
        d.rect = rect;
        int w = rect.width, h = rect.height;
        int y0 = 0, y1 = h;
        if (!whole && changed->width && changed->height) {
            // A changed pixel can open or close holes up to 2 · grow rows away.
            y0 = std::clamp(int(changed->y) - 2 * grow, 0, h);
            y1 = std::clamp(int(changed->y) + int(changed->height) + 2 * grow, 0, h);
        } else if (!whole) {
            y1 = 0; // nothing changed
        }
        if (y1 > y0) {
            // Read the changed rows across the whole width, with enough rows around them for
            // the holes inside them to come out as from a whole read.
            int r0 = std::max(0, y0 - 2 * grow - 1), r1 = std::min(h, y1 + 2 * grow + 1);
            int rows = r1 - r0;
            auto shown = pending(c_.get(),
                                 xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d.drawable, 0,
                                               int16_t(r0), uint16_t(w), uint16_t(rows), ~0u),
                                 xcb_get_image_reply);
            auto under =
                pending(c_.get(),
                        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, background, rect.x,
                                      int16_t(rect.y + r0), uint16_t(w), uint16_t(rows), ~0u),
                        xcb_get_image_reply);
            size_t bytes = size_t(w) * size_t(rows) * 4;
            if (!shown || !under || shown->depth != under->depth ||
                size_t(xcb_get_image_data_length(shown.get())) != bytes ||
                size_t(xcb_get_image_data_length(under.get())) != bytes) {
                why = "its pixels and the root background image cannot be read alike";
                break;
            }
            IconCutout cutout =
                findIconCutout(xcb_get_image_data(shown.get()), xcb_get_image_data(under.get()), w,
                               rows, size_t(w) * 4, grow);
            // Keep the old holes outside [y0, y1), take the new ones inside.
            std::vector<xcb_rectangle_t> next;
            auto clipped = [&](xcb_rectangle_t r, int top, int bottom) {
                int a0 = std::max(int(r.y), top), a1 = std::min(int(r.y) + int(r.height), bottom);
                if (a1 > a0) next.push_back({r.x, int16_t(a0), r.width, uint16_t(a1 - a0)});
            };
            for (xcb_rectangle_t r : d.holes) {
                clipped(r, 0, y0);
                clipped(r, y1, h);
            }
            for (xcb_rectangle_t r : cutout.holes) {
                r.y = int16_t(r.y + r0);
                clipped(r, y0, y1);
            }
            d.holes = std::move(next);
            d.read = true;
        }
        double area = 0;
        for (xcb_rectangle_t r : d.holes) {
            area += double(r.width) * r.height;
            r.x = int16_t(r.x + rect.x);
            r.y = int16_t(r.y + rect.y);
            holes.push_back(r);
        }
        worst = std::max(worst, w && h ? area / (double(w) * h) : 0.0);
    }
    // Icons cover a small part of a desktop; a window that differs from the root background
    // almost everywhere draws some other wallpaper, and cutting it out would show it whole.
    if (!why && worst > 0.5) why = "it shows another image than the root background";
    bool usable = !why;
    if (!usable) {
        holes.clear();
        for (OpaqueDesktop& d : opaqueDesktops_)
            d.read = false;
    }

    auto sameHoles = [&] {
        return holes.size() == cutoutHoles_.size() &&
               std::equal(holes.begin(), holes.end(), cutoutHoles_.begin(),
                          [](const xcb_rectangle_t& p, const xcb_rectangle_t& q) {
                              return p.x == q.x && p.y == q.y && p.width == q.width &&
                                     p.height == q.height;
                          });
    };
    if (usable != cutoutUsable_ || !sameHoles()) ++cutoutGeneration_;
    if (!cutoutLogged_ || usable != cutoutUsable_) {
        const TopWindow* t = tree_.find(opaqueDesktops_.front().top);
        std::string owner = t && !t->wmClass.empty() ? t->wmClass : t ? t->instance : "";
        if (usable)
            logf("X11: the desktop window of %s paints its own wallpaper; desktop-level windows "
                 "below the icons lie above it with its icons cut out",
                 owner.c_str());
        else
            logf("X11: the desktop window of %s paints its own wallpaper and its icons cannot be "
                 "cut out (%s); desktop-level windows below the icons stay hidden below it",
                 owner.c_str(), why);
    }
    cutoutLogged_ = true;
    cutoutUsable_ = usable;
    cutoutHoles_ = std::move(holes);
}

void X11WindowServer::scheduleCutoutRefresh(double delay, bool full) {
    cutoutFullPending_ = cutoutFullPending_ || full;
    if (cutoutRefresh_ && !cutoutRefresh_->isCancelled()) return;
    // Icons redraw in bursts (a selection, a rubber band, a drag): read once it has settled.
    cutoutRefresh_ = loop_.after(delay, [this] {
        cutoutRefresh_.reset();
        uint64_t generation = cutoutGeneration_;
        refreshCutouts(cutoutFullPending_);
        if (generation != cutoutGeneration_) restack();
    });
}

bool X11WindowServer::handleDamage(const xcb_generic_event_t* e) {
    if (haveDamage_ && (e->response_type & 0x7f) == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
        if (!opaqueDesktops_.empty()) scheduleCutoutRefresh(0.15, false);
        return true;
    }
    return false;
}

void X11WindowServer::applyCutout(X11Window* w, bool cut) {
    xcb_window_t id = w->number();
    uint64_t want = cut ? cutoutGeneration_ : 0;
    auto it = appliedCutout_.find(id);
    if ((it == appliedCutout_.end() ? 0 : it->second) == want) return;
    appliedCutout_[id] = want;
    if (!want) {
        w->setCutout(std::nullopt);
        return;
    }
    const xcb_rectangle_t at = appKitToRoot(w->frame());
    std::vector<xcb_rectangle_t> holes;
    holes.reserve(cutoutHoles_.size());
    for (xcb_rectangle_t r : cutoutHoles_) {
        r.x = int16_t(r.x - at.x);
        r.y = int16_t(r.y - at.y);
        holes.push_back(r);
    }
    w->setCutout(std::move(holes));
}

} // namespace lumora::x11
