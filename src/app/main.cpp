// The lumora program: the Qt application, the platform services, the settings store, the
// settings window and tray icon, and the launch and termination sequences.

#include "app/AppDelegate.h"
#include "app/QtApplication.h"
#include "app/QtRunLoop.h"
#include "app/TrayIcon.h"
#include "core/BackgroundQueue.h"
#include "core/Log.h"
#include "core/Shared.h"
#include "corners/CornersModule.h"
#include "dim/DimModule.h"
#include "parallax/ParallaxModule.h"
#include "platform/Platform.h"
#include "platform/desktop/DesktopWallpaper.h"
#include "platform/desktop/WallpaperSnapshots.h"
#include "platform/linux/JsonDefaults.h"
#include "platform/media/VipsMediaDecoder.h"
#include "platform/x11/X11Platform.h"
#include "settings/Store.h"
#include "ui/SettingsWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <memory>
#include <thread>
#include <xcb/xcb.h>

using namespace lumora;

namespace {

// Qt aborts when it cannot reach the display; check first so that the failure is one log line
// and status 1.
bool displayReachable() {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    bool ok = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return ok;
}

Modules presentModules() {
    Modules m;
    m.parallaxStart = [] { ParallaxModule::shared().start(); };
    m.parallaxShutdown = [] { ParallaxModule::shared().shutdown(); };
    m.dimStart = [] { DimModule::shared().start(); };
    m.dimShutdown = [] { DimModule::shared().shutdown(); };
    m.cornersStart = [] { CornersModule::shared().start(); };
    m.cornersShutdown = [] { CornersModule::shared().shutdown(); };
    return m;
}

} // namespace

int main(int argc, char** argv) {
    const bool offscreen = qEnvironmentVariable("QT_QPA_PLATFORM") == QStringLiteral("offscreen");
    if (!offscreen && !displayReachable()) {
        const char* display = std::getenv("DISPLAY");
        logf("Cannot connect to the X server %s: Lumora needs an X11 session",
             display && *display ? display : "(DISPLAY is not set)");
        return 1;
    }

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    QApplication::setQuitOnLastWindowClosed(false);

    QtRunLoop runLoop;
    JsonDefaultsProvider defaults(JsonDefaultsProvider::defaultFolder());
    QtApplication application;
    media::VipsMediaDecoder mediaDecoder;

    auto connected = X11Platform::connect(runLoop);
    if (!connected) {
        logf("Cannot use the X server: %s", connected.error().c_str());
        return 1;
    }
    X11Platform& x11 = **connected;
    // Events XCB queued while waiting for a reply never make the descriptor readable again, so
    // they are also drained each time the loop is about to block.
    QSocketNotifier x11Notifier(x11.fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(&x11Notifier, &QSocketNotifier::activated, [&x11] { x11.processEvents(); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [&x11] { x11.processEvents(); });
    // The wallpaper the desktop shows on each monitor, from the desktop's own settings.
    desktop::DesktopWallpaper desktopWallpaper;
    x11.setDesktopImageProvider(
        desktopWallpaper.provider([&x11] { return x11.windowServer().screens(); }));
    x11.setDarkAppearanceProvider([&desktopWallpaper] { return desktopWallpaper.prefersDark(); });
    // Declared after the services its jobs use: on the way out it is destroyed first, waiting
    // for the jobs that are running.
    ThreadPoolQueue background(runLoop, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    Platform platform{
        runLoop,      background,      defaults,           x11.windowServer(),  x11.events(),
        x11.cursor(), x11.workspace(), x11.displayLinks(), x11.screenCapture(), application,
        mediaDecoder};
    Platform::install(&platform);

    // Pictures of the root window's wallpaper, for monitors whose wallpaper no desktop setting
    // names.
    desktop::WallpaperSnapshots snapshots(desktopWallpaper, x11.windowServer(), x11.workspace(),
                                          x11.screenCapture(), background);

    // First access: migrates old settings and loads every setting.
    Store& store = Store::shared();

    application.addWindowScene("main", [] { return new SettingsWindow(); });

    TrayIcon tray(application);
    const bool trayAvailable = TrayIcon::isAvailable();
    if (trayAvailable)
        tray.show();
    else
        logf("No system tray is running: the settings window stays open at launch");

    auto delegate = AppDelegate::create(platform, store, presentModules());
    delegate->setKeepWindowAtLaunch(!trayAvailable);
    application.setWillTerminate([&delegate] { delegate->applicationWillTerminate(); });

    // Launching has finished once the store is loaded and the scenes exist. The sequence runs
    // before the settings window is shown, so that it appears with its final window type and
    // SIGINT/SIGTERM are handled by the time anything is on screen.
    delegate->applicationDidFinishLaunching();
    application.openWindow("main");

    int status = QApplication::exec();

    // Modules hold windows of the platform services: they go first.
    resetSharedInstances();
    Platform::install(nullptr);
    return status;
}
