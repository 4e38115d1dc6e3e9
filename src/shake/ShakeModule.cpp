#include "shake/ShakeModule.h"

namespace lumora {

ShakeModule& ShakeModule::shared() {
    return SharedInstance<ShakeModule>::get();
}

ShakeModule::ShakeModule() : store(Store::shared()), platform_(Platform::current()) {}

void ShakeModule::start() {
    std::weak_ptr<bool> weak = alive_;
    RunLoop& runLoop = platform_.runLoop;
    // The stream fires before the assignment; the task runs a turn later and reads the new value.
    cancellable = store.objectWillChange.subscribe([this, weak, &runLoop] {
        runLoop.post([this, weak] {
            if (weak.lock()) apply();
        });
    });
    apply();
}

void ShakeModule::shutdown() {
    stop();
}

void ShakeModule::apply() {
    if (store.dimShake()) {
        if (monitors.empty()) {
            std::weak_ptr<bool> weak = alive_;
            auto handler = [this, weak](const Event&) {
                if (weak.lock()) moved();
            };
            // Movement only: drags and clicks are not watched.
            const EventMask mask = maskOf(EventType::MouseMoved);
            if (Subscription g = platform_.events.addGlobalMonitor(mask, handler))
                monitors.push_back(std::move(g));
            if (Subscription l = platform_.events.addLocalMonitor(mask, handler))
                monitors.push_back(std::move(l));
        }
    } else {
        stop();
    }
    const long long sensitivity = store.dimShakeSensitivity();
    if (sensitivity != lastSensitivity) {
        lastSensitivity = sensitivity;
        detector = ShakeDetector(sensitivity);
    }
}

void ShakeModule::stop() {
    monitors.clear();
}

void ShakeModule::moved() {
    // The event's own fields are not used: the current location and time are.
    const Point p = platform_.windowServer.mouseLocation();
    if (detector.feed(p.x, p.y, platform_.runLoop.now())) store.dimEnabled = !store.dimEnabled();
}

} // namespace lumora
