/*
 * Keeps a model of the root window's children by replaying its SubstructureNotify events: tops_
 * holds each child's facts by id, stack_ holds the ids bottom to top, and clientToTop_ maps a
 * frame's client back to its frame. reset loads a fresh read and the sequence before which events
 * are skipped, then apply sends each event to a handler that returns a Change naming what the
 * caller must redo. An event naming a window or sibling the model lacks sets stale_, and the
 * caller reads the tree again and calls reset. listLayer, visibleBox and ClientSearch work on the
 * facts the caller reads for these windows.
 */
#include "platform/x11/WindowTree.h"

#include "platform/WindowServer.h"

#include <algorithm>

namespace lumora::x11 {

void WindowTree::reset(std::vector<TopWindow> bottomToTop, uint32_t sequence) {
    std::unordered_map<xcb_window_t, TopWindow> old;
    // The old map is kept aside only so that windows present before and after the read keep their
    // serials.
    old.swap(tops_);
    stack_.clear();
    clientToTop_.clear();
    stale_ = false;
    since_ = sequence;
    for (TopWindow& t : bottomToTop) {
        // A duplicate id in the read keeps its lowest entry; taking a second would put the id on
        // stack_ twice.
        if (tops_.count(t.id)) continue;
        auto known = old.find(t.id);
        // A window that had serial 7 keeps 7; an id the model did not have takes nextSerial_, as a
        // new window would.
        t.serial = known != old.end() ? known->second.serial : nextSerial_++;
        stack_.push_back(t.id);
        if (t.client && t.client != t.id) clientToTop_[t.client] = t.id;
        tops_[t.id] = std::move(t);
    }
}

std::optional<WindowTree::Change> WindowTree::apply(const xcb_generic_event_t* e) {
    const uint32_t seq = e->full_sequence;
    // The high bit marks an event sent with SendEvent, so masking it treats synthetic events like
    // real ones.
    switch (e->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY:
        return created(*reinterpret_cast<const xcb_create_notify_event_t*>(e), seq);
    case XCB_DESTROY_NOTIFY:
        return destroyed(*reinterpret_cast<const xcb_destroy_notify_event_t*>(e), seq);
    case XCB_MAP_NOTIFY:
        return mapped(*reinterpret_cast<const xcb_map_notify_event_t*>(e), seq);
    case XCB_UNMAP_NOTIFY:
        return unmapped(*reinterpret_cast<const xcb_unmap_notify_event_t*>(e), seq);
    case XCB_CONFIGURE_NOTIFY: {
        auto* ev = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
        // The root's own ConfigureNotify is a screen change, not a child moving.
        if (ev->window == root_) return std::nullopt;
        return configured(*ev, seq);
    }
    case XCB_CIRCULATE_NOTIFY:
        return circulated(*reinterpret_cast<const xcb_circulate_notify_event_t*>(e), seq);
    case XCB_REPARENT_NOTIFY:
        return reparented(*reinterpret_cast<const xcb_reparent_notify_event_t*>(e), seq);
    default:
        return std::nullopt;
    }
}

WindowTree::Change WindowTree::created(const xcb_create_notify_event_t& ev, uint32_t sequence) {
    // Only children of the root count, and a second create for a known id is ignored.
    if (older(sequence) || ev.parent != root_ || tops_.count(ev.window)) return {};
    TopWindow t;
    t.id = ev.window;
    t.x = ev.x;
    t.y = ev.y;
    t.width = ev.width;
    t.height = ev.height;
    t.border = ev.border_width;
    t.overrideRedirect = ev.override_redirect;
    addOnTop(std::move(t)); // a new window lies on top of its siblings
    return {true, ev.window};
}

WindowTree::Change WindowTree::destroyed(const xcb_destroy_notify_event_t& ev, uint32_t sequence) {
    if (older(sequence) || !tops_.count(ev.window)) return {};
    remove(ev.window);
    return {true, 0};
}

WindowTree::Change WindowTree::mapped(const xcb_map_notify_event_t& ev, uint32_t sequence) {
    TopWindow* t = older(sequence) ? nullptr : find(ev.window);
    if (!t) return {};
    // Only a managed frame (not override-redirect, no client yet) is handed back to resolve, since
    // its client can now be found inside.
    t->mapped = true;
    // A frame is mapped once its client is inside and has WM_STATE.
    return {true, !t->client && !t->overrideRedirect ? t->id : 0};
}

WindowTree::Change WindowTree::unmapped(const xcb_unmap_notify_event_t& ev, uint32_t sequence) {
    // StructureNotify of a window itself (a client inside its frame) is not the root's.
    TopWindow* t = older(sequence) || ev.event != root_ ? nullptr : find(ev.window);
    if (!t) return {};
    t->mapped = false;
    return {true, 0};
}

WindowTree::Change WindowTree::configured(const xcb_configure_notify_event_t& ev,
                                          uint32_t sequence) {
    // ConfigureNotify also reaches us for clients inside frames; only the root's copy describes a
    // root child.
    if (older(sequence) || ev.event != root_) return {};
    TopWindow* t = find(ev.window);
    if (!t) {
        stale_ = true;
        return {};
    }
    // A frame resized may hold its client elsewhere (a maximised window loses its borders).
    Change change;
    // Asks for a fresh read only when a frame with a separate client changes size, not on a plain
    // move.
    if (t->client && t->client != t->id && (t->width != ev.width || t->height != ev.height))
        change.read = t->id;
    t->x = ev.x;
    t->y = ev.y;
    t->width = ev.width;
    t->height = ev.height;
    t->border = ev.border_width;
    t->overrideRedirect = ev.override_redirect;
    auto it = std::find(stack_.begin(), stack_.end(), ev.window);
    // The window currently below it, 0 at the bottom, compared with the event's sibling. With
    // stack [A, B, C], C with above_sibling B is unchanged; with A it becomes [A, C, B].
    xcb_window_t below = it == stack_.begin() ? 0 : *(it - 1);
    if (below == ev.above_sibling) return change;
    // Fails only for an unknown sibling or the window itself, and leaves stack_ untouched.
    if (!moveAbove(ev.window, ev.above_sibling)) {
        stale_ = true; // the window stays where it was until the fresh read
        return change;
    }
    change.stack = true;
    return change;
}

WindowTree::Change WindowTree::circulated(const xcb_circulate_notify_event_t& ev,
                                          uint32_t sequence) {
    if (older(sequence) || !tops_.count(ev.window)) return {};
    // Circulation takes a window to the very top or the very bottom, nothing between.
    std::erase(stack_, ev.window);
    if (ev.place == XCB_PLACE_ON_TOP)
        stack_.push_back(ev.window);
    else
        stack_.insert(stack_.begin(), ev.window);
    return {true, 0};
}

WindowTree::Change WindowTree::reparented(const xcb_reparent_notify_event_t& ev,
                                          uint32_t sequence) {
    // The root hears of a child arriving (parent: the root) and of one leaving (parent: its
    // new one); the same event sent to the window itself or to a frame is not the root's.
    if (older(sequence) || ev.event != root_) return {};
    if (ev.parent == root_) {
        if (tops_.count(ev.window)) {
            // Reparented in place: the server puts it on top of its siblings all the same.
            std::erase(stack_, ev.window);
            stack_.push_back(ev.window);
            return {true, 0};
        }
        // A client the manager lets go of leaves its frame clientless, so that frame is looked up
        // again later.
        if (auto it = clientToTop_.find(ev.window); it != clientToTop_.end()) {
            if (TopWindow* f = find(it->second); f && f->client == ev.window) {
                f->client = 0;
                f->resolved = false;
            }
            clientToTop_.erase(it);
        }
        // ReparentNotify carries no size, so width and height stay 0 until the caller reads the
        // returned window.
        TopWindow t;
        t.id = ev.window;
        t.x = ev.x;
        t.y = ev.y;
        t.overrideRedirect = ev.override_redirect;
        addOnTop(std::move(t)); // a reparented window lies on top of its new siblings
        return {true, ev.window};
    }
    Change change;
    if (tops_.count(ev.window)) {
        // A child moving under another parent leaves the root's stack.
        remove(ev.window);
        change.stack = true;
    }
    // A window the manager put into its frame: the frame's client.
    if (TopWindow* f = find(ev.parent)) {
        // setClient drops the frame's former client from clientToTop_; resolved is cleared so the
        // returned resolve reads the new client.
        setClient(f->id, ev.window);
        f->resolved = false;
        change.resolve = f->id;
    }
    return change;
}

TopWindow* WindowTree::find(xcb_window_t w) {
    auto it = tops_.find(w);
    return it == tops_.end() ? nullptr : &it->second;
}

const TopWindow* WindowTree::find(xcb_window_t w) const {
    auto it = tops_.find(w);
    return it == tops_.end() ? nullptr : &it->second;
}

xcb_window_t WindowTree::topOfClient(xcb_window_t w) const {
    auto it = clientToTop_.find(w);
    return it == clientToTop_.end() ? 0 : it->second;
}

void WindowTree::setClient(xcb_window_t top, xcb_window_t client) {
    TopWindow* t = find(top);
    if (!t) return;
    // A window that is its own client has no entry in clientToTop_, so none is erased.
    if (t->client && t->client != t->id) clientToTop_.erase(t->client);
    t->client = client;
    if (client && client != top) clientToTop_[client] = top;
}

void WindowTree::addOnTop(TopWindow t) {
    // Each added window gets a fresh serial, even when its id was used before.
    t.serial = nextSerial_++;
    stack_.push_back(t.id);
    tops_[t.id] = std::move(t);
}

void WindowTree::remove(xcb_window_t w) {
    auto it = tops_.find(w);
    if (it == tops_.end()) return;
    if (xcb_window_t c = it->second.client; c && c != w) clientToTop_.erase(c);
    tops_.erase(it);
    std::erase(stack_, w);
}

bool WindowTree::moveAbove(xcb_window_t w, xcb_window_t sibling) {
    // Checked before erasing, so a failed move leaves the stack as it was.
    if (sibling && (sibling == w || !tops_.count(sibling))) return false;
    std::erase(stack_, w);
    if (!sibling) {
        stack_.insert(stack_.begin(), w);
        return true;
    }
    // tops_ and stack_ hold the same ids, so the sibling is found; the +1 puts w directly above
    // it.
    stack_.insert(std::find(stack_.begin(), stack_.end(), sibling) + 1, w);
    return true;
}

// The order of checks decides: a window typed desktop and dock is Desktop, and keepAbove counts
// only for a window not already placed by an earlier test.
int listLayer(const TopWindow& t) {
    if (t.typeDesktop) return WindowLayer::Desktop;
    if (t.typeDock) return WindowLayer::Dock;
    // An override-redirect window holding a client is a frame and is ranked as a normal window.
    if (t.overrideRedirect && !t.client) return WindowLayer::PopUp;
    if (t.keepAbove) return WindowLayer::Floating;
    return WindowLayer::Normal;
}

TopWindow::Box visibleBox(const TopWindow& t) {
    using Box = TopWindow::Box;
    // The border counts on both sides: width 100 with border 2 gives 104.
    const Box whole{t.x, t.y, t.width + 2 * t.border, t.height + 2 * t.border};
    const bool framed = t.client && t.client != t.id && t.clientBox;
    Box client = framed ? Box{t.x + t.border + t.clientBox->x, t.y + t.border + t.clientBox->y,
                              t.clientBox->width, t.clientBox->height}
                        : Box{t.x + t.border, t.y + t.border, t.width, t.height};
    bool inset = false;
    if (t.clientMargins) {
        const auto& m = *t.clientMargins;
        // Margins 20, 20, 10, 30 on an 800x600 client give 760x560 at x+20, y+10; margins that
        // leave nothing are ignored.
        const int w = client.width - int(m[0] + m[1]), h = client.height - int(m[2] + m[3]);
        if (w > 0 && h > 0) {
            client = {client.x + int(m[0]), client.y + int(m[2]), w, h};
            inset = true;
        }
    }
    if (framed && t.frameExtents) {
        const auto& e = *t.frameExtents;
        // Extents 1, 1, 30, 1 grow the client box by 1 left and right, 30 above and 1 below.
        return {client.x - int(e[0]), client.y - int(e[2]), client.width + int(e[0] + e[1]),
                client.height + int(e[2] + e[3])};
    }
    // Without frame extents, the inset client when margins applied, else the whole window with
    // border.
    return inset ? client : whole;
}

// One call per level, breadth first: the first child with WM_STATE across the lists, each read top
// down, is the topmost of the shallowest level.
void ClientSearch::feed(const std::vector<std::vector<Child>>& children) {
    std::vector<xcb_window_t> next;
    for (const std::vector<Child>& list : children) {
        for (const Child& c : list) {
            if (c.hasState) {
                client_ = c.window;
                parents_.clear();
                return;
            }
            next.push_back(c.window);
        }
    }
    parents_.clear();
    // After kMaxDepth feeds without a find, or a level with no children, parents_ stays empty and
    // client() stays 0.
    if (++depth_ < kMaxDepth) parents_ = std::move(next);
}

} // namespace lumora::x11
