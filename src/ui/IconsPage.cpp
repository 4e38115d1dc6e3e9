// The Desktop Icons page: auto-hide settings and the icon positions' state and commands.

#include "ui/Pages.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <unicode/udat.h>

namespace lumora {

namespace {

// A secondary-styled label whose value the user can select with the mouse.
QLabel* valueLabel() {
    auto* l = new QLabel;
    makeSecondary(l);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

} // namespace

namespace {

// The locale dates are written in, as ICU names it: "de_DE.UTF-8" and "de_DE@euro" give "de_DE".
std::string timeLocale() {
    // Variables are checked in this order and the first one that is set and non-empty wins; unset
    // or empty ones are skipped.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string s(v);
        // With neither '.' nor '@' present, find_first_of returns npos and the whole value is
        // kept, so "en_GB" stays "en_GB".
        s = s.substr(0, s.find_first_of(".@"));
        // The C and POSIX locales are given ICU's POSIX locale name.
        return s == "C" || s == "POSIX" ? "en_US_POSIX" : s;
    }
    // With none of the variables set, dates use ICU's POSIX locale.
    return "en_US_POSIX";
}

// Lets unique_ptr release the formatter through udat_close.
struct DateFormatClose {
    void operator()(UDateFormat* f) const { udat_close(f); }
};
using DateFormat = std::unique_ptr<UDateFormat, DateFormatClose>;

// Medium date, short time (Qt's locales know only long, short and narrow dates).
// `timeZone` empty: the local one.
DateFormat mediumDateFormat(const std::string& locale, const std::u16string& timeZone = {}) {
    // udat_open takes the time style first and the date style second; a null zone with length -1
    // selects the default zone, and a null pattern uses the styles.
    UErrorCode status = U_ZERO_ERROR;
    DateFormat f(
        udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.c_str(),
                  timeZone.empty() ? nullptr : reinterpret_cast<const UChar*>(timeZone.data()),
                  timeZone.empty() ? -1 : int32_t(timeZone.size()), nullptr, -1, &status));
    // A failed open returns null, and format then falls back to Qt.
    if (U_FAILURE(status)) return nullptr;
    return f;
}

QString format(UDateFormat* f, const IconPositions::Date& date) {
    // The time point becomes milliseconds since the epoch, the unit UDate uses.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // Without a formatter, the system locale's short format is used.
    if (!f)
        return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
    // A result longer than 256 UTF-16 units makes ICU report a buffer overflow, which counts as
    // failure and yields an empty string.
    UChar text[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(f, UDate(ms), text, 256, nullptr, &status);
    if (U_FAILURE(status)) return {};
    // n is the formatted length in UTF-16 units, matching UChar.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n);
}

} // namespace

QString IconsPage::formatDate(const IconPositions::Date& date) {
    // One formatter for every page, made on first use.
    static const DateFormat shared = mediumDateFormat(timeLocale());
    return format(shared.get(), date);
}

QString IconsPage::formatDate(const IconPositions::Date& date, const std::string& locale,
                              const std::u16string& timeZone) {
    // A new formatter is made for each call and closed when the temporary is destroyed, after
    // format has returned.
    return format(mediumDateFormat(locale, timeZone).get(), date);
}

IconsPage::IconsPage(Environment& env, QWidget* parent) : FormPage(env, Page::icons, parent) {
    Store& s = store_;
    IconPositions& icons = env.icons;
    auto autoHide =
        addSection(QStringLiteral("Auto-hide"),
                   QStringLiteral("Icons fade away after a while. Click the desktop, or "
                                  "drag a file onto it, to bring them back. Works with "
                                  "the Parallax Wallpaper on or off."));
    addSwitch(autoHide, QStringLiteral("Auto-hide desktop icons"), s.iconsAutoHide);
    // The three pickers share one container so a single enabled rule can disable them together.
    pickers = new QWidget;
    auto* pv = new QVBoxLayout(pickers);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    addFullRow(autoHide, pickers);
    // A section built by hand around the container's layout, with no footer, so addPicker's rows
    // land inside the container.
    Section pickerRows{pickers, pv, nullptr};
    // A stored delay matching none of these values shows no item but stays stored.
    addPicker<double>(pickerRows, QStringLiteral("Hide after"), s.iconsDelay,
                      {{QStringLiteral("3 seconds"), 3.0},
                       {QStringLiteral("5 seconds"), 5.0},
                       {QStringLiteral("10 seconds"), 10.0},
                       {QStringLiteral("30 seconds"), 30.0}});
    addPicker<double>(pickerRows, QStringLiteral("Fade"), s.iconsFadeMs,
                      {{QStringLiteral("Off"), 0.0},
                       {QStringLiteral("Fast"), 150.0},
                       {QStringLiteral("Normal"), 250.0},
                       {QStringLiteral("Slow"), 500.0}});
    // true means only the clicked display shows its icons.
    addPicker<bool>(
        pickerRows, QStringLiteral("Show on click"), s.iconsPerDisplay,
        {{QStringLiteral("Clicked display only"), true}, {QStringLiteral("All displays"), false}});
    // The pickers are usable only while auto-hide is on.
    enabledWhen(pickers, [&s] { return s.iconsAutoHide.get(); });

    auto positions = addSection(QStringLiteral("Positions"),
                                QStringLiteral("The desktop can scramble icon positions when "
                                               "displays wake in a different order. Save once, and "
                                               "they are put back by themselves."));
    lastSavedLabel = valueLabel();
    displaysLabel = valueLabel();
    connectedLabel = valueLabel();
    addRow(positions, QStringLiteral("Last saved"), lastSavedLabel);
    addRow(positions, QStringLiteral("Displays"), displaysLabel);
    addRow(positions, QStringLiteral("Saved displays connected"), connectedLabel);
    addSwitch(positions, QStringLiteral("Restore automatically when all displays are connected"),
              s.autoRestore);

    auto* commands = new QWidget;
    auto* h = new QHBoxLayout(commands);
    h->setContentsMargins(0, 0, 0, 0);
    auto* save = new QPushButton(QStringLiteral("Save Positions"), commands);
    auto* restore = new QPushButton(QStringLiteral("Restore Positions"), commands);
    restore->setDefault(true); // the prominent, accent-filled style
    restore->setAutoDefault(false);
    spinner = new QProgressBar(commands);
    // A range of 0 to 0 makes the bar a busy indicator with no set progress.
    spinner->setRange(0, 0);
    spinner->setFixedSize(48, 10);
    spinner->setTextVisible(false);
    statusLabel = new QLabel(commands);
    statusLabel->setWordWrap(true);
    // The status is capped at two lines of text plus 2 pixels, so long messages do not make the
    // row taller.
    statusLabel->setMaximumHeight(2 * statusLabel->fontMetrics().lineSpacing() + 2);
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    makeSecondary(statusLabel);
    openSettingsButton = new QPushButton(QStringLiteral("Open Settings"), commands);
    h->addWidget(save);
    h->addWidget(restore);
    h->addWidget(spinner);
    h->addStretch(1);
    // The status label takes twice the stretch of the spacer before it.
    h->addWidget(statusLabel, 2);
    h->addWidget(openSettingsButton);
    addFullRow(positions, commands);
    // The buttons only call the module; the labels change at the page's next refresh.
    QObject::connect(save, &QPushButton::clicked, this, [&icons] { icons.save(); });
    QObject::connect(restore, &QPushButton::clicked, this, [&icons] { icons.restore(); });
    QObject::connect(openSettingsButton, &QPushButton::clicked, this,
                     [&icons] { icons.openAutomationSettings(); });

    // Reads all published state at each refresh; with no saved date the label says "Never", with
    // no displays it is empty, and 1 connected of 2 saved shows "1 of 2".
    onRefresh([this, &icons] {
        auto last = icons.lastSaved();
        lastSavedLabel->setText(last ? formatDate(*last) : QStringLiteral("Never"));
        QStringList names;
        for (const std::string& d : icons.displays())
            names << QString::fromStdString(d);
        displaysLabel->setText(names.join(QStringLiteral(", ")));
        connectedLabel->setText(QString::number(qlonglong(icons.connectedOfSaved())) +
                                QStringLiteral(" of ") +
                                QString::number(qlonglong(icons.savedCount())));
        spinner->setVisible(icons.busy());
        statusLabel->setText(QString::fromStdString(icons.status()));
        openSettingsButton->setVisible(icons.needsAutomation());
    });
    refresh();
}

void IconsPage::showEvent(QShowEvent* e) {
    FormPage::showEvent(e);
    // Asks the module to update its state whenever the page appears; the labels themselves change
    // only at the next refresh().
    env_.icons.refresh();
}

} // namespace lumora
