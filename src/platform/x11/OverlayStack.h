#pragma once
// Our overlay windows in the server's stack: which windows are ours (and which of them the tree
// has not heard of yet, or still holds after we closed them), where the stacking plan puts them
// among the others' (StackPlan.h), and the fewest restack requests that take them there.

#include "core/RunLoop.h"
#include "platform/StackPlan.h"
#include "platform/x11/WindowTree.h"
#include "platform/x11/Xcb.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <xcb/xcb.h>

namespace lumora::x11 {

class X11Window;

class OverlayStack {
public:
    OverlayStack(Connection& c, RunLoop& loop) : c_(c), loop_(loop) {}

    // --- our windows ---
    // Created now: the server has it on top until the tree hears of it.
    void add(X11Window* w);
    // Closed: the tree holds it until its DestroyNotify.
    void remove(xcb_window_t w);
    X11Window* find(xcb_window_t w) const;
    // Ours at root child `top`: the window itself, or the window manager's frame around it.
    X11Window* atTop(xcb_window_t top) const;
    // The manager put our window `w` into root child `frame` (0: the window is a root child).
    void setFrame(xcb_window_t w, xcb_window_t frame);
    // Ours (or a frame around one of ours), open or closed and not yet destroyed.
    bool isOurs(xcb_window_t w) const {
        return find(w) || closing_.count(w) || byFrame_.count(w) || closingFrames_.count(w);
    }
    bool isClosing(xcb_window_t w) const {
        return closing_.count(w) != 0 || closingFrames_.count(w) != 0;
    }
    bool empty() const { return windows_.empty(); }
    const std::unordered_map<xcb_window_t, X11Window*>& windows() const { return windows_; }
    // Ours the tree has not heard of yet, oldest first.
    const std::vector<xcb_window_t>& unconfirmed() const { return unconfirmed_; }
    uint64_t nextSequence() { return ++sequence_; }

    // --- what the tree heard ---
    void created(xcb_window_t w) { std::erase(unconfirmed_, w); }
    void destroyed(xcb_window_t w);
    // The tree was read afresh.
    void treeRead(const WindowTree& tree);

    // --- plan and push ---
    struct Arrangement {
        std::vector<WindowNumber> current; // the shown windows as the server stacks them
        std::vector<WindowNumber> ours;    // ours among them
        std::vector<WindowNumber> movable; // ours whose restacks we send
        // Others' windows that the window manager does not manage (override-redirect).
        std::unordered_set<WindowNumber> unmanaged;
        StackPlan plan;
    };
    // The plan for the shown windows of `tree` and ours; `describe` says what the plan needs to
    // know of another application's shown window.
    Arrangement arrange(const WindowTree& tree,
                        const std::function<StackedWindow(const TopWindow&)>& describe,
                        bool iconCutoutUsable) const;
    // Sends the fewest restack requests from the current order to the plan. `clientOf` gives
    // the client inside another application's root child (the window manager knows windows by
    // their clients in a restack request), or the root child itself when it has none.
    void push(const Arrangement& a, const std::function<xcb_window_t(xcb_window_t)>& clientOf);
    // Our last push is not in the tree yet.
    bool awaitingEvents() const { return planned_.has_value(); }
    // Every event of the last push has been taken into the tree.
    void eventsTakenIn() { planned_.reset(); }
    // A compositor (re)started with an order of its own: the next push restacks every one of
    // our windows, in place or not, so that it hears where each lies.
    void assertPlaces() { assertPlaces_ = true; }
    // The newest server time seen in an event (for requests the manager weighs by user time).
    void noteServerTime(uint32_t time) { serverTime_ = time; }

private:
    Connection& c_;
    RunLoop& loop_;
    std::unordered_map<xcb_window_t, X11Window*> windows_;
    std::vector<xcb_window_t> unconfirmed_;
    std::unordered_set<xcb_window_t> closing_;
    std::unordered_map<xcb_window_t, xcb_window_t> byFrame_; // frame -> ours
    std::unordered_set<xcb_window_t> closingFrames_;
    // The moves last asked of the window manager, from which order: asked again only when the
    // order changed (the manager may keep its layers and refuse one).
    std::vector<StackMove> managerMoves_;
    std::vector<WindowNumber> managerCurrent_;
    bool assertPlaces_ = false;
    uint32_t serverTime_ = 0;
    // The order the last push asked for (bottom to top), until the events it caused are in the
    // tree: an arrangement before then starts from it rather than from the tree.
    std::optional<std::vector<WindowNumber>> planned_;
    uint64_t sequence_ = 0;
    double windowStart_ = 0;
    int pushesInWindow_ = 0;
};

} // namespace lumora::x11
