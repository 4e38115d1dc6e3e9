#pragma once
// The settings window's content: a sidebar of the six pages in two sections ("Modules" with an
// on/off dot per module, "App" with General) and the selected page beside it. The start page
// comes from "startPage" (read once, never written). Every page and dot follows the store, the
// icon positions' state and the compositing manager: each change schedules one refresh on the
// next turn of the Qt loop.

#include "core/ChangeStream.h"
#include "ui/Environment.h"
#include "ui/Page.h"

#include <QListWidget>
#include <QStackedWidget>
#include <QWidget>
#include <map>
#include <optional>

namespace lumora {

class Dot;
class FormPage;

class ContentView : public QWidget {
public:
    explicit ContentView(Environment& env, QWidget* parent = nullptr);
    ~ContentView() override;

    std::optional<Page> page() const { return page_; }
    // Selects a page as a click on its sidebar row does; none clears the selection.
    void select(std::optional<Page> page);
    // The page shown in the detail column.
    FormPage* shownPage() const;
    FormPage* pageView(Page page) const { return pages_.at(page); }
    // The dot of a module row; null for General.
    Dot* dot(Page page) const;
    QListWidget* sidebar() const { return sidebar_; }
    // Refreshes dots and pages now.
    void refresh();

private:
    void scheduleRefresh();
    void showSelected();

    Environment& env_;
    std::optional<Page> page_;
    QListWidget* sidebar_;
    QStackedWidget* detail_;
    std::map<Page, FormPage*> pages_;
    std::map<Page, QListWidgetItem*> rows_;
    std::map<Page, Dot*> dots_;
    bool refreshPending_ = false;
    Subscription storeSink_, iconsSink_, compositingSink_;
};

} // namespace lumora
