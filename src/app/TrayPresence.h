#pragma once
// Whether the settings window must stand in for the tray icon.
//
// At launch the window is opened only when `showWindowAtLaunch` asks for it; otherwise it is
// never mapped. Without a tray host there is nothing else to reach Lumora from, so the window
// then opens as a stand-in, but only after `graceSeconds` without one: at login the panel often
// starts a moment after Lumora, and its tray should not be pre-empted by a window that steals
// the focus. The same holds when the tray goes away later (a panel that quits). When a tray
// appears, a stand-in window is closed again, unless the window has since been asked for
// (menu, `lumora --open`): the window stays open only while there is no tray.
//
// Main thread only.

#include "core/RunLoop.h"

namespace lumora {

class Application;

class TrayPresence {
public:
    static constexpr double graceSeconds = 3.0;

    // Loop and application must outlive this object.
    TrayPresence(RunLoop& loop, Application& app);
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    // Call once, after the launch sequence.
    void launch(bool showWindowAtLaunch, bool trayAvailable);
    // A tray host appeared (true) or went away (false).
    void trayChanged(bool available);
    // The user opened the window on purpose: it is no stand-in any more.
    void windowRequested();

    bool trayAvailable() const { return tray_; }
    bool standInOpen() const { return standIn_; }

private:
    void waitForTray();

    RunLoop& loop_;
    Application& app_;
    bool tray_ = false;
    bool standIn_ = false;
    WorkItemPtr pending_;
};

} // namespace lumora
