// The Focus Dim page with its never-dim list, and the Round Corners page.

#include "dim/DimColor.h"
#include "dim/DimModule.h"
#include "ui/Pages.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QToolButton>
#include <algorithm>

namespace lumora {

namespace {

QColor toQColor(const Color& c) {
    // The channels pass through as floats; the alpha of Color is dropped, so the result is opaque.
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b));
}

Color fromQColor(const QColor& q) {
    // toRgb converts first, so a colour held in another model still yields RGB channels; alpha is
    // forced to 1.
    QColor rgb = q.toRgb();
    return Color{rgb.redF(), rgb.greenF(), rgb.blueF(), 1.0};
}

QIcon appIcon(const std::string& name) {
    // An empty name gives a null icon, which draws nothing.
    if (name.empty()) return {};
    QString n = QString::fromStdString(name);
    // A name starting with '/' is taken as a file path; any other name goes through the icon
    // theme, with no style fallback.
    if (n.startsWith(QLatin1Char('/'))) return QIcon(n);
    return themeIcon(n);
}

// The application picker: every installed application, several may be chosen.
std::vector<std::string> pickApplications(QWidget* parent, const std::vector<DesktopApp>& apps) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Add App"));
    dialog.resize(420, 480);
    auto* v = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    // Extended selection allows several apps per pick; the ids are collected in list order, not in
    // the order they were clicked.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setIconSize(QSize(20, 20));
    for (const DesktopApp& app : apps) {
        auto* item = new QListWidgetItem(appIcon(app.icon), QString::fromStdString(app.name), list);
        item->setData(Qt::UserRole, QString::fromStdString(app.identifier));
        item->setToolTip(QString::fromStdString(app.identifier));
    }
    v->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Add"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click accepts at once, adding the clicked row together with any other selected
    // rows.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    v->addWidget(buttons);
    // Cancelling or closing gives an empty list, which addExcluded treats as nothing to add.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            ids.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
    return ids;
}

} // namespace

void addExcluded(Store& store, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        // The list is re-read for each id, so ids repeated within ids and ids already stored are
        // both skipped; each new id is assigned on its own.
        std::vector<std::string> list = store.dimExcluded.get();
        if (std::find(list.begin(), list.end(), id) != list.end()) continue;
        list.push_back(id);
        store.dimExcluded = std::move(list);
    }
}

void removeExcluded(Store& store, const std::string& id) {
    std::vector<std::string> list = store.dimExcluded.get();
    // Every copy of id is removed, and the list is assigned back even when nothing matched.
    std::erase(list, id);
    store.dimExcluded = std::move(list);
}

DimPage::DimPage(Environment& env, QWidget* parent) : FormPage(env, Page::dim, parent) {
    Store& s = store_;
    auto main = addSection({}, QStringLiteral("Everything except the window you are working in is "
                                              "dimmed, so it stands out."));
    addSwitch(main, QStringLiteral("Focus dim"), s.dimEnabled);
    compositorNote = addCompositorNote(main, kDimNeedsCompositorText);

    auto shortcut =
        addSection(QStringLiteral("Shortcut"),
                   QStringLiteral("Move the pointer quickly back and forth, the way you "
                                  "do when you lose it. Works even when Focus Dim is "
                                  "off."));
    addSwitch(shortcut, QStringLiteral("Shake the mouse to turn Focus Dim on or off"), s.dimShake);
    auto* sensitivity = addPicker<int64_t>(
        shortcut, QStringLiteral("Sensitivity"), s.dimShakeSensitivity,
        {{QStringLiteral("Low"), 0}, {QStringLiteral("Normal"), 1}, {QStringLiteral("High"), 2}});
    // The picker's parent widget follows dimShake, not the picker alone.
    enabledWhen(sensitivity->parentWidget(), [&s] { return s.dimShake.get(); });

    group = addGroup();
    // Everything in group follows dimEnabled; the main section and the shortcut section stay
    // usable while dimming is off.
    enabledWhen(group, [&s] { return s.dimEnabled.get(); });
    auto look = addSection(QStringLiteral("Look"), {}, group);
    // The number is the base step, which IntSlider may coarsen for wide ranges; the unit appears
    // only in the value text.
    addSlider(look, QStringLiteral("Strength"), s.dimIntensity, 5, QStringLiteral("%"));
    addSlider(look, QStringLiteral("Blur"), s.dimBlur, 1, QStringLiteral("px"));
    addSlider(look, QStringLiteral("Grain"), s.dimGrain, 5, QStringLiteral("%"));
    auto* animate = addSwitch(look, QStringLiteral("Animate the grain"), s.dimGrainAnimated);
    // The animation switch is usable only while grain is above zero.
    enabledWhen(animate->parentWidget(), [&s] { return s.dimGrain.get() != 0; });
    // The chosen colour is stored as six hex digits, and the well itself is updated by pick; the
    // onRefresh below sets it again from the stored text.
    colorWell = new ColorWell([&s](const QColor& c) { s.dimColorHex = hexString(fromQColor(c)); });
    colorWell->setObjectName(QStringLiteral("dimColorHex"));
    addRow(look, QStringLiteral("Color"), colorWell);
    // This runs on each refresh, and a malformed stored text shows as black.
    onRefresh([this, &s] { colorWell->setColor(toQColor(colorFromHex(s.dimColorHex.get()))); });
    addPicker<double>(look, QStringLiteral("Fade"), s.dimFadeMs,
                      {{QStringLiteral("Off"), 0.0},
                       {QStringLiteral("Fast"), 120.0},
                       {QStringLiteral("Normal"), 200.0},
                       {QStringLiteral("Slow"), 450.0}});

    auto displays = addSection(QStringLiteral("Displays"), {}, group);
    addSwitch(displays, QStringLiteral("Dim the other displays too"), s.dimAllDisplays);
    addSwitch(displays, QStringLiteral("Keep all windows of the active app bright"), s.dimKeepApp);
    addSwitch(displays, QStringLiteral("Step aside where I click the desktop"),
              s.dimReleaseOnDesktop);

    auto never = addSection(QStringLiteral("Never dim"),
                            QStringLiteral("Windows of these apps always stay bright, and nothing "
                                           "is dimmed while one of them is the active app."),
                            group);
    excludedRows = new QWidget;
    excludedRows->setObjectName(QStringLiteral("dimExcluded"));
    auto* rowsLayout = new QVBoxLayout(excludedRows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    addFullRow(never, excludedRows);
    auto* add = new QPushButton(QStringLiteral("Add App…"));
    auto* addLine = new QHBoxLayout;
    addLine->addWidget(add);
    addLine->addStretch(1);
    never.rows->addLayout(addLine);
    QObject::connect(add, &QPushButton::clicked, this, [this] { addApp(); });
    // Installed applications are read here and again on each Add; rows built in between take their
    // names and icons from this list.
    apps_ = env.applications();
    refresh();
}

void DimPage::refresh() {
    FormPage::refresh();
    // Rows are rebuilt only on the first call or when the stored list differs from the one shown,
    // so unrelated store changes keep the existing widgets.
    if (!excludedBuilt_ || shownExcluded_ != store_.dimExcluded.get()) rebuildExcluded();
}

void DimPage::rebuildExcluded() {
    excludedBuilt_ = true;
    shownExcluded_ = store_.dimExcluded.get();
    QLayout* layout = excludedRows->layout();
    // takeAt(0) until empty removes every item, and deleting each row widget also detaches it from
    // excludedRows.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const std::string& id : shownExcluded_) {
        auto* row = new QWidget(excludedRows);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(appLabel(id));
        h->addStretch(1);
        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(themeIcon(QStringLiteral("list-remove"), QStyle::SP_DialogCancelButton));
        remove->setAccessibleName(QStringLiteral("Remove"));
        remove->setObjectName(QStringLiteral("remove"));
        h->addWidget(remove);
        QObject::connect(remove, &QToolButton::clicked, this,
                         [this, id] { removeExcluded(store_, id); });
        layout->addWidget(row);
    }
}

QWidget* DimPage::appLabel(const std::string& id) {
    auto it = std::find_if(apps_.begin(), apps_.end(),
                           [&](const DesktopApp& a) { return a.identifier == id; });
    // An id with no matching installed application shows as its plain identifier text.
    if (it == apps_.end()) {
        auto* text = new QLabel(QString::fromStdString(id));
        text->setObjectName(QStringLiteral("appLabel"));
        return text;
    }
    auto* label = new QWidget;
    label->setObjectName(QStringLiteral("appLabel"));
    auto* h = new QHBoxLayout(label);
    h->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(label);
    icon->setFixedSize(20, 20);
    icon->setPixmap(appIcon(it->icon).pixmap(20, 20));
    h->addWidget(icon);
    auto* name = new QLabel(QString::fromStdString(it->name), label);
    h->addWidget(name);
    return label;
}

void DimPage::addApp() {
    // Reading again before the picker opens lists applications installed since the page was built.
    apps_ = env_.applications();
    addExcluded(store_, pickApplications(this, apps_));
    // Names and icons of newly installed applications show at once.
    excludedBuilt_ = false;
    // refresh runs right away and rebuilds because excludedBuilt_ was cleared, even when the
    // stored list did not change.
    refresh();
}

CornersPage::CornersPage(Environment& env, QWidget* parent) : FormPage(env, Page::corners, parent) {
    Store& s = store_;
    // X11 has no way to keep a window out of screen captures, so the corners do show in them;
    // the footer does not claim otherwise.
    auto main = addSection({}, QStringLiteral("Rounds the corners of every display, above all "
                                              "windows and the menu bar."));
    addSwitch(main, QStringLiteral("Round corners"), s.cornersEnabled);
    group = addGroup();
    // Radius and smoothness are usable only while corners are on.
    enabledWhen(group, [&s] { return s.cornersEnabled.get(); });
    auto corners = addSection(QStringLiteral("Corners"), {}, group);
    // Radius uses a base step of 1 and smoothness a base step of 5; IntSlider coarsens either one
    // when its range is wide.
    addSlider(corners, QStringLiteral("Radius"), s.cornersRadius, 1, QStringLiteral("px"));
    addSlider(corners, QStringLiteral("Smoothness"), s.cornersSmoothness, 5, QStringLiteral("%"));
    refresh();
}

} // namespace lumora
