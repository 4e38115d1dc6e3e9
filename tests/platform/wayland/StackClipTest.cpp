// Which parts of our windows ordered against other applications' windows show, per output and in
// drawing order, from the stacking order alone.

#include "platform/wayland/StackClip.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::wayland;

namespace {

// Sums width times height with no overlap check, so the result is the covered area only when the
// rectangles are disjoint; the first test checks that separately for each piece.
double area(const std::vector<Rect>& rs) {
    double a = 0;
    for (const Rect& r : rs)
        a += r.width() * r.height();
    return a;
}

// The front-most request shown at a point of an output (-1: none).
int shownAt(const std::vector<StackPiece>& pieces, Point p) {
    // Starts at -1 so that a point inside no region reports no request.
    int shown = -1;
    // Pieces come back to front, so overwriting on every hit leaves the request drawn last, the
    // front-most one, at that point.
    for (const StackPiece& piece : pieces)
        for (const Rect& r : piece.region)
            if (r.contains(p)) shown = int(piece.request);
    return shown;
}

// Two 1280 x 720 outputs side by side, with kRight beginning at x = 1280 where kLeft ends.
const Rect kLeft(0, 0, 1280, 720), kRight(1280, 0, 1280, 720);

// An expected piece: the output's index, the index of the request in the case's requests, and the
// total area of its region.
struct Piece {
    size_t output, request;
    double area;
};
// A point on one output and the request index shownAt must find there, or -1 for nothing shown.
struct Probe {
    size_t output;
    Point at;
    int request;
};
// The stack, requests and outputs go to stackPieces; the expected pieces are listed output by
// output, matching the flattening below.
struct Case {
    std::string name;
    std::vector<StackedWindow> others; // front to back
    std::vector<StackRequest> requests;
    std::vector<Rect> outputs;
    std::vector<Piece> pieces; // per output, back to front
    std::vector<Probe> probes;
};

} // namespace

TEST(WaylandStackClip, EachRequestShowsWhatItsPlaceInTheStackShows) {
    // F is focused, in front of D, which it overlaps by 200 x 200.
    const StackedWindow F{7, Rect(100, 100, 400, 300)};
    const StackedWindow D{9, Rect(300, 200, 400, 300)};
    // E spans x 800 to 1100, past F's right edge at 500, so it touches neither F nor D.
    const StackedWindow E{4, Rect(800, 100, 300, 300)};
    // Worked areas: D loses the 200 x 200 overlap, 120000 - 40000 = 80000; the veil covers 921600
    // - 120000 = 801600 and is listed after D's piece, so it is drawn over D at (600, 450); the
    // window at x 1180 of width 200 puts 100 x 100 on each side of x 1280.
    const Case cases[] = {
        {"a dimmed window under the focused one loses the overlap",
         {F, D},
         {{D.frame, D.number, false}},
         {kLeft},
         {{0, 0, 400 * 300 - 200 * 200}},
         {{0, {350, 250}, -1}, {0, {600, 450}, 0}, {0, {150, 150}, -1}}},
        {"windows side by side keep their whole frames",
         {F, E},
         {{E.frame, E.number, false}},
         {kLeft},
         {{0, 0, 300 * 300}},
         {{0, {801, 101}, 0}, {0, {1099, 399}, 0}, {0, {799, 101}, -1}}},
        {"a veil below the focused window covers the rest of the output, drawn in front of the "
         "veils of windows behind it",
         {F, D},
         {{D.frame, D.number, false}, {kLeft, F.number, true}},
         {kLeft},
         {{0, 0, 400 * 300 - 200 * 200}, {0, 1, 1280 * 720 - 400 * 300}},
         {{0, {150, 150}, -1}, {0, {600, 450}, 1}, {0, {1000, 600}, 1}}},
        {"a veil ordered above the focused window is not cut by it",
         {F, D},
         {{F.frame, F.number, false}},
         {kLeft},
         {{0, 0, 400 * 300}},
         {{0, {350, 250}, 0}}},
        {"a window on the other output: its veil shows there only, uncut by windows here",
         {F, StackedWindow{5, Rect(1400, 100, 500, 400)}},
         {{Rect(1400, 100, 500, 400), 5, false}},
         {kLeft, kRight},
         {{1, 0, 500 * 400}},
         {{1, {1500, 200}, 0}, {0, {150, 150}, -1}}},
        {"a window across both outputs is split between them",
         {StackedWindow{5, Rect(1180, 100, 200, 100)}},
         {{Rect(1180, 100, 200, 100), 5, false}},
         {kLeft, kRight},
         {{0, 0, 100 * 100}, {1, 0, 100 * 100}},
         {{0, {1200, 150}, 0}, {1, {1300, 150}, 0}}},
        {"a full-screen window in front hides every veil behind it on its output",
         {StackedWindow{3, kLeft}, F, D},
         {{F.frame, F.number, false}, {D.frame, D.number, false}, {kLeft, 3, true}},
         {kLeft, kRight},
         {},
         {{0, {150, 150}, -1}, {0, {600, 450}, -1}}},
        {"a veil whose window has gone shows nowhere",
         {F},
         {{D.frame, D.number, false}},
         {kLeft},
         {},
         {{0, {600, 450}, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns one list of pieces per output, in back to front order.
        const auto got = stackPieces(c.others, c.requests, c.outputs);
        // A list exists for every output even when it is empty, so got[p.output] below stays in
        // range.
        ASSERT_EQ(got.size(), c.outputs.size());
        std::vector<Piece> flat;
        // Flattened output by output, so the expected pieces of output 0 come before those of
        // output 1.
        for (size_t o = 0; o < got.size(); ++o)
            for (const StackPiece& p : got[o]) {
                flat.push_back({o, p.request, area(p.region)});
                for (const Rect& r : p.region)
                    EXPECT_TRUE(c.outputs[o].containsRect(r)) << "a piece leaves its output";
                // Pairwise disjointness is what makes area() the true covered area checked below.
                for (size_t i = 0; i < p.region.size(); ++i)
                    for (size_t j = i + 1; j < p.region.size(); ++j)
                        EXPECT_FALSE(p.region[i].intersects(p.region[j])) << "pieces overlap";
            }
        ASSERT_EQ(flat.size(), c.pieces.size());
        for (size_t i = 0; i < flat.size(); ++i) {
            EXPECT_EQ(flat[i].output, c.pieces[i].output) << "piece " << i;
            EXPECT_EQ(flat[i].request, c.pieces[i].request) << "piece " << i;
            // The areas are sums of whole-number products, so exact double comparison holds.
            EXPECT_DOUBLE_EQ(flat[i].area, c.pieces[i].area) << "piece " << i;
        }
        for (const Probe& p : c.probes)
            EXPECT_EQ(shownAt(got[p.output], p.at), p.request)
                << "at (" << p.at.x << ", " << p.at.y << ") of output " << p.output;
    }
}

TEST(WaylandStackClip, SubtractingLeavesDisjointPiecesOfTheRightArea) {
    // Two overlapping cuts: the overlap must not be taken twice, and no piece may overlap another.
    const std::vector<Rect> left =
        subtractRects({Rect(0, 0, 100, 100)}, {Rect(20, 20, 40, 40), Rect(40, 40, 40, 40)});
    // Each cut is 40 x 40 = 1600, and they share the square from 40 to 60, 20 x 20 = 400, so 10000
    // - 2800 = 7200 remains.
    EXPECT_DOUBLE_EQ(area(left), 100 * 100 - (1600 + 1600 - 400));
    for (size_t i = 0; i < left.size(); ++i)
        for (size_t j = i + 1; j < left.size(); ++j)
            EXPECT_FALSE(left[i].intersects(left[j]));
    // A cut covering the whole source leaves nothing at all, not even an empty rectangle.
    EXPECT_TRUE(subtractRects({Rect(10, 10, 5, 5)}, {Rect(0, 0, 100, 100)}).empty());
}
