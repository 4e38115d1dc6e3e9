#pragma once
// Where our windows that are ordered against another application's window show, on a compositor
// that lets no client place a surface between other clients' windows: such windows are drawn
// into one top-layer surface per output, each clipped to what it would show in its place in the
// stack. A window ordered above window N shows where no window in front of N covers it; one
// ordered below N shows where neither N nor any window in front of N covers it.
//
// All rectangles are in one space (the window list's, CG coordinates); the caller converts.

#include "core/Geometry.h"
#include "platform/WindowServer.h"

#include <optional>
#include <vector>

namespace lumora::wayland {

// The part of `from` that no rectangle of `cut` covers, as disjoint rectangles.
std::vector<Rect> subtractRects(std::vector<Rect> from, const std::vector<Rect>& cut);

// Another application's window, as the stacking order lists it.
struct StackedWindow {
    WindowNumber number = 0;
    Rect frame;
};

// One of our windows, ordered directly above (or below) the window `anchor`.
struct StackRequest {
    Rect frame;
    WindowNumber anchor = 0;
    bool below = false;
};

// One request's share of one output: the rectangles where it shows there.
struct StackPiece {
    size_t request = 0;       // index into the requests
    std::vector<Rect> region; // disjoint, inside the output and the request's frame
};

// For each output (same order as `outputs`), the pieces of the requests that show on it, back to
// front (the order to draw them in). `others` is the stacking order front to back. A request
// whose anchor is not in the list shows nowhere (its window has just gone; the caller's next
// pass retires it). Requests at the same place in the stack keep their given order (the later
// one in front).
std::vector<std::vector<StackPiece>> stackPieces(const std::vector<StackedWindow>& others,
                                                 const std::vector<StackRequest>& requests,
                                                 const std::vector<Rect>& outputs);

} // namespace lumora::wayland
