// The General page: startup, permissions, reset, version and credits.

#include "core/Log.h"
#include "platform/ScreenCapture.h"
#include "ui/Pages.h"

#include <QFile>
#include <QHBoxLayout>
#include <QStringDecoder>

namespace lumora {

// Shown when no notices file can be read and decoded as UTF-8.
const QString GeneralPage::builtInCredits = QStringLiteral(
    "Lumora is built with Qt, the XCB libraries, Cairo, libvips, FFmpeg and nlohmann/json, each "
    "used under its own licence.");

// The static is initialised once, so the files passed on the first call decide the text for the
// life of the process and later arguments are ignored; files are tried in order.
const QString& GeneralPage::credits(const std::vector<std::filesystem::path>& files) {
    static const QString text = [&files] {
        for (const auto& path : files) {
            QFile f(QString::fromStdString(path.string()));
            if (!f.open(QIODevice::ReadOnly)) continue;
            QByteArray bytes = f.readAll();
            QStringDecoder utf8(QStringDecoder::Utf8);
            QString decoded = utf8(bytes);
            // A file that is not valid UTF-8 is skipped in favour of the next one, rather than
            // shown with replacement characters.
            if (utf8.hasError()) continue;
            return decoded;
        }
        return builtInCredits;
    }();
    return text;
}

GeneralPage::GeneralPage(Environment& env, QWidget* parent) : FormPage(env, Page::general, parent) {
    Store& s = store_;

    auto startup = addSection(QStringLiteral("Startup"), {});
    loginSwitch = new QCheckBox;
    loginSwitch->setObjectName(QStringLiteral("login"));
    loginSwitch->setAccessibleName(QStringLiteral("Open at login"));
    addRow(startup, QStringLiteral("Open at login"), loginSwitch);
    // This switch is not bound to a store setting: the login item service holds the state, and
    // setLogin writes it and then reads it back.
    QObject::connect(loginSwitch, &QCheckBox::toggled, this, [this](bool on) { setLogin(on); });
    readLogin();
    addSwitch(startup, QStringLiteral("Show this window when the app starts"),
              s.showWindowAtLaunch);
    addSwitch(startup, QStringLiteral("Show in the Dock"), s.showInDock);

    // Only a desktop that asks the user before a screen capture has something to show here.
    if (env.screenCapture.hasAccessPermission()) {
        // The section only exists when the desktop reports an access permission.
        auto permissions = addSection(QStringLiteral("Permissions"), {});
        addFullRow(permissions, new ScreenRecordingRow(env.screenCapture));
    }

    // With both texts empty the section is just the box holding the button.
    auto reset = addSection({}, {});
    auto* resetButton = new QPushButton(QStringLiteral("Reset All Settings…"));
    resetButton->setObjectName(QStringLiteral("reset"));
    QPalette p = resetButton->palette();
    p.setColor(QPalette::ButtonText, QColor(0xd7, 0x3a, 0x31)); // destructive
    resetButton->setPalette(p);
    auto* line = new QHBoxLayout;
    line->addWidget(resetButton);
    // The stretch keeps the button at its natural width on the left.
    line->addStretch(1);
    reset.rows->addLayout(line);
    QObject::connect(resetButton, &QPushButton::clicked, this, [this] { askReset(); });

    auto about = addSection(QStringLiteral("About"), {});
    // An empty version text shows "1.0".
    versionLabel = new QLabel(env.version.empty() ? QStringLiteral("1.0")
                                                  : QString::fromStdString(env.version));
    makeSecondary(versionLabel);
    addRow(about, QStringLiteral("Version"), versionLabel);
    creditsToggle = new QToolButton;
    creditsToggle->setText(QStringLiteral("Credits and licences"));
    creditsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    creditsToggle->setArrowType(Qt::RightArrow);
    creditsToggle->setCheckable(true);
    creditsToggle->setAutoRaise(true);
    addFullRow(about, creditsToggle);
    creditsText = new QPlainTextEdit;
    creditsText->setReadOnly(true);
    creditsText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    creditsText->setMinimumHeight(220);
    QFont f = creditsText->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    creditsText->setFont(f);
    makeSecondary(creditsText);
    // Hidden until the toggle is opened.
    creditsText->setVisible(false);
    addFullRow(about, creditsText);
    QObject::connect(creditsToggle, &QToolButton::toggled, this, [this](bool open) {
        creditsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // The text is loaded on the first opening; later openings keep what is already there.
        if (open && creditsText->toPlainText().isEmpty())
            creditsText->setPlainText(credits(env_.noticesFiles));
        creditsText->setVisible(open);
    });
    // Shows the bound switches' stored values.
    refresh();
}

void GeneralPage::setLogin(bool on) {
    // Whether or not the change succeeds, the status is read back, so a failed registration leaves
    // the switch showing the real state, for example off.
    auto error = on ? env_.loginItem.registerItem() : env_.loginItem.unregisterItem();
    if (error) logf("Login item change failed: %s", error->c_str());
    readLogin();
}

void GeneralPage::readLogin() {
    // Only the Enabled status counts as on; any other status shows the switch off.
    login_ = env_.loginItem.status() == LoginItemStatus::Enabled;
    // Blocking signals stops setChecked from firing toggled, which would call setLogin again.
    QSignalBlocker block(loginSwitch);
    loginSwitch->setChecked(login_);
}

void GeneralPage::showEvent(QShowEvent* e) {
    FormPage::showEvent(e);
    // The login state lives outside the store, so it is read again each time the page appears.
    readLogin();
}

void GeneralPage::askReset() {
    // While resetDialog is set, another click opens no second dialog.
    if (resetDialog) return;
    confirmReset = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Lumora"),
                                QStringLiteral("Reset all settings to their defaults?"),
                                QMessageBox::Cancel, this);
    // The box deletes itself once it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    resetConfirmButton = box->addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
    // Cancel is the default, so pressing Enter does not reset.
    box->setDefaultButton(QMessageBox::Cancel);
    resetDialog = box;
    QObject::connect(box, &QMessageBox::finished, this, [this, box] {
        // Only a click on the Reset button resets; Cancel, Escape or closing the window leave the
        // settings as they are.
        const bool reset = box->clickedButton() == resetConfirmButton;
        confirmReset = false;
        resetConfirmButton = nullptr;
        if (reset) store_.resetAll();
    });
    // open() shows the box window-modal without blocking; the outcome arrives through finished.
    box->open();
}

} // namespace lumora
