#pragma once
// The children of the root window as the server stacks them, kept current by replaying the
// root's SubstructureNotify events in the order the server sent them, and nothing else.
//
// Every restack event names the sibling directly below the window it moved, so a replay that
// starts from a fresh read reproduces the server's stack exactly, as long as nothing but events
// ever changes the model: our own restack requests show up here when their ConfigureNotify
// arrives, not when they are sent. Events older than the fresh read (a sequence number before
// the read's request) are already in it and are skipped.
//
// No connection: the model holds the window facts the server reads for it (client, properties)
// and is fed events as plain structs, so that event sequences can be tested without X.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <xcb/xcb.h>

namespace lumora::x11 {

// A child of the root: a manager's frame, an override-redirect window, an unmanaged client.
struct TopWindow {
    xcb_window_t id = 0;
    // Which window this is: X reuses the ids of destroyed windows (a client that restarts often
    // gets its old ids again), so a window that is created or arrives gets a serial of its own.
    // Set by the tree.
    uint64_t serial = 0;
    xcb_window_t client = 0; // the window with WM_STATE inside this frame; 0 = none found
    bool mapped = false;
    bool overrideRedirect = false;
    bool inputOnly = false;
    bool resolved = false; // client looked up and events selected
    int16_t x = 0, y = 0;  // root pixels
    uint16_t width = 0, height = 0, border = 0;
    // Properties (of the client, or of the window itself without a client).
    int32_t pid = 0;
    std::string instance, wmClass, name;
    bool typeDesktop = false, typeDock = false, keepAbove = false;
    uint8_t depth = 0; // of a desktop window's client; 0 = not read
    std::optional<double> clientOpacity, frameOpacity;
    std::optional<uint32_t> desktop;
    // The client's rectangle inside this window (pixels from its top-left inside the border),
    // when the client is another window and has been read.
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Box&, const Box&) = default;
    };
    std::optional<Box> clientBox;
    // Left, right, top, bottom: the manager's visible frame around the client
    // (_NET_FRAME_EXTENTS), and the client's own invisible margins, such as the shadows of
    // client-side decorations (_GTK_FRAME_EXTENTS).
    std::optional<std::array<uint32_t, 4>> frameExtents, clientMargins;
};

// The list layer of another client's root child (WindowLayer values). An override-redirect
// window holding a client is a manager's frame (i3 makes its frames so), not a pop-up.
int listLayer(const TopWindow& t);

// What the user sees of a root child, in root pixels (border included): the client with the
// manager's visible frame around it, less the client's invisible margins. Frames that reach
// beyond that (invisible resize borders) are left out; without extents the whole window counts.
TopWindow::Box visibleBox(const TopWindow& t);

// Finds a frame's client as ICCCM tools do: the window with WM_STATE in the frame's subtree,
// the shallowest first and the topmost among siblings, at most kMaxDepth levels down (KWin puts
// a wrapper between frame and client). Fed one level at a time by the caller's reads.
class ClientSearch {
public:
    static constexpr int kMaxDepth = 4;
    explicit ClientSearch(xcb_window_t top) : parents_{top} {}
    // Whose children the next round reads; empty once the search is over.
    const std::vector<xcb_window_t>& parents() const { return parents_; }
    struct Child {
        xcb_window_t window = 0;
        bool hasState = false; // has WM_STATE
    };
    // The children of each window of parents() (in that order), each list from the top of the
    // stack down. Moves the search one level down, or ends it.
    void feed(const std::vector<std::vector<Child>>& children);
    // 0 while none is found.
    xcb_window_t client() const { return client_; }

private:
    std::vector<xcb_window_t> parents_;
    xcb_window_t client_ = 0;
    int depth_ = 0;
};

class WindowTree {
public:
    explicit WindowTree(xcb_window_t root = 0) : root_(root) {}

    // What one event did.
    struct Change {
        bool stack = false;       // the order or a window's mapping changed
        xcb_window_t resolve = 0; // a root child whose client and properties are to be read
        xcb_window_t read = 0;    // a root child whose facts are to be read again (resized)
    };

    // Replaces the model with a fresh read (bottom to top) made by request `sequence`. A window
    // the model had keeps its serial: nothing told of its end.
    void reset(std::vector<TopWindow> bottomToTop, uint32_t sequence);

    // Feeds one event of the root's substructure (with its full sequence number). Events of
    // other kinds, and ConfigureNotify of the root itself, are not the model's: nullopt.
    std::optional<Change> apply(const xcb_generic_event_t* e);
    Change created(const xcb_create_notify_event_t& ev, uint32_t sequence);
    Change destroyed(const xcb_destroy_notify_event_t& ev, uint32_t sequence);
    Change mapped(const xcb_map_notify_event_t& ev, uint32_t sequence);
    Change unmapped(const xcb_unmap_notify_event_t& ev, uint32_t sequence);
    Change configured(const xcb_configure_notify_event_t& ev, uint32_t sequence);
    Change circulated(const xcb_circulate_notify_event_t& ev, uint32_t sequence);
    Change reparented(const xcb_reparent_notify_event_t& ev, uint32_t sequence);

    TopWindow* find(xcb_window_t w);
    const TopWindow* find(xcb_window_t w) const;
    // Root children, bottom to top.
    const std::vector<xcb_window_t>& stack() const { return stack_; }
    size_t size() const { return tops_.size(); }
    // The root child holding client `w`; 0 when unknown.
    xcb_window_t topOfClient(xcb_window_t w) const;
    // Records the client found inside root child `top`.
    void setClient(xcb_window_t top, xcb_window_t client);
    // An event contradicted the model (a sibling or window it does not have): the caller
    // reads the tree again.
    bool needsFreshRead() const { return stale_; }

private:
    bool older(uint32_t sequence) const { return int32_t(sequence - since_) < 0; }
    void addOnTop(TopWindow t);
    void remove(xcb_window_t w);
    // Moves `w` directly above `sibling` (0: to the bottom); false when `sibling` is unknown.
    bool moveAbove(xcb_window_t w, xcb_window_t sibling);

    xcb_window_t root_;
    uint32_t since_ = 0;
    bool stale_ = false;
    std::unordered_map<xcb_window_t, TopWindow> tops_;
    std::vector<xcb_window_t> stack_;
    std::unordered_map<xcb_window_t, xcb_window_t> clientToTop_;
    uint64_t nextSerial_ = 1;
};

} // namespace lumora::x11
