#pragma once
// The launch and termination sequence, written against the platform seam only so that it runs
// unchanged on the simulated platform.
//
// Launch (applicationDidFinishLaunching), on the main loop:
//   1. apply the Dock policy from `showInDock`;
//   2. follow the store: one main-loop turn after each change event, apply the policy again;
//   3. start the modules: parallax, cursor trail, icon positions, focus dim, corners, shake;
//   4-5. SIGINT and SIGTERM: show the cursor, store the settings not yet on disk, then exit with
//        status 0 (nothing else runs);
//   6. unless `showWindowAtLaunch`, one main-loop turn later close every window titled
//      exactly "Lumora".
// Termination (applicationWillTerminate): show the cursor, then shut down parallax, focus dim,
// corners and shake, in that order, then store the settings not yet on disk.

#include "core/ChangeStream.h"
#include "platform/Platform.h"

#include <functional>
#include <memory>
#include <vector>

namespace lumora {

class Store;

// The module operations the sequences call. A row left empty (its module is not part of this
// build) is skipped; the order of the others never changes. The icon positions commands are
// called by the tray menu and the command line, not by the sequences.
struct Modules {
    std::function<void()> parallaxStart, blurStart, iconsStart, dimStart, cornersStart, shakeStart;
    std::function<void()> blurShowCursor;
    std::function<void()> parallaxShutdown, dimShutdown, cornersShutdown, shakeShutdown;
    std::function<void()> iconsSave, iconsRestore;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    // Store and platform must outlive the delegate's callbacks (they live for the process).
    static std::shared_ptr<AppDelegate> create(Platform& platform, Store& store, Modules modules);

    void applicationDidFinishLaunching();
    // Closing the settings window never ends the process.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    void applicationWillTerminate();

private:
    AppDelegate(Platform& platform, Store& store, Modules modules);
    void applyDockPolicy();

    Platform& platform_;
    Store& store_;
    Modules modules_;
    std::vector<int> signalSources; // the signals whose handler is installed
    Subscription dockSink;
};

} // namespace lumora
