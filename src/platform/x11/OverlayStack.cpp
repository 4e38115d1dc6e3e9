#include "platform/x11/OverlayStack.h"

#include "core/Log.h"
#include "platform/x11/X11Window.h"

#include <algorithm>
#include <cstdlib>

namespace lumora::x11 {

void OverlayStack::add(X11Window* w) {
    windows_[w->number()] = w;
    unconfirmed_.push_back(w->number());
}

void OverlayStack::remove(xcb_window_t w) {
    windows_.erase(w);
    for (auto it = byFrame_.begin(); it != byFrame_.end();) {
        if (it->second == w) {
            closingFrames_.insert(it->first);
            it = byFrame_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase(unconfirmed_, w);
    closing_.insert(w);
}

X11Window* OverlayStack::find(xcb_window_t w) const {
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : it->second;
}

X11Window* OverlayStack::atTop(xcb_window_t top) const {
    if (X11Window* w = find(top)) return w;
    auto it = byFrame_.find(top);
    return it == byFrame_.end() ? nullptr : find(it->second);
}

void OverlayStack::setFrame(xcb_window_t w, xcb_window_t frame) {
    std::erase_if(byFrame_, [&](const auto& e) { return e.second == w; });
    if (frame && frame != w) {
        byFrame_[frame] = w;
        closingFrames_.erase(frame);
    }
}

void OverlayStack::destroyed(xcb_window_t w) {
    closing_.erase(w);
    closingFrames_.erase(w);
    byFrame_.erase(w);
}

void OverlayStack::treeRead(const WindowTree& tree) {
    std::erase_if(closingFrames_, [&](xcb_window_t w) { return tree.find(w) == nullptr; });
    std::erase_if(unconfirmed_, [&](xcb_window_t w) { return tree.find(w) != nullptr; });
    std::erase_if(closing_, [&](xcb_window_t w) { return tree.find(w) == nullptr; });
}

OverlayStack::Arrangement
OverlayStack::arrange(const WindowTree& tree,
                      const std::function<StackedWindow(const TopWindow&)>& describe,
                      bool iconCutoutUsable) const {
    Arrangement a;
    std::vector<StackedWindow> others;
    std::vector<StackRequest> requests;
    auto addOurs = [&](const X11Window* w) {
        if (!w->isVisible()) return;
        a.current.push_back(w->number());
        a.ours.push_back(w->number());
        if (w->form().restack != WindowForm::Restack::None) a.movable.push_back(w->number());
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
    for (xcb_window_t id : tree.stack()) {
        if (isClosing(id)) continue;
        if (const X11Window* w = atTop(id)) {
            addOurs(w);
            continue;
        }
        const TopWindow& t = *tree.find(id);
        if (!t.mapped || t.inputOnly) continue;
        a.current.push_back(id);
        if (t.overrideRedirect) a.unmanaged.insert(id);
        others.push_back(describe(t));
    }
    for (xcb_window_t id : unconfirmed_) // just created: on top
        if (const X11Window* w = find(id)) addOurs(w);
    if (planned_) {
        // Our last moves are not in the tree yet: start from the order they asked for, with
        // what was shown since on top.
        std::unordered_set<WindowNumber> shown(a.current.begin(), a.current.end());
        std::vector<WindowNumber> base;
        for (WindowNumber n : *planned_)
            if (shown.erase(n)) base.push_back(n);
        for (WindowNumber n : a.current)
            if (shown.count(n)) base.push_back(n);
        a.current = std::move(base);
    }
    a.plan = planStack(others, requests, iconCutoutUsable);
    return a;
}

void OverlayStack::push(const Arrangement& a,
                        const std::function<xcb_window_t(xcb_window_t)>& clientOf) {
    // Guard against a fight with another client that restacks in reply to us: at most 200
    // corrections a second.
    double now = loop_.now();
    if (now - windowStart_ > 1) {
        windowStart_ = now;
        pushesInWindow_ = 0;
    }
    if (pushesInWindow_ >= 200) return;
    std::vector<StackMove> moves = stackMoves(a.current, a.plan.order, a.movable);
    if (assertPlaces_) {
        // Every one of ours we restack ourselves, bottom to top, onto what lies below it.
        assertPlaces_ = false;
        moves.clear();
        const std::unordered_set<WindowNumber> movable(a.movable.begin(), a.movable.end());
        for (size_t i = 0; i < a.plan.order.size(); ++i)
            if (movable.count(a.plan.order[i]))
                moves.push_back({a.plan.order[i], i ? a.plan.order[i - 1] : 0});
    }
    // A sibling as the server knows it: the root child holding it (ours may be in a frame).
    auto top = [&](WindowNumber n) -> xcb_window_t {
        if (const X11Window* w = find(n)) return w->topWindow();
        return n;
    };
    auto client = [&](WindowNumber n) -> xcb_window_t { return find(n) ? n : clientOf(n); };
    std::vector<StackMove> managerMoves;
    int sent = 0;
    for (const StackMove& m : moves) {
        const X11Window* w = find(m.window);
        if (!w) continue;
        if (w->form().restack == WindowForm::Restack::ThroughManager ||
            w->form().restack == WindowForm::Restack::Lower) {
            managerMoves.push_back(m);
            continue;
        }
        ++sent;
        if (m.above) {
            uint32_t values[] = {top(m.above), XCB_STACK_MODE_ABOVE};
            c_.quiet(xcb_configure_window(c_, w->topWindow(),
                                          XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                          values));
        } else {
            uint32_t values[] = {XCB_STACK_MODE_BELOW};
            c_.quiet(
                xcb_configure_window(c_, w->topWindow(), XCB_CONFIG_WINDOW_STACK_MODE, values));
        }
    }
    // The manager answers in its own time, and may refuse a move that would take a window out
    // of its layer: the same moves from the same order are asked once.
    if (!managerMoves.empty() && (managerMoves != managerMoves_ || a.current != managerCurrent_)) {
        managerMoves_ = managerMoves;
        managerCurrent_ = a.current;
        // The manager's window directly above `n` in the plan, skipping those it does not
        // manage; 0 when there is none.
        auto managedAbove = [&](WindowNumber n) -> WindowNumber {
            auto it = std::find(a.plan.order.begin(), a.plan.order.end(), n);
            if (it == a.plan.order.end()) return 0;
            for (++it; it != a.plan.order.end(); ++it) {
                if (const X11Window* w = find(*it)) {
                    if (w->form().managed) return *it;
                } else if (!a.unmanaged.count(*it)) {
                    return *it;
                }
            }
            return 0;
        };
        for (const StackMove& m : managerMoves) {
            if (find(m.window)->form().restack == WindowForm::Restack::Lower) {
                if (serverTime_)
                    c_.quiet(xcb_change_property(c_, XCB_PROP_MODE_REPLACE, m.window,
                                                 c_.atoms()._NET_WM_USER_TIME, XCB_ATOM_CARDINAL,
                                                 32, 1, &serverTime_));
                uint32_t below[] = {XCB_STACK_MODE_BELOW};
                c_.quiet(xcb_configure_window(c_, m.window, XCB_CONFIG_WINDOW_STACK_MODE, below));
                continue;
            }
            // _NET_RESTACK_WINDOW: source 2 (a pager: the user's own order), a sibling and a
            // stack mode. KWin places a window directly below a sibling it manages, while "above
            // a sibling" is taken as "below the next window it counts" and falls back to a
            // raise: so the request names the managed window that lies directly above in the
            // plan (none: a raise).
            const WindowNumber above = managedAbove(m.window);
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = m.window;
            ev.type = c_.atoms()._NET_RESTACK_WINDOW;
            ev.data.data32[0] = 2;
            ev.data.data32[1] = above ? client(above) : XCB_NONE;
            ev.data.data32[2] = above ? XCB_STACK_MODE_BELOW : XCB_STACK_MODE_ABOVE;
            xcb_send_event(c_, 0, c_.root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ev));
        }
    }
    if (!sent) return;
    // The tree learns of the moves from their ConfigureNotify, never from here: taking them in
    // early would replay the other clients' restacks queued before ours onto the wrong order.
    // A round trip queues those events now; the next drain takes them in.
    planned_ = a.plan.order;
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    ++pushesInWindow_;
    if (pushesInWindow_ == 200)
        logf("X11: another client keeps restacking our overlays; holding off for a second");
}

} // namespace lumora::x11
