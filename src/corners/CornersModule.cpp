#include "corners/CornersModule.h"

#include "core/Layer.h"
#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace lumora {

namespace {

constexpr const char* kShapeLayerName = "corners";
// How far the filled outer rectangle reaches beyond the display on every side, in points. It lies
// outside the window, so antialiasing never leaves a faint line along the display edges.
constexpr double kEdgeMargin = 4;
// Seconds between a display change and the rebuild.
constexpr double kScreensChangedDelay = 0.4;

Point operator+(Point p, Point q) {
    return {p.x + q.x, p.y + q.y};
}
Point operator-(Point p, Point q) {
    return {p.x - q.x, p.y - q.y};
}
Point operator*(double k, Point p) {
    return {k * p.x, k * p.y};
}

} // namespace

CornersModule& CornersModule::shared() {
    return SharedInstance<CornersModule>::get();
}

CornersModule::CornersModule() : store(Store::shared()), platform_(Platform::current()) {}

CornersModule::~CornersModule() {
    teardown();
}

void CornersModule::start() {
    std::weak_ptr<bool> weak = alive_;
    RunLoop& runLoop = platform_.runLoop;
    // The stream fires before the assignment; the task runs a turn later and reads the new value.
    cancellable = store.objectWillChange.subscribe([this, weak, &runLoop] {
        runLoop.post([this, weak] {
            if (weak.lock()) apply();
        });
    });
    screenObservation_ =
        platform_.workspace.observe(Notification::ScreenParametersChanged, [this, weak] {
            if (weak.lock()) screensChanged();
        });
    apply();
}

void CornersModule::shutdown() {
    teardown();
}

void CornersModule::apply() {
    if (!store.cornersEnabled() || store.cornersRadius.clamped() <= 0) {
        teardown();
        return;
    }
    // Out-of-range values from a hand-edited file act at the nearest bound.
    const double R = double(store.cornersRadius.clamped());
    const int64_t smoothness = store.cornersSmoothness();
    if ((smoothness < 0 || smoothness > 100) && warnedSmoothness_ != smoothness) {
        logf("Corner smoothness %lld is outside 0...100; using %d", (long long)smoothness,
             smoothness < 0 ? 0 : 100);
        warnedSmoothness_ = smoothness;
    }
    const double s = double(store.cornersSmoothness.clamped()) / 100.0;

    std::set<DisplayID> live;
    for (const Screen& screen : platform_.windowServer.screens()) {
        if (!screen.displayID) continue;
        const DisplayID id = *screen.displayID;
        live.insert(id);

        auto& window = windows[id];
        if (!window) {
            WindowConfig config;
            config.frame = screen.frame;
            config.level = WindowLevel::shielding();
            config.ignoresMouse = true;
            config.sharingNone = true;
            config.title = "Lumora corners";
            window = platform_.windowServer.createWindow(config);
            if (!window) {
                logf("Unable to create the corner window for display %u", id);
                windows.erase(id);
                continue;
            }
            LayerPtr shape = Layer::make(kShapeLayerName);
            shape->setFillColor(Color::black());
            shape->setFillRule(FillRule::EvenOdd);
            shape->setContentsScale(screen.backingScale);
            shape->setRasterizationScale(screen.backingScale);
            window->rootLayer()->addSublayer(shape);
        }
        if (window->frame() != screen.frame) window->setFrame(screen.frame);

        if (LayerPtr shape = window->rootLayer()->sublayerNamed(kShapeLayerName)) {
            const double w = screen.frame.width(), h = screen.frame.height();
            Path path;
            path.addRect(
                Rect(-kEdgeMargin, -kEdgeMargin, w + 2 * kEdgeMargin, h + 2 * kEdgeMargin));
            path.append(squircle(Rect(0, 0, w, h), R, s));
            Transaction transaction;
            shape->setContentsScale(screen.backingScale);
            shape->setRasterizationScale(screen.backingScale);
            shape->setFrame(Rect(0, 0, w, h));
            shape->setPath(std::move(path));
        }
        window->orderFront();
    }

    for (auto it = windows.begin(); it != windows.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        // Dropped without closing: destroying the handle takes the window down.
        it->second->orderOut();
        it = windows.erase(it);
    }
}

void CornersModule::teardown() {
    for (auto& [id, window] : windows) {
        window->orderOut();
        for (const LayerPtr& sublayer : std::vector<LayerPtr>(window->rootLayer()->sublayers()))
            sublayer->removeFromSuperlayer();
        window->close();
    }
    windows.clear();
}

void CornersModule::screensChanged() {
    teardown();
    std::weak_ptr<bool> weak = alive_;
    // Every notification schedules its own rebuild; apply is idempotent, so the last one wins.
    platform_.runLoop.after(kScreensChangedDelay, [this, weak] {
        if (weak.lock()) apply();
    });
}

CornersModule::SquircleMetrics CornersModule::SquircleMetrics::of(const Rect& rect, double radius,
                                                                  double smoothing) {
    constexpr double pi = std::numbers::pi;
    SquircleMetrics m;
    const double s = std::clamp(smoothing, 0.0, 1.0);
    const double R = std::max(radius, 0.0);
    m.smoothing = s;
    m.budget = std::min(rect.width(), rect.height()) * 0.5;
    const double P = (1 + s) * R;
    if (m.budget < P) {
        // The corners are too large for the rectangle: shrink the radius so that each corner
        // ends at the middle of the shorter sides. The smoothing stays.
        m.radius = R * m.budget / P;
        m.extent = m.budget;
    } else {
        m.radius = R;
        m.extent = P;
    }
    m.theta = (1 - s) * pi / 2;
    m.chord = std::sin(m.theta / 2) * m.radius * std::numbers::sqrt2;
    m.tangent = std::tan(((pi / 2 - m.theta) / 2) / 2) * m.radius;
    const double beta = s * pi / 4;
    m.c = std::cos(beta) * m.tangent;
    m.d = std::tan(beta) * m.c;
    m.b = (m.extent - m.chord - m.c - m.d) / 3;
    m.a = 2 * m.b;
    return m;
}

Path CornersModule::squircle(const Rect& rect, double radius, double smoothing) {
    const SquircleMetrics m = SquircleMetrics::of(rect, radius, smoothing);
    const double a = m.a, b = m.b, c = m.c, d = m.d, L = m.chord, Rp = m.radius;

    struct Corner {
        Point C, u, v; // corner point, incoming and outgoing edge directions
    };
    const Corner corners[4] = {
        {{rect.maxX(), rect.minY()}, {1, 0}, {0, 1}},
        {{rect.maxX(), rect.maxY()}, {0, 1}, {-1, 0}},
        {{rect.minX(), rect.maxY()}, {-1, 0}, {0, -1}},
        {{rect.minX(), rect.minY()}, {0, -1}, {1, 0}},
    };

    Path path;
    bool first = true;
    for (const Corner& k : corners) {
        const Point S = k.C - m.extent * k.u;
        if (first)
            path.moveTo(S);
        else
            path.lineTo(S);
        first = false;

        // Transition into the arc: the curvature eases in from the straight edge.
        const Point E1 = S + (a + b + c) * k.u + d * k.v;
        path.curveTo(S + a * k.u, S + (a + b) * k.u, E1);

        const Point E2 = E1 + L * (k.u + k.v);
        if (m.theta > 0.0001 && Rp > 0) {
            const Point M = 0.5 * (E1 + E2);
            const Point O = M - (Rp * std::cos(m.theta / 2) / std::numbers::sqrt2) * (k.u - k.v);
            const Point N1 = (1 / Rp) * (E1 - O);
            const Point N2 = (1 / Rp) * (E2 - O);
            const double h = std::tan(m.theta / 4) * 4.0 / 3.0 * Rp;
            path.curveTo({E1.x - N1.y * h, E1.y + N1.x * h}, {E2.x + N2.y * h, E2.y - N2.x * h},
                         E2);
        } else {
            path.lineTo(E2);
        }

        // Transition out of the arc, ending on the next edge at C + P' v.
        const Point G = E2 + d * k.u;
        path.curveTo(G + c * k.v, G + (b + c) * k.v, G + (a + b + c) * k.v);
    }
    path.close();
    return path;
}

} // namespace lumora
