// The settings window offscreen: sidebar dots, start page, the shared slider, the pages'
// bindings and enabled rules, the colour well, the never-dim list, the icon positions' state,
// the login item and the reset confirmation.

#include "core/Log.h"
#include "cursor/CursorBlurModule.h"
#include "dim/DimModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"
#include "ui/ContentView.h"
#include "ui/Controls.h"
#include "ui/IconPositions.h"
#include "ui/Pages.h"

#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace lumora;

namespace lumora {
// A failing comparison shows the value, not its bytes.
void PrintTo(const DefaultsValue& v, std::ostream* os) {
    // gtest finds PrintTo by argument-dependent lookup, so it must sit in namespace lumora beside
    // DefaultsValue. Strings are printed quoted, numbers bare, and other kinds only by name.
    if (auto s = v.string())
        *os << '"' << *s << '"';
    else if (auto n = v.number())
        *os << *n;
    else
        *os << "(array or dictionary)";
}
} // namespace lumora

namespace {

// One QApplication serves the whole test binary. It is built on the first call and never
// destroyed, and argc and argv are static because QApplication keeps referring to them for its
// lifetime.
QApplication& qapp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The offscreen platform lets widgets be created, shown and laid out without a display. A
        // platform already chosen in the environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Store notifications and layout may post further events while being handled, so several rounds of
// processing let such chains finish before a check.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The texts of the labels named `name` (section headers, footers) on a page, top to bottom.
QStringList texts(QWidget* page, const char* name) {
    // Labels are matched by object name, so pages must name their header and footer labels
    // sectionHeader and sectionFooter for these checks to see them.
    QStringList out;
    for (auto* l : page->findChildren<QLabel*>(QString::fromLatin1(name)))
        out << l->text();
    return out;
}

// Each query returns a field the test sets, and each command only counts its calls. stream lets a
// test emit the change the icons page listens for.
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
    // A failing register returns its message and leaves current as it was. A succeeding one moves
    // current to afterRegister, which may be a state other than Enabled.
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
    // Members are built in declaration order, so sim comes before store, which reads its defaults,
    // and env holds references to store, icons, login and the sim's services. qapp() runs in the
    // body, before any test creates a widget.
    SettingsWindowTest()
        : store(std::make_unique<Store>(sim.defaults)),
          env{*store,           icons,         login,     sim.screenCapture,
              sim.windowServer, sim.workspace, sim.cursor} {
        qapp();
        // Two installed apps, each with an identifier and a display name. The never-dim list test
        // resolves names through this list.
        env.applications = [] {
            return std::vector<DesktopApp>{{"firefox-esr", "Firefox ESR", "firefox-esr"},
                                           {"Gimp-2.10", "GNU Image Manipulation Program", ""}};
        };
        env.version = "2.3.4";
    }
    sim::SimDefaultsDomain& defaults() { return sim.defaults.standardDomain(); }
    // Each call builds a fresh window from env, so a test can change the store or the defaults
    // first and see how a new window reads them.
    std::unique_ptr<ContentView> view() { return std::make_unique<ContentView>(env); }
    template <class T> T* find(QWidget* in, const char* name) {
        // EXPECT rather than ASSERT: an ASSERT cannot be used in a function that returns a value.
        // A missing child fails the test and yields nullptr.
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
    // With default settings, parallax is on so the wallpaper dot is lit, dim is off, and the
    // General page has no dot at all.
    EXPECT_TRUE(v->dot(Page::wallpaper)->isOn());
    EXPECT_FALSE(v->dot(Page::dim)->isOn());
    EXPECT_EQ(v->dot(Page::general), nullptr);

    store->dimEnabled = true; // as the tray menu or the shake gesture does
    settle();
    EXPECT_TRUE(v->dot(Page::dim)->isOn());

    struct Case {
        bool autoHide, autoRestore, lit;
    };
    // The icons dot is lit when either iconsAutoHide or autoRestore is on, and dark only when both
    // are off.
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
    // Only an exact lower-case page name selects a page. "Dim", an empty string, a number or a
    // missing key all fall back to the wallpaper page.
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
    // The writes counter makes sure that selecting pages, including an empty selection, never
    // stores startPage.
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
    // The stored start page is still the one read at creation, not the last page shown.
    EXPECT_EQ(*defaults().values["startPage"].string(), "dim");
}

TEST_F(SettingsWindowTest, SliderStepsFollowTheRangeAndStep) {
    struct Case {
        double lower, upper, step, expected;
    };
    // For example, 0 to 100 by 1 moves by 5, 0 to 40 by 1 by 2, 10 to 300 by 5 by 25, and 0 to 1e6
    // by 1 by 100. Every effective step is a whole multiple of the given step.
    for (Case c : {Case{0, 100, 1, 5}, Case{10, 150, 5, 10}, Case{0, 40, 1, 2}, Case{10, 100, 5, 5},
                   Case{0, 80, 1, 5}, Case{10, 300, 5, 25}, Case{0, 60, 1, 5}, Case{0, 90, 5, 5},
                   Case{0, 1e6, 1, 100}})
        EXPECT_EQ(IntSlider::effectiveStep(c.lower, c.upper, c.step), c.expected)
            << c.lower << "-" << c.upper << " by " << c.step;
    // The value and unit are always separated by a space, even for "%".
    EXPECT_EQ(IntSlider::valueText(29, QStringLiteral("cm/s")), QStringLiteral("29 cm/s"));
    EXPECT_EQ(IntSlider::valueText(50, QStringLiteral("%")), QStringLiteral("50 %"));
}

TEST_F(SettingsWindowTest, SliderShowsOffGridValuesAndWritesEveryPositionAtOnce) {
    // Corners are enabled so the radius slider can be worked.
    store->cornersEnabled = true;
    auto v = view();
    auto* radius = find<IntSlider>(v->pageView(Page::corners), "cornersRadius");
    // The stored 24 lies between positions 20 and 25, and the label shows it exactly while nothing
    // is written back.
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("24 px")); // off the 5 px grid
    EXPECT_EQ(store->cornersRadius.get(), 24);
    // 0 to 80 by 5 is 17 positions, indices 0 to 16.
    EXPECT_EQ(radius->slider()->maximum(), 16); // 0, 5 ... 80

    int events = 0;
    auto sub = store->objectWillChange.subscribe([&] { ++events; });
    // Position 7 is 0 + 7 × 5 = 35, written the moment the slider reports it, not on release. Two
    // positions are two writes and two events.
    radius->slider()->setValue(7); // as a drag reports it
    EXPECT_EQ(store->cornersRadius.get(), 35);
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("35 px"));
    radius->slider()->setValue(8);
    EXPECT_EQ(store->cornersRadius.get(), 40);
    EXPECT_EQ(events, 2);

    // "Length" 10-150 moves 10, 20 ... 150 and shows the stored 25 until moved.
    auto* length = find<IntSlider>(v->pageView(Page::cursor), "cursorTrailMs");
    EXPECT_EQ(length->valueLabel()->text(), QStringLiteral("25 ms"));
    // Length moves by 10 from 10, so position 1 is 20 and position 14 is 10 + 14 × 10 = 150.
    EXPECT_EQ(length->valueAt(1), 20);
    EXPECT_EQ(length->valueAt(14), 150);

    // A value set elsewhere moves the slider to the nearest position, writing nothing.
    events = 0;
    // Only this assignment emits (events is 1). Moving the slider to position 16 for an
    // out-of-range 500 writes nothing, so the store keeps 500 and the label shows it.
    store->cornersRadius = 500;
    settle();
    EXPECT_EQ(radius->slider()->value(), 16);
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("500 px"));
    EXPECT_EQ(events, 1);
    EXPECT_EQ(store->cornersRadius.get(), 500);
}

TEST_F(SettingsWindowTest, ScreenRecordingRowPollsWhileShown) {
    // Without the permission, the row shows "Not allowed" and offers the settings button. A click
    // only files a request and does not flip the row.
    sim.screenCapture.granted = false;
    ScreenRecordingRow row(sim.screenCapture);
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Not allowed"));
    EXPECT_FALSE(row.openSettingsButton()->isHidden());
    row.openSettingsButton()->click();
    EXPECT_EQ(sim.screenCapture.requests, 1);
    EXPECT_FALSE(row.granted()); // the next tick tells

    // The row polls only while it is visible: the 1.5 s timer starts on show and stops on hide.
    EXPECT_FALSE(row.timer().isActive());
    row.show();
    EXPECT_TRUE(row.timer().isActive());
    EXPECT_EQ(row.timer().interval(), 1500);
    sim.screenCapture.granted = true;
    // The tick stands in for the timer firing once, and it picks up the newly granted permission.
    row.tick();
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Allowed"));
    EXPECT_TRUE(row.openSettingsButton()->isHidden());
    row.hide();
    EXPECT_FALSE(row.timer().isActive());
}

// A picker or slider changes on the wheel only while it has the focus; otherwise the wheel
// scrolls the page beneath the pointer.
TEST_F(SettingsWindowTest, TheWheelScrollsThePageUnlessTheControlHasTheFocus) {
    store->dimEnabled = true;
    auto v = view();
    // 760 by 460 is smaller than the dim page, so its scroll area has somewhere to scroll.
    v->resize(760, 460);
    v->select(Page::dim);
    v->show();
    // The window must be active for setFocus below to give focus.
    QApplication::setActiveWindow(v.get());
    settle();
    FormPage* page = v->pageView(Page::dim);
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must be taller than the window";
    auto wheel = [&](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        // One notch down (angle delta -120), aimed at the middle of the control.
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
        settle();
    };
    auto* fade = find<QComboBox>(page, "dimFadeMs");
    QSlider* strength = find<IntSlider>(page, "dimIntensity")->slider();
    const int writes = defaults().writes;
    // An unfocused picker and slider both pass the wheel on: the page scrolls further down, and no
    // setting is written.
    for (QWidget* control : {static_cast<QWidget*>(fade), static_cast<QWidget*>(strength)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        const int scrolled = bar->value();
        wheel(control);
        EXPECT_GT(bar->value(), scrolled);
        EXPECT_EQ(defaults().writes, writes);
    }
    // Both settings keep their defaults: Normal fade (200) and strength 50.
    EXPECT_EQ(store->dimFadeMs.get(), 200.0);
    EXPECT_EQ(store->dimIntensity.get(), 50);

    // Focused (a click or Tab), the control takes the wheel and the page stays.
    fade->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(fade->hasFocus());
    int scrolled = bar->value();
    wheel(fade);
    // One notch down on the focused fade picker moves from Normal (200) to the next item, Slow
    // (450).
    EXPECT_EQ(store->dimFadeMs.get(), 450.0);
    EXPECT_EQ(bar->value(), scrolled);
    strength->setFocus(Qt::OtherFocusReason);
    wheel(strength);
    // The exact new strength is not checked, only that the slider took the wheel and the page did
    // not scroll.
    EXPECT_NE(store->dimIntensity.get(), 50);
    EXPECT_EQ(bar->value(), scrolled);
}

// Linux desktops ask no permission before a screen capture: no Screen Recording row, and the
// Image footer says where the wallpaper comes from. A desktop that asks shows both rows.
TEST_F(SettingsWindowTest, TheScreenRecordingRowShowsOnlyWhereThereIsSuchAPermission) {
    // Both cases build a new window, because whether the row exists is decided when the pages are
    // built.
    for (bool permission : {false, true}) {
        SCOPED_TRACE(permission);
        sim.screenCapture.permission = permission;
        auto v = view();
        int rows = 0;
        for (Page p : {Page::wallpaper, Page::general})
            for (auto* w : v->pageView(p)->findChildren<QWidget*>())
                rows += dynamic_cast<ScreenRecordingRow*>(w) ? 1 : 0;
        // Wallpaper and General each hold one row when the desktop asks for the permission.
        EXPECT_EQ(rows, permission ? 2 : 0);
        const QStringList footers = texts(v->pageView(Page::wallpaper), "sectionFooter");
        // The Image footer is the wallpaper page's second footer, and it names the permission only
        // when there is one.
        ASSERT_EQ(footers.size(), 2);
        EXPECT_EQ(footers[1].contains(QStringLiteral("Screen Recording")), permission);
        EXPECT_EQ(texts(v->pageView(Page::general), "sectionHeader")
                      .contains(QStringLiteral("Permissions")),
                  permission);
    }
}

// ------------------------------------------------------------------------------- pages

TEST_F(SettingsWindowTest, GroupsAndRulesFollowTheirSwitches) {
    auto v = view();
    // These casts rely on pageView returning the concrete page class for each Page value.
    auto* wallpaper = static_cast<WallpaperPage*>(v->pageView(Page::wallpaper));
    auto* cursor = static_cast<CursorPage*>(v->pageView(Page::cursor));
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    auto* corners = static_cast<CornersPage*>(v->pageView(Page::corners));
    auto* iconsPage = static_cast<IconsPage*>(v->pageView(Page::icons));

    // Defaults: parallax and cursor on, dim and corners off, tilt off, shake off, grain 0.
    EXPECT_TRUE(wallpaper->group->isEnabled());
    // Perspective is off by default, so the intensity row is disabled but still shows the default
    // 4.0 as "Normal".
    EXPECT_FALSE(row(find<QComboBox>(wallpaper, "perspDeg"))->isEnabled());
    EXPECT_EQ(find<QComboBox>(wallpaper, "perspDeg")->currentText(), QStringLiteral("Normal"));
    EXPECT_TRUE(cursor->group->isEnabled());
    EXPECT_FALSE(dim->group->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(dim, "dimEnabled")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(dim, "dimShake")->isEnabled()); // the shortcut stays editable
    // The sensitivity row follows dimShake, which is off by default.
    EXPECT_FALSE(row(find<QComboBox>(dim, "dimShakeSensitivity"))->isEnabled());
    EXPECT_EQ(find<QComboBox>(dim, "dimShakeSensitivity")->currentText(), QStringLiteral("Normal"));
    // isEnabledTo asks about the row relative to its group, which is itself disabled. The row
    // stays off even then, because the default grain is 0.
    EXPECT_FALSE(row(find<QCheckBox>(dim, "dimGrainAnimated"))->isEnabledTo(dim->group));
    EXPECT_FALSE(corners->group->isEnabled());
    // The icons pickers follow iconsAutoHide, but both switches that light the icons dot stay
    // editable.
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
    // Store changes reach the widgets only after pending events have run.
    settle();
    EXPECT_FALSE(wallpaper->group->isEnabled());
    // With parallax off, the button is disabled along with the rest of the group.
    EXPECT_FALSE(wallpaper->useSystemButton->isEnabled());
    // Checked relative to the disabled group: perspective is on, so the row itself is enabled.
    EXPECT_TRUE(row(find<QComboBox>(wallpaper, "perspDeg"))->isEnabledTo(wallpaper->group));
    // The hide speed follows cursorHideWhenFast, but the trail length does not.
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
    // Items are joined with '|', so a failure shows the whole list in order.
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
    // 300 matches no item, so the picker shows no selection and the store keeps the odd value.
    store->dimFadeMs = 300.0;
    settle();
    EXPECT_EQ(fade->currentIndex(), -1);
    EXPECT_EQ(store->dimFadeMs.get(), 300.0);
    // Calling activated directly stands in for a user choice. A programmatic setCurrentIndex would
    // not emit it.
    fade->activated(3); // the user picks "Slow"
    EXPECT_EQ(store->dimFadeMs.get(), 450.0);

    auto* preset = find<QComboBox>(wp, "preset");
    // Item 2 is "Depth", which stores the lower-case "depth".
    preset->activated(2);
    EXPECT_EQ(store->preset.get(), "depth");
}

TEST_F(SettingsWindowTest, PictureRowShowsTheFileNameAndGoesBackToTheSystemWallpaper) {
    auto v = view();
    auto* page = static_cast<WallpaperPage*>(v->pageView(Page::wallpaper));
    // With no custom image, the row names the system wallpaper and hides the button.
    EXPECT_EQ(page->pictureLabel->text(), QStringLiteral("System wallpaper"));
    EXPECT_TRUE(page->useSystemButton->isHidden());
    store->customImage = std::optional<std::string>("/home/u/Pictures/beach.heic");
    settle();
    // Only the file name of the stored path is shown.
    EXPECT_EQ(page->pictureLabel->text(), QStringLiteral("beach.heic"));
    EXPECT_FALSE(page->useSystemButton->isHidden());
    page->useSystemButton->click();
    settle();
    // The button clears the setting, and an absent value removes the key from the domain.
    EXPECT_FALSE(store->customImage.get().has_value());
    EXPECT_FALSE(defaults().values.contains("customImage"));
    EXPECT_EQ(page->pictureLabel->text(), QStringLiteral("System wallpaper"));
    EXPECT_TRUE(page->useSystemButton->isHidden());
}

TEST_F(SettingsWindowTest, ColourWellStoresUpperCaseHexAndReadsLenientText) {
    // Dim is enabled so the colour well is usable.
    store->dimEnabled = true;
    auto v = view();
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    // Each pick writes six upper-case hex digits without a '#'.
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
    // "#ff8800#" and "ff8800" are expected to show the same orange, and "zz" and "" show black.
    // The stored text stays as it was in every case.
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
    // The list starts with the first app already in it.
    store->dimExcluded = std::vector<std::string>{"firefox-esr"};
    int events = 0;
    auto sub = store->objectWillChange.subscribe([&] { ++events; });
    // The first id is already listed and "Gimp-2.10" comes twice. The expected result holds three
    // distinct ids in first-seen order, and this call is expected to emit two change events.
    addExcluded(*store, {"firefox-esr", "Gimp-2.10", "org.example.Gone", "Gimp-2.10"});
    EXPECT_EQ(store->dimExcluded.get(),
              (std::vector<std::string>{"firefox-esr", "Gimp-2.10", "org.example.Gone"}));
    EXPECT_EQ(events, 2);

    store->dimEnabled = true;
    auto v = view();
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    // Rows are found by the appLabel name. An app known to env.applications shows its display
    // name, and the unknown id shows as itself.
    auto labels = dim->excludedRows->findChildren<QWidget*>(QStringLiteral("appLabel"));
    ASSERT_EQ(labels.size(), 3);
    auto textOf = [](QWidget* w) {
        // An app label may be a plain QLabel or a widget holding several labels. Its non-empty
        // texts are joined with spaces.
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
    // Index 2 is the id no installed app has, and its row can still be removed.
    removes[2]->click();
    EXPECT_EQ(store->dimExcluded.get(), (std::vector<std::string>{"firefox-esr", "Gimp-2.10"}));
    settle();
    EXPECT_EQ(dim->excludedRows->findChildren<QWidget*>(QStringLiteral("appLabel")).size(), 2);

    // dimEnabled off disables the list and "Add App…" with the rest of the group.
    store->dimEnabled = false;
    settle();
    // The list is disabled along with the rest of the dim group.
    EXPECT_FALSE(dim->excludedRows->isEnabled());
}

TEST_F(SettingsWindowTest, CompositorNoteShowsWhileNoCompositorRuns) {
    sim.setCompositing({false, false});
    // advance(0) runs what the compositing change queued before the window is built.
    sim.runLoop.advance(0);
    auto v = view();
    auto* dim = static_cast<DimPage*>(v->pageView(Page::dim));
    auto* cursor = static_cast<CursorPage*>(v->pageView(Page::cursor));
    EXPECT_FALSE(dim->compositorNote->isHidden());
    // Both the dim and cursor pages show a note while compositing is reported off.
    EXPECT_EQ(dim->compositorNote->text(), QString::fromUtf8(kDimNeedsCompositorText));
    EXPECT_FALSE(cursor->compositorNote->isHidden());
    sim.setCompositing({true, false});
    // After the state changes, the notes must hide in windows that already exist.
    sim.runLoop.advance(0);
    settle();
    EXPECT_TRUE(dim->compositorNote->isHidden());
    EXPECT_TRUE(cursor->compositorNote->isHidden());
}

// On Wayland: the pointer note shows where the compositor keeps the pointer to itself, and the
// hide controls are disabled, whatever their settings, with a footer saying why.
TEST_F(SettingsWindowTest, CursorPageShowsWhatTheDesktopDoesNotOffer) {
    // The switch is on, so any disabled hide control below is due to the desktop, not to this
    // setting.
    store->cursorHideWhenFast = true;
    for (bool wayland : {false, true}) {
        SCOPED_TRACE(wayland);
        // Both capabilities are removed together to stand for a Wayland session.
        sim.cursor.hidable = !wayland;
        sim.windowServer.knowsPointerEverywhere = !wayland;
        auto v = view();
        auto* cursor = static_cast<CursorPage*>(v->pageView(Page::cursor));
        EXPECT_EQ(cursor->pointerNote->isHidden(), !wayland);
        EXPECT_EQ(cursor->pointerNote->text(), QString::fromUtf8(kCursorTrailNeedsPointerText));
        EXPECT_EQ(row(find<QCheckBox>(cursor, "cursorHideWhenFast"))->isEnabled(), !wayland);
        EXPECT_EQ(find<IntSlider>(cursor, "cursorHideSpeed")->isEnabled(), !wayland);
        EXPECT_EQ(texts(cursor, "sectionFooter").contains(QString::fromUtf8(kCursorCannotHideText)),
                  wayland);
        // The trail itself stays available on either desktop.
        EXPECT_TRUE(row(find<QCheckBox>(cursor, "cursorEnabled"))->isEnabled());
    }
}

// "Last saved" in the user's locale: medium date, short time, as each locale writes them.
TEST(IconsPageDates, MediumDateAndShortTimeOfTheLocale) {
    const auto date = IconPositions::Date(std::chrono::seconds(1797429900)); // 2026-12-16 14:05 UTC
    const std::pair<const char*, const char16_t*> cases[] = {
        {"en_GB", u"16 Dec 2026, 14:05"},
        {"en_US", u"Dec 16, 2026, 2:05\u202fPM"},
        {"de_DE", u"16.12.2026, 14:05"},
        {"fr_FR", u"16 déc. 2026, 14:05"},
    };
    // Every case is formatted in UTC, so the expected text depends only on the locale.
    for (const auto& [locale, text] : cases)
        EXPECT_EQ(IconsPage::formatDate(date, locale, u"UTC"), QString::fromUtf16(text)) << locale;
    // In the Berlin zone the same instant reads one hour later than in UTC.
    EXPECT_EQ(IconsPage::formatDate(date, "de_DE", u"Europe/Berlin"),
              QStringLiteral("16.12.2026, 15:05"));
}

TEST_F(SettingsWindowTest, IconsPageShowsThePositionsStateAndCallsItsCommands) {
    auto v = view();
    auto* page = static_cast<IconsPage*>(v->pageView(Page::icons));
    // With no saved positions, the page shows "Never" and "0 of 0", and both the spinner and the
    // settings button are hidden.
    EXPECT_EQ(page->lastSavedLabel->text(), QStringLiteral("Never"));
    EXPECT_EQ(page->connectedLabel->text(), QStringLiteral("0 of 0"));
    EXPECT_TRUE(page->spinner->isHidden());
    EXPECT_TRUE(page->openSettingsButton->isHidden());

    // The change is emitted before the fields are set. These checks pass only if the page reads
    // the service later, while events are processed, rather than inside emit.
    icons.stream.emit();
    icons.names = {"DELL U2720Q", "Built-in"};
    icons.saved = 2;
    icons.connected = 1;
    icons.isBusy = true;
    icons.automation = true;
    icons.text = "Lumora is not allowed to move the desktop icons.";
    icons.last = std::chrono::system_clock::now();
    settle();
    // Display names are joined with ", ", and "1 of 2" is connectedOfSaved against savedCount.
    EXPECT_EQ(page->displaysLabel->text(), QStringLiteral("DELL U2720Q, Built-in"));
    EXPECT_EQ(page->connectedLabel->text(), QStringLiteral("1 of 2"));
    EXPECT_EQ(page->lastSavedLabel->text(), IconsPage::formatDate(*icons.last));
    EXPECT_FALSE(page->spinner->isHidden());
    EXPECT_FALSE(page->openSettingsButton->isHidden());
    EXPECT_EQ(page->statusLabel->text(), QString::fromStdString(icons.text));

    // The buttons are found by their visible text, so each command must be reached through its own
    // button.
    for (auto* b : page->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Save Positions")) b->click();
        if (b->text() == QStringLiteral("Restore Positions")) b->click();
    }
    page->openSettingsButton->click();
    EXPECT_EQ(icons.saves, 1);
    EXPECT_EQ(icons.restores, 1);
    EXPECT_EQ(icons.automationOpened, 1);

    // Showing the icons page is expected to ask the service to refresh at least once.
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
    // NotRegistered at start shows the switch off.
    EXPECT_FALSE(general->loginSwitch->isChecked());

    LogCapture log;
    login.fail = true;
    general->loginSwitch->click();
    // A failed register leaves the switch off and logs one line with the returned message.
    EXPECT_FALSE(general->loginSwitch->isChecked());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Login item change failed: permission denied");

    login.fail = false;
    login.afterRegister = LoginItemStatus::RequiresApproval;
    general->loginSwitch->click();
    // RequiresApproval is not Enabled, so the switch stays off even though the request succeeded.
    EXPECT_FALSE(general->loginSwitch->isChecked());

    login.afterRegister = LoginItemStatus::Enabled;
    general->loginSwitch->click();
    EXPECT_TRUE(general->loginSwitch->isChecked());
    general->loginSwitch->click();
    EXPECT_FALSE(general->loginSwitch->isChecked());
    EXPECT_EQ(login.current, LoginItemStatus::NotRegistered);
    // Only the first failure was logged; the successful changes log nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

// The login item is read again each time the General page is shown.
TEST_F(SettingsWindowTest, TheLoginSwitchIsReadAgainWhenThePageIsShown) {
    // The system entry is set before the window is built, so the first showing reads Enabled.
    login.current = LoginItemStatus::Enabled;
    auto v = view();
    v->select(Page::general);
    v->show();
    settle();
    auto* general = static_cast<GeneralPage*>(v->pageView(Page::general));
    EXPECT_TRUE(general->loginSwitch->isChecked());

    login.current = LoginItemStatus::NotRegistered; // the entry removed elsewhere
    // Leaving the page and selecting it again rereads the entry.
    v->select(Page::dim);
    v->select(Page::general);
    settle();
    EXPECT_FALSE(general->loginSwitch->isChecked());

    login.current = LoginItemStatus::Enabled; // and added again while the window was closed
    // So does hiding the window and showing it again.
    v->hide();
    v->show();
    settle();
    EXPECT_TRUE(general->loginSwitch->isChecked());
}

TEST_F(SettingsWindowTest, ResetAsksFirstAndCancelChangesNothing) {
    // Four settings are changed, two of which reset is expected to leave alone.
    store->dimEnabled = true;
    store->cornersRadius = 40;
    store->showInDock = true;
    store->showWindowAtLaunch = false;
    auto v = view();
    v->select(Page::general);
    auto* general = static_cast<GeneralPage*>(v->pageView(Page::general));

    // askReset only opens the dialog and sets confirmReset. Nothing changes until a button is
    // clicked.
    general->askReset();
    ASSERT_TRUE(general->resetDialog);
    EXPECT_TRUE(general->confirmReset);
    EXPECT_EQ(general->resetDialog->text(),
              QStringLiteral("Reset all settings to their defaults?"));
    // Cancel closes the dialog and leaves every setting as it was.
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
    // Confirmed: dim goes back off and the radius back to 24.
    EXPECT_FALSE(store->dimEnabled.get());
    EXPECT_EQ(store->cornersRadius.get(), 24);
    // showInDock and showWindowAtLaunch keep their values through a reset, as the Store tests show
    // for showInDock.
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
    // The version text comes from env.version as it is.
    EXPECT_EQ(general->versionLabel->text(), QStringLiteral("2.3.4"));
    // Credits are hidden until the toggle is clicked, and then shown read-only.
    EXPECT_TRUE(general->creditsText->isHidden());
    general->creditsToggle->click();
    EXPECT_FALSE(general->creditsText->isHidden());
    EXPECT_TRUE(general->creditsText->isReadOnly());
    // No notices file given: the built-in sentence.
    EXPECT_EQ(general->creditsText->toPlainText(), GeneralPage::builtInCredits);
}

// ------------------------------------------------------------------------------- every control

namespace {

// One control of a page as the user sees it. A slider has a unit; a picker has items (text and
// the value it stores); anything else is a switch, except the colour well.
struct Control {
    // The key is also the control's object name, and it is used to find the control.
    const char* key; // the setting it writes ("login": the login item)
    const char* label;
    double lower = 0, upper = 0, step = 0; // slider: its ends and the step it moves by
    const char* unit = nullptr;
    // Each item pairs its visible text with the exact value choosing it must store.
    std::vector<std::pair<const char*, DefaultsValue>> items = {};
};

struct PageTable {
    Page page;
    std::vector<const char*> headers, footers;
    // Listed in on-screen order, which the test checks by vertical position.
    std::vector<Control> controls; // top to bottom
};

Control slider(const char* key, const char* label, double lower, double upper, double step,
               const char* unit) {
    // A slider is the only kind of control built with a unit.
    return {key, label, lower, upper, step, unit};
}

Control picker(const char* key, const char* label,
               std::vector<std::pair<const char*, DefaultsValue>> items) {
    // A zero range and a null unit keep a picker from ever passing as a slider.
    return {key, label, 0, 0, 0, nullptr, std::move(items)};
}

const std::vector<PageTable>& pageTables() {
    // Built once on first use. Picker values are typed as the store holds them: int64_t for
    // sensitivity, double for tilt, fades and delays, and bool for the two yes-or-no pickers.
    static const std::vector<PageTable> tables = {
        {Page::wallpaper,
         {"Motion", "Look", "Displays", "Image"},
         {"The wallpaper follows the mouse, with smooth motion and an optional perspective tilt.",
          "Unless you choose a picture, each display shows the wallpaper set in your desktop's "
          "settings (GNOME, Cinnamon, MATE, XFCE, KDE Plasma, nitrogen or feh), or the picture "
          "on the root window."},
         {{"parallaxEnabled", "Parallax wallpaper"},
          picker("preset", "Preset",
                 {{"Elegance", "elegance"},
                  {"Silk", "silk"},
                  {"Depth", "depth"},
                  {"Cinema", "cinema"}}),
          picker("opposite", "Direction", {{"Opposite to cursor", true}, {"Follow cursor", false}}),
          {"perspective", "Perspective tilt"},
          picker("perspDeg", "Tilt intensity", {{"Subtle", 2.0}, {"Normal", 4.0}, {"Strong", 7.0}}),
          slider("wallpaperBlur", "Blur", 0, 100, 5, "px"),
          {"independent", "Move each display on its own"},
          {"pauseFullscreen", "Pause when a fullscreen app covers a display"}}},
        {Page::cursor,
         {"Trail", "Real cursor"},
         {"A fading trail follows the cursor when it moves fast."},
         {{"cursorEnabled", "Cursor blur"},
          slider("cursorOpacity", "Opacity", 10, 100, 5, "%"),
          slider("cursorTrailMs", "Length", 10, 150, 10, "ms"),
          slider("cursorDrawSpeed", "Start at speed", 0, 60, 5, "cm/s"),
          {"cursorHideWhenFast", "Hide the real cursor when it is fast"},
          slider("cursorHideSpeed", "Hide above", 10, 300, 25, "cm/s")}},
        {Page::dim,
         {"Shortcut", "Look", "Displays", "Never dim"},
         {"Everything except the window you are working in is dimmed, so it stands out.",
          "Move the pointer quickly back and forth, the way you do when you lose it. Works even "
          "when Focus Dim is off.",
          "Windows of these apps always stay bright, and nothing is dimmed while one of them is "
          "the active app."},
         {{"dimEnabled", "Focus dim"},
          {"dimShake", "Shake the mouse to turn Focus Dim on or off"},
          picker("dimShakeSensitivity", "Sensitivity",
                 {{"Low", int64_t(0)}, {"Normal", int64_t(1)}, {"High", int64_t(2)}}),
          slider("dimIntensity", "Strength", 0, 90, 5, "%"),
          slider("dimBlur", "Blur", 0, 40, 2, "px"),
          slider("dimGrain", "Grain", 0, 100, 5, "%"),
          {"dimGrainAnimated", "Animate the grain"},
          {"dimColorHex", "Color"},
          picker("dimFadeMs", "Fade",
                 {{"Off", 0.0}, {"Fast", 120.0}, {"Normal", 200.0}, {"Slow", 450.0}}),
          {"dimAllDisplays", "Dim the other displays too"},
          {"dimKeepApp", "Keep all windows of the active app bright"},
          {"dimReleaseOnDesktop", "Step aside where I click the desktop"}}},
        {Page::corners,
         {"Corners"},
         {"Rounds the corners of every display, above all windows and the menu bar."},
         {{"cornersEnabled", "Round corners"},
          slider("cornersRadius", "Radius", 0, 80, 5, "px"),
          slider("cornersSmoothness", "Smoothness", 0, 100, 5, "%")}},
        {Page::icons,
         {"Auto-hide", "Positions"},
         {"Icons fade away after a while. Click the desktop, or drag a file onto it, to bring "
          "them back. Works with the Parallax Wallpaper on or off.",
          "The desktop can scramble icon positions when displays wake in a different order. Save "
          "once, and they are put back by themselves."},
         {{"iconsAutoHide", "Auto-hide desktop icons"},
          picker(
              "iconsDelay", "Hide after",
              {{"3 seconds", 3.0}, {"5 seconds", 5.0}, {"10 seconds", 10.0}, {"30 seconds", 30.0}}),
          picker("iconsFadeMs", "Fade",
                 {{"Off", 0.0}, {"Fast", 150.0}, {"Normal", 250.0}, {"Slow", 500.0}}),
          picker("iconsPerDisplay", "Show on click",
                 {{"Clicked display only", true}, {"All displays", false}}),
          {"autoRestore", "Restore automatically when all displays are connected"}}},
        {Page::general,
         {"Startup", "About"},
         {},
         {{"login", "Open at login"},
          {"showWindowAtLaunch", "Show this window when the app starts"},
          {"showInDock", "Show in the Dock"}}},
    };
    return tables;
}

// The text of the label whose buddy the control is.
QString labelOf(QWidget* control) {
    // Only the direct children of the control's parent are searched. A control with no label buddy
    // yields "(no label)", so the failure shows what is missing.
    for (auto* l : control->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->buddy() == control) return l->text();
    return QStringLiteral("(no label)");
}

} // namespace

// Each page shows exactly the controls of its table, in order, with their labels, slider ranges,
// steps and units, picker items, section headers and footers; and each control writes the value
// the table gives under its key.
TEST_F(SettingsWindowTest, EveryPageShowsTheControlsOfItsTable) {
    // Every group enabled, so that every control can be worked.
    store->dimEnabled = true;
    // Every group is enabled so that each control can be clicked and write its setting.
    store->cornersEnabled = true;
    store->iconsAutoHide = true;
    auto v = view();
    // The window is shown at a size that gives each control a laid-out position for the order
    // check.
    v->resize(940, 660);
    v->show();
    for (const PageTable& table : pageTables()) {
        // rawValue names the page in failure traces.
        SCOPED_TRACE(rawValue(table.page));
        v->select(table.page);
        settle();
        FormPage* page = v->pageView(table.page);
        QStringList headers, footers;
        for (const char* h : table.headers)
            headers << QString::fromUtf8(h);
        for (const char* f : table.footers)
            footers << QString::fromUtf8(f);
        EXPECT_EQ(texts(page, "sectionHeader"), headers);
        EXPECT_EQ(texts(page, "sectionFooter"), footers);

        // No control beyond the table's.
        QStringList shown, listed;
        // Check boxes, pickers, IntSliders and colour wells count as controls, matched by object
        // name. Both lists are sorted, so this compares the set only, and order is checked below.
        for (auto* w : page->findChildren<QWidget*>())
            if (qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) ||
                dynamic_cast<IntSlider*>(w) || dynamic_cast<ColorWell*>(w))
                shown << w->objectName();
        for (const Control& c : table.controls)
            listed << QString::fromLatin1(c.key);
        shown.sort();
        listed.sort();
        EXPECT_EQ(shown, listed);

        // Each control must sit strictly lower than the one before it, so two controls on one line
        // also fail.
        int lastY = -1;
        for (const Control& c : table.controls) {
            SCOPED_TRACE(c.key);
            auto* w = page->findChild<QWidget*>(QString::fromLatin1(c.key));
            ASSERT_NE(w, nullptr);
            const int y = w->mapTo(page, QPoint(0, 0)).y();
            EXPECT_GT(y, lastY) << "out of order";
            lastY = y;
            const std::string key = c.key;
            if (auto* s = dynamic_cast<IntSlider*>(w)) {
                ASSERT_TRUE(c.unit);
                EXPECT_EQ(labelOf(s->slider()), QString::fromUtf8(c.label));
                // Positions lower + n x step, the last one within the range.
                EXPECT_EQ(s->valueAt(0), int64_t(c.lower));
                EXPECT_EQ(s->valueAt(1) - s->valueAt(0), int64_t(c.step));
                const int64_t last = s->valueAt(s->slider()->maximum());
                EXPECT_TRUE(last <= c.upper && last + c.step > c.upper) << last;
                EXPECT_TRUE(
                    s->valueLabel()->text().endsWith(QLatin1Char(' ') + QString::fromUtf8(c.unit)))
                    << s->valueLabel()->text().toStdString();
                // If the slider is already at position 1, position 2 is used, so every move
                // changes the value and writes. Position 1 of "Blur" on the dim page writes 0 + 1
                // × 2 = 2.
                const int position = s->slider()->value() == 1 ? 2 : 1;
                s->slider()->setValue(position);
                EXPECT_EQ(defaults().values[key],
                          DefaultsValue(int64_t(c.lower + position * c.step)));
            } else if (auto* box = qobject_cast<QComboBox*>(w)) {
                EXPECT_EQ(labelOf(box), QString::fromUtf8(c.label));
                ASSERT_EQ(size_t(box->count()), c.items.size());
                for (int i = 0; i < box->count(); ++i) {
                    EXPECT_EQ(box->itemText(i), QString::fromUtf8(c.items[size_t(i)].first));
                    // Each item is chosen in turn, and each choice must store its own value.
                    box->activated(i);
                    EXPECT_EQ(defaults().values[key], c.items[size_t(i)].second)
                        << c.items[size_t(i)].first;
                }
            } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
                // A check box must not have a unit or items in its table entry.
                EXPECT_TRUE(!c.unit && c.items.empty()) << "not a switch";
                EXPECT_EQ(labelOf(check), QString::fromUtf8(c.label));
                // The login switch has no setting in the store, so only its label is checked.
                if (key == "login") continue;
                const bool before = check->isChecked();
                // The second click restores the switch. Otherwise turning off dimEnabled, say,
                // would disable the rest of its group before its controls are tried.
                check->click();
                EXPECT_EQ(defaults().values[key], DefaultsValue(!before));
                check->click();
            } else {
                // What is left is the colour well, whose label is the only thing checked here.
                EXPECT_EQ(labelOf(w), QString::fromUtf8(c.label));
            }
            // Pending events run before the next control, so enabled states follow the writes just
            // made.
            settle();
        }
    }
}
