#pragma once
// Frame deadlines on the monotonic clock: frame k of a link is due at anchor + k / rate, in
// seconds of media time, with no rounding. A timer that can only wait whole milliseconds (the
// Qt loop's) then fires up to a millisecond after each deadline, but the deadlines themselves
// do not drift: 60 Hz gives 60 frames a second, not the 58.8 of a 17 ms period.

#include <cmath>
#include <cstdint>

namespace lumora {

class FramePacer {
public:
    // Deadlines every 1/rate seconds from `now`; the first is one period after it. A rate that
    // is not a positive finite number paces at 60 Hz.
    void start(double rate, double now) {
        period_ = rate > 0 && std::isfinite(rate) ? 1 / rate : 1.0 / 60;
        anchor_ = now;
        k_ = 1;
    }
    // When the frame to run next is due.
    double deadline() const { return anchor_ + double(k_) * period_; }
    // The frame due at deadline() ran at `now` (a little before it, from a timer that rounds,
    // or after it). The next deadline stays on the grid; deadlines that have already passed are
    // dropped rather than run in a burst. Returns how many were dropped.
    int64_t frameRan(double now) {
        int64_t next = k_ + 1;
        // The first grid point after `now`.
        double since = (now - anchor_) / period_;
        int64_t after = std::isfinite(since) ? int64_t(std::floor(since)) + 1 : next;
        int64_t dropped = after > next ? after - next : 0;
        k_ = next + dropped;
        return dropped;
    }
    // Frames resume after a pause: the next deadline is the first grid point after `now`, or
    // the one due already when that is later.
    void resume(double now) {
        double since = (now - anchor_) / period_;
        if (!std::isfinite(since)) return;
        int64_t after = int64_t(std::floor(since)) + 1;
        if (after > k_) k_ = after;
    }
    double period() const { return period_; }

private:
    double period_ = 1.0 / 60;
    double anchor_ = 0;
    int64_t k_ = 1;
};

} // namespace lumora
