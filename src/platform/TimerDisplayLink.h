#pragma once
// A display link driven by the run loop's timers at the display's refresh rate (or the lower
// rate a caller prefers), for platforms whose server tells no frame timing of its own.

#include "core/RunLoop.h"
#include "platform/DisplayLink.h"

#include <functional>
#include <memory>

namespace lumora {

// A refresh rate that is not a positive finite number paces at 60 Hz.
std::unique_ptr<DisplayLink> makeTimerDisplayLink(RunLoop& loop, double refreshHz,
                                                  std::function<void()> frame);

} // namespace lumora
