// The settings window offscreen: sidebar dots, start page, the shared slider, the pages'
// bindings and enabled rules, the colour well, the never-dim list, the icon positions' state,
// the login item and the reset confirmation.

#include "core/Log.h"
#include "dim/DimModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"
#include "ui/ContentView.h"
#include "ui/Controls.h"
#include "ui/IconPositions.h"
#include "ui/Pages.h"

#include <QApplication>
#include <QMessageBox>
#include <QSlider>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

QApplication& qapp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct FakeIconPositions : IconPositions {
    std::optional<Date> last;
    std::vector<std::string> names;
    int64_t saved = 0, connected = 0;
    bool isBusy = false, automation = false;
    std::string text;
    int saves = 0, restores = 0, refreshes = 0, automationOpened = 0;
    ChangeStream stream;

    std::optional<Date> lastSaved() const override { return last; }
    std::vector<std::string> displays() const override { return names; }
    int64_t savedCount() const override { return saved; }
    int64_t connectedOfSaved() const override { return connected; }
    bool busy() const override { return isBusy; }
    std::string status() const override { return text; }
    bool needsAutomation() const override { return automation; }
    ChangeStream& changes() override { return stream; }
    void save() override { ++saves; }
    void restore() override { ++restores; }
    void refresh() override { ++refreshes; }
    void openAutomationSettings() override { ++automationOpened; }
};

struct FakeLoginItem : LoginItem {
    LoginItemStatus current = LoginItemStatus::NotRegistered;
    // What a register request leaves behind, and whether it fails.
    LoginItemStatus afterRegister = LoginItemStatus::Enabled;
    bool fail = false;
    LoginItemStatus status() const override { return current; }
    std::optional<std::string> registerItem() override {
        if (fail) return "permission denied";
        current = afterRegister;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override {
        current = LoginItemStatus::NotRegistered;
        return std::nullopt;
    }
};

struct SettingsWindowTest : ::testing::Test {
    SettingsWindowTest()
        : store(std::make_unique<Store>(sim.defaults)),
          env{*store, icons, login, sim.screenCapture, sim.windowServer, sim.workspace} {
        qapp();
        env.applications = [] {
            return std::vector<DesktopApp>{{"firefox-esr", "Firefox ESR", "firefox-esr"},
                                           {"Gimp-2.10", "GNU Image Manipulation Program", ""}};
        };
        env.version = "2.3.4";
    }
    sim::SimDefaultsDomain& defaults() { return sim.defaults.standardDomain(); }
    std::unique_ptr<ContentView> view() { return std::make_unique<ContentView>(env); }
    template <class T> T* find(QWidget* in, const char* name) {
        T* w = in->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The row holding a control (label and control together).
    static QWidget* row(QWidget* control) { return control->parentWidget(); }

    sim::SimPlatform sim;
    std::unique_ptr<Store> store;
    FakeIconPositions icons;
    FakeLoginItem login;
    Environment env;
};

} // namespace

// ------------------------------------------------------------------------------- shell

TEST_F(SettingsWindowTest, DotsFollowTheStoreWhoeverChangesIt) {
    auto v = view();
    EXPECT_TRUE(v->dot(Page::wallpaper)->isOn());
    EXPECT_FALSE(v->dot(Page::dim)->isOn());
    EXPECT_EQ(v->dot(Page::general), nullptr);

    store->dimEnabled = true; // as the tray menu or the shake gesture does
    settle();
    EXPECT_TRUE(v->dot(Page::dim)->isOn());

    struct Case {
        bool autoHide, autoRestore, lit;
    };
    for (Case c : {Case{false, true, true}, Case{true, false, true}, Case{false, false, false}}) {
        store->iconsAutoHide = c.autoHide;
        store->autoRestore = c.autoRestore;
        settle();
        EXPECT_EQ(v->dot(Page::icons)->isOn(), c.lit) << c.autoHide << c.autoRestore;
    }
}

TEST_F(SettingsWindowTest, StartPageIsReadButNeverWritten) {
    struct Case {
        std::optional<DefaultsValue> value;
        Page expected;
    };
    const Case cases[] = {
        {DefaultsValue("dim"), Page::dim},       {DefaultsValue("general"), Page::general},
        {DefaultsValue("Dim"), Page::wallpaper}, {DefaultsValue(""), Page::wallpaper},
        {DefaultsValue(3), Page::wallpaper},     {std::nullopt, Page::wallpaper}};
    for (const Case& c : cases) {
        if (c.value)
            defaults().values["startPage"] = *c.value;
        else
            defaults().values.erase("startPage");
        auto v = view();
        EXPECT_EQ(v->page(), c.expected);
        EXPECT_EQ(v->shownPage()->page(), c.expected);
    }

    defaults().values["startPage"] = DefaultsValue("dim");
    const int writes = defaults().writes;
    {
        auto v = view();
        v->select(Page::corners);
        EXPECT_EQ(v->shownPage()->page(), Page::corners);
        v->select(std::nullopt); // an empty selection shows the wallpaper page
        EXPECT_EQ(v->page(), std::nullopt);
        EXPECT_EQ(v->shownPage()->page(), Page::wallpaper);
    }
    EXPECT_EQ(defaults().writes, writes);
    EXPECT_EQ(*defaults().values["startPage"].string(), "dim");
}

TEST_F(SettingsWindowTest, SliderStepsFollowTheRangeAndStep) {
    struct Case {
        double lower, upper, step, expected;
    };
    for (Case c : {Case{0, 100, 1, 5}, Case{10, 150, 5, 10}, Case{0, 40, 1, 2}, Case{10, 100, 5, 5},
                   Case{0, 80, 1, 5}, Case{10, 300, 5, 25}, Case{0, 60, 1, 5}, Case{0, 90, 5, 5},
                   Case{0, 1e6, 1, 100}})
        EXPECT_EQ(IntSlider::effectiveStep(c.lower, c.upper, c.step), c.expected)
            << c.lower << "-" << c.upper << " by " << c.step;
    EXPECT_EQ(IntSlider::valueText(29, QStringLiteral("cm/s")), QStringLiteral("29 cm/s"));
    EXPECT_EQ(IntSlider::valueText(50, QStringLiteral("%")), QStringLiteral("50 %"));
}

TEST_F(SettingsWindowTest, SliderShowsOffGridValuesAndWritesEveryPositionAtOnce) {
    store->cornersEnabled = true;
    auto v = view();
    auto* radius = find<IntSlider>(v->pageView(Page::corners), "cornersRadius");
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("24 px")); // off the 5 px grid
    EXPECT_EQ(store->cornersRadius.get(), 24);
    EXPECT_EQ(radius->slider()->maximum(), 16); // 0, 5 ... 80

    int events = 0;
    auto sub = store->objectWillChange.subscribe([&] { ++events; });
    radius->slider()->setValue(7); // as a drag reports it
    EXPECT_EQ(store->cornersRadius.get(), 35);
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("35 px"));
    radius->slider()->setValue(8);
    EXPECT_EQ(store->cornersRadius.get(), 40);
    EXPECT_EQ(events, 2);

    // "Length" 10-150 moves 10, 20 ... 150 and shows the stored 25 until moved.
    auto* length = find<IntSlider>(v->pageView(Page::cursor), "cursorTrailMs");
    EXPECT_EQ(length->valueLabel()->text(), QStringLiteral("25 ms"));
    EXPECT_EQ(length->valueAt(1), 20);
    EXPECT_EQ(length->valueAt(14), 150);

    // A value set elsewhere moves the slider to the nearest position, writing nothing.
    events = 0;
    store->cornersRadius = 500;
    settle();
    EXPECT_EQ(radius->slider()->value(), 16);
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("500 px"));
    EXPECT_EQ(events, 1);
    EXPECT_EQ(store->cornersRadius.get(), 500);
}

TEST_F(SettingsWindowTest, ScreenRecordingRowPollsWhileShown) {
    sim.screenCapture.granted = false;
    ScreenRecordingRow row(sim.screenCapture);
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Not allowed"));
    EXPECT_FALSE(row.openSettingsButton()->isHidden());
    row.openSettingsButton()->click();
    EXPECT_EQ(sim.screenCapture.requests, 1);
    EXPECT_FALSE(row.granted()); // the next tick tells

    EXPECT_FALSE(row.timer().isActive());
    row.show();
    EXPECT_TRUE(row.timer().isActive());
    EXPECT_EQ(row.timer().interval(), 1500);
    sim.screenCapture.granted = true;
    row.tick();
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Allowed"));
    EXPECT_TRUE(row.openSettingsButton()->isHidden());
    row.hide();
    EXPECT_FALSE(row.timer().isActive());
}

// ------------------------------------------------------------------------------- pages

TEST_F(SettingsWindowTest, GroupsAndRulesFollowTheirSwitches) {
    auto v = view();
    auto* wallpaper = static_cast<WallpaperPage*>(v->pageView(Page::wallpaper));
    auto* cursor = static_cast<CursorPage*>(v->pageView(Page::cursor));
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    auto* corners = static_cast<CornersPage*>(v->pageView(Page::corners));
    auto* iconsPage = static_cast<IconsPage*>(v->pageView(Page::icons));

    // Defaults: parallax and cursor on, dim and corners off, tilt off, shake off, grain 0.
    EXPECT_TRUE(wallpaper->group->isEnabled());
    EXPECT_FALSE(row(find<QComboBox>(wallpaper, "perspDeg"))->isEnabled());
    EXPECT_EQ(find<QComboBox>(wallpaper, "perspDeg")->currentText(), QStringLiteral("Normal"));
    EXPECT_TRUE(cursor->group->isEnabled());
    EXPECT_FALSE(dim->group->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(dim, "dimEnabled")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(dim, "dimShake")->isEnabled()); // the shortcut stays editable
    EXPECT_FALSE(row(find<QComboBox>(dim, "dimShakeSensitivity"))->isEnabled());
    EXPECT_EQ(find<QComboBox>(dim, "dimShakeSensitivity")->currentText(), QStringLiteral("Normal"));
    EXPECT_FALSE(row(find<QCheckBox>(dim, "dimGrainAnimated"))->isEnabledTo(dim->group));
    EXPECT_FALSE(corners->group->isEnabled());
    EXPECT_FALSE(iconsPage->pickers->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(iconsPage, "iconsAutoHide")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(iconsPage, "autoRestore")->isEnabled());

    // Changes made elsewhere (menu, shake gesture) reach every page.
    store->parallaxEnabled = false;
    store->perspective = true;
    store->cursorHideWhenFast = false;
    store->dimEnabled = true;
    store->dimShake = true;
    store->dimGrain = 5;
    store->cornersEnabled = true;
    store->iconsAutoHide = true;
    settle();
    EXPECT_FALSE(wallpaper->group->isEnabled());
    EXPECT_FALSE(wallpaper->useSystemButton->isEnabled());
    EXPECT_TRUE(row(find<QComboBox>(wallpaper, "perspDeg"))->isEnabledTo(wallpaper->group));
    EXPECT_FALSE(find<IntSlider>(cursor, "cursorHideSpeed")->isEnabled());
    EXPECT_TRUE(find<IntSlider>(cursor, "cursorTrailMs")->isEnabled());
    EXPECT_TRUE(dim->group->isEnabled());
    EXPECT_TRUE(row(find<QComboBox>(dim, "dimShakeSensitivity"))->isEnabled());
    EXPECT_TRUE(row(find<QCheckBox>(dim, "dimGrainAnimated"))->isEnabled());
    EXPECT_TRUE(corners->group->isEnabled());
    EXPECT_TRUE(iconsPage->pickers->isEnabled());

    // A control writes its setting.
    find<QCheckBox>(dim, "dimEnabled")->click();
    EXPECT_FALSE(store->dimEnabled.get());
}

TEST_F(SettingsWindowTest, PickersListTheirItemsInOrderAndKeepUnknownValues) {
    auto v = view();
    auto items = [](QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out.join(QLatin1Char('|'));
    };
    QWidget* wp = v->pageView(Page::wallpaper);
    EXPECT_EQ(items(find<QComboBox>(wp, "preset")), QStringLiteral("Elegance|Silk|Depth|Cinema"));
    EXPECT_EQ(items(find<QComboBox>(wp, "opposite")),
              QStringLiteral("Opposite to cursor|Follow cursor"));
    QWidget* ip = v->pageView(Page::icons);
    EXPECT_EQ(items(find<QComboBox>(ip, "iconsPerDisplay")),
              QStringLiteral("Clicked display only|All displays"));
    EXPECT_EQ(items(find<QComboBox>(ip, "iconsDelay")),
              QStringLiteral("3 seconds|5 seconds|10 seconds|30 seconds"));

    auto* fade = find<QComboBox>(v->pageView(Page::dim), "dimFadeMs");
    EXPECT_EQ(items(fade), QStringLiteral("Off|Fast|Normal|Slow"));
    store->dimFadeMs = 300.0;
    settle();
    EXPECT_EQ(fade->currentIndex(), -1);
    EXPECT_EQ(store->dimFadeMs.get(), 300.0);
    fade->activated(3); // the user picks "Slow"
    EXPECT_EQ(store->dimFadeMs.get(), 450.0);

    auto* preset = find<QComboBox>(wp, "preset");
    preset->activated(2);
    EXPECT_EQ(store->preset.get(), "depth");
}

TEST_F(SettingsWindowTest, PictureRowShowsTheFileNameAndGoesBackToTheSystemWallpaper) {
    auto v = view();
    auto* page = static_cast<WallpaperPage*>(v->pageView(Page::wallpaper));
    EXPECT_EQ(page->pictureLabel->text(), QStringLiteral("System wallpaper"));
    EXPECT_TRUE(page->useSystemButton->isHidden());
    store->customImage = std::optional<std::string>("/home/u/Pictures/beach.heic");
    settle();
    EXPECT_EQ(page->pictureLabel->text(), QStringLiteral("beach.heic"));
    EXPECT_FALSE(page->useSystemButton->isHidden());
    page->useSystemButton->click();
    settle();
    EXPECT_FALSE(store->customImage.get().has_value());
    EXPECT_FALSE(defaults().values.contains("customImage"));
    EXPECT_EQ(page->pictureLabel->text(), QStringLiteral("System wallpaper"));
    EXPECT_TRUE(page->useSystemButton->isHidden());
}

TEST_F(SettingsWindowTest, ColourWellStoresUpperCaseHexAndReadsLenientText) {
    store->dimEnabled = true;
    auto v = view();
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    dim->colorWell->pick(QColor(255, 0, 0));
    EXPECT_EQ(store->dimColorHex.get(), "FF0000");
    dim->colorWell->pick(QColor(0x12, 0xab, 0xcd));
    EXPECT_EQ(store->dimColorHex.get(), "12ABCD");
    settle();
    EXPECT_EQ(dim->colorWell->color(), QColor(0x12, 0xab, 0xcd));

    struct Case {
        const char* stored;
        QColor shown;
    };
    for (Case c :
         {Case{"#ff8800#", QColor(0xff, 0x88, 0x00)}, Case{"ff8800", QColor(0xff, 0x88, 0)},
          Case{"zz", QColor(0, 0, 0)}, Case{"", QColor(0, 0, 0)}}) {
        store->dimColorHex = std::string(c.stored);
        settle();
        EXPECT_EQ(dim->colorWell->color(), c.shown) << c.stored;
        EXPECT_EQ(store->dimColorHex.get(), c.stored); // showing never rewrites it
    }
}

TEST_F(SettingsWindowTest, NeverDimListAddsOnceInOrderAndShowsMissingAppsByIdentifier) {
    store->dimExcluded = std::vector<std::string>{"firefox-esr"};
    int events = 0;
    auto sub = store->objectWillChange.subscribe([&] { ++events; });
    addExcluded(*store, {"firefox-esr", "Gimp-2.10", "org.example.Gone", "Gimp-2.10"});
    EXPECT_EQ(store->dimExcluded.get(),
              (std::vector<std::string>{"firefox-esr", "Gimp-2.10", "org.example.Gone"}));
    EXPECT_EQ(events, 2);

    store->dimEnabled = true;
    auto v = view();
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    auto labels = dim->excludedRows->findChildren<QWidget*>(QStringLiteral("appLabel"));
    ASSERT_EQ(labels.size(), 3);
    auto textOf = [](QWidget* w) {
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        QStringList parts;
        for (auto* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty()) parts << l->text();
        return parts.join(QLatin1Char(' '));
    };
    EXPECT_EQ(textOf(labels[0]), QStringLiteral("Firefox ESR"));
    EXPECT_EQ(textOf(labels[1]), QStringLiteral("GNU Image Manipulation Program"));
    EXPECT_EQ(textOf(labels[2]), QStringLiteral("org.example.Gone"));

    // The remove button of an app no longer installed still removes it.
    auto removes = dim->excludedRows->findChildren<QToolButton*>(QStringLiteral("remove"));
    ASSERT_EQ(removes.size(), 3);
    removes[2]->click();
    EXPECT_EQ(store->dimExcluded.get(), (std::vector<std::string>{"firefox-esr", "Gimp-2.10"}));
    settle();
    EXPECT_EQ(dim->excludedRows->findChildren<QWidget*>(QStringLiteral("appLabel")).size(), 2);

    // dimEnabled off disables the list and "Add App…" with the rest of the group.
    store->dimEnabled = false;
    settle();
    EXPECT_FALSE(dim->excludedRows->isEnabled());
}

TEST_F(SettingsWindowTest, CompositorNoteShowsWhileNoCompositorRuns) {
    sim.setCompositing({false, false});
    sim.runLoop.advance(0);
    auto v = view();
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    auto* cursor = static_cast<CursorPage*>(v->pageView(Page::cursor));
    EXPECT_FALSE(dim->compositorNote->isHidden());
    EXPECT_EQ(dim->compositorNote->text(), QString::fromUtf8(kDimNeedsCompositorText));
    EXPECT_FALSE(cursor->compositorNote->isHidden());
    sim.setCompositing({true, false});
    sim.runLoop.advance(0);
    settle();
    EXPECT_TRUE(dim->compositorNote->isHidden());
    EXPECT_TRUE(cursor->compositorNote->isHidden());
}

TEST_F(SettingsWindowTest, IconsPageShowsThePositionsStateAndCallsItsCommands) {
    auto v = view();
    auto* page = static_cast<IconsPage*>(v->pageView(Page::icons));
    EXPECT_EQ(page->lastSavedLabel->text(), QStringLiteral("Never"));
    EXPECT_EQ(page->connectedLabel->text(), QStringLiteral("0 of 0"));
    EXPECT_TRUE(page->spinner->isHidden());
    EXPECT_TRUE(page->openSettingsButton->isHidden());

    icons.stream.emit();
    icons.names = {"DELL U2720Q", "Built-in"};
    icons.saved = 2;
    icons.connected = 1;
    icons.isBusy = true;
    icons.automation = true;
    icons.text = "Lumora is not allowed to move the desktop icons.";
    icons.last = std::chrono::system_clock::now();
    settle();
    EXPECT_EQ(page->displaysLabel->text(), QStringLiteral("DELL U2720Q, Built-in"));
    EXPECT_EQ(page->connectedLabel->text(), QStringLiteral("1 of 2"));
    EXPECT_NE(page->lastSavedLabel->text(), QStringLiteral("Never"));
    EXPECT_FALSE(page->spinner->isHidden());
    EXPECT_FALSE(page->openSettingsButton->isHidden());
    EXPECT_EQ(page->statusLabel->text(), QString::fromStdString(icons.text));

    for (auto* b : page->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Save Positions")) b->click();
        if (b->text() == QStringLiteral("Restore Positions")) b->click();
    }
    page->openSettingsButton->click();
    EXPECT_EQ(icons.saves, 1);
    EXPECT_EQ(icons.restores, 1);
    EXPECT_EQ(icons.automationOpened, 1);

    const int before = icons.refreshes;
    v->select(Page::icons);
    v->show();
    settle();
    EXPECT_GT(icons.refreshes, before);
}

// ------------------------------------------------------------------------------- general

TEST_F(SettingsWindowTest, LoginSwitchShowsWhatTheSystemHolds) {
    auto v = view();
    auto* general = static_cast<GeneralPage*>(v->pageView(Page::general));
    EXPECT_FALSE(general->loginSwitch->isChecked());

    LogCapture log;
    login.fail = true;
    general->loginSwitch->click();
    EXPECT_FALSE(general->loginSwitch->isChecked());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Login item change failed: permission denied");

    login.fail = false;
    login.afterRegister = LoginItemStatus::RequiresApproval;
    general->loginSwitch->click();
    EXPECT_FALSE(general->loginSwitch->isChecked());

    login.afterRegister = LoginItemStatus::Enabled;
    general->loginSwitch->click();
    EXPECT_TRUE(general->loginSwitch->isChecked());
    general->loginSwitch->click();
    EXPECT_FALSE(general->loginSwitch->isChecked());
    EXPECT_EQ(login.current, LoginItemStatus::NotRegistered);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(SettingsWindowTest, ResetAsksFirstAndCancelChangesNothing) {
    store->dimEnabled = true;
    store->cornersRadius = 40;
    store->showInDock = true;
    store->showWindowAtLaunch = false;
    auto v = view();
    v->select(Page::general);
    auto* general = static_cast<GeneralPage*>(v->pageView(Page::general));

    general->askReset();
    ASSERT_TRUE(general->resetDialog);
    EXPECT_TRUE(general->confirmReset);
    EXPECT_EQ(general->resetDialog->text(),
              QStringLiteral("Reset all settings to their defaults?"));
    general->resetDialog->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(general->confirmReset);
    EXPECT_TRUE(store->dimEnabled.get());
    EXPECT_EQ(store->cornersRadius.get(), 40);

    general->askReset();
    ASSERT_TRUE(general->resetDialog);
    general->resetConfirmButton->click();
    settle();
    EXPECT_FALSE(general->confirmReset);
    EXPECT_FALSE(store->dimEnabled.get());
    EXPECT_EQ(store->cornersRadius.get(), 24);
    EXPECT_TRUE(store->showInDock.get());
    EXPECT_FALSE(store->showWindowAtLaunch.get());
    // Every page shows the defaults at once; the selected page stays.
    EXPECT_FALSE(find<QCheckBox>(v->pageView(Page::dim), "dimEnabled")->isChecked());
    EXPECT_EQ(find<IntSlider>(v->pageView(Page::corners), "cornersRadius")->valueLabel()->text(),
              QStringLiteral("24 px"));
    EXPECT_FALSE(v->dot(Page::dim)->isOn());
    EXPECT_TRUE(find<QCheckBox>(general, "showInDock")->isChecked());
    EXPECT_EQ(v->page(), Page::general);
}

TEST_F(SettingsWindowTest, AboutShowsVersionAndCredits) {
    auto v = view();
    auto* general = static_cast<GeneralPage*>(v->pageView(Page::general));
    EXPECT_EQ(general->versionLabel->text(), QStringLiteral("2.3.4"));
    EXPECT_TRUE(general->creditsText->isHidden());
    general->creditsToggle->click();
    EXPECT_FALSE(general->creditsText->isHidden());
    EXPECT_TRUE(general->creditsText->isReadOnly());
    // No notices file given: the built-in sentence.
    EXPECT_EQ(general->creditsText->toPlainText(), GeneralPage::builtInCredits);
}
