/*
 * Checks the motion math on its own: the preset tables and their fallback, clamp, the per-axis
 * spring and its rate, the tilt matrix with point projection, and the zoom that keeps a tilted
 * image covering the display. A local helper samples a 17 × 17 grid of tilts and tests the display
 * corners against the projected image quad. The zoom reference values are therefore checked twice,
 * against fixed numbers and against coverage itself. No state is shared between tests.
 */
#include "parallax/Motion.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace lumora;

TEST(Presets, TablesAndFallback) {
    EXPECT_EQ(presetOrder, (std::array<std::string, 4>{"elegance", "silk", "depth", "cinema"}));
    EXPECT_EQ(presetTitle("cinema"), "Cinema");
    EXPECT_EQ(presetTitle("unknown"), "unknown");
    EXPECT_EQ(presetOptions("elegance"), (Options{14, 8, 750, 0.06}));
    EXPECT_EQ(presetOptions("silk"), (Options{22, 12, 1050, 0.08}));
    EXPECT_EQ(presetOptions("depth"), (Options{32, 18, 850, 0.04}));
    EXPECT_EQ(presetOptions("cinema"), (Options{42, 24, 1350, 0.1}));
    // Lookup is by exact name: a different case, an empty name, a trailing space and an unknown
    // name all get the elegance options.
    for (const char* other : {"Silk", "", "elegance ", "warp"})
        EXPECT_EQ(presetOptions(other), presetOptions("elegance")) << other;
}

TEST(Motion, ClampWithCrossedBoundsGivesHi) {
    EXPECT_EQ(clamp(5, 0, 1), 1);
    EXPECT_EQ(clamp(-5, 0, 1), 0);
    // With crossed bounds (lo 2 above hi 1), the result is hi: 0.5 gives 1 rather than 2.
    EXPECT_EQ(clamp(0.5, 2, 1), 1);
}

TEST(Spring, FollowsTheExactCriticallyDampedSolution) {
    // From rest, after `response` ms about 5 % of the distance is left, whatever the step.
    double omega = springOmega(750);
    // The steps 1, 15 and 750 give dt of 0.75, 0.05 and 0.001 s. Because the step is exact, each
    // count must leave the same (1 + ωt)·e^(−ωt) ≈ 0.05 of the start. The limit of 100 is far from
    // 10, so it never interferes.
    for (int steps : {1, 15, 750}) {
        double p = 10, v = 0;
        for (int i = 0; i < steps; ++i)
            springAxis(p, v, 0, omega, 0.75 / steps, 100);
        EXPECT_NEAR(p / 10, 0.05, 0.001) << steps;
    }
}

TEST(Spring, EdgeCases) {
    struct Case {
        const char* name;
        double p, v, target, dt, limit;
        double wantP, wantV;
    };
    const double omega = springOmega(750);
    // Expected outcomes: a position past ±limit is set to the limit with zero velocity. At 0.0009
    // from the target, a speed of 0.004 snaps onto it but 0.006 keeps moving, so the speed cut-off
    // lies between those two values. With dt 0 the snap and the limit still apply.
    const Case cases[] = {
        {"dt 0 leaves a moving axis alone", 3, 2, 0, 0, 10, 3, 2},
        {"dt 0 still applies the limit", 12, 2, 0, 0, 10, 10, 0},
        {"dt 0 still settles", 0.0005, 0.001, 0, 0, 10, 0, 0},
        {"overshooting the limit stops dead", 9.9, 500, 0, 0.016, 10, 10, 0},
        {"below the limit too", -9.9, -500, 0, 0.016, 10, -10, 0},
        {"near and slow snaps onto the target", 5.0009, 0.004, 5, 0, 10, 5, 0},
        {"near but fast keeps moving", 5.0009, 0.006, 5, 0, 10, 5.0009, 0.006},
    };
    for (const auto& c : cases) {
        double p = c.p, v = c.v;
        springAxis(p, v, c.target, omega, c.dt, c.limit);
        EXPECT_DOUBLE_EQ(p, c.wantP) << c.name;
        EXPECT_DOUBLE_EQ(v, c.wantV) << c.name;
    }
}

TEST(Spring, DegenerateRateNeverProducesNaN) {
    double inf = std::numeric_limits<double>::infinity();
    // A rate of zero or negative ms gives an infinite omega. The spring must then jump straight to
    // the target with zero velocity rather than compute inf·0. With dt 0 it stays put.
    EXPECT_EQ(springOmega(0), inf);
    EXPECT_EQ(springOmega(-5), inf);
    double p = 3, v = 1;
    springAxis(p, v, 7, inf, 0, 10);
    EXPECT_EQ(p, 3);
    springAxis(p, v, 7, inf, 0.016, 10);
    EXPECT_EQ(p, 7);
    EXPECT_EQ(v, 0);
}

TEST(Tilt, UntiltedIsScaledIdentityWithPerspectiveTerm) {
    // With no tilt the matrix is the zoom on the x and y diagonal plus the perspective term
    // −1/width. A point in the plane is only scaled: (100, −50) becomes (120, −60).
    Matrix4 m = tiltTransform(0, 0, 5, 1.2, 1440, 900);
    Matrix4 want;
    want.m11 = want.m22 = 1.2;
    want.m34 = -1.0 / 1440;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m.at(i, j), want.at(i, j), 1e-15) << i << j;
    auto p = project(m, 100, -50);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->x, 120);
    EXPECT_DOUBLE_EQ(p->y, -60);
}

TEST(Tilt, TurnsAboutTheVerticalAxisFirst) {
    // tiltX = 1 at 30 degrees: R_y(−30°)·P; the right half comes towards the eye (drawn larger),
    // the left half goes away from it.
    Matrix4 m = tiltTransform(1, 0, 30, 1, 1000, 500);
    double s = std::sin(-30 * M_PI / 180), c = std::cos(-30 * M_PI / 180);
    EXPECT_NEAR(m.m11, c, 1e-12);
    EXPECT_NEAR(m.m13, -s, 1e-12);
    // m14 is m13 times the perspective term −1/1000, as the product R_y·P gives.
    EXPECT_NEAR(m.m14, -s * (-1.0 / 1000), 1e-12);
    EXPECT_NEAR(m.m31, s, 1e-12);
    auto right = project(m, 400, 0), left = project(m, -400, 0);
    ASSERT_TRUE(right && left);
    // Perspective draws the right point beyond its foreshortened distance 400·cos 30° and the left
    // point short of it.
    EXPECT_GT(right->x, 400 * c);
    EXPECT_LT(-left->x, 400 * c);
}

TEST(Tilt, DegenerateDisplayHasNoPerspective) {
    // A zero width would make the perspective term −1/0. It is dropped to 0 instead, and every
    // entry stays finite.
    Matrix4 m = tiltTransform(1, 1, 5, 1, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(std::isfinite(m.at(i, j)));
    EXPECT_EQ(m.m34, 0);
}

TEST(Project, BehindTheEyeIsAbsent) {
    Matrix4 m;
    // The projection is absent while W is at most 0.000001: exactly that value fails and 0.0000011
    // passes.
    m.m44 = 0.000001;
    EXPECT_FALSE(project(m, 0, 0));
    m.m44 = 0.0000011;
    EXPECT_TRUE(project(m, 0, 0));
    m.m44 = 1;
    // W = 1 − 0.01·x, so x = 100 gives W = 0 and fails, while x = 99 gives 0.01 and passes.
    m.m14 = -0.01;
    EXPECT_FALSE(project(m, 100, 0)); // W = 0
    EXPECT_TRUE(project(m, 99, 0));
}

namespace {

// Whether the image (the display grown by the margins, shifted against the tilt by up to one
// margin), tilted and zoomed, covers every corner of the display at each tilt of a 17 × 17 grid
// over −1…1. Coordinates centred on the display, y up.
bool coversAtEveryTilt(double degrees, double w, double h, double mx, double my, double zoom) {
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            double tx = i / 8.0, ty = j / 8.0;
            Matrix4 m = tiltTransform(tx, ty, degrees, zoom, w, h);
            // The image rectangle is the display plus a margin on each side, moved by −tx·mx
            // horizontally and +ty·my vertically (y up).
            double x0 = -tx * mx - w / 2 - mx, x1 = -tx * mx + w / 2 + mx;
            double y0 = ty * my - h / 2 - my, y1 = ty * my + h / 2 + my;
            std::vector<Point> q;
            for (Point p : {Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}) {
                auto r = project(m, p.x, p.y);
                if (!r) return false;
                q.push_back(*r);
            }
            // Inside the convex quad: on the inner side of every edge (counter-clockwise).
            for (Point c : {Point{-w / 2, -h / 2}, Point{w / 2, -h / 2}, Point{w / 2, h / 2},
                            Point{-w / 2, h / 2}})
                for (size_t k = 0; k < 4; ++k) {
                    Point a = q[k], b = q[(k + 1) % 4];
                    // This is the cross product of edge a→b with a→corner. A negative value puts
                    // the corner to the right of the edge, which lies outside a counter-clockwise
                    // quad.
                    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0) return false;
                }
        }
    return true;
}

} // namespace

TEST(PerspectiveZoom, ReferenceValuesFor1440x900) {
    struct Case {
        double degrees, mx, my, want;
    };
    const Case cases[] = {
        {3, 14, 8, 1.0173},  {3, 22, 12, 1.0173},  {3, 32, 18, 1.0173},  {3, 42, 24, 1.0173},
        {6, 14, 8, 1.0717},  {6, 22, 12, 1.0499},  {6, 32, 18, 1.0315},  {6, 42, 24, 1.0315},
        {10, 14, 8, 1.1698}, {10, 22, 12, 1.1455}, {10, 32, 18, 1.1164}, {10, 42, 24, 1.0888},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.degrees << " degrees, margins " << c.mx << " x " << c.my);
        double zoom = perspectiveZoom(c.degrees, 1440, 900, c.mx, c.my);
        EXPECT_NEAR(zoom, c.want, 0.00015);
        // The zoom is the least that covers (plus its small allowance of 0.006).
        EXPECT_TRUE(coversAtEveryTilt(c.degrees, 1440, 900, c.mx, c.my, zoom));
        // Taking off twice the 0.006 allowance must leave a zoom too small to cover, so the
        // computed value sits within the allowance of the least covering one.
        EXPECT_FALSE(coversAtEveryTilt(c.degrees, 1440, 900, c.mx, c.my, zoom - 0.012));
    }
}

TEST(PerspectiveZoom, Bounds) {
    EXPECT_DOUBLE_EQ(perspectiveZoom(0, 1440, 900, 14, 8), 1.006);
    // Untilted, the result is the allowance alone, even with zero margins.
    EXPECT_DOUBLE_EQ(perspectiveZoom(0, 1440, 900, 0, 0), 1.006);
    // Tilted so far that the image turns away from the eye: no zoom covers.
    EXPECT_DOUBLE_EQ(perspectiveZoom(89, 1440, 900, 14, 8), 8.006);
    EXPECT_DOUBLE_EQ(perspectiveZoom(1000, 1440, 900, 14, 8), 8.006);
    // A zero-size display must still yield a finite zoom no smaller than the allowance.
    double z = perspectiveZoom(4, 0, 0, 14, 8);
    EXPECT_TRUE(std::isfinite(z));
    EXPECT_GE(z, 1.006);
}
