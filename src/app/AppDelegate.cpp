/*
 * Runs the launch and termination sequences through the platform seam, with every module step
 * passed to run, which skips empty callables. A delegate exists only behind the shared_ptr that
 * create returns, because the launch takes weak_from_this for the store subscription.
 * applicationDidFinishLaunching installs the dockSink subscription and the signal handlers that
 * the rest of the process relies on. applicationWillTerminate reads only modules_ and the
 * platform's defaults.
 */
#include "app/AppDelegate.h"

#include "settings/Store.h"

#include <csignal>

namespace lumora {

namespace {
// An empty callable is skipped, so a module left out of the build drops out of both sequences
// without changing the order of the others.
void run(const std::function<void()>& step) {
    if (step) step();
}
} // namespace

// The constructor is private, so every delegate is owned by a shared_ptr; weak_from_this in the
// launch depends on that.
std::shared_ptr<AppDelegate> AppDelegate::create(Platform& platform, Store& store,
                                                 Modules modules) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(platform, store, std::move(modules)));
}

AppDelegate::AppDelegate(Platform& platform, Store& store, Modules modules)
    : platform_(platform), store_(store), modules_(std::move(modules)) {}

void AppDelegate::applicationDidFinishLaunching() {
    applyDockPolicy();

    // The event fires before the value changes, so the policy is read one turn later.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    RunLoop& loop = platform_.runLoop;
    // The subscription holds only a weak pointer, so it does not keep the delegate alive; once the
    // delegate is gone, the posted step does nothing.
    dockSink = store_.objectWillChange.subscribe([weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) self->applyDockPolicy();
        });
    });

    run(modules_.parallaxStart);
    run(modules_.blurStart);
    run(modules_.iconsStart);
    run(modules_.dimStart);
    run(modules_.cornersStart);
    run(modules_.shakeStart);

    // The handler owns what it needs: it must work whatever else has gone away.
    Application& app = platform_.application;
    DefaultsProvider& defaults = platform_.defaults;
    // blurShowCursor is copied into the handler, so the handler does not read modules_; app and
    // defaults are references to platform members.
    auto onSignal = [showCursor = modules_.blurShowCursor, &app, &defaults] {
        if (showCursor) showCursor();
        defaults.flush(); // settings of this turn not yet on disk
        app.exitNow(0);
    };
    for (int signo : {SIGINT, SIGTERM}) {
        app.handleSignal(signo, onSignal);
        signalSources.push_back(signo);
    }

    // When the store asks for the window at launch, nothing is closed.
    if (store_.showWindowAtLaunch()) return;
    loop.post([&app] { app.closeWindowsTitled("Lumora"); });
}

void AppDelegate::applicationWillTerminate() {
    run(modules_.blurShowCursor);
    run(modules_.parallaxShutdown);
    run(modules_.dimShutdown);
    run(modules_.cornersShutdown);
    run(modules_.shakeShutdown);
    platform_.defaults.flush();
}

// This returns early when the policy already matches, so a store change that leaves showInDock
// alone does not activate the app again; only a switch to Regular brings it to the front.
void AppDelegate::applyDockPolicy() {
    Application& app = platform_.application;
    ActivationPolicy wanted =
        store_.showInDock() ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
    if (app.activationPolicy() == wanted) return;
    app.setActivationPolicy(wanted);
    if (wanted == ActivationPolicy::Regular) app.activateIgnoringOtherApps();
}

} // namespace lumora
