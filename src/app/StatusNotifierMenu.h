#pragma once
// The tray menu as a status notifier host reads it: the com.canonical.dbusmenu object at
// /MenuBar on the D-Bus connection of Qt's status notifier item, in place of the one Qt exports.
//
// Qt's own export names a shortcut's key by Qt's text for it (",") where the hosts built on
// libdbusmenu and GTK (GNOME's AppIndicator extension, the XFCE and MATE status notifier
// plugins) parse a GDK key name ("comma"), so Ctrl+, showed nowhere but in KDE. Here every key
// is sent by its GDK name: "Open Lumora" as [["Control", "comma"]], "Quit Lumora" as
// [["Control", "q"]].
//
// Ids: 0 is the root, item i of MenuContent::items() is i + 1. A "clicked" event on an item
// calls `choose(i)` on the main thread, after the reply is sent. refresh() reads the items again
// and tells the hosts what changed (ItemsPropertiesUpdated for a check mark, LayoutUpdated when
// the items themselves changed).
//
// Method calls may arrive on Qt's D-Bus thread: they are answered from the snapshot the last
// refresh() took, never from the store.

#include "app/MenuContent.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QPlatformMenu;

namespace lumora {

class StatusNotifierMenu : public QDBusVirtualObject {
public:
    // Main thread only. `items` is read by refresh(); `choose` performs item i.
    StatusNotifierMenu(std::function<std::vector<MenuItem>()> items,
                       std::function<void(size_t index)> choose);
    ~StatusNotifierMenu() override;

    // Puts this menu at /MenuBar of the connection where Qt exports `qtMenu` (the tray menu's
    // platform menu), in place of Qt's. Call after each QSystemTrayIcon::show(): a status
    // notifier item gets a new connection each time it is shown. False when no such connection
    // is found (an XEmbed tray has none).
    bool attach(QPlatformMenu* qtMenu);
    // Reads the items again; tells the attached hosts what changed.
    void refresh();

    // The properties of one item as they are sent (id 0: the root). Empty for an unknown id.
    QVariantMap properties(int id) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    static constexpr const char* path = "/MenuBar";
    static constexpr const char* interface = "com.canonical.dbusmenu";

private:
    QVariantMap propertiesLocked(int id) const;
    QDBusMessage layoutReply(const QDBusMessage& call) const;
    void clicked(int id);

    std::function<std::vector<MenuItem>()> items_;
    std::function<void(size_t)> choose_;
    mutable std::mutex mutex_; // guards snapshot_ and revision_
    std::vector<MenuItem> snapshot_;
    uint revision_ = 1;
    std::optional<QDBusConnection> connection_;
};

} // namespace lumora
