/*
 * Serves the tray menu over D-Bus as a com.canonical.dbusmenu virtual object that replaces Qt's
 * own export at /MenuBar. The constructor registers the marshalled types and takes a first
 * snapshot of the items. attach() finds the connection where Qt exported the tray menu and swaps
 * this object in. refresh() reads the items again, compares them with the snapshot under the
 * mutex, and emits LayoutUpdated or ItemsPropertiesUpdated. handleMessage() answers the method
 * calls from the snapshot alone, and queues clicks to the object's own thread, where choose runs.
 */
#include "app/StatusNotifierMenu.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaObject>

namespace lumora::dbusmenu {

// (ia{sv}av): an item, its properties and its children, each child a variant of the same.
struct Layout {
    // The item's id: 0 for the root, i + 1 for item i.
    int id = 0;
    QVariantMap properties;
    // Each child is a QVariant holding another Layout, which is why Layout needs its own
    // registered metatype.
    QVariantList children;
};
// (ia{sv}) and (ias): the items of ItemsPropertiesUpdated.
struct ItemProperties {
    int id = 0;
    QVariantMap properties;
};
struct ItemPropertyNames {
    int id = 0;
    QStringList names;
};
// aas: one list of key names per key press of the sequence.
using Shortcut = QList<QStringList>;

// The fields are streamed in the order of the D-Bus signature; reordering them would change the
// wire type.
QDBusArgument& operator<<(QDBusArgument& arg, const Layout& l) {
    arg.beginStructure();
    arg << l.id << l.properties << l.children;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Layout& l) {
    arg.beginStructure();
    arg >> l.id >> l.properties >> l.children;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const ItemProperties& p) {
    arg.beginStructure();
    arg << p.id << p.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, ItemProperties& p) {
    arg.beginStructure();
    arg >> p.id >> p.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const ItemPropertyNames& p) {
    arg.beginStructure();
    arg << p.id << p.names;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, ItemPropertyNames& p) {
    arg.beginStructure();
    arg >> p.id >> p.names;
    arg.endStructure();
    return arg;
}

} // namespace lumora::dbusmenu

// These declarations let QVariant::fromValue and qDBusRegisterMetaType accept the structs.
Q_DECLARE_METATYPE(lumora::dbusmenu::Layout)
Q_DECLARE_METATYPE(lumora::dbusmenu::ItemProperties)
Q_DECLARE_METATYPE(lumora::dbusmenu::ItemPropertyNames)

namespace lumora {

namespace {

using namespace dbusmenu;

// Calls on this interface are told apart from dbusmenu calls in handleMessage.
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The lambda initialises a function-local static, so the registration runs once even if several
// menus are built or threads race here.
void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<Layout>();
        qDBusRegisterMetaType<ItemProperties>();
        qDBusRegisterMetaType<ItemPropertyNames>();
        qDBusRegisterMetaType<QList<ItemProperties>>();
        qDBusRegisterMetaType<QList<ItemPropertyNames>>();
        qDBusRegisterMetaType<Shortcut>();
        return true;
    }();
    (void)once;
}

// The GDK name of a key (what gtk_accelerator_parse reads), for the keys the menu uses.
QString keyName(const std::string& key) {
    // Only the comma needs a different name; "q" passes through as "q".
    if (key == ",") return QStringLiteral("comma");
    return QString::fromStdString(key);
}

// "_" marks a mnemonic in a label; a literal one is doubled.
QString label(const std::string& title) {
    // For example "Open_File" becomes "Open__File", which the host shows as one underscore.
    return QString::fromStdString(title).replace(QLatin1Char('_'), QStringLiteral("__"));
}

// A separator carries only "visible" and "type". A check item adds "toggle-type" and a
// "toggle-state" of 1 or 0.
QVariantMap itemProperties(const MenuItem& item) {
    QVariantMap p;
    p[QStringLiteral("visible")] = true;
    if (item.kind == MenuItem::Kind::Separator) {
        p[QStringLiteral("type")] = QStringLiteral("separator");
        return p;
    }
    p[QStringLiteral("type")] = QStringLiteral("standard");
    p[QStringLiteral("label")] = label(item.title);
    p[QStringLiteral("enabled")] = true;
    if (item.kind == MenuItem::Kind::Check) {
        p[QStringLiteral("toggle-type")] = QStringLiteral("checkmark");
        p[QStringLiteral("toggle-state")] = item.checked ? 1 : 0;
    }
    // The modifier is always Control, so "," is sent as [["Control", "comma"]].
    if (!item.keyEquivalent.empty())
        p[QStringLiteral("shortcut")] =
            QVariant::fromValue(Shortcut{{QStringLiteral("Control"), keyName(item.keyEquivalent)}});
    return p;
}

QVariantMap filtered(const QVariantMap& all, const QStringList& names) {
    // An empty name list asks for every property. Otherwise, with names ["label", "x"], only
    // "label" comes back, since missing names are skipped.
    if (names.isEmpty()) return all;
    QVariantMap p;
    for (const QString& name : names)
        if (auto it = all.find(name); it != all.end()) p.insert(name, *it);
    return p;
}

QList<int> intList(const QVariant& v) {
    // An "ai" argument can arrive still marshalled as a QDBusArgument rather than as a QList<int>.
    if (v.canConvert<QDBusArgument>()) return qdbus_cast<QList<int>>(v.value<QDBusArgument>());
    return v.value<QList<int>>();
}

// The check mark is left out on purpose: a toggled mark alone is a property change, not a layout
// change.
bool sameItem(const MenuItem& a, const MenuItem& b) {
    return a.kind == b.kind && a.title == b.title && a.keyEquivalent == b.keyEquivalent;
}

QVariantMap menuProperties() {
    // Version is unsigned to match the "u" type in the introspection data.
    return {{QStringLiteral("Version"), 3u},
            {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
            {QStringLiteral("Status"), QStringLiteral("normal")},
            {QStringLiteral("IconThemePath"), QStringList{}}};
}

} // namespace

StatusNotifierMenu::StatusNotifierMenu(std::function<std::vector<MenuItem>()> items,
                                       std::function<void(size_t)> choose)
    : items_(std::move(items)), choose_(std::move(choose)) {
    // Types must be registered before any reply or signal marshals them.
    registerTypes();
    // The first snapshot lets calls that arrive before any refresh() be answered.
    snapshot_ = items_();
}

StatusNotifierMenu::~StatusNotifierMenu() {
    // Unregisters only while the path still holds this object, so a path that Qt has taken back is
    // left alone.
    if (connection_ && connection_->isConnected() &&
        connection_->objectRegisteredAt(QString::fromLatin1(path)) == this)
        connection_->unregisterObject(QString::fromLatin1(path));
}

bool StatusNotifierMenu::attach(QPlatformMenu* qtMenu) {
    if (!qtMenu) return false;
    // Qt's status notifier item has a connection of its own, named after the item
    // ("org.kde.StatusNotifierItem-<pid>-<n>", n counting the items of the process). The one
    // whose /MenuBar is our tray menu's platform menu is ours. (QPlatformMenu derives from
    // QObject alone, so both pointers name the same address.)
    const QString menuPath = QString::fromLatin1(path);
    // Tries connection numbers 1 to 64 in turn.
    for (int n = 1; n <= 64; ++n) {
        QDBusConnection c(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                              .arg(QCoreApplication::applicationPid())
                              .arg(n));
        // A name that no connection carries gives a disconnected handle, which is skipped.
        if (!c.isConnected()) continue;
        QObject* there = c.objectRegisteredAt(menuPath);
        // Already swapped in on this connection, so nothing more is needed.
        if (there == this) return true;
        if (static_cast<void*>(there) != static_cast<void*>(qtMenu)) continue;
        // Qt's object must leave the path before this one can be registered there.
        c.unregisterObject(menuPath);
        if (!c.registerVirtualObject(menuPath, this)) {
            logf("The tray menu could not be exported on D-Bus: the tray shows Qt's copy");
            return false;
        }
        // Kept so refresh() can emit signals and the destructor can unregister.
        connection_ = c;
        return true;
    }
    logf("The tray's D-Bus connection was not found: the tray shows Qt's copy of the menu");
    return false;
}

void StatusNotifierMenu::refresh() {
    // The items are read before taking the lock, so the item source never runs while calls from
    // the D-Bus thread wait on it.
    std::vector<MenuItem> now = items_();
    QList<ItemProperties> changed;
    bool layoutChanged = false;
    uint revision = 0;
    {
        std::lock_guard lock(mutex_);
        // A change in count is a layout change. The loop is then skipped and no per-item changes
        // are collected.
        layoutChanged = now.size() != snapshot_.size();
        for (size_t i = 0; !layoutChanged && i < now.size(); ++i) {
            // For example, with 3 items where only item index 1's mark flipped, changed holds {2,
            // {"toggle-state": 1 or 0}} and the layout stays the same.
            if (!sameItem(now[i], snapshot_[i]))
                layoutChanged = true;
            else if (now[i].kind == MenuItem::Kind::Check && now[i].checked != snapshot_[i].checked)
                changed.append({static_cast<int>(i) + 1,
                                {{QStringLiteral("toggle-state"), now[i].checked ? 1 : 0}}});
        }
        // The snapshot is replaced even when nothing differs, and also when no connection exists,
        // so later calls always see the latest items.
        snapshot_ = std::move(now);
        // The revision is copied under the lock for use in the signal after the lock is released.
        if (layoutChanged) revision = ++revision_;
    }
    if (!connection_ || !connection_->isConnected()) return;
    const QString menuPath = QString::fromLatin1(path);
    const QString iface = QString::fromLatin1(interface);
    if (layoutChanged) {
        QDBusMessage s =
            QDBusMessage::createSignal(menuPath, iface, QStringLiteral("LayoutUpdated"));
        // Parent 0 tells hosts to fetch the whole tree again. That tree also carries the marks,
        // which is why check changes are sent only when the layout is unchanged.
        s << revision << 0;
        connection_->send(s);
    } else if (!changed.isEmpty()) {
        QDBusMessage s =
            QDBusMessage::createSignal(menuPath, iface, QStringLiteral("ItemsPropertiesUpdated"));
        // The second argument, the removed properties, is always empty because items never drop a
        // property.
        s << QVariant::fromValue(changed) << QVariant::fromValue(QList<ItemPropertyNames>{});
        connection_->send(s);
    }
}

QVariantMap StatusNotifierMenu::properties(int id) const {
    std::lock_guard lock(mutex_);
    // propertiesLocked() also runs from paths that already hold the non-recursive mutex, so the
    // lock is taken only here.
    return propertiesLocked(id);
}

QVariantMap StatusNotifierMenu::propertiesLocked(int id) const {
    if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    // Valid ids are 0 to snapshot size. For id 3 the item at index 2 is returned.
    if (id < 0 || static_cast<size_t>(id) > snapshot_.size()) return {};
    return itemProperties(snapshot_[static_cast<size_t>(id) - 1]);
}

QDBusMessage StatusNotifierMenu::layoutReply(const QDBusMessage& call) const {
    const QVariantList args = call.arguments();
    if (args.size() < 3)
        return call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("(iias)"));
    const int parent = args[0].toInt();
    const int depth = args[1].toInt();
    const QStringList names = args[2].toStringList();

    std::lock_guard lock(mutex_);
    // The parent is checked under the same lock that is used to build the reply, so the snapshot
    // cannot shrink in between.
    if (parent < 0 || static_cast<size_t>(parent) > snapshot_.size())
        return call.createErrorReply(QDBusError::InvalidArgs,
                                     QStringLiteral("No menu item %1").arg(parent));
    Layout layout{parent, filtered(propertiesLocked(parent), names), {}};
    // The items form one flat level. Only the root has children, and depth 0 asks for the parent
    // alone. With 4 items and depth -1, the root gets children with ids 1 to 4, none of them
    // nested.
    if (parent == 0 && depth != 0)
        for (size_t i = 0; i < snapshot_.size(); ++i) {
            int id = static_cast<int>(i) + 1;
            layout.children.append(
                QVariant::fromValue(Layout{id, filtered(propertiesLocked(id), names), {}}));
        }
    // revision_ is still read under the lock taken above.
    return call.createReply(
        QVariantList{QVariant::fromValue(revision_), QVariant::fromValue(layout)});
}

void StatusNotifierMenu::clicked(int id) {
    // Answer first: the item may quit the application or open a window.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // The snapshot may have been replaced since the event arrived. For example, an id of 5
            // after the items shrank to 3 is dropped.
            if (id < 1 || static_cast<size_t>(id) > snapshot_.size()) return;
            if (snapshot_[static_cast<size_t>(id) - 1].kind == MenuItem::Kind::Separator) return;
            // The id is 1-based and choose_ takes the 0-based index.
            choose_(static_cast<size_t>(id) - 1);
        },
        Qt::QueuedConnection);
}

QString StatusNotifierMenu::introspect(const QString&) const {
    return QStringLiteral(R"xml(<interface name="com.canonical.dbusmenu">
<property name="Version" type="u" access="read"/>
<property name="TextDirection" type="s" access="read"/>
<property name="Status" type="s" access="read"/>
<property name="IconThemePath" type="as" access="read"/>
<method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/><arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
<method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/></method>
<method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/></method>
<method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
<method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
<method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/></method>
<signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
<signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
<signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
</interface>
)xml");
}

bool StatusNotifierMenu::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
    // Returning true means a reply was sent. Returning false leaves the message to Qt.
    const QString member = message.member();
    const QVariantList args = message.arguments();
    // The lambda returns true so that each branch can end with return send(...).
    auto send = [&](const QDBusMessage& reply) {
        connection.send(reply);
        return true;
    };
    // Accepts the root and every item id. It locks for each call, so it must not run while the
    // mutex is held.
    auto knownId = [&](int id) {
        std::lock_guard lock(mutex_);
        return id >= 0 && static_cast<size_t>(id) <= snapshot_.size();
    };

    if (message.interface() == propertiesInterface) {
        const QVariantMap all = menuProperties();
        if (member == QLatin1String("GetAll"))
            return send(message.createReply(QVariant::fromValue(all)));
        // Get's first argument, the interface name, is not checked; only the property name in
        // args[1] is looked up.
        if (member == QLatin1String("Get") && args.size() == 2 && all.contains(args[1].toString()))
            return send(
                message.createReply(QVariant::fromValue(QDBusVariant(all[args[1].toString()]))));
        return send(
            message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property")));
    }
    // Calls with no interface are treated as dbusmenu calls.
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(interface))
        return false;

    if (member == QLatin1String("GetLayout")) return send(layoutReply(message));
    if (member == QLatin1String("GetGroupProperties") && args.size() == 2) {
        QList<int> ids = intList(args[0]);
        const QStringList names = args[1].toStringList();
        QList<ItemProperties> result;
        // The lock is held until the end of the block, including the send.
        std::lock_guard lock(mutex_);
        // An empty id list means every id. For example, with 3 items the ids are 0, 1, 2 and 3.
        if (ids.isEmpty())
            for (size_t i = 0; i <= snapshot_.size(); ++i)
                ids.append(static_cast<int>(i));
        // Unknown ids are dropped from the result rather than answered with an error.
        for (int id : ids)
            if (id >= 0 && static_cast<size_t>(id) <= snapshot_.size())
                result.append({id, filtered(propertiesLocked(id), names)});
        return send(message.createReply(QVariant::fromValue(result)));
    }
    if (member == QLatin1String("GetProperty") && args.size() == 2) {
        // An unknown id gives an empty map, so it ends in the same error as an unknown property.
        QVariantMap p = properties(args[0].toInt());
        if (!p.contains(args[1].toString()))
            return send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("No such property")));
        return send(message.createReply(QVariant::fromValue(QDBusVariant(p[args[1].toString()]))));
    }
    if (member == QLatin1String("Event") && args.size() == 4) {
        const int id = args[0].toInt();
        if (!knownId(id))
            return send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("No menu item %1").arg(id)));
        // Only "clicked" acts, and a click on the root is ignored inside clicked(). Other events
        // get an empty reply.
        if (args[1].toString() == QLatin1String("clicked")) clicked(id);
        return send(message.createReply());
    }
    if (member == QLatin1String("EventGroup") && args.size() == 1) {
        QList<int> unknown;
        // The (isvu) array is read field by field from the QDBusArgument.
        const QDBusArgument events = args[0].value<QDBusArgument>();
        events.beginArray();
        while (!events.atEnd()) {
            int id = 0;
            QString event;
            QDBusVariant data;
            uint timestamp = 0;
            events.beginStructure();
            events >> id >> event >> data >> timestamp;
            events.endStructure();
            // Unknown ids are collected and returned as the reply, and the other events are still
            // processed.
            if (!knownId(id))
                unknown.append(id);
            else if (event == QLatin1String("clicked"))
                clicked(id);
        }
        events.endArray();
        return send(message.createReply(QVariant::fromValue(unknown)));
    }
    // Both AboutToShow calls are answered without changing anything: false, and two empty id lists
    // for the group form.
    if (member == QLatin1String("AboutToShow"))
        return send(message.createReply(QVariant::fromValue(false)));
    if (member == QLatin1String("AboutToShowGroup"))
        return send(message.createReply(
            QVariantList{QVariant::fromValue(QList<int>{}), QVariant::fromValue(QList<int>{})}));
    // Any other member is left unhandled.
    return false;
}

} // namespace lumora
