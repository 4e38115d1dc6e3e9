#pragma once
// The six settings pages. Each is built once and shows the store's current values at every
// refresh(); the Cursor Blur and Focus Dim pages also say when no compositing manager runs.

#include "ui/FormPage.h"
#include "ui/IconPositions.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <memory>

namespace lumora {

// The "Image" footer where capturing the screen needs no permission: where the wallpaper that
// moves comes from on this desktop.
inline constexpr const char* kDesktopWallpaperText =
    "Unless you choose a picture, each display shows the wallpaper set in your desktop's "
    "settings (GNOME, Cinnamon, MATE, XFCE, KDE Plasma, nitrogen or feh), or the picture on the "
    "root window.";

class WallpaperPage : public FormPage {
public:
    explicit WallpaperPage(Environment& env, QWidget* parent = nullptr);
    // The "Choose…" action: one image file, its path stored in customImage.
    void chooseImage();

    QLabel* pictureLabel = nullptr;
    QPushButton* useSystemButton = nullptr;
    QWidget* group = nullptr;
};

class CursorPage : public FormPage {
public:
    explicit CursorPage(Environment& env, QWidget* parent = nullptr);
    QWidget* group = nullptr;
    QLabel* compositorNote = nullptr;
    // Shown where the pointer is known over our own windows only.
    QLabel* pointerNote = nullptr;
};

// The never-dim list: every id not yet in `dimExcluded` is appended with an assignment of its
// own, the list read again before each; ids already present (exact comparison) are skipped.
void addExcluded(Store& store, const std::vector<std::string>& ids);
// Removes every entry equal to `id`, in one assignment.
void removeExcluded(Store& store, const std::string& id);

class DimPage : public FormPage {
public:
    explicit DimPage(Environment& env, QWidget* parent = nullptr);
    void refresh() override;
    // "Add App…": the application picker; the chosen apps are added in list order.
    void addApp();
    // The row label of an application: its name and 20 x 20 icon when installed, else the
    // identifier itself.
    QWidget* appLabel(const std::string& id);

    QWidget* group = nullptr;
    ColorWell* colorWell = nullptr;
    QLabel* compositorNote = nullptr;
    QWidget* excludedRows = nullptr;

private:
    void rebuildExcluded();
    std::vector<DesktopApp> apps_;
    std::vector<std::string> shownExcluded_;
    bool excludedBuilt_ = false;
};

class CornersPage : public FormPage {
public:
    explicit CornersPage(Environment& env, QWidget* parent = nullptr);
    QWidget* group = nullptr;
};

class IconsPage : public FormPage {
public:
    explicit IconsPage(Environment& env, QWidget* parent = nullptr);
    // Medium date and short time in the user's locale (the one dates are written in: LC_ALL,
    // else LC_TIME, else LANG), in the local time zone.
    static QString formatDate(const IconPositions::Date& date);
    // The same in the locale and time zone named ("de_DE", "Europe/Berlin").
    static QString formatDate(const IconPositions::Date& date, const std::string& locale,
                              const std::u16string& timeZone);

    QLabel* lastSavedLabel = nullptr;
    QLabel* displaysLabel = nullptr;
    QLabel* connectedLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* spinner = nullptr;
    QPushButton* openSettingsButton = nullptr;
    QWidget* pickers = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

class GeneralPage : public FormPage {
public:
    explicit GeneralPage(Environment& env, QWidget* parent = nullptr);
    // The credits text: the notices file when one can be read as text, else one sentence.
    // Loaded once per process.
    static const QString& credits(const std::vector<std::filesystem::path>& files);
    static const QString builtInCredits;

    // Flips the login item to `on`, then shows what the system holds.
    void setLogin(bool on);
    bool login() const { return login_; }
    // "Reset All Settings…": opens the confirmation (window-modal, returns at once).
    void askReset();

    QCheckBox* loginSwitch = nullptr;
    QLabel* versionLabel = nullptr;
    QToolButton* creditsToggle = nullptr;
    QPlainTextEdit* creditsText = nullptr;
    QPointer<QMessageBox> resetDialog;
    QPushButton* resetConfirmButton = nullptr;
    bool confirmReset = false;

protected:
    // The login item is read again each time the page is shown: an autostart entry removed or
    // added elsewhere shows as such.
    void showEvent(QShowEvent* e) override;

private:
    void readLogin();
    bool login_ = false;
};

} // namespace lumora
