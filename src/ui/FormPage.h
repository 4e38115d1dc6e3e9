#pragma once
// A settings page: a grouped form of sections (optional header, rows, optional footer), each row
// its label on the left and its control on the right, under the page's title. Controls are bound
// to store settings: a control writes its setting when the user changes it, and refresh() shows
// every bound setting and enabled rule again (it writes nothing).

#include "settings/Store.h"
#include "ui/Controls.h"
#include "ui/Environment.h"
#include "ui/Page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

namespace lumora {

class FormPage : public QWidget {
public:
    FormPage(Environment& env, Page page, QWidget* parent = nullptr);
    Page page() const { return page_; }
    // The navigation title shown above the form.
    QString navigationTitle() const { return QString::fromUtf8(title(page_)); }
    // Shows the current settings again.
    virtual void refresh();
    QScrollArea* scrollArea() const { return scroll_; }

    struct Section {
        QWidget* widget;   // header, box and footer
        QVBoxLayout* rows; // inside the box
        QLabel* footer;    // null without a footer
    };

protected:
    // A section on the page, or inside `group` when given.
    Section addSection(const QString& header, const QString& footer, QWidget* group = nullptr);
    // A group of sections, disabled together.
    QWidget* addGroup();
    // A row: `label` left, `control` right; returns the row.
    QWidget* addRow(Section& s, const QString& label, QWidget* control);
    void addFullRow(Section& s, QWidget* w);
    // A full-width note with `text`, named `name`, shown only while `shown` holds (checked at
    // each refresh).
    QLabel* addNote(Section& s, const char* text, const char* name, std::function<bool()> shown);
    // A note shown only while no compositing manager runs.
    QLabel* addCompositorNote(Section& s, const char* text);

    QCheckBox* addSwitch(Section& s, const QString& label, Setting<bool>& setting);
    template <class T>
    QComboBox* addPicker(Section& s, const QString& label, Setting<T>& setting,
                         std::vector<std::pair<QString, T>> items);
    // A slider over the setting's range (settings table), moving by `step` as IntSlider does.
    IntSlider* addSlider(Section& s, const QString& label, Setting<int64_t>& setting, double step,
                         const QString& unit);
    // `control` takes wheel events only while it has the keyboard focus (a click or Tab gives it);
    // otherwise the wheel scrolls the page, so passing over it never changes its setting.
    void scrollsPageUnlessFocused(QWidget* control);
    // `w` is enabled exactly while `rule` holds (checked at each refresh).
    void enabledWhen(QWidget* w, std::function<bool()> rule);
    void onRefresh(std::function<void()> fn) { refreshers_.push_back(std::move(fn)); }

    Environment& env_;
    Store& store_;

private:
    Page page_;
    QScrollArea* scroll_;
    QObject* wheelGuard_;
    QVBoxLayout* layout_;
    std::vector<std::function<void()>> refreshers_;
};

template <class T>
QComboBox* FormPage::addPicker(Section& s, const QString& label, Setting<T>& setting,
                               std::vector<std::pair<QString, T>> items) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(setting.key()));
    box->setAccessibleName(label);
    scrollsPageUnlessFocused(box);
    for (const auto& item : items)
        box->addItem(item.first);
    QObject::connect(box, &QComboBox::activated, box, [&setting, items](int index) {
        if (index >= 0 && size_t(index) < items.size()) setting = items[size_t(index)].second;
    });
    onRefresh([box, &setting, items] {
        int index = -1;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].second == setting.get()) index = int(i);
        QSignalBlocker block(box);
        // A stored value matching no item shows no item and stays stored.
        box->setCurrentIndex(index);
    });
    addRow(s, label, box);
    return box;
}

} // namespace lumora
