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
    std::erase(unconfirmed_, w);
    closing_.insert(w);
}

X11Window* OverlayStack::find(xcb_window_t w) const {
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : it->second;
}

void OverlayStack::treeRead(const WindowTree& tree) {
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
        if (closing_.count(id)) continue;
        if (const X11Window* w = find(id)) {
            addOurs(w);
            continue;
        }
        const TopWindow& t = *tree.find(id);
        if (!t.mapped || t.inputOnly) continue;
        a.current.push_back(id);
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

void OverlayStack::push(const Arrangement& a) {
    // Guard against a fight with another client that restacks in reply to us: at most 200
    // corrections a second.
    double now = loop_.now();
    if (now - windowStart_ > 1) {
        windowStart_ = now;
        pushesInWindow_ = 0;
    }
    int moves = 0;
    for (const StackMove& m : stackMoves(a.current, a.plan.order, a.ours)) {
        if (pushesInWindow_ >= 200) break;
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
    if (!moves) return;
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
