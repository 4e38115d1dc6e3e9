/*
 * Mirrors the X server's root children for the program and runs its overlays among them. After
 * start(), each event goes through handleEvent. That updates tree_ (the cached children of the
 * root) and queues windows to resolve (find the client inside a frame) or to reread. finishBatch
 * then works through those queues and restacks when needed, and hasPendingWork says whether it has
 * anything to do. Along the way the server follows the window manager, the compositor selection
 * and the active window, and it tells every X11Window when any of these change. windowList builds
 * the listing from tree_ plus the overlays, and noteListChanged merges change notices into one
 * posted callback.
 */
#include "platform/x11/X11WindowServer.h"

#include "core/Log.h"
#include "platform/StackPlan.h"
#include "platform/x11/render/LayerRenderer.h"

#include <algorithm>
#include <unistd.h>
#include <unordered_map>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

namespace lumora::x11 {

// The renderer callback fires when a window's frame no longer waits on the server. The window then
// renders its current layers.
X11WindowServer::X11WindowServer(Connection& c, RunLoop& loop)
    : c_(c), loop_(loop), pid_(int32_t(getpid())),
      renderer_(std::make_unique<LayerRenderer>(c_.get(), c_.screen())), screens_(c_),
      tree_(c_.root()), overlays_(c_, loop_), cutouts_(c_, loop_, [this] { restack(); }) {
    // A window whose frame waited for the server's last one draws its layers as they are now.
    renderer_->setFrameDone([this](xcb_window_t w) {
        if (X11Window* win = overlays_.find(w)) win->layersChanged();
    });
}

X11WindowServer::~X11WindowServer() {
    // The cutouts are released first. Each window is then detached, so its later close neither
    // unregisters from this server nor sends requests on the connection.
    cutouts_.release();
    for (auto& [id, w] : overlays_.windows())
        w->detach();
}

void X11WindowServer::start() {
    // SubstructureNotify on the root reports creation, destruction, mapping, stacking and
    // reparenting of its children to tree_. PropertyChange reports root properties such as the
    // active window and the desktop. StructureNotify reports the root's own size.
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                    XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, c_.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_randr_select_input(
        c_, c_.root(),
        XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
            XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    if (auto r = c_.getProperty(c_.root(), c_.atoms()._NET_CURRENT_DESKTOP, 1);
        auto v = propertyValues32(r.get()))
        if (!v->empty()) screens_.setCurrentDesktop((*v)[0]);
    // Owner changes of the compositor selection arrive as XFixes events, which
    // handleCompositorEvent reads.
    if (c_.hasXFixes && c_.compositorSelection())
        xcb_xfixes_select_selection_input(
            c_, c_.root(), c_.compositorSelection(),
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The window manager is read before compositing, because with KWin its own compositing report
    // also enters readCompositing. Until that report arrives, managerCompositing_ is empty and
    // counts as true.
    readWindowManager();
    compositing_ = readCompositing(&compositorOwner_);
    logf("X11: %s", compositing_.active ? "a compositing manager runs"
                                        : "no compositing manager runs; overlays are drawn opaque");
    // The tree is read before the active window, so topLevelOf can find the active window's root
    // child in tree_.
    readTree();
    readActiveWindow();
    screens_.screens();
}

// ---------------------------------------------------------------------------------- compositing

Compositing X11WindowServer::readCompositing(xcb_window_t* ownerWindow) const {
    Compositing state;
    if (!c_.compositorSelection()) return state;
    // Compositing counts as active only while the selection has an owner and KWin, when it reports
    // at all, does not say it is off.
    auto owner = pending(c_.get(), xcb_get_selection_owner(c_, c_.compositorSelection()),
                         xcb_get_selection_owner_reply);
    auto blur = c_.getProperty(c_.root(), c_.atoms()._KDE_NET_WM_BLUR_BEHIND_REGION, 0);
    // The owner is given back even when compositing is inactive, so refreshCompositing can notice
    // a new owner on its own.
    if (ownerWindow) *ownerWindow = owner ? owner->owner : XCB_NONE;
    state.active = owner && owner->owner != XCB_NONE && managerCompositing_.value_or(true);
    // The property announces the blur effect whatever its value (KWin sets it empty).
    state.backdropBlur = state.active && blur && blur->type != XCB_ATOM_NONE;
    return state;
}

void X11WindowServer::refreshCompositing() {
    xcb_window_t owner = 0;
    Compositing now = readCompositing(&owner);
    if (owner != compositorOwner_) {
        compositorOwner_ = owner;
        // A compositor that starts builds its own idea of the order from what it sees, and a
        // window manager that restarts with it takes its windows again over the next moments:
        // our windows' places are asserted now and twice more, so that it hears where each lies.
        // Some compositors (xfwm4's) never paint a window that was mapped before they started:
        // each of ours is shown to it again with those two (the first may come before it has
        // settled in on a busy machine).
        if (owner) {
            // A new owner sets off the place assertions now and at 1 s and 3 s. Each delayed call
            // is guarded by life_, so it does nothing once the server is gone. Losing an owner
            // does not set any of them off.
            overlays_.assertPlaces();
            restackNeeded_ = true;
            for (double delay : {1.0, 3.0})
                loop_.after(delay, [this, life = std::weak_ptr<int>(life_)] {
                    if (life.expired()) return;
                    for (auto& [id, w] : overlays_.windows())
                        w->reannounce();
                    overlays_.assertPlaces();
                    restack();
                    xcb_flush(c_);
                });
        }
    }
    // The owner check comes first. A compositor replacing another with the same capabilities still
    // gets the places asserted, even though the state compares equal.
    if (now == compositing_) return;
    if (now.active != compositing_.active)
        logf("X11: %s", now.active ? "a compositing manager started"
                                   : "the compositing manager stopped; overlays are drawn opaque");
    if (now.backdropBlur != compositing_.backdropBlur)
        logf("X11: the compositor %s the region a window names",
             now.backdropBlur ? "blurs" : "no longer blurs");
    compositing_ = now;
    // Every overlay updates its shape, blur region and frame for the new state before the observer
    // hears of it.
    for (auto& [id, w] : overlays_.windows())
        w->compositingChanged();
    if (compositingObserver_) compositingObserver_();
}

void X11WindowServer::readWindowManager() {
    const Atoms& a = c_.atoms();
    xcb_window_t check = 0;
    // The manager is found through _NET_SUPPORTING_WM_CHECK: a helper window whose _NET_WM_NAME
    // gives its name. Without it the name stays empty.
    auto checkReply = c_.getProperty(c_.root(), a._NET_SUPPORTING_WM_CHECK, 1);
    if (auto v = propertyValues32(checkReply.get()); v && !v->empty()) check = (*v)[0];
    std::string name;
    if (check) {
        auto r = c_.getProperty(check, a._NET_WM_NAME, 64);
        if (auto s = propertyString(r.get())) name = *s;
    }
    WindowManagerKind kind = windowManagerKind(name);
    // wmCheck_ is updated even when the kind stays the same, because a restarted manager may use a
    // new check window.
    wmCheck_ = check;
    if (kind == wm_) return;
    wm_ = kind;
    if (wm_ != WindowManagerKind::Unknown || !name.empty())
        logf("X11: the window manager is %s (\"%s\")", windowManagerName(wm_), name.c_str());
    // KWin's compositing state is on the session bus.
    if (wm_ == WindowManagerKind::KWin && !kwinWatch_) {
        // The KWin watch is created once. Its callback ignores repeated values and calls
        // refreshCompositing only on a change.
        kwinWatch_ = std::make_unique<KWinCompositorWatch>(
            loop_, [this, life = std::weak_ptr<int>(life_)](std::optional<bool> active) {
                if (life.expired() || active == managerCompositing_) return;
                managerCompositing_ = active;
                if (active) logf("X11: KWin says its compositing is %s", *active ? "on" : "off");
                refreshCompositing();
            });
    } else if (wm_ != WindowManagerKind::KWin && kwinWatch_) {
        // When the manager is no longer KWin, its last report is dropped, so compositing follows
        // the selection owner alone.
        kwinWatch_.reset();
        managerCompositing_.reset();
        refreshCompositing();
    }
    // A new manager can honour a different form for the same level, so each overlay re-forms and
    // re-maps before the next batch restacks them.
    for (auto& [id, w] : overlays_.windows())
        w->managerChanged();
    restackNeeded_ = true;
}

void X11WindowServer::readActiveWindow() {
    xcb_window_t active = 0;
    auto reply = c_.getProperty(c_.root(), c_.atoms()._NET_ACTIVE_WINDOW, 1);
    if (auto v = propertyValues32(reply.get()); v && !v->empty()) active = (*v)[0];
    activeWindow_ = active;
    // _NET_ACTIVE_WINDOW usually names a client. Only its root child matters for a transient
    // overlay's covering and for the active entry in the list.
    xcb_window_t top = active ? topLevelOf(active) : 0;
    if (top == activeTop_) return;
    activeTop_ = top;
    noteListChanged(); // which entry is active
    for (auto& [id, w] : overlays_.windows())
        w->managerChanged();
}

bool X11WindowServer::handleCompositorEvent(const xcb_generic_event_t* e) {
    // The mask 0x7f clears the bit X sets on events sent by clients, so a sent copy of the event
    // is matched too.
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

Point X11WindowServer::mouseLocation() const {
    // The cached pointer is used only while tracking_ is on and pointerSerial_ has not moved since
    // it was stored. The serial is read before the query, so a change during the round trip makes
    // the stored value stale.
    if (tracking_ && cachedPointer_ && cachedSerial_ == pointerSerial_) return *cachedPointer_;
    uint64_t serial = pointerSerial_;
    Point p = queryPointer();
    cachedPointer_ = p;
    cachedSerial_ = serial;
    return p;
}

double X11WindowServer::frameInterval() const {
    const double best = highestRefreshRate(screens_.screens());
    // The fastest screen sets the interval, clamped to 30–240 Hz, and an unknown rate counts as
    // 60. For example, 144 Hz gives about 6.9 ms, 0 gives 16.7 ms and 300 gives 1/240 s.
    return 1 / std::clamp(best > 0 ? best : 60.0, 30.0, 240.0);
}

Point X11WindowServer::queryPointer() const {
    auto r = pending(c_.get(), xcb_query_pointer(c_, c_.root()), xcb_query_pointer_reply);
    // When the query fails, the default Point is returned.
    if (!r) return {};
    return rootToAppKit(r->root_x, r->root_y);
}

// -------------------------------------------------------------------------------- the cache

void X11WindowServer::readTree() {
    // The cookie is kept because its sequence number dates the snapshot for tree_.reset.
    auto cookie = xcb_query_tree(c_, c_.root());
    auto tree = pending(c_.get(), cookie, xcb_query_tree_reply);
    if (!tree) return;
    auto* children = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    using AttrReq = Pending<xcb_get_window_attributes_reply_t, xcb_get_window_attributes_cookie_t>;
    using GeoReq = Pending<xcb_get_geometry_reply_t, xcb_get_geometry_cookie_t>;
    std::vector<AttrReq> attrs;
    std::vector<GeoReq> geos;
    // The attribute and geometry requests for all children are issued in one loop and their
    // replies taken in a second.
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
        // Our own windows count as resolved at once. Every other child still goes through
        // resolvePending to find its client.
        t.resolved = overlays_.isOurs(t.id);
        tops.push_back(std::move(t));
        // Our windows are queued too, but resolvePending drops them.
        toResolve_.push_back(children[i]);
    }
    // Events already queued that the server sent before this read are in it.
    tree_.reset(std::move(tops), cookie.sequence);
    // The overlays see the new snapshot before any window is resolved, and the list watchers are
    // told after both steps.
    overlays_.treeRead(tree_);
    resolvePending();
    noteListChanged();
}

bool X11WindowServer::handleEvent(const xcb_generic_event_t* e) {
    const xcb_window_t root = c_.root();
    // Damage events for the cutouts are handled first and consumed.
    if (cutouts_.handleDamage(e)) return true;
    const uint8_t type = e->response_type & 0x7f;
    if (type == XCB_REPARENT_NOTIFY) {
        // One of ours, told itself: the manager put it into its frame, or took it out.
        auto* ev = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
        // A ReparentNotify where event equals window came through the window's own
        // StructureNotify, and only our windows select that. The copy the root receives has event
        // set to the root and goes to tree_.apply below.
        if (ev->event == ev->window) {
            if (X11Window* w = ownWindow(ev->window)) {
                // A parent that is the root means the manager released the window (top 0).
                // Otherwise the frame's root child becomes the window's place in the stack.
                xcb_window_t top = ev->parent == root ? 0 : topLevelOf(ev->parent);
                w->reparented(top);
                overlays_.setFrame(ev->window, top);
                noteStackChanged();
                noteListChanged();
            }
            return true;
        }
    }
    // tree_.apply handles events that change the root's children. The overlays hear separately
    // about creation and destruction of root children.
    if (auto change = tree_.apply(e)) {
        if (type == XCB_CREATE_NOTIFY)
            overlays_.created(reinterpret_cast<const xcb_create_notify_event_t*>(e)->window);
        else if (type == XCB_DESTROY_NOTIFY)
            overlays_.destroyed(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        if (change->stack) noteStackChanged();
        if (change->resolve) toResolve_.push_back(change->resolve);
        if (change->read) toRead_.push_back(change->read);
        noteListChanged();
        return true;
    }
    switch (type) {
    // The root's own ConfigureNotify means the screen size changed, so the cached screens are
    // dropped.
    case XCB_CONFIGURE_NOTIFY: // of the root itself
        invalidateScreens();
        return false; // the workspace reports a display change too
    case XCB_PROPERTY_NOTIFY: {
        auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        const Atoms& a = c_.atoms();
        // Each property event carries a server timestamp, which is handed to the overlays.
        overlays_.noteServerTime(ev->time);
        if (ev->window == root) {
            if (ev->atom == a._NET_CURRENT_DESKTOP) {
                if (auto r = c_.getProperty(root, a._NET_CURRENT_DESKTOP, 1);
                    auto v = propertyValues32(r.get()))
                    if (!v->empty()) screens_.setCurrentDesktop((*v)[0]); // its work area
                noteListChanged(); // which windows are on screen
            } else if (ev->atom == a._NET_WORKAREA || ev->atom == a.RESOURCE_MANAGER) {
                invalidateScreens();
            } else if (ev->atom == a._XROOTPMAP_ID || ev->atom == a.ESETROOT_PMAP_ID) {
                cutouts_.backgroundChanged();
            } else if (ev->atom == a._KDE_NET_WM_BLUR_BEHIND_REGION) {
                // The blur property on the root announces or withdraws the compositor's blur, so
                // compositing is read again.
                refreshCompositing();
            } else if (ev->atom == a._NET_SUPPORTING_WM_CHECK) {
                readWindowManager();
            } else if (ev->atom == a._NET_ACTIVE_WINDOW) {
                readActiveWindow();
            }
            return false; // the workspace watches root properties too
        }
        // Only these properties feed readProperties or client resolution. Any other property event
        // is consumed here.
        bool relevant = ev->atom == a.WM_STATE || ev->atom == a._NET_WM_PID ||
                        ev->atom == a.WM_CLASS || ev->atom == a._NET_WM_WINDOW_TYPE ||
                        ev->atom == a._NET_WM_STATE || ev->atom == a._NET_WM_WINDOW_OPACITY ||
                        ev->atom == a._NET_WM_NAME || ev->atom == a.WM_NAME ||
                        ev->atom == a._NET_WM_DESKTOP || ev->atom == a._NET_FRAME_EXTENTS ||
                        ev->atom == a._GTK_FRAME_EXTENTS;
        if (!relevant) return true;
        const TopWindow* owner = tree_.find(ev->window);
        // The event may come from a client inside a frame, so its root child is found through
        // topOfClient.
        if (!owner) owner = tree_.find(tree_.topOfClient(ev->window));
        if (!owner) return true;
        // WM_STATE appearing on a top that has no client yet can make it a client, so the window
        // is resolved again. Any other change only needs its properties reread.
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
        // count is the number of Expose events still to come in the series, so a window redraws
        // once, at the last one.
        if (ev->count == 0)
            if (X11Window* w = ownWindow(ev->window)) w->exposed();
        return true;
    }
    default:
        return false;
    }
}

bool X11WindowServer::hasPendingWork() const {
    // The platform uses this to decide whether finishBatch has work after draining events.
    return !toResolve_.empty() || !toRead_.empty() || restackNeeded_ ||
           overlays_.awaitingEvents() || tree_.needsFreshRead();
}

void X11WindowServer::finishBatch() {
    // Every event our last restack caused was queued by its round trip and has been dispatched
    // by now: the tree holds the server's stack again.
    if (overlays_.awaitingEvents()) {
        overlays_.eventsTakenIn();
        restackNeeded_ = true;
    }
    // An event that named an unknown window means tree_ lost track, so the whole tree is read
    // again before anything else uses it.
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
        // Sorting and unique merge repeated property events for one window into a single read.
        std::sort(tops.begin(), tops.end());
        tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
        readProperties(tops);
    }
    // The restack comes last, so it uses the layers and clients just resolved and read.
    if (restackNeeded_) restack();
}

void X11WindowServer::resolvePending() {
    std::vector<xcb_window_t> list;
    list.swap(toResolve_);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // Windows that left the tree, and our own windows, are dropped before any request is made for
    // them.
    std::erase_if(list, [this](xcb_window_t w) { return !tree_.find(w) || overlays_.isOurs(w); });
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
    // Then the client in the subtree of each window without WM_STATE of its own, a level at a
    // time: the children of every window searched at that level, then their WM_STATE.
    struct Search {
        xcb_window_t top;
        ClientSearch search;
    };
    std::vector<Search> searches;
    // query_tree lists children bottom-most first, so keepChildren walks the array backwards to
    // store them top first.
    std::unordered_map<xcb_window_t, std::vector<xcb_window_t>> children; // top of stack first
    auto keepChildren = [&](xcb_window_t w, xcb_query_tree_reply_t* tree) {
        std::vector<xcb_window_t>& kids = children[w];
        kids.clear();
        if (!tree) return;
        auto* ch = xcb_query_tree_children(tree);
        for (int k = xcb_query_tree_children_length(tree) - 1; k >= 0; --k)
            kids.push_back(ch[k]);
    };
    for (size_t i = 0; i < list.size(); ++i) {
        TopWindow* t = tree_.find(list[i]);
        auto* at = attrs[i].get();
        if (!t || !at) continue; // gone already; its DestroyNotify follows
        t->mapped = at->map_state != XCB_MAP_STATE_UNMAPPED;
        t->overrideRedirect = at->override_redirect;
        t->inputOnly = at->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        // A top with WM_STATE of its own is its own client, so no search is needed.
        if (states[i].get() && states[i]->type != XCB_ATOM_NONE) {
            tree_.setClient(t->id, t->id);
            continue;
        }
        // A client that tree_ learned from a reparenting is kept, without a search.
        if (t->client) continue; // known from its reparenting
        keepChildren(t->id, trees[i].get());
        searches.push_back({t->id, ClientSearch(t->id)});
    }
    for (;;) {
        std::vector<xcb_window_t> unread;
        for (const Search& s : searches)
            for (xcb_window_t p : s.search.parents())
                if (!children.count(p)) unread.push_back(p);
        // The loop ends only when no parent lacks its children and every search has run out of
        // parents. A search can still advance on children already stored, without new queries.
        if (unread.empty() && std::all_of(searches.begin(), searches.end(), [](const Search& s) {
                return s.search.parents().empty();
            }))
            break;
        std::vector<TreeReq> more;
        for (xcb_window_t w : unread)
            more.push_back(pending(c, xcb_query_tree(c, w), xcb_query_tree_reply));
        for (size_t k = 0; k < unread.size(); ++k)
            keepChildren(unread[k], more[k].get());
        // Children shared by several searches get one WM_STATE request each.
        std::unordered_map<xcb_window_t, PropertyRequest> childStates;
        for (const Search& s : searches)
            for (xcb_window_t p : s.search.parents())
                for (xcb_window_t k : children[p])
                    if (!childStates.count(k))
                        childStates.emplace(k, c_.getProperty(k, a.WM_STATE, 2));
        for (Search& s : searches) {
            if (s.search.parents().empty()) continue;
            // Each search gets one list per parent it asked about, in the order of its parents.
            // Each entry pairs a child with whether it has WM_STATE.
            std::vector<std::vector<ClientSearch::Child>> found;
            for (xcb_window_t p : s.search.parents()) {
                std::vector<ClientSearch::Child>& level = found.emplace_back();
                for (xcb_window_t k : children[p]) {
                    auto* st = childStates.at(k).get();
                    level.push_back({k, st && st->type != XCB_ATOM_NONE});
                }
            }
            s.search.feed(found);
        }
    }
    for (const Search& s : searches)
        if (s.search.client()) tree_.setClient(s.top, s.search.client());
    std::vector<xcb_window_t> read;
    for (xcb_window_t w : list) {
        TopWindow* t = tree_.find(w);
        if (!t) continue;
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // PropertyChange is selected on a frame only the first time it is resolved, or while it
        // has no client. A client inside another window is selected separately, so its own
        // property changes arrive.
        if (!t->resolved || !t->client) {
            // The frame's properties (opacity) and, until a client shows up, its children's
            // arrival (structure events of the frame's substructure are not needed: the
            // client's WM_STATE arrives before the frame maps).
            c_.quiet(xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask));
        }
        if (t->client && t->client != t->id) {
            c_.quiet(xcb_change_window_attributes(c, t->client, XCB_CW_EVENT_MASK, &mask));
        }
        // Once resolved, a frame that already has its client is not selected again on a later
        // resolve.
        t->resolved = true;
        read.push_back(w);
    }
    readProperties(read);
    // The frame-to-client links may have changed, so the stack is marked changed.
    noteStackChanged();
}

void X11WindowServer::readProperties(const std::vector<xcb_window_t>& list) {
    const Atoms& a = c_.atoms();
    struct Req {
        xcb_window_t top;
        PropertyRequest pid, cls, type, state, opacity, frameOpacity, netName, name, desktop,
            extents, margins;
        // Where the client lies inside the frame, when the client is another window.
        std::optional<
            Pending<xcb_translate_coordinates_reply_t, xcb_translate_coordinates_cookie_t>>
            at;
        std::optional<Pending<xcb_get_geometry_reply_t, xcb_get_geometry_cookie_t>> size;
    };
    std::vector<Req> reqs;
    for (xcb_window_t w : list) {
        const TopWindow* t = tree_.find(w);
        // Our own windows are listed from their X11Window, not from properties.
        if (!t || overlays_.isOurs(w)) continue;
        // Properties are read from the client when there is one, and from the root child itself
        // otherwise.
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
              c_.getProperty(src, a._NET_WM_DESKTOP, 1),
              c_.getProperty(src, a._NET_FRAME_EXTENTS, 4),
              c_.getProperty(src, a._GTK_FRAME_EXTENTS, 4),
              std::nullopt,
              std::nullopt};
        // When the client is another window, its origin in frame coordinates and its size are
        // asked, to give where it lies inside the frame.
        if (src != t->id) {
            r.at.emplace(pending(c_.get(), xcb_translate_coordinates(c_, src, t->id, 0, 0),
                                 xcb_translate_coordinates_reply));
            r.size.emplace(pending(c_.get(), xcb_get_geometry(c_, src), xcb_get_geometry_reply));
        }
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
        // WM_CLASS "inst\0cls\0" gives instance "inst" and class "cls". A value with no NUL gives
        // the whole string as the instance and an empty class.
        if (auto s = propertyString(r.cls.get())) {
            size_t nul = s->find('\0');
            t->instance = s->substr(0, nul);
            if (nul != std::string::npos) {
                std::string rest = s->substr(nul + 1);
                t->wmClass = rest.substr(0, rest.find('\0'));
            }
        }
        // Every field is cleared or overwritten, so a property that disappeared leaves no old
        // value behind.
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
            // Opacity is the CARDINAL over the full 32-bit range. For example, 0x7FFFFFFF gives
            // about 0.5.
            if (auto v = first(p)) return double(*v) / 4294967295.0;
            return std::nullopt;
        };
        t->clientOpacity = opacity(r.opacity);
        t->frameOpacity = opacity(r.frameOpacity);
        // _NET_WM_NAME is preferred. WM_NAME is the fallback, and without either the name is
        // empty.
        if (auto s = propertyString(r.netName.get()))
            t->name = *s;
        else if (auto s2 = propertyString(r.name.get()))
            t->name = *s2;
        else
            t->name.clear();
        t->desktop = first(r.desktop);
        auto four = [](PropertyRequest& p) -> std::optional<std::array<uint32_t, 4>> {
            auto v = propertyValues32(p.get());
            // Extents with fewer than four values are ignored.
            if (!v || v->size() < 4) return std::nullopt;
            return std::array<uint32_t, 4>{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
        };
        t->frameExtents = four(r.extents);
        t->clientMargins = four(r.margins);
        t->clientBox.reset();
        // The client box includes the client's border on both sides. For example, width 800 with
        // border 1 gives 802.
        if (r.at && r.size && r.at->get() && r.size->get())
            t->clientBox = TopWindow::Box{r.at->get()->dst_x, r.at->get()->dst_y,
                                          r.size->get()->width + 2 * r.size->get()->border_width,
                                          r.size->get()->height + 2 * r.size->get()->border_width};
    }
    // The depth of desktop windows' clients: a 32-bit one can be see-through, one of the
    // screen's depth paints every pixel.
    std::vector<
        std::pair<xcb_window_t, Pending<xcb_get_geometry_reply_t, xcb_get_geometry_cookie_t>>>
        depths;
    // Only windows of desktop type get the depth query. It is a second pass, because the type is
    // known only after the replies above.
    for (auto& r : reqs) {
        const TopWindow* t = tree_.find(r.top);
        if (!t || !t->typeDesktop) continue;
        xcb_window_t src = t->client ? t->client : t->id;
        depths.emplace_back(r.top,
                            pending(c_.get(), xcb_get_geometry(c_, src), xcb_get_geometry_reply));
    }
    for (auto& [w, g] : depths)
        if (TopWindow* t = tree_.find(w)) t->depth = g ? g->depth : 0;
    if (!list.empty()) noteListChanged();
}

std::optional<int> X11WindowServer::layerOf(const TopWindow& t) const {
    // Our windows take their layer from their level. Any other window's layer comes from its
    // properties.
    if (const X11Window* w = overlays_.atTop(t.id)) return WindowLayer::of(w->level());
    return listLayer(t);
}

bool X11WindowServer::onScreen(const TopWindow& t) const {
    if (!t.mapped) return false;
    // No _NET_WM_DESKTOP, or 0xFFFFFFFF (every desktop), counts as shown wherever the window is
    // mapped.
    if (!t.desktop || *t.desktop == 0xFFFFFFFFu) return true;
    return *t.desktop == screens_.currentDesktop();
}

std::vector<WindowInfo> X11WindowServer::windowList(const WindowListOptions& options) const {
    std::vector<WindowInfo> list;
    const std::vector<xcb_window_t>& stack = tree_.stack();
    // The size is reserved for every stack entry, every unconfirmed overlay and the root entry.
    list.reserve(stack.size() + overlays_.unconfirmed().size() + 1);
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
    const std::vector<xcb_window_t>& unconfirmed = overlays_.unconfirmed();
    // The list runs from top to bottom. Unconfirmed overlays come first, newest first, and the
    // stack is walked from its last entry downwards.
    for (auto it = unconfirmed.rbegin(); it != unconfirmed.rend(); ++it)
        if (const X11Window* w = ownWindow(*it)) addOwn(w);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const TopWindow& t = *tree_.find(*it);
        // Input-only windows draw nothing, and windows of ours being closed are left out.
        if (t.inputOnly || overlays_.isClosing(t.id)) continue;
        if (const X11Window* w = overlays_.atTop(t.id)) {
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
        // The bounds include the border on both sides, matching the X geometry of a root child.
        info.bounds = rootToCG(t.x, t.y, t.width + 2.0 * t.border, t.height + 2.0 * t.border);
        const TopWindow::Box seen = visibleBox(t);
        info.visibleBounds = rootToCG(seen.x, seen.y, seen.width, seen.height);
        // The managers here draw square corners, or round only the top two (KWin's Breeze by
        // 3 px, Mutter's and GTK's client-side title bars): a square veil over those leaves
        // the least uncovered.
        info.cornerRadius = 0;
        info.active = activeTop_ && t.id == activeTop_;
        info.pid = t.pid;
        info.appID = t.wmClass;
        info.ownerName = t.typeDock ? "Dock" : !t.wmClass.empty() ? t.wmClass : t.instance;
        info.name = t.name;
        // A frame's opacity is preferred over the client's, because the frame is what is seen.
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
        // The root entry comes last, so it is the bottom entry. It carries no pid or name.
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
    // The order is: the cached pid of the window's root child (found through the client, if any),
    // then ours, then a direct read of _NET_WM_PID. A pid of 0 counts as unknown at each step.
    if (const TopWindow* t = tree_.find(top ? top : w); t && t->pid) return t->pid;
    if (ownWindow(w)) return pid_;
    auto r = c_.getProperty(w, c_.atoms()._NET_WM_PID, 1);
    if (auto v = propertyValues32(r.get()); v && !v->empty() && (*v)[0]) return int32_t((*v)[0]);
    return std::nullopt;
}

std::optional<std::string> X11WindowServer::appIDOfPid(int32_t pid) const {
    if (pid == pid_) return std::string("lumora");
    const std::vector<xcb_window_t>& stack = tree_.stack();
    // The topmost window of that pid with a class decides. Windows without WM_CLASS are passed
    // over.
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
    overlays_.add(w);
    noteListChanged();
}

void X11WindowServer::unregisterWindow(X11Window* w) {
    overlays_.remove(w->number());
    // Holes computed for the closed window are dropped and the stack is marked changed.
    cutouts_.forget(w->number());
    noteStackChanged();
    noteListChanged();
}

void X11WindowServer::noteOwnGeometry(xcb_window_t w) {
    // A moved or resized window needs its holes again.
    if (cutouts_.forget(w)) noteStackChanged();
    noteListChanged();
}

Subscription X11WindowServer::watchWindowList(std::function<void()> changed) {
    return listWatchers_.subscribe(std::move(changed));
}

void X11WindowServer::noteListChanged() {
    // listSerial_ grows on every change, even when no notice is sent.
    ++listSerial_;
    // With a notice already posted, or no watchers, nothing more is posted. The posted call clears
    // the flag before notifying, so a change made by a watcher posts a new notice.
    if (listNoticePending_ || listWatchers_.subscriberCount() == 0) return;
    listNoticePending_ = true;
    loop_.post([this, life = std::weak_ptr<int>(life_)] {
        if (life.expired()) return;
        listNoticePending_ = false;
        listWatchers_.emit();
    });
}

xcb_window_t X11WindowServer::topLevelOf(xcb_window_t w) {
    // A known root child or one of our windows is its own top, and a known client maps to its
    // frame, all without a round trip.
    if (tree_.find(w) || ownWindow(w)) return w;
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

xcb_window_t X11WindowServer::clientOfTop(xcb_window_t top) {
    const TopWindow* t = tree_.find(top);
    // A window not in the tree is returned as it is.
    if (!t) return top;
    if (t->client) return t->client;
    // Cached deep clients of tops that left the tree are pruned before the cache is read.
    std::erase_if(deepClients_, [&](const auto& e) { return !tree_.find(e.first); });
    if (auto it = deepClients_.find(top); it != deepClients_.end()) return it->second;
    // Breadth first, three levels down (KWin: frame, wrapper, client).
    std::vector<xcb_window_t> level = {top};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            auto r = pending(c_.get(), xcb_query_tree(c_, w), xcb_query_tree_reply);
            if (!r) continue;
            auto* ch = xcb_query_tree_children(r.get());
            next.insert(next.end(), ch, ch + xcb_query_tree_children_length(r.get()));
        }
        std::vector<PropertyRequest> states;
        for (xcb_window_t w : next)
            states.push_back(c_.getProperty(w, c_.atoms().WM_STATE, 2));
        // At each level the first child with WM_STATE, top of its parent first, wins and is
        // cached. When three levels find none, top itself is returned without caching, so the next
        // call searches again.
        for (size_t i = 0; i < next.size(); ++i)
            if (states[i].get() && states[i]->type != XCB_ATOM_NONE)
                return deepClients_[top] = next[i];
        level = std::move(next);
    }
    return top;
}

void X11WindowServer::restack() {
    // restackNeeded_ is cleared before the reentry check, so a nested request, such as from the
    // cutouts callback, is absorbed by the restack already running.
    restackNeeded_ = false;
    if (inRestack_) return;
    if (overlays_.empty()) {
        // With no overlays left there is nothing to stack or cut, so any cutouts are released.
        cutouts_.release();
        return;
    }
    inRestack_ = true;
    cutouts_.sync(tree_, screens_.monitors(),
                  [this](xcb_window_t w) { return overlays_.isOurs(w); });
    OverlayStack::Arrangement a = overlays_.arrange(
        tree_,
        [this](const TopWindow& t) {
            // A window with no known layer is stacked at layer 0. Depth 32 marks a client that can
            // be see-through.
            return StackedWindow{t.id, layerOf(t).value_or(0), t.depth == 32,
                                 cutouts_.paints(t.id)};
        },
        cutouts_.usable());
    // Each overlay is cut only while shown and named in the plan's cut list. Every other overlay
    // gets its cut cleared.
    for (auto& [id, w] : overlays_.windows())
        cutouts_.apply(*w, appKitToRoot(w->frame()),
                       w->isVisible() &&
                           std::find(a.plan.cut.begin(), a.plan.cut.end(), id) != a.plan.cut.end());
    // The arrangement is sent to the server. clientOfTop lets the overlays name a client where a
    // frame alone is not enough.
    overlays_.push(a, [this](xcb_window_t top) { return clientOfTop(top); });
    inRestack_ = false;
}

} // namespace lumora::x11
