#pragma once
// How the frames of a moving perspective warp (the tilting wallpaper) sample their image:
// bilinear while the X server draws such frames well within the refresh interval (a
// GPU-accelerated server does), the nearest texel when bilinear frames come back late (a
// software server at a large size). A warp that holds still is drawn bilinear either way; that
// is not decided here.

#include <array>
#include <cstdint>

namespace lumora::x11render {

enum class WarpFilter : uint8_t { Nearest, Bilinear };

// One drawn frame that warped an image, as measured: from the start of its draw until a round
// trip sent after it came back, i.e. until the server had done the drawing.
struct WarpFrame {
    WarpFilter filter = WarpFilter::Nearest;
    // The warp differed from the frame before (else a still warp drawn again, bilinear).
    bool moving = true;
    double seconds = 0;
};

// The choice, made from the frames measured so far. Pure: no clock, no X.
class WarpFilterPolicy {
public:
    struct Tuning {
        // Share of the refresh interval a frame may take and still count as on time; the rest
        // is left to the compositor and the other clients.
        double budget = 0.75;
        // Late bilinear moving frames among the last `window` that make moving frames nearest.
        int lateToFallBack = 3;
        int window = 8;
        // Nearest moving frames before bilinear is tried again; each try that fails doubles
        // the count, up to `maxRetryFrames`.
        int retryFrames = 240;
        int maxRetryFrames = 3840;
        // On-time bilinear moving frames in a row after which a try has succeeded: the count
        // before the next try returns to `retryFrames`.
        int proveFrames = 60;
        // A still warp redrawn bilinear within this share of the budget shows that bilinear
        // keeps up now: the next moving frame tries it without waiting out the count.
        double stillEvidence = 0.5;
    };

    WarpFilterPolicy() : WarpFilterPolicy(Tuning{}) {}
    explicit WarpFilterPolicy(const Tuning& tuning);

    // The filter for the next moving frame.
    WarpFilter next() const { return bilinear_ ? WarpFilter::Bilinear : WarpFilter::Nearest; }
    // Takes in one measured frame; `interval` is the refresh interval in seconds that moving
    // frames are paced at (not finite or not positive: the frame is ignored).
    void record(const WarpFrame& frame, double interval);

    // Nearest moving frames the current wait lasts (for tests and logs).
    int retryFrames() const { return wait_; }

private:
    void fallBack();
    void tryBilinear();

    Tuning tuning_;
    bool bilinear_ = true;
    // The current bilinear period began as a try after a fallback and has not proved itself.
    bool trying_ = false;
    // Lateness of the last bilinear moving frames: a ring of `window` slots.
    std::array<bool, 32> late_{};
    int filled_ = 0, head_ = 0;
    int onTimeRun_ = 0;
    int nearestFrames_ = 0;
    int wait_;
};

} // namespace lumora::x11render
