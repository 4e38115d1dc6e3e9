#pragma once
// The tray icon (the menu bar extra): tooltip "Lumora" and the menu of MenuContent, whose check
// marks are read again one main-loop turn after every store change (the change event fires
// before the value changes) and each time the menu opens. "Open Lumora" and "Quit Lumora" show
// Ctrl+, and Ctrl+Q; both work while the menu is open, and in the windows given to
// addShortcutsTo() while one of them is active.
//
// A left click opens the menu. A tray that only reports an activation (a status notifier host
// on D-Bus, where the host shows the menu on a right click by itself) opens the window instead.
//
// A status notifier host reads the menu from StatusNotifierMenu (the items, their marks, and the
// shortcuts by the key names every host parses), which follows each sync().
//
// Tray hosts come and go (a panel that starts after Lumora, at login; a panel that restarts):
// availability is checked every `pollSeconds`, and the icon is shown again whenever a host
// appears (Qt docks an icon only if a host exists at the moment it is shown).

#include "app/MenuContent.h"
#include "app/StatusNotifierMenu.h"
#include "core/ChangeStream.h"
#include "core/RunLoop.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <vector>

namespace lumora {

class TrayIcon {
public:
    static constexpr double pollSeconds = 2.0;

    // `content`, `changes` and `loop` must outlive the tray icon. `available` answers whether a
    // tray host runs (isAvailable() by default).
    TrayIcon(MenuContent& content, ChangeStream& changes, RunLoop& loop,
             std::function<bool()> available = &TrayIcon::isAvailable);
    ~TrayIcon();

    // False when no tray host (status notifier or XEmbed system tray) is running.
    static bool isAvailable();

    // Shows the icon if a tray host exists, and from then on follows hosts appearing and going;
    // `changed` is told each change of availability, after the icon has followed it.
    void start(std::function<void(bool available)> changed);
    bool available() const { return available_; }
    // Checks availability now (what the poll does).
    void checkAvailability();

    // Ctrl+, and Ctrl+Q also work while `window` is active.
    void addShortcutsTo(QWidget* window);
    // Reads the items' check marks from the menu content.
    void sync();
    // What a click on the icon does. `reportsPosition` is false for a tray that only reports an
    // activation.
    void activated(QSystemTrayIcon::ActivationReason reason, bool reportsPosition);

    QMenu* menu() { return &menu_; }
    StatusNotifierMenu& exportedMenu() { return exported_; }
    QSystemTrayIcon* icon() { return &icon_; }

private:
    void build();
    void popupAfterRelease(int triesLeft);
    void showIcon();

    MenuContent& content_;
    RunLoop& loop_;
    std::function<bool()> isAvailable_;
    std::function<void(bool)> changed_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    std::vector<QAction*> actions_; // one per item, separators included
    std::vector<QAction*> shortcutActions_;
    StatusNotifierMenu exported_;
    Subscription storeSink_;
    TimerPtr poll_;
    bool available_ = false;
    bool syncQueued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lumora
