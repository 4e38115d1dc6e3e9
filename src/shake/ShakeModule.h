#pragma once
// The shake gesture. While `dimShake` is on, pointer-moved events (of other applications and of
// our own windows) feed a ShakeDetector built for `dimShakeSensitivity`; a shake flips
// `dimEnabled` through the store, whether Focus Dim is on or off. Main thread only.

#include "core/ChangeStream.h"
#include "core/Shared.h"
#include "platform/Platform.h"
#include "settings/Store.h"
#include "shake/ShakeDetector.h"

#include <memory>
#include <vector>

namespace lumora {

class ShakeModule {
public:
    // The process-wide instance; the first access takes Platform::current() and Store::shared().
    static ShakeModule& shared();
    ShakeModule(const ShakeModule&) = delete;
    ShakeModule& operator=(const ShakeModule&) = delete;

    // Follows the store (each change re-applies one main-loop turn later), then applies once.
    void start();
    // Removes the monitors. The store subscription stays.
    void shutdown();

    // For tests: the installed monitor handles and the detector in use.
    size_t monitorCount() const { return monitors.size(); }
    const ShakeDetector& currentDetector() const { return detector; }

private:
    friend class SharedInstance<ShakeModule>;
    ShakeModule();

    void apply();
    void stop();
    void moved();

    std::vector<Subscription> monitors; // none, or up to two (global, local)
    ShakeDetector detector;             // the "Normal" row until the first apply
    Subscription cancellable;
    long long lastSensitivity = -1; // none yet

    Store& store;
    Platform& platform_;
    // Deferred work and monitor handlers hold this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lumora
