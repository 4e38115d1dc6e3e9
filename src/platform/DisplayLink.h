#pragma once
// A callback synchronised with the displays' refresh, whose rate can be lowered. Between frames
// it does no work at all.

#include <functional>
#include <memory>

namespace lumora {

struct FrameRateRange {
    double minimum = 0, maximum = 0, preferred = 0;
    friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

class DisplayLink {
public:
    virtual ~DisplayLink() = default; // invalidates
    virtual void setPreferredFrameRateRange(FrameRateRange range) = 0;
    virtual FrameRateRange preferredFrameRateRange() const = 0;
    // A paused link calls nothing and wakes nothing. Frames resume on the same grid: the first
    // one at the first frame time after the call that unpauses, not one period after it.
    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() const = 0;
    virtual void invalidate() = 0;
};

class DisplayLinkFactory {
public:
    virtual ~DisplayLinkFactory() = default;
    // A link that calls `frame` on the main loop at the refresh rate of `refreshHz` (the first
    // screen's) until a lower preferred rate is set.
    virtual std::unique_ptr<DisplayLink> createDisplayLink(double refreshHz,
                                                           std::function<void()> frame) = 0;
};

} // namespace lumora
