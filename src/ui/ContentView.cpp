/*
 * Builds the settings window's split view and keeps it in step with the selection and with outside
 * state. The constructor fills a stacked widget with one page per Page value, builds sidebar rows
 * that carry their Page in Qt::UserRole, and selects the start page. After that, the selection
 * signal writes page_ and swaps the shown page. Store, icon and compositing notifications merge
 * through scheduleRefresh into refresh, which sets the module dots and refreshes every page.
 */
#include "ui/ContentView.h"

#include "platform/Workspace.h"
#include "settings/Store.h"
#include "ui/Controls.h"
#include "ui/IconPositions.h"
#include "ui/Pages.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPointer>
#include <QSplitter>
#include <QTimer>

namespace lumora {

namespace {

QListWidgetItem* sectionHeader(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    // With no flags a header can't be selected or focused, and it carries no UserRole value; only
    // page rows store a Page for the selection handler to read.
    item->setFlags(Qt::NoItemFlags);
    QFont f = list->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.85);
    item->setFont(f);
    return item;
}

} // namespace

ContentView::ContentView(Environment& env, QWidget* parent) : QWidget(parent), env_(env) {
    page_ = startPage(env.store.domain());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    sidebar_ = new QListWidget(split);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setMinimumWidth(210);
    sidebar_->setMaximumWidth(280);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setSpacing(1);

    detail_ = new QStackedWidget(split);
    pages_[Page::wallpaper] = new WallpaperPage(env);
    pages_[Page::cursor] = new CursorPage(env);
    pages_[Page::dim] = new DimPage(env);
    pages_[Page::corners] = new CornersPage(env);
    pages_[Page::icons] = new IconsPage(env);
    pages_[Page::general] = new GeneralPage(env);
    for (Page p : allPages)
        detail_->addWidget(pages_[p]);

    auto addRow = [this](Page p, bool withDot) {
        auto* item = new QListWidgetItem(sidebar_);
        // The Page is stored as an int and cast back to Page in the selection handler.
        item->setData(Qt::UserRole, int(p));
        item->setSizeHint(QSize(0, 30));
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 0, 10, 0);
        auto* icon = new QLabel(row);
        icon->setPixmap(themeIcon(QString::fromLatin1(iconName(p))).pixmap(18, 18));
        h->addWidget(icon);
        h->addWidget(new QLabel(QString::fromUtf8(title(p)), row));
        h->addStretch(1);
        if (withDot) {
            auto* d = new Dot(row);
            h->addWidget(d, 0, Qt::AlignVCenter);
            dots_[p] = d;
        }
        row->setAccessibleName(QString::fromUtf8(title(p)));
        // The item has no text of its own: the row widget supplies icon, title and dot, and its
        // accessible name carries the title.
        sidebar_->setItemWidget(item, row);
        rows_[p] = item;
    };
    sectionHeader(sidebar_, QStringLiteral("Modules"));
    // Only these five rows get a dot, matching the five dots set in refresh; General's row gets
    // none, so dot() returns null for it.
    for (Page p : {Page::wallpaper, Page::cursor, Page::dim, Page::corners, Page::icons})
        addRow(p, true);
    sectionHeader(sidebar_, QStringLiteral("App"));
    addRow(Page::general, false);

    split->addWidget(sidebar_);
    split->addWidget(detail_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // These are starting widths; the sidebar's 210 to 280 px bounds still apply, and only the
    // detail column grows with the window.
    split->setSizes({230, 710});

    // This runs before the connect below, so the handler doesn't fire for it; showSelected is
    // called explicitly afterwards instead.
    sidebar_->setCurrentItem(rows_[*page_]);
    QObject::connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        auto selected = sidebar_->selectedItems();
        page_ = selected.isEmpty()
                    ? std::nullopt
                    : std::optional(Page(selected.front()->data(Qt::UserRole).toInt()));
        showSelected();
    });
    showSelected();

    // Each event of a burst (a reset sends 35) lands in one refresh on the next loop turn, when
    // the new values are stored.
    QPointer<ContentView> self(this);
    // The QPointer becomes null once the view is destroyed, so a notification that arrives after
    // that does nothing.
    auto schedule = [self] {
        if (self) self->scheduleRefresh();
    };
    storeSink_ = env.store.objectWillChange.subscribe(schedule);
    iconsSink_ = env.icons.changes().subscribe(schedule);
    compositingSink_ = env.workspace.observe(Notification::CompositingChanged, schedule);
    // The first fill of dots and pages is done directly, not scheduled.
    refresh();
}

ContentView::~ContentView() = default;

void ContentView::select(std::optional<Page> page) {
    // setCurrentItem changes the selection, so the itemSelectionChanged handler updates page_ and
    // the stack. at() throws for a Page that has no row.
    if (page)
        sidebar_->setCurrentItem(rows_.at(*page));
    else
        sidebar_->clearSelection();
}

FormPage* ContentView::shownPage() const {
    // Every stack widget came from pages_, whose values are FormPage pointers, so the static cast
    // holds.
    return static_cast<FormPage*>(detail_->currentWidget());
}

Dot* ContentView::dot(Page page) const {
    auto it = dots_.find(page);
    return it == dots_.end() ? nullptr : it->second;
}

void ContentView::showSelected() {
    // With no selection the Parallax Wallpaper page shows.
    detail_->setCurrentWidget(pages_[page_.value_or(Page::wallpaper)]);
}

void ContentView::scheduleRefresh() {
    // The flag stays set from the first event until the zero-delay timer runs, so any number of
    // events before then give one refresh. It is cleared before refresh runs, so changes made
    // during refresh schedule another.
    if (refreshPending_) return;
    refreshPending_ = true;
    // The view is the timer's context, so the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

void ContentView::refresh() {
    Store& s = env_.store;
    dots_[Page::wallpaper]->setOn(s.parallaxEnabled);
    dots_[Page::cursor]->setOn(s.cursorEnabled);
    dots_[Page::dim]->setOn(s.dimEnabled);
    dots_[Page::corners]->setOn(s.cornersEnabled);
    // The icons dot is lit when either of its two settings is on.
    dots_[Page::icons]->setOn(s.iconsAutoHide || s.autoRestore);
    for (auto& [p, view] : pages_)
        view->refresh();
}

} // namespace lumora
