#pragma once
// Rounded display corners. While `cornersEnabled` is on and `cornersRadius` (at the nearest bound
// of its range) is positive, every display that has an identifier gets one transparent,
// click-through overlay window at the shielding level. Its single shape layer ("corners") fills, in
// black under the even-odd rule, the band between the display's edge (grown by 4 points) and a
// smooth rounded rectangle, so only the corners show. Main thread only.

#include "core/ChangeStream.h"
#include "core/Geometry.h"
#include "core/Path.h"
#include "core/Shared.h"
#include "platform/Platform.h"
#include "settings/Store.h"

#include <map>
#include <memory>
#include <optional>

namespace lumora {

class CornersModule {
public:
    // The process-wide instance; the first access takes Platform::current() and Store::shared().
    static CornersModule& shared();
    ~CornersModule();
    CornersModule(const CornersModule&) = delete;
    CornersModule& operator=(const CornersModule&) = delete;

    // Subscribes to the store and to display changes, then applies once. Call once.
    void start();
    // Removes every window. The subscriptions stay.
    void shutdown();

    // The quantities of one smooth corner, for a rectangle, a radius and a smoothing. Lengths in
    // the rectangle's units (points), angles in radians.
    struct SquircleMetrics {
        double budget = 0;  // B: half the shorter side
        double radius = 0;  // R': the radius, shrunk when the corners do not fit
        double extent = 0;  // P': how far each corner reaches along both edges
        double theta = 0;   // angle of the circular arc left between the two transitions
        double chord = 0;   // L: each component of the arc's chord
        double tangent = 0; // T
        double a = 0, b = 0, c = 0, d = 0;
        double smoothing = 0; // s as used, within 0...1

        // `smoothing` is clamped to 0...1 and a negative radius counts as 0.
        static SquircleMetrics of(const Rect& rect, double radius, double smoothing);
    };

    // The smooth rounded outline of `rect`: one closed subpath, counter-clockwise in y-up
    // coordinates, starting on the lower edge at the lower-right corner. Radius in points,
    // smoothing 0 (circular quarter arcs) ... 1 (no circular part left).
    static Path squircle(const Rect& rect, double radius, double smoothing);

    // Number of overlay windows held, one per live display (tests and benchmarks).
    size_t windowCount() const { return windows.size(); }

private:
    friend class SharedInstance<CornersModule>;
    CornersModule();

    // Brings the windows in line with the settings and the current displays. Idempotent.
    void apply();
    // Orders out, empties and closes every window.
    void teardown();
    // Display configuration changed: everything goes now and comes back 0.4 s later.
    void screensChanged();

    std::map<DisplayID, std::unique_ptr<Window>> windows;
    Subscription cancellable; // the store's change stream; empty until start()
    Store& store;

    Platform& platform_;
    Subscription screenObservation_;
    // Deferred work holds this weakly: once the module is gone its queued tasks do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The last out-of-range smoothness logged, so that each bad value is logged once.
    std::optional<int64_t> warnedSmoothness_;
};

} // namespace lumora
