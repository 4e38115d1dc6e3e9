#include "platform/wayland/StackClip.h"

#include <algorithm>
#include <numeric>

namespace lumora::wayland {

namespace {

// The parts of `r` outside `c`: up to four rectangles (above, below, left, right of the cut).
void subtractOne(const Rect& r, const Rect& c, std::vector<Rect>& out) {
    const Rect i = r.intersection(c);
    if (i.isEmpty()) {
        out.push_back(r);
        return;
    }
    if (i.minY() > r.minY()) out.emplace_back(r.minX(), r.minY(), r.width(), i.minY() - r.minY());
    if (r.maxY() > i.maxY()) out.emplace_back(r.minX(), i.maxY(), r.width(), r.maxY() - i.maxY());
    if (i.minX() > r.minX()) out.emplace_back(r.minX(), i.minY(), i.minX() - r.minX(), i.height());
    if (r.maxX() > i.maxX()) out.emplace_back(i.maxX(), i.minY(), r.maxX() - i.maxX(), i.height());
}

} // namespace

std::vector<Rect> subtractRects(std::vector<Rect> from, const std::vector<Rect>& cut) {
    std::erase_if(from, [](const Rect& r) { return r.isEmpty(); });
    for (const Rect& c : cut) {
        if (c.isEmpty() || from.empty()) continue;
        std::vector<Rect> next;
        next.reserve(from.size() + 4);
        for (const Rect& r : from)
            subtractOne(r, c, next);
        from = std::move(next);
    }
    return from;
}

std::vector<std::vector<StackPiece>> stackPieces(const std::vector<StackedWindow>& others,
                                                 const std::vector<StackRequest>& requests,
                                                 const std::vector<Rect>& outputs) {
    // Each request's place in the stack: 2i + 1 behind window i (front to back), 2i - 1 in front.
    struct Placed {
        size_t request;
        size_t depth;
    };
    std::vector<Placed> placed;
    for (size_t r = 0; r < requests.size(); ++r) {
        const StackRequest& q = requests[r];
        auto it = std::find_if(others.begin(), others.end(),
                               [&](const StackedWindow& w) { return w.number == q.anchor; });
        if (it == others.end() || q.frame.isEmpty()) continue;
        const size_t i = size_t(it - others.begin());
        placed.push_back({r, q.below ? 2 * i + 2 : 2 * i + 1});
    }
    // Back to front; at one depth the later request is in front.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.depth > b.depth; });

    std::vector<std::vector<StackPiece>> out(outputs.size());
    std::vector<Rect> covering;
    for (const Placed& p : placed) {
        const StackRequest& q = requests[p.request];
        // Windows in front of this place: those before the anchor, and the anchor itself for a
        // request below it.
        const size_t inFront = p.depth / 2;
        covering.clear();
        for (size_t i = 0; i < inFront && i < others.size(); ++i)
            if (others[i].frame.intersects(q.frame)) covering.push_back(others[i].frame);
        const std::vector<Rect> visible = subtractRects({q.frame}, covering);
        if (visible.empty()) continue;
        for (size_t o = 0; o < outputs.size(); ++o) {
            StackPiece piece{p.request, {}};
            for (const Rect& v : visible) {
                const Rect part = v.intersection(outputs[o]);
                if (!part.isEmpty()) piece.region.push_back(part);
            }
            if (!piece.region.empty()) out[o].push_back(std::move(piece));
        }
    }
    return out;
}

} // namespace lumora::wayland
