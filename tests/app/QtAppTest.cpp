// The Qt side of the program on Qt's offscreen platform: the main loop, the application's
// windows, policy and signals, the settings window shell, the tray menu and the hand-over of
// commands to the running instance.

#include "app/MenuContent.h"
#include "app/QtApplication.h"
#include "app/QtRunLoop.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QMenu>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumora;

namespace {

// Builds the one QApplication for the whole test process on first use and never deletes it. Qt
// requires argc and argv to stay valid while the application lives, so they are static. The
// offscreen platform is chosen only when the environment names none. Quitting on the last closed
// window is switched off so that hiding a test's window does not ask the application to quit.
QApplication& qapp() {
    static int argc = 1;
    static char name[] = "qt_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Runs the event loop until `done` holds or the deadline passes; false on timeout.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    // Checks the deadline before each pass, so a timeout overshoots by at most one pass of event
    // handling.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Each pass waits for events and handles them for at most about 10 ms, then `done` is
        // checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Every Qt test starts from this fixture, so the shared application exists before any widget,
// timer or socket is made.
struct QtTest : ::testing::Test {
    void SetUp() override { qapp(); }
};

} // namespace

// ------------------------------------------------------------------------------- run loop

TEST_F(QtTest, PostedWorkRunsOnTheMainThreadInOrderFromAnyThread) {
    QtRunLoop loop;
    std::vector<int> order;
    std::atomic<int> offMain{0};
    const auto mainThread = std::this_thread::get_id();
    // Posted from the main thread before the worker starts, so it must come out first, as 0.
    loop.post([&] { order.push_back(0); });
    std::thread worker([&] {
        for (int i = 1; i <= 100; ++i)
            loop.post([&, i] {
                if (std::this_thread::get_id() != mainThread) ++offMain;
                order.push_back(i);
            });
    });
    worker.join();
    // The worker has joined and 100 tasks are queued, yet none has run because the loop has not
    // been spun yet. `post` therefore only queues and never calls the task on the spot.
    EXPECT_TRUE(order.empty()); // never inline
    ASSERT_TRUE(spinUntil([&] { return order.size() == 101; }));
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    // Counts tasks that ran off the main thread; zero means all 101 ran on it.
    EXPECT_EQ(offMain, 0);
}

TEST_F(QtTest, OneShotTasksRunOnceUnlessCancelledEvenWhenTheHandleIsDropped) {
    QtRunLoop loop;
    int kept = 0, dropped = 0, cancelled = 0;
    // `now()` is in seconds: a 0.03 delay is checked against a 0.029 gap, which leaves 1 ms of
    // slack for clock rounding.
    double start = loop.now();
    double ranAt = 0;
    auto keep = loop.after(0.03, [&] {
        ++kept;
        ranAt = loop.now();
    });
    // The returned handle is discarded at once; the task still runs, exactly once.
    loop.after(0.01, [&] { ++dropped; }); // handle dropped at once
    auto cancel = loop.after(0.01, [&] { ++cancelled; });
    // Cancelled before the loop is spun, so its deadline never fires the callback.
    cancel->cancel();
    EXPECT_TRUE(cancel->isCancelled());
    ASSERT_TRUE(spinUntil([&] { return kept == 1; }));
    // Wait past the deadlines once more: nothing runs twice, the cancelled task never.
    bool late = false;
    // Fires 50 ms after `keep` ran, well past the 10 ms deadlines, so any second run or a run of
    // the cancelled task would already have shown up.
    loop.after(0.05, [&] { late = true; });
    ASSERT_TRUE(spinUntil([&] { return late; }));
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_GE(ranAt - start, 0.029);
    // Cancelling a task that already ran must neither fail nor run anything.
    keep->cancel(); // after it ran: harmless
}

TEST_F(QtTest, RepeatingTimerStopsWhenInvalidatedFromItsOwnCallback) {
    QtRunLoop loop;
    int ticks = 0;
    // Declared before `every` so the callback can reach the handle by reference; the assignment
    // finishes before the loop first spins, so the callback always sees a valid handle.
    TimerPtr timer;
    timer = loop.every(0.005, [&] {
        // Invalidates from inside its own callback on the third tick.
        if (++ticks == 3) timer->invalidate();
    });
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(spinUntil([&] { return ticks == 3; }));
    EXPECT_FALSE(timer->isValid());
    bool later = false;
    // 30 ms is about six more 5 ms periods, so any tick after invalidation would raise `ticks`
    // above 3.
    loop.after(0.03, [&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_EQ(ticks, 3);

    // Destroying the handle stops the timer too, also from inside the callback.
    int other = 0;
    // The callback destroys its own handle on the first tick; the timer must stop then and not
    // crash.
    TimerPtr t2 = loop.every(0.005, [&] {
        ++other;
        t2.reset();
    });
    ASSERT_TRUE(spinUntil([&] { return other == 1; }));
    later = false;
    loop.after(0.03, [&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_EQ(other, 1);
}

// ---------------------------------------------------------------------------- application

TEST_F(QtTest, SettingsWindowSceneOpensClosesAndReopens) {
    QtApplication app;
    // The factory is only stored here; the window is built at the first `openWindow`.
    app.addWindowScene("main", [] { return new SettingsWindow(); });
    EXPECT_EQ(app.sceneWindow("main"), nullptr); // created at first opening
    app.openWindow("main");
    QWidget* w = app.sceneWindow("main");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // Title and sizes are what SettingsWindow sets up for itself.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Lumora"));
    EXPECT_EQ(w->minimumSize(), QSize(760, 460));
    EXPECT_EQ(w->size(), QSize(940, 660));
    // `windowTitles` lists only visible windows: one entry now, none after the close below.
    EXPECT_EQ(app.windowTitles(), std::vector<std::string>{"Lumora"});

    // A prefix of the title matches nothing, so the window stays up.
    app.closeWindowsTitled("Lumor"); // exact titles only
    EXPECT_TRUE(w->isVisible());
    app.closeWindowsTitled("Lumora");
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(app.windowTitles().empty());

    app.openWindow("main");
    // Closing only hid the window; reopening shows the same object instead of calling the factory
    // again.
    EXPECT_EQ(app.sceneWindow("main"), w); // the same window, shown again
    EXPECT_TRUE(w->isVisible());
    delete w;
}

TEST_F(QtTest, AccessoryPolicyTakesWindowsOutOfTheTaskbar) {
    QtApplication app;
    app.addWindowScene("main", [] { return new SettingsWindow(); });
    EXPECT_EQ(app.activationPolicy(), ActivationPolicy::Regular);
    app.setActivationPolicy(ActivationPolicy::Accessory);
    // A window created while the policy is Accessory is born with Qt::Tool, which keeps it out of
    // the taskbar.
    app.openWindow("main"); // created after the change: born a tool window
    QWidget* w = app.sceneWindow("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowType(), Qt::Tool);

    // Going back to Regular re-types the existing window to Qt::Window. Qt hides a widget whose
    // window flags change, so the check below shows the application shows it again.
    app.setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_EQ(w->windowType(), Qt::Window);
    EXPECT_TRUE(w->isVisible()); // re-typing a visible window keeps it on screen
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Lumora"));
    // Only checked to run without failing on the offscreen platform.
    app.activateIgnoringOtherApps();
    delete w;
}

TEST_F(QtTest, SignalsRunTheirHandlerOnTheMainLoop) {
    QtApplication app;
    int handled = 0;
    // The handler is registered for SIGUSR1; `raise` below delivers the signal synchronously to
    // this process.
    app.handleSignal(SIGUSR1, [&] { ++handled; });
    ::raise(SIGUSR1);
    ::raise(SIGUSR1);
    // Neither raise ran the handler yet, so the signal was recorded and handed to the loop rather
    // than handled inside the signal handler.
    EXPECT_EQ(handled, 0); // not in signal context
    // Two raises give two calls, so signals arriving before the loop turns are not merged into
    // one.
    ASSERT_TRUE(spinUntil([&] { return handled == 2; }));
}

TEST_F(QtTest, TerminateRunsTheSequenceOnceThenEndsTheLoop) {
    QtApplication app;
    int sequence = 0;
    app.setWillTerminate([&] { ++sequence; });
    app.terminate();
    // A second terminate does not run the will-terminate sequence again.
    app.terminate();
    EXPECT_EQ(sequence, 1);
    QEventLoop loop;
    // Exits with 7 if nothing else ends the loop within 5 s. A result of 0 shows that the end
    // requested by `terminate` reaches a loop entered only after the call.
    QTimer::singleShot(5000, &loop, [&] { loop.exit(7); }); // deadline
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_EQ(sequence, 1);
}

// ------------------------------------------------------------------------------- tray menu

namespace {

// The tray over a real Qt application and loop, with the settings in memory.
struct TrayTest : QtTest {
    // In-memory defaults behind the store, so no real settings are read or written.
    sim::SimDefaults defaults;
    std::unique_ptr<Store> store;
    QtRunLoop loop;
    // Members are destroyed in reverse order, so `content` goes before `app` and `store`, which it
    // refers to.
    QtApplication app;
    std::unique_ptr<MenuContent> content;
    // Read by the availability callback of each tray made by `makeTray`; tests flip it to simulate
    // a tray host coming and going.
    bool trayAvailable = false;
    // Counts runs of the will-terminate sequence, which Quit starts.
    int sequence = 0;

    void SetUp() override {
        QtTest::SetUp();
        store = std::make_unique<Store>(defaults);
        app.addWindowScene("main", [] { return new SettingsWindow(); });
        app.setWillTerminate([this] { ++sequence; });
        // IconCommands is left empty.
        content = std::make_unique<MenuContent>(*store, app, MenuContent::IconCommands{});
    }
    // Deletes the settings window if a test opened it; `sceneWindow` gives nullptr when it was
    // never created, and deleting nullptr does nothing.
    void TearDown() override { delete app.sceneWindow("main"); }
    // The tray listens to the store's objectWillChange and defers its updates through `loop`.
    std::unique_ptr<TrayIcon> makeTray() {
        return std::make_unique<TrayIcon>(*content, store->objectWillChange, loop,
                                          [this] { return trayAvailable; });
    }
    // Returns the first action whose text matches exactly, or nullptr; callers dereference it
    // directly, so a missing item crashes the test.
    static QAction* action(TrayIcon& tray, const QString& text) {
        for (QAction* a : tray.menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

} // namespace

TEST_F(TrayTest, MenuShowsTheItemsShortcutsAndChecksFromTheStore) {
    store->cornersEnabled = true;
    store->parallaxEnabled = false;
    auto tray = makeTray();
    EXPECT_EQ(tray->icon()->toolTip(), QStringLiteral("Lumora"));
    EXPECT_FALSE(tray->icon()->icon().isNull());
    QStringList texts;
    for (QAction* a : tray->menu()->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are written as "-", so this one string checks both the order and the grouping.
    EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(),
              "Parallax Wallpaper|Cursor Blur|Auto-hide Desktop Icons|Focus Dim|Round Corners|-|"
              "Save Icon Positions|Restore Icon Positions|-|Open Lumora|Quit Lumora");
    for (QAction* a : tray->menu()->actions())
        EXPECT_TRUE(a->isEnabled() && a->isVisible()) << a->text().toStdString();
    EXPECT_TRUE(action(*tray, QStringLiteral("Round Corners"))->isChecked());
    EXPECT_FALSE(action(*tray, QStringLiteral("Parallax Wallpaper"))->isChecked());
    EXPECT_TRUE(action(*tray, QStringLiteral("Cursor Blur"))->isCheckable());
    EXPECT_FALSE(action(*tray, QStringLiteral("Open Lumora"))->isCheckable());
    EXPECT_EQ(action(*tray, QStringLiteral("Open Lumora"))
                  ->shortcut()
                  .toString(QKeySequence::NativeText)
                  .toStdString(),
              "Ctrl+,");
    EXPECT_EQ(action(*tray, QStringLiteral("Quit Lumora"))
                  ->shortcut()
                  .toString(QKeySequence::NativeText)
                  .toStdString(),
              "Ctrl+Q");

    // A change made elsewhere (settings window, shake gesture, reset) shows one turn later.
    store->dimEnabled = true;
    QAction* dim = action(*tray, QStringLiteral("Focus Dim"));
    // objectWillChange fires before the new value is stored, so the mark cannot be read inside the
    // notification; the tray rereads it on a later turn of the loop.
    EXPECT_FALSE(dim->isChecked()); // the event fires before the assignment
    ASSERT_TRUE(spinUntil([&] { return dim->isChecked(); }));
    // resetAll switches Focus Dim and Round Corners back off.
    store->resetAll();
    ASSERT_TRUE(spinUntil([&] { return !dim->isChecked(); }));
    EXPECT_FALSE(action(*tray, QStringLiteral("Round Corners"))->isChecked());

    // Choosing an item toggles through the store.
    dim->trigger();
    EXPECT_TRUE(store->dimEnabled());
    EXPECT_TRUE(dim->isChecked());
    dim->trigger();
    EXPECT_FALSE(store->dimEnabled());
    EXPECT_FALSE(dim->isChecked());
}

TEST_F(TrayTest, OpenBringsTheWindowForwardAndQuitRunsTheTermination) {
    auto tray = makeTray();
    action(*tray, QStringLiteral("Open Lumora"))->trigger();
    ASSERT_NE(app.sceneWindow("main"), nullptr);
    EXPECT_TRUE(app.sceneWindow("main")->isVisible());
    action(*tray, QStringLiteral("Quit Lumora"))->trigger();
    // Only the sequence count is checked here; ending the loop is covered by the QtApplication
    // test.
    EXPECT_EQ(sequence, 1); // ending the loop: TerminateRunsTheSequenceOnceThenEndsTheLoop
}

TEST_F(TrayTest, ShortcutsWorkWhileTheMenuIsOpenAndInTheSettingsWindow) {
    auto tray = makeTray();
    // Waits until the menu is the active popup, because only then does the key click below reach
    // it.
    tray->menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == tray->menu(); }));
    // Ctrl+, opens the settings window and closes the menu without starting termination.
    QTest::keyClick(tray->menu(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(app.sceneWindow("main"), nullptr);
    EXPECT_TRUE(app.sceneWindow("main")->isVisible());
    EXPECT_FALSE(tray->menu()->isVisible());
    EXPECT_EQ(sequence, 0);

    tray->menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == tray->menu(); }));
    // Ctrl+Q while the menu is open runs termination and closes the menu.
    QTest::keyClick(tray->menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(sequence, 1);
    EXPECT_FALSE(tray->menu()->isVisible());

    // The termination runs once per process; count the choices themselves from here on.
    int quits = 0;
    QObject::connect(action(*tray, QStringLiteral("Quit Lumora")), &QAction::triggered,
                     [&] { ++quits; });
    QWidget* w = app.sceneWindow("main");
    // Installs the tray's shortcuts on the settings window, so they also work while that window
    // has focus.
    tray->addShortcutsTo(w);
    w->activateWindow();
    // The window must be active before the key click, or the shortcut would not fire.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(TrayTest, LeftClickOpensTheMenuOrTheWindowWhereOnlyAnActivationIsReported) {
    auto tray = makeTray();
    // With the second argument true, a Trigger shows the tray's own menu and opens no window.
    tray->activated(QSystemTrayIcon::Trigger, true);
    ASSERT_TRUE(spinUntil([&] { return tray->menu()->isVisible(); }));
    EXPECT_EQ(app.sceneWindow("main"), nullptr);
    tray->menu()->hide();

    // With it false, a Context activation does nothing; a Trigger opens the settings window and
    // leaves the menu hidden.
    tray->activated(QSystemTrayIcon::Context, false); // the host shows the menu itself
    EXPECT_EQ(app.sceneWindow("main"), nullptr);
    tray->activated(QSystemTrayIcon::Trigger, false);
    ASSERT_NE(app.sceneWindow("main"), nullptr);
    EXPECT_TRUE(app.sceneWindow("main")->isVisible());
    EXPECT_FALSE(tray->menu()->isVisible());
}

// A panel that starts after Lumora: the icon is shown when its tray appears; each change of
// availability (the tray going, coming back) is reported once.
TEST_F(TrayTest, IconAppearsWhenATrayHostArrivesLater) {
    auto tray = makeTray();
    std::vector<bool> changes;
    // The callback hears each change of availability; nothing is reported while the tray stays
    // unavailable.
    tray->start([&](bool available) { changes.push_back(available); });
    EXPECT_FALSE(tray->available());
    EXPECT_FALSE(tray->icon()->isVisible());

    trayAvailable = true;
    // The tray polls availability every `pollSeconds`, so the change shows up within one period; 3
    // s are added as margin for the loop.
    ASSERT_TRUE(
        spinUntil([&] { return tray->available(); }, int(TrayIcon::pollSeconds * 1000) + 3000));
    EXPECT_TRUE(tray->icon()->isVisible());
    EXPECT_EQ(changes, std::vector<bool>{true});

    trayAvailable = false;
    // `checkAvailability` checks at once and reports at once, so each call that changes the state
    // adds one entry immediately.
    tray->checkAvailability();
    trayAvailable = true;
    tray->checkAvailability();
    // A second check with the same availability adds nothing.
    tray->checkAvailability();
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(tray->icon()->isVisible());
}

// ------------------------------------------------------------------------ single instance

TEST(InstanceName, OneNamePerDisplayAndOnlyPlainCharacters) {
    struct Case {
        const char* display;
        const char* name;
    };
    // Worked cases: ":0.0" drops the screen ".0"; "localhost:10.0" keeps the host and turns ':'
    // into '_'. '/' and spaces also become '_', while '.' and '-' in the host stay. No colon, or
    // no display number after it, gives an empty name.
    for (auto c : {Case{":0", "lumora-0"}, Case{":0.0", "lumora-0"}, Case{":93.1", "lumora-93"},
                   Case{"localhost:10.0", "lumora-localhost_10"},
                   Case{"/tmp/launch-x/org.x:0", "lumora-_tmp_launch-x_org.x_0"},
                   Case{"a b:1", "lumora-a_b_1"}, Case{"", ""}, Case{"nocolon", ""}, Case{":", ""},
                   Case{":.0", ""}}) {
        // Labels a failure with the display string that caused it.
        SCOPED_TRACE(c.display);
        EXPECT_EQ(instanceName(c.display), c.name);
    }
}

namespace {

struct InstanceTest : QtTest {
    std::filesystem::path folder;
    void SetUp() override {
        QtTest::SetUp();
        char tmpl[] = "/tmp/lumora-instance-test.XXXXXX";
        // mkdtemp creates the folder with mode 0700, the mode the private-folder checks expect.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

// Runs the blocking client on a thread while the main loop serves it.
Delivery deliver(const std::filesystem::path& socket, const Request& r) {
    // `sendRequest` blocks, and the server only answers while the main loop runs, so the client
    // runs on another thread while the loop spins here.
    auto result = std::async(std::launch::async, [&] { return sendRequest(socket, r, 2, 5); });
    // A soft check: on a timeout `get` below still waits for the client to finish.
    EXPECT_TRUE(spinUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

} // namespace

TEST_F(InstanceTest, RequestsReachTheRunningInstanceAndAreAnswered) {
    auto endpoint = InstanceEndpoint::in(folder, ":7.0");
    ASSERT_TRUE(endpoint);
    // A socket file left by an instance that died is replaced.
    { std::ofstream(endpoint->socket) << "stale"; }

    std::vector<Request> performed;
    InstanceServer server([&](const Request& r) { performed.push_back(r); });
    ASSERT_TRUE(server.listen(endpoint->socket));

    // Each request gets its own connection and a Done answer.
    Delivery d = deliver(endpoint->socket, {Command::Toggle, Switch::Corners});
    EXPECT_EQ(d.kind, Delivery::Kind::Done) << d.message;
    d = deliver(endpoint->socket, {Command::Quit});
    EXPECT_EQ(d.kind, Delivery::Kind::Done) << d.message;
    // The server hands over requests in the order they arrived.
    EXPECT_EQ(performed,
              (std::vector<Request>{{Command::Toggle, Switch::Corners}, {Command::Quit}}));

    // Something that is not a request is answered with an error and performs nothing.
    auto raw = std::async(std::launch::async, [&] {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(endpoint->socket.string()));
        if (!s.waitForConnected(2000)) return std::string("no connection");
        // One newline-terminated line that is not a valid request.
        s.write("toggle everything\n");
        s.waitForBytesWritten(2000);
        std::string reply;
        // Collects reply bytes until the server closes the connection or 2 s pass with no data.
        while (s.waitForReadyRead(2000) || s.bytesAvailable())
            reply += s.readAll().toStdString();
        return reply;
    });
    ASSERT_TRUE(spinUntil(
        [&] { return raw.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(raw.get(), "error unknown request\n");
    // The bad line performed nothing, so only the two earlier requests are recorded.
    EXPECT_EQ(performed.size(), 2u);
}

TEST_F(InstanceTest, NobodyListeningIsUnreachable) {
    auto endpoint = InstanceEndpoint::in(folder, ":8");
    ASSERT_TRUE(endpoint);
    // Called directly on the main thread, since no server needs the loop to answer.
    Delivery d = sendRequest(endpoint->socket, {Command::Open}, 0.1, 0.1);
    EXPECT_EQ(d.kind, Delivery::Kind::Unreachable);
}

TEST_F(InstanceTest, TheLockIsHeldByOneHolderAtATime) {
    const auto file = folder / "lumora-1.lock";
    {
        InstanceLock first = InstanceLock::tryAcquire(file);
        EXPECT_EQ(first.state(), InstanceLock::State::Held);
        // A second attempt on the same file fails even within this process while the first lock is
        // held.
        EXPECT_EQ(InstanceLock::tryAcquire(file).state(), InstanceLock::State::Busy);
        // Moving transfers the lock: the moved-from object must not release it.
        InstanceLock moved = std::move(first); // still held, once
        EXPECT_EQ(InstanceLock::tryAcquire(file).state(), InstanceLock::State::Busy);
    }
    // Leaving the scope destroyed `moved`, which released the lock for the next holder.
    EXPECT_EQ(InstanceLock::tryAcquire(file).state(), InstanceLock::State::Held);
    // A lock file in a folder that does not exist cannot be created, which gives Failed with a
    // message.
    InstanceLock failed = InstanceLock::tryAcquire(folder / "missing" / "x.lock");
    EXPECT_EQ(failed.state(), InstanceLock::State::Failed);
    EXPECT_FALSE(failed.error().empty());
}

// Only a folder no other user can enter holds the socket.
TEST_F(InstanceTest, PrivateFolderMeansOursWithNoAccessForOthers) {
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(isPrivateFolder(folder));
    ::chmod(folder.c_str(), 0750);
    // 0750 lets the group enter, so the folder no longer counts as private.
    EXPECT_FALSE(isPrivateFolder(folder));
    ::chmod(folder.c_str(), 0700);
    std::filesystem::create_directory_symlink(folder, folder / "link");
    // A symlink fails the check even when it points to a private folder.
    EXPECT_FALSE(isPrivateFolder(folder / "link"));
    { std::ofstream(folder / "file") << "x"; }
    ::chmod((folder / "file").c_str(), 0600);
    // A regular file with private permissions is still not a folder.
    EXPECT_FALSE(isPrivateFolder(folder / "file"));
    EXPECT_FALSE(isPrivateFolder(folder / "missing"));
}
