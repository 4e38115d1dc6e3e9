#include "app/TrayPresence.h"

#include "core/Log.h"
#include "platform/Application.h"

#include <algorithm>

namespace lumora {

TrayPresence::TrayPresence(RunLoop& loop, Application& app) : loop_(loop), app_(app) {}

TrayPresence::~TrayPresence() {
    if (pending_) pending_->cancel();
}

void TrayPresence::launch(bool showWindowAtLaunch, bool trayAvailable) {
    tray_ = trayAvailable;
    if (showWindowAtLaunch) {
        app_.openWindow("main");
        return;
    }
    if (!tray_) waitForTray();
}

void TrayPresence::waitForTray() {
    // Only one timer is pending at a time; arming it again restarts the grace period.
    if (pending_) pending_->cancel();
    pending_ = loop_.after(graceSeconds, [this] {
        pending_.reset();
        if (tray_) return;
        const auto titles = app_.windowTitles();
        if (std::find(titles.begin(), titles.end(), "Lumora") != titles.end()) return;
        logf("No system tray is running: the settings window is open instead");
        standIn_ = true;
        app_.openWindow("main");
    });
}

void TrayPresence::trayChanged(bool available) {
    if (available == tray_) return;
    tray_ = available;
    if (!available) {
        waitForTray();
        return;
    }
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
    if (standIn_) {
        standIn_ = false;
        app_.closeWindowsTitled("Lumora");
    }
}

void TrayPresence::windowRequested() {
    standIn_ = false;
}

} // namespace lumora
