// The lumora program: the command line and the hand-over to a running instance, the Qt
// application, the platform services, the settings store, the settings window and tray icon,
// and the launch and termination sequences.

#include "app/AppDelegate.h"
#include "app/Commands.h"
#include "app/MenuContent.h"
#include "app/PlatformChoice.h"
#include "app/QtApplication.h"
#include "app/QtRunLoop.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"
#include "app/TrayPresence.h"
#include "core/BackgroundQueue.h"
#include "core/Log.h"
#include "core/Shared.h"
#include "corners/CornersModule.h"
#include "cursor/CursorBlurModule.h"
#include "dim/DimModule.h"
#include "icons/DesktopIconsModule.h"
#include "parallax/ParallaxModule.h"
#include "platform/Platform.h"
#include "platform/desktop/DesktopWallpaper.h"
#include "platform/desktop/LinuxDesktopItems.h"
#include "platform/desktop/WallpaperSnapshots.h"
#include "platform/linux/AutostartLoginItem.h"
#include "platform/linux/JournalLog.h"
#include "platform/linux/JsonDefaults.h"
#include "platform/media/VipsMediaDecoder.h"
#include "platform/x11/X11Platform.h"
#ifdef LUMORA_HAVE_WAYLAND
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/WallpaperConfigs.h"
#include "platform/wayland/WaylandPlatform.h"
#endif
#include "settings/Store.h"
#include "shake/ShakeModule.h"
#include "ui/ContentView.h"
#include "ui/IconPositions.h"
#include "ui/Program.h"
#include "ui/SettingsWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <optional>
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
    m.blurStart = [] { Blur::shared().start(); };
    m.blurShowCursor = [] {
        if (SharedInstance<Blur>::exists()) Blur::shared().showCursor();
    };
    m.dimStart = [] { DimModule::shared().start(); };
    m.dimShutdown = [] { DimModule::shared().shutdown(); };
    m.iconsStart = [] { DesktopIconsModule::shared().start(); };
    m.iconsSave = [] { DesktopIconsModule::shared().save(); };
    m.iconsRestore = [] { DesktopIconsModule::shared().restore(); };
    m.cornersStart = [] { CornersModule::shared().start(); };
    m.cornersShutdown = [] { CornersModule::shared().shutdown(); };
    m.shakeStart = [] { ShakeModule::shared().start(); };
    m.shakeShutdown = [] { ShakeModule::shared().shutdown(); };
    return m;
}

// How long a second `lumora` waits for the running one: to accept the connection (it may hold
// the lock while still starting), and to answer.
constexpr double connectSeconds = 5;
constexpr double replySeconds = 10;

// With no instance running: flips the switch in the settings file, through the store. The file
// is read back, so that a write that failed is reported as one.
int toggleInFile(Switch target) {
    JsonDefaultsProvider defaults(JsonDefaultsProvider::defaultFolder());
    const std::filesystem::path file = defaults.folder() / "lumora.json";
    bool value = false;
    const char* key = nullptr;
    {
        Store store(defaults);
        Setting<bool>& setting = MenuContent::setting(store, target);
        setting = !setting();
        value = setting();
        key = setting.key();
    }
    const bool flushed = defaults.flush();
    auto written = json_defaults::load(file);
    if (!flushed || !written.error.empty() || !written.document.contains(key) ||
        written.document[key] != value) {
        std::fprintf(stderr, "lumora: Lumora is not running, and %s could not be changed in %s\n",
                     MenuContent::title(target).c_str(), file.c_str());
        return 1;
    }
    std::printf("Lumora is not running: %s is now %s in %s\n", MenuContent::title(target).c_str(),
                value ? "on" : "off", file.c_str());
    return 0;
}

// Waits until the instance that holds the lock has ended; false after `seconds`.
bool waitForExit(const std::filesystem::path& lock, double seconds) {
    for (int i = 0; i < int(seconds * 20); ++i) {
        if (InstanceLock::tryAcquire(lock).state() != InstanceLock::State::Busy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The command line and the single instance. Returns the exit status when this process has done
// its part; otherwise this process is the instance, `lock` holds the instance lock and
// `endpoint` the socket to listen on.
std::optional<int> handOver(const Invocation& invocation, const std::string& display,
                            std::optional<InstanceEndpoint>& endpoint,
                            std::optional<InstanceLock>& lock) {
    switch (invocation.kind) {
    case Invocation::Kind::Help:
        std::fputs(helpText().c_str(), stdout);
        return 0;
    case Invocation::Kind::Version:
        std::printf("%s\n", versionText(programVersion()).c_str());
        return 0;
    case Invocation::Kind::Usage:
        std::fprintf(stderr, "%s\n%s\n", invocation.error.c_str(), usageLine().c_str());
        return 2;
    case Invocation::Kind::Run:
        break;
    }
    const std::optional<Request>& request = invocation.request;

    auto found = InstanceEndpoint::forSession(display);
    if (!found) {
        if (request) {
            std::fprintf(stderr, "lumora: cannot reach Lumora: %s\n", found.error().c_str());
            return 1;
        }
        // Still worth running (the display check says whether it can), only not single.
        logf("Lumora runs without the single-instance check: %s", found.error().c_str());
        return std::nullopt;
    }
    endpoint = *found;

    // A short-lived holder (a `--toggle` editing the file, an instance that is quitting) lets go
    // of the lock soon: try twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        InstanceLock attemptLock = InstanceLock::tryAcquire(endpoint->lock);
        if (attemptLock.state() == InstanceLock::State::Failed) {
            std::fprintf(stderr, "lumora: %s\n", attemptLock.error().c_str());
            return 1;
        }
        if (attemptLock.state() == InstanceLock::State::Held) {
            if (!request) {
                lock.emplace(std::move(attemptLock));
                return std::nullopt;
            }
            if (request->command == Command::Toggle) return toggleInFile(request->target);
            std::fprintf(stderr, "lumora: Lumora is not running\n");
            return 1;
        }
        Request wanted = request.value_or(Request{Command::Open});
        Delivery d = sendRequest(endpoint->socket, wanted, connectSeconds, replySeconds);
        switch (d.kind) {
        case Delivery::Kind::Done:
            if (wanted.command == Command::Quit && !waitForExit(endpoint->lock, replySeconds)) {
                std::fprintf(stderr, "lumora: Lumora is still running\n");
                return 1;
            }
            return 0;
        case Delivery::Kind::Refused:
            std::fprintf(stderr, "lumora: %s\n", d.message.c_str());
            return 1;
        case Delivery::Kind::Unreachable:
            if (attempt == 1) {
                std::fprintf(stderr, "lumora: Lumora is running but does not answer (%s)\n",
                             d.message.c_str());
                return 1;
            }
            break;
        }
    }
    return 1;
}

} // namespace

namespace {

// The Desktop Icons page's view of the icon-positions module.
class ModuleIconPositions : public IconPositions {
public:
    explicit ModuleIconPositions(DesktopIconsModule& module) : module_(module) {}
    std::optional<Date> lastSaved() const override { return module_.lastSaved(); }
    std::vector<std::string> displays() const override { return module_.displays(); }
    int64_t savedCount() const override { return module_.savedCount(); }
    int64_t connectedOfSaved() const override { return module_.connectedOfSaved(); }
    bool busy() const override { return module_.busy(); }
    std::string status() const override { return module_.status(); }
    bool needsAutomation() const override { return module_.needsAutomation(); }
    ChangeStream& changes() override { return module_.objectWillChange; }
    void save() override { module_.save(); }
    void restore() override { module_.restore(); }
    void refresh() override { module_.refresh(); }
    void openAutomationSettings() override { module_.openAutomationSettings(); }

private:
    DesktopIconsModule& module_;
};

// The line on stderr when the display server goes away under Lumora (the platform logs the loss
// itself).
constexpr const char* lostText = "Lumora ends: the connection to the display server is lost";
// The platform whose connection loss is reported on the way out; set while it exists.
lumora::X11Platform* gReportLossAtExit = nullptr;
// The settings stored on the way out; set while they exist.
lumora::JsonDefaultsProvider* gFlushAtExit = nullptr;

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts. Wallpaper decodes and blurs allocate buffers of several MB on the
    // worker threads: glibc gives each thread an arena of its own and, once such a buffer has been
    // freed, raises its mmap threshold so that the next ones come from the heap, where they stay
    // resident after being freed. A fixed threshold (which also stops that adjustment) returns
    // every large buffer to the system when it is freed, and two arenas bound the rest.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    logToJournal();

#ifdef LUMORA_HAVE_WAYLAND
    constexpr bool waylandBuilt = true;
#else
    constexpr bool waylandBuilt = false;
#endif
    const Invocation invocation = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const auto choice = choosePlatform(SessionEnvironment::fromProcess(), waylandBuilt);
    if (!choice && invocation.kind == Invocation::Kind::Run) {
        exitErrorf("%s", choice.error().c_str());
        return 1;
    }
    const bool onWayland = choice && choice->kind == PlatformKind::Wayland;

    std::optional<InstanceEndpoint> endpoint;
    std::optional<InstanceLock> instanceLock;
    if (auto status =
            handOver(invocation, choice ? choice->display : std::string(), endpoint, instanceLock))
        return *status;

    const bool offscreen = qEnvironmentVariable("QT_QPA_PLATFORM") == QStringLiteral("offscreen");
#ifdef LUMORA_HAVE_WAYLAND
    if (onWayland) {
        // Checked before Qt starts, so that a compositor Lumora cannot use gets one line and
        // status 1; the settings window goes through Qt's Wayland plugin, never Xwayland.
        if (auto probe = lumora::wayland::probeCompositor(); !probe) {
            exitErrorf("Lumora cannot run on this Wayland desktop: %s", probe.error().c_str());
            return 1;
        }
        if (!offscreen) qputenv("QT_QPA_PLATFORM", "wayland");
    }
#endif
    if (!onWayland && !offscreen && !displayReachable()) {
        const char* display = std::getenv("DISPLAY");
        exitErrorf("Cannot connect to the X server %s: Lumora needs an X11 session",
                   display && *display ? display : "(DISPLAY is not set)");
        return 1;
    }

    // libvips starts before Qt starts its threads, so that its loadable modules can wait until
    // a wallpaper needs one (see VipsMediaDecoder).
    media::VipsMediaDecoder mediaDecoder(2, true);

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    QApplication::setQuitOnLastWindowClosed(false);

    QtRunLoop runLoop;
    // Settings reach the file once per loop turn; the exits below flush what is left.
    JsonDefaultsProvider defaults(JsonDefaultsProvider::defaultFolder(), &runLoop);
    // Qt may end the process with exit() (a broken display connection): the exit handler stores
    // what is pending then.
    gFlushAtExit = &defaults;
    struct ClearFlushAtReturn {
        ~ClearFlushAtReturn() { gFlushAtExit = nullptr; }
    } clearFlushAtReturn;
    std::atexit([] {
        if (gFlushAtExit) gFlushAtExit->flush();
    });
    QtApplication application;

    // The display server's services, from the platform chosen above.
    struct Services {
        WindowServer* windowServer = nullptr;
        EventMonitors* events = nullptr;
        Cursor* cursor = nullptr;
        Workspace* workspace = nullptr;
        DisplayLinkFactory* displayLinks = nullptr;
        ScreenCapture* screenCapture = nullptr;
        int fd = -1;
        std::function<void()> processEvents;
        std::function<bool()> isConnected;
    } services;
    // The wallpaper the desktop shows on each monitor, from the desktop's own settings.
    desktop::DesktopWallpaper desktopWallpaper;
    std::unique_ptr<X11Platform> x11Platform;
#ifdef LUMORA_HAVE_WAYLAND
    std::unique_ptr<WaylandPlatform> waylandPlatform;
    if (onWayland) {
        auto connected = WaylandPlatform::connect(runLoop);
        if (!connected) {
            exitErrorf("Lumora cannot run on this Wayland desktop: %s", connected.error().c_str());
            return 1;
        }
        waylandPlatform = std::move(*connected);
        WaylandPlatform& wl = *waylandPlatform;
        services = {&wl.windowServer(),
                    &wl.events(),
                    &wl.cursor(),
                    &wl.workspace(),
                    &wl.displayLinks(),
                    &wl.screenCapture(),
                    wl.fileDescriptor(),
                    [p = &wl] { p->processEvents(); },
                    [p = &wl] { return p->isConnected(); }};
        auto provider =
            desktopWallpaper.provider([p = &wl] { return p->windowServer().screens(); });
        // The Wayland wallpaper tools first (swaybg, swww, hyprpaper, wpaperd, sway's
        // config), then the desktops' settings (KDE Plasma's).
        wl.setDesktopImageProvider(
            [provider, tools = lumora::wayland::wallpaperConfigProvider()](const Screen& s) {
                if (auto path = tools(s)) return path;
                return provider(s, 0);
            });
        wl.setDarkAppearanceProvider(
            [&desktopWallpaper] { return desktopWallpaper.prefersDark(); });
        // Other applications' windows and the pointer, from the compositor's own channel.
        lumora::wayland::ServiceContext serviceContext{
            runLoop, [](int fd, std::function<void()> readable) {
                // Dropped from inside its own signal when the channel breaks: deleted later.
                std::shared_ptr<QSocketNotifier> notifier(
                    new QSocketNotifier(fd, QSocketNotifier::Read), [](QSocketNotifier* n) {
                        n->setEnabled(false);
                        n->deleteLater();
                    });
                QObject::connect(notifier.get(), &QSocketNotifier::activated,
                                 [readable = std::move(readable)] { readable(); });
                return Subscription([notifier] {});
            }};
        serviceContext.displayRate = [p = &wl] {
            double rate = 60;
            for (const Screen& s : p->windowServer().screens())
                rate = std::max(rate, s.maxFramesPerSecond);
            return rate;
        };
        wl.setCompositorServices(lumora::wayland::makeCompositorServices(serviceContext));
    }
#endif
    if (!onWayland) {
        auto connected = X11Platform::connect(runLoop);
        if (!connected) {
            exitErrorf("Cannot use the X server: %s", connected.error().c_str());
            return 1;
        }
        x11Platform = std::move(*connected);
        X11Platform& x11 = *x11Platform;
        services = {&x11.windowServer(),
                    &x11.events(),
                    &x11.cursor(),
                    &x11.workspace(),
                    &x11.displayLinks(),
                    &x11.screenCapture(),
                    x11.fileDescriptor(),
                    [p = &x11] { p->processEvents(); },
                    [p = &x11] { return p->isConnected(); }};
        x11.setDesktopImageProvider(
            desktopWallpaper.provider([p = &x11] { return p->windowServer().screens(); }));
        x11.setDarkAppearanceProvider(
            [&desktopWallpaper] { return desktopWallpaper.prefersDark(); });
        // A lost X server ends the program with status 1 and one log line. Qt ends the process
        // on its own (exit(1)) when its connection breaks, possibly before ours has read
        // anything: the exit handler then asks the server once on ours and reports the loss.
        gReportLossAtExit = &x11;
        std::atexit([] {
            if (gReportLossAtExit && gReportLossAtExit->connectionLost())
                exitErrorf("%s", lostText);
        });
    }
    struct ClearAtReturn {
        ~ClearAtReturn() { gReportLossAtExit = nullptr; }
    } clearAtReturn;
    auto drain = [&services] {
        services.processEvents();
        if (!services.isConnected()) QCoreApplication::exit(1);
    };
    // Events the connection's library queued while waiting for a reply never make the
    // descriptor readable again, so they are also drained each time the loop is about to block.
    QSocketNotifier displayNotifier(services.fd, QSocketNotifier::Read);
    QObject::connect(&displayNotifier, &QSocketNotifier::activated, drain);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     drain);
    // Style, palette and icon theme, before any window or icon is made.
    applyDesktopLook(services.workspace->isDarkAppearance());
    // Declared after the services its jobs use: on the way out it is destroyed first, waiting
    // for the jobs that are running.
    ThreadPoolQueue background(runLoop, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    // A decode leaves its freed working memory inside the malloc arenas: libvips' region buffers
    // (hundreds of blocks of a few to some hundred kB per image, from its own threads) and the
    // jobs' smaller blocks, fenced in by a few that live on. glibc returns only the top of an
    // arena, so that memory stays resident after each wallpaper load (about 7 MB after 100
    // monitor changes). When the last job of a burst ends, the free pages go back.
    background.setIdleWork([] { malloc_trim(0); });
    // The desktop-icon manager that runs (pcmanfm, ...), found through the window list.
    desktop::LinuxDesktopItems desktopItems(*services.windowServer, runLoop);
    Platform platform{runLoop,
                      background,
                      defaults,
                      *services.windowServer,
                      *services.events,
                      *services.cursor,
                      *services.workspace,
                      *services.displayLinks,
                      *services.screenCapture,
                      application,
                      mediaDecoder,
                      &desktopItems};
    Platform::install(&platform);

    // Pictures of the root window's wallpaper, for monitors whose wallpaper no desktop setting
    // names. X11 only: on Wayland Lumora never captures the screen.
    std::optional<desktop::WallpaperSnapshots> snapshots;
    if (x11Platform)
        snapshots.emplace(desktopWallpaper, x11Platform->windowServer(), x11Platform->workspace(),
                          x11Platform->screenCapture(), background);

    // First access: migrates old settings and loads every setting.
    Store& store = Store::shared();

    const Modules modules = presentModules();
    MenuContent menuContent(store, application, {modules.iconsSave, modules.iconsRestore});
    TrayPresence presence(runLoop, application);
    menuContent.setWindowRequested([&presence] { presence.windowRequested(); });
    TrayIcon tray(menuContent, store.objectWillChange, runLoop);

    // The settings window's content and what its pages are given.
    ModuleIconPositions iconPositions(DesktopIconsModule::shared());
    AutostartLoginItem loginItem(AutostartLoginItem::defaultEntryFile(),
                                 AutostartLoginItem::programPath({"/usr/bin", "/usr/local/bin"}));
    Environment environment{store,
                            iconPositions,
                            loginItem,
                            *services.screenCapture,
                            *services.windowServer,
                            *services.workspace,
                            *services.cursor};
    environment.version = programVersion();
    environment.noticesFiles = noticesFiles();

    application.addWindowScene("main", [&tray, &environment] {
        auto* window = new SettingsWindow();
        window->setContent(new ContentView(environment));
        tray.addShortcutsTo(window); // Ctrl+, and Ctrl+Q work there too
        return window;
    });

    // Requests of later `lumora` invocations: what the menu items do. Accepted from here on;
    // the kernel holds early ones until the main loop runs.
    InstanceServer instanceServer([&menuContent](const Request& r) { menuContent.perform(r); });
    if (endpoint && instanceLock) {
        if (auto listening = instanceServer.listen(endpoint->socket); !listening)
            logf("Commands from the command line are not available: %s", listening.error().c_str());
    }

    auto delegate = AppDelegate::create(platform, store, modules);
    application.setWillTerminate([&delegate] { delegate->applicationWillTerminate(); });

    // Launching has finished once the store is loaded and the scenes exist. The sequence runs
    // before the settings window is shown, so that it appears with its final window type and
    // SIGINT/SIGTERM are handled by the time anything is on screen. Without
    // `showWindowAtLaunch` the window is never mapped at launch.
    delegate->applicationDidFinishLaunching();
    tray.start([&presence](bool available) { presence.trayChanged(available); });
    if (!tray.available()) logf("No system tray is running yet");
    presence.launch(store.showWindowAtLaunch(), tray.available());

    int status = QApplication::exec();
    if (!services.isConnected()) exitErrorf("%s", lostText);

    // Modules hold windows of the platform services: they go first.
    resetSharedInstances();
    Platform::install(nullptr);
    return status;
}
