/*
 * Builds the scrollable form behind every settings page and binds its controls to store settings.
 * The constructor sets up a frameless scroll area around a content widget whose vertical layout
 * holds the page title and a trailing stretch. addSection and addGroup insert before that stretch,
 * so content stays stacked at the top. Each add* helper registers a closure with onRefresh, and
 * refresh() runs them in registration order to show the current values. One WheelGuard per page is
 * installed as the event filter on each control passed to scrollsPageUnlessFocused.
 */
#include "ui/FormPage.h"

#include "platform/WindowServer.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollArea>

namespace lumora {

namespace {

// Hands a wheel event over a control without the focus to the page's scroll area.
class WheelGuard : public QObject {
public:
    WheelGuard(QScrollArea* scroll, QObject* parent) : QObject(parent), scroll_(scroll) {}

protected:
    // Only wheel events are intercepted, and only while the control lacks the keyboard focus;
    // every other event goes on to the control unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || control->hasFocus()) return false;
        // Sending the event to the viewport lets the scroll area scroll the page, and returning
        // true keeps the control from acting on the wheel.
        QCoreApplication::sendEvent(scroll_->viewport(), event);
        return true;
    }

private:
    QScrollArea* scroll_;
};

} // namespace

FormPage::FormPage(Environment& env, Page page, QWidget* parent)
    : QWidget(parent), env_(env), store_(env.store), page_(page) {
    // The explicit size is passed, so the raw value need not end in a null.
    setObjectName(QString::fromLatin1(rawValue(page).data(), qsizetype(rawValue(page).size())));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll_);
    // The guard is parented to the page and so lives as long as it; this single instance serves
    // every guarded control.
    wheelGuard_ = new WheelGuard(scroll_, this);
    // Created without a parent; setWidget hands ownership to the scroll area.
    auto* content = new QWidget;
    scroll_->setWidget(content);
    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(24, 18, 24, 24);
    layout_->setSpacing(18);
    auto* heading = new QLabel(navigationTitle(), content);
    heading->setObjectName(QStringLiteral("navigationTitle"));
    QFont f = heading->font();
    // The title is one and a half times the default size, for example 10 pt becomes 15 pt.
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    heading->setFont(f);
    layout_->addWidget(heading);
    // The stretch must stay the last item: sections and groups are inserted at count() - 1, so
    // with only the title and stretch present (count 2) a new section lands at index 1, between
    // them.
    layout_->addStretch(1);
}

// Runs every registered closure in the order the controls were added; the bound closures block
// signals while setting values, so showing a value does not write it back.
void FormPage::refresh() {
    for (auto& fn : refreshers_)
        fn();
}

FormPage::Section FormPage::addSection(const QString& header, const QString& footer,
                                       QWidget* group) {
    auto* widget = new QWidget;
    auto* v = new QVBoxLayout(widget);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // An empty header adds no label at all, and the box sits directly at the top of the section.
    if (!header.isEmpty()) {
        auto* h = new QLabel(header, widget);
        h->setObjectName(QStringLiteral("sectionHeader"));
        QFont f = h->font();
        f.setBold(true);
        h->setFont(f);
        v->addWidget(h);
    }
    auto* box = new QFrame(widget);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    // The box is filled with the palette's alternate base so the rows stand apart from the page
    // background.
    box->setBackgroundRole(QPalette::AlternateBase);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(8);
    v->addWidget(box);
    QLabel* foot = nullptr;
    if (!footer.isEmpty()) {
        foot = new QLabel(footer, widget);
        foot->setObjectName(QStringLiteral("sectionFooter"));
        foot->setWordWrap(true);
        QFont f = foot->font();
        // The footer is drawn at 0.9 times the default size.
        f.setPointSizeF(f.pointSizeF() * 0.9);
        foot->setFont(f);
        makeSecondary(foot);
        v->addWidget(foot);
    }
    // A group's layout is the QVBoxLayout made by addGroup, so sections are appended inside it;
    // without a group they go above the page's trailing stretch.
    if (group)
        group->layout()->addWidget(widget);
    else
        layout_->insertWidget(layout_->count() - 1, widget);
    // foot stays null when the footer text is empty.
    return {widget, rows, foot};
}

QWidget* FormPage::addGroup() {
    auto* group = new QWidget;
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    // Sections added to this group sit inside it, so disabling the group disables all of them,
    // because Qt disables a disabled widget's children.
    layout_->insertWidget(layout_->count() - 1, group);
    return group;
}

QWidget* FormPage::addRow(Section& s, const QString& label, QWidget* control) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* l = new QLabel(label, row);
    // The buddy lets the label's mnemonic move the focus to the control.
    l->setBuddy(control);
    // The label takes stretch 1 and the control 0, which pushes the control to the right edge.
    h->addWidget(l, 1);
    h->addWidget(control, 0, Qt::AlignVCenter);
    s.rows->addWidget(row);
    return row;
}

void FormPage::addFullRow(Section& s, QWidget* w) {
    s.rows->addWidget(w);
}

QLabel* FormPage::addNote(Section& s, const char* text, const char* name,
                          std::function<bool()> shown) {
    auto* note = new QLabel(QString::fromUtf8(text));
    note->setObjectName(QString::fromLatin1(name));
    note->setWordWrap(true);
    addFullRow(s, note);
    // `shown` is moved into the closure and is asked again at each refresh.
    onRefresh([note, shown = std::move(shown)] { note->setVisible(shown()); });
    return note;
}

QLabel* FormPage::addCompositorNote(Section& s, const char* text) {
    return addNote(s, text, "compositorNote",
                   [this] { return !env_.windowServer.compositing().active; });
}

QCheckBox* FormPage::addSwitch(Section& s, const QString& label, Setting<bool>& setting) {
    auto* box = new QCheckBox;
    box->setObjectName(QString::fromLatin1(setting.key()));
    box->setAccessibleName(label);
    // The setting is captured by reference, so it must outlive the checkbox; the environment
    // guarantees the store outlives the window.
    QObject::connect(box, &QCheckBox::toggled, box, [&setting](bool on) { setting = on; });
    onRefresh([box, &setting] {
        // Blocking signals keeps setChecked from firing toggled, which would otherwise write the
        // shown value back into the store.
        QSignalBlocker block(box);
        box->setChecked(setting.get());
    });
    addRow(s, label, box);
    return box;
}

IntSlider* FormPage::addSlider(Section& s, const QString& label, Setting<int64_t>& setting,
                               double step, const QString& unit) {
    // A setting without a range gets a slider from 0 to 100.
    const settings_types::Range range = setting.range().value_or(settings_types::Range{0, 100});
    auto* slider = new IntSlider(
        label, [&setting] { return setting.get(); }, [&setting](int64_t v) { setting = v; },
        range.lower, range.upper, step, unit);
    slider->setObjectName(QString::fromLatin1(setting.key()));
    // The guard goes on the inner slider, the widget that actually receives wheel events.
    scrollsPageUnlessFocused(slider->slider());
    onRefresh([slider] { slider->refresh(); });
    addFullRow(s, slider);
    return slider;
}

void FormPage::scrollsPageUnlessFocused(QWidget* control) {
    // Not WheelFocus: the wheel alone never gives the focus.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(wheelGuard_);
}

void FormPage::enabledWhen(QWidget* w, std::function<bool()> rule) {
    // The rule is evaluated again at each refresh, not when the settings it reads change.
    onRefresh([w, rule = std::move(rule)] { w->setEnabled(rule()); });
}

} // namespace lumora
