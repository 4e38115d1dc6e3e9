#include "app/TrayIcon.h"

#include "core/Log.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace lumora {

namespace {

// A window in front of a larger rectangle, used when the icon theme has no wallpaper icon.
QIcon fallbackIcon() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(230, 230, 230), 4);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 14, 44, 34), 5, 5);
    p.setBrush(QColor(60, 60, 60));
    p.drawRoundedRect(QRectF(18, 24, 42, 34), 5, 5);
    p.drawLine(QPointF(18, 33), QPointF(60, 33));
    return QIcon(pm);
}

// Shortcuts of actions that live only in a tray menu never reach Qt's shortcut map (no window
// of ours is active while it is open), so the open menu matches its keys itself.
class MenuShortcuts : public QObject {
public:
    explicit MenuShortcuts(QMenu* menu) : QObject(menu), menu_(menu) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != menu_ || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction* action : menu_->actions()) {
            if (action->shortcut().isEmpty() || action->shortcut() != pressed) continue;
            menu_->hide();
            action->trigger();
            return true;
        }
        return false;
    }

private:
    QMenu* menu_;
};

QKeySequence shortcut(const std::string& key) {
    if (key == ",") return QKeySequence(Qt::CTRL | Qt::Key_Comma);
    if (key == "q") return QKeySequence(Qt::CTRL | Qt::Key_Q);
    return {};
}

} // namespace

TrayIcon::TrayIcon(MenuContent& content, ChangeStream& changes, RunLoop& loop,
                   std::function<bool()> available)
    : content_(content), loop_(loop), isAvailable_(std::move(available)),
      exported_([&content] { return content.items(); },
                [this](size_t i) {
                    if (i < actions_.size()) actions_[i]->trigger();
                }) {
    build();
    icon_.setIcon(
        QIcon::fromTheme(QStringLiteral("preferences-desktop-wallpaper"), fallbackIcon()));
    icon_.setToolTip(QStringLiteral("Lumora"));
    icon_.setContextMenu(&menu_);
    menu_.installEventFilter(new MenuShortcuts(&menu_));

    // The event fires before the assignment: read the marks one turn later, once per turn.
    std::weak_ptr<bool> alive = alive_;
    storeSink_ = changes.subscribe([this, alive] {
        if (syncQueued_) return;
        syncQueued_ = true;
        loop_.post([this, alive] {
            if (!alive.lock()) return;
            syncQueued_ = false;
            sync();
        });
    });
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { sync(); });
    QObject::connect(&icon_, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // An XEmbed icon is a window of ours with a place on screen; a status
                         // notifier item has none.
                         activated(reason, !icon_.geometry().isEmpty());
                     });
}

TrayIcon::~TrayIcon() {
    icon_.setContextMenu(nullptr);
}

void TrayIcon::build() {
    for (const MenuItem& item : content_.items()) {
        if (item.kind == MenuItem::Kind::Separator) {
            actions_.push_back(menu_.addSeparator());
            continue;
        }
        QAction* action = menu_.addAction(QString::fromStdString(item.title));
        if (item.kind == MenuItem::Kind::Check) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        if (!item.keyEquivalent.empty()) {
            action->setShortcut(shortcut(item.keyEquivalent));
            shortcutActions_.push_back(action);
        }
        // The store and the module decide; the mark is read back from the store, so a toggle
        // that the store does not take shows the stored value, not the clicked one.
        Request request = item.request;
        QObject::connect(action, &QAction::triggered, action, [this, request] {
            content_.perform(request);
            sync();
        });
        actions_.push_back(action);
    }
}

void TrayIcon::addShortcutsTo(QWidget* window) {
    for (QAction* action : shortcutActions_)
        window->addAction(action);
}

void TrayIcon::sync() {
    std::vector<MenuItem> items = content_.items();
    for (size_t i = 0; i < items.size() && i < actions_.size(); ++i)
        if (items[i].kind == MenuItem::Kind::Check) actions_[i]->setChecked(items[i].checked);
    exported_.refresh();
}

void TrayIcon::showIcon() {
    icon_.show();
    // A status notifier item exports its menu when shown, on a connection of its own.
    if (menu_.platformMenu()) exported_.attach(menu_.platformMenu());
}

void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason, bool reportsPosition) {
    if (reason != QSystemTrayIcon::Trigger) return;
    if (reportsPosition)
        popupAfterRelease(50);
    else
        content_.perform(Request{Command::Open});
}

void TrayIcon::popupAfterRelease(int triesLeft) {
    // The click is reported on the press. A menu shown before the release, where it has to be
    // moved left to fit beside a tray at the screen's edge, can lie under the pointer, and a
    // quick click's release would then choose its first item.
    if ((QGuiApplication::mouseButtons() & Qt::LeftButton) && triesLeft > 0) {
        QTimer::singleShot(20, &menu_, [this, triesLeft] { popupAfterRelease(triesLeft - 1); });
        return;
    }
    menu_.popup(QCursor::pos());
}

bool TrayIcon::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::start(std::function<void(bool)> changed) {
    changed_ = std::move(changed);
    available_ = isAvailable_();
    if (available_) showIcon();
    poll_ = loop_.every(pollSeconds, [this] { checkAvailability(); });
}

void TrayIcon::checkAvailability() {
    bool now = isAvailable_();
    if (now == available_) return;
    available_ = now;
    if (now) {
        logf("A system tray is running: the tray icon is shown");
        // Qt docks an icon when it is shown; one shown while no host ran is never docked.
        icon_.hide();
        showIcon();
    }
    if (changed_) changed_(now);
}

} // namespace lumora
