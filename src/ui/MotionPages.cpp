// The Parallax Wallpaper and Cursor Blur pages.

#include "cursor/CursorBlurModule.h"
#include "parallax/Motion.h"
#include "platform/ScreenCapture.h"
#include "ui/Pages.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <filesystem>

namespace lumora {

WallpaperPage::WallpaperPage(Environment& env, QWidget* parent)
    : FormPage(env, Page::wallpaper, parent) {
    Store& s = store_;
    // A headerless section whose footer describes the feature.
    auto main = addSection({}, QStringLiteral("The wallpaper follows the mouse, with smooth motion "
                                              "and an optional perspective tilt."));
    addSwitch(main, QStringLiteral("Parallax wallpaper"), s.parallaxEnabled);

    // Every section below goes into this group, so turning parallax off disables them all at once.
    group = addGroup();
    enabledWhen(group, [&s] { return s.parallaxEnabled.get(); });

    auto motion = addSection(QStringLiteral("Motion"), {}, group);
    std::vector<std::pair<QString, std::string>> presets;
    // Presets keep presetOrder's order; each item shows the preset's title and stores its key.
    for (const std::string& key : presetOrder)
        presets.emplace_back(QString::fromStdString(presetTitle(key)), key);
    // T is deduced as std::string from the setting and the items.
    addPicker(motion, QStringLiteral("Preset"), s.preset, presets);
    // true stores motion opposite to the cursor.
    addPicker<bool>(
        motion, QStringLiteral("Direction"), s.opposite,
        {{QStringLiteral("Opposite to cursor"), true}, {QStringLiteral("Follow cursor"), false}});
    addSwitch(motion, QStringLiteral("Perspective tilt"), s.perspective);
    auto* tilt = addPicker<double>(motion, QStringLiteral("Tilt intensity"), s.perspectiveDegrees,
                                   {{QStringLiteral("Subtle"), 2.0},
                                    {QStringLiteral("Normal"), 4.0},
                                    {QStringLiteral("Strong"), 7.0}});
    // The picker's parent is the row made by addRow, so both the label and the picker are disabled
    // while perspective is off.
    enabledWhen(tilt->parentWidget(), [&s] { return s.perspective.get(); });

    auto look = addSection(QStringLiteral("Look"), {}, group);
    // Blur moves in steps of 1 px over the setting's range.
    addSlider(look, QStringLiteral("Blur"), s.wallpaperBlur, 1, QStringLiteral("px"));

    auto displays = addSection(QStringLiteral("Displays"), {}, group);
    addSwitch(displays, QStringLiteral("Move each display on its own"), s.independent);
    addSwitch(displays, QStringLiteral("Pause when a fullscreen app covers a display"),
              s.pauseFullscreen);

    // The permission is read once, when the page is built; it decides both the footer and whether
    // the access row is added.
    const bool permission = env.screenCapture.hasAccessPermission();
    auto image =
        addSection(QStringLiteral("Image"),
                   permission ? QStringLiteral("Built-in wallpapers such as Sequoia, Sonoma "
                                               "or Aerials are read from the system, which "
                                               "needs Screen Recording access.")
                              : QString::fromUtf8(kDesktopWallpaperText),
                   group);
    auto* picture = new QWidget;
    auto* h = new QHBoxLayout(picture);
    h->setContentsMargins(0, 0, 0, 0);
    pictureLabel = new QLabel(picture);
    makeSecondary(pictureLabel);
    auto* choose = new QPushButton(QStringLiteral("Choose…"), picture);
    useSystemButton = new QPushButton(QStringLiteral("Use system wallpaper"), picture);
    h->addWidget(pictureLabel);
    h->addWidget(choose);
    h->addWidget(useSystemButton);
    addRow(image, QStringLiteral("Picture"), picture);
    QObject::connect(choose, &QPushButton::clicked, this, [this] { chooseImage(); });
    // Clearing the custom image returns to the system wallpaper.
    QObject::connect(useSystemButton, &QPushButton::clicked, this,
                     [&s] { s.customImage = std::nullopt; });
    onRefresh([this, &s] {
        // Only the file name of a custom image is shown; with none, the label says "System
        // wallpaper" and the button to return to it is hidden.
        const auto& path = s.customImage.get();
        pictureLabel->setText(
            path ? QString::fromStdString(std::filesystem::path(*path).filename().string())
                 : QStringLiteral("System wallpaper"));
        useSystemButton->setVisible(path.has_value());
    });
    // The access row goes last in the Image section, and only when a permission exists.
    if (permission) addFullRow(image, new ScreenRecordingRow(env.screenCapture));
    // Shows the initial values of every bound control and enabled rule.
    refresh();
}

void WallpaperPage::chooseImage() {
    const QString filter = QStringLiteral(
        "Images (*.png *.jpg *.jpeg *.heic *.heif *.avif *.webp *.tif *.tiff *.bmp *.gif *.jxl "
        "*.PNG *.JPG *.JPEG *.HEIC *.HEIF *.AVIF *.WEBP *.TIF *.TIFF *.BMP *.GIF *.JXL)");
    // Cancelling the dialog returns an empty name and leaves the stored image unchanged.
    QString file = QFileDialog::getOpenFileName(this, {}, {}, filter);
    if (file.isEmpty()) return;
    // The full path is stored, converted with toStdString.
    store_.customImage = std::optional<std::string>(file.toStdString());
}

CursorPage::CursorPage(Environment& env, QWidget* parent) : FormPage(env, Page::cursor, parent) {
    Store& s = store_;
    auto main = addSection({}, QStringLiteral("A fading trail follows the cursor when it moves "
                                              "fast."));
    addSwitch(main, QStringLiteral("Cursor blur"), s.cursorEnabled);
    // Visible only while no compositing manager runs.
    compositorNote = addCompositorNote(main, kCursorTrailNeedsCompositorText);
    // Visible only while the pointer position is not known everywhere.
    pointerNote = addNote(main, kCursorTrailNeedsPointerText, "pointerNote",
                          [&env] { return !env.windowServer.pointerEverywhere(); });

    // Turning the cursor blur off disables every section in this group.
    group = addGroup();
    enabledWhen(group, [&s] { return s.cursorEnabled.get(); });
    auto trail = addSection(QStringLiteral("Trail"), {}, group);
    // Opacity and length move in steps of 5, the starting speed in steps of 1.
    addSlider(trail, QStringLiteral("Opacity"), s.cursorOpacity, 5, QStringLiteral("%"));
    addSlider(trail, QStringLiteral("Length"), s.cursorTrailMs, 5, QStringLiteral("ms"));
    addSlider(trail, QStringLiteral("Start at speed"), s.cursorDrawSpeed, 1,
              QStringLiteral("cm/s"));
    // Where the cursor cannot be hidden, both controls stay disabled and the footer says why.
    const bool canHide = env.cursor.canHide();
    auto real = addSection(QStringLiteral("Real cursor"),
                           canHide ? QString() : QString::fromUtf8(kCursorCannotHideText), group);
    auto* hide = addSwitch(real, QStringLiteral("Hide the real cursor when it is fast"),
                           s.cursorHideWhenFast);
    // canHide is captured by value at construction, so the switch's row stays disabled for the
    // life of the page wherever the cursor cannot be hidden.
    enabledWhen(hide->parentWidget(), [canHide] { return canHide; });
    auto* hideAbove =
        addSlider(real, QStringLiteral("Hide above"), s.cursorHideSpeed, 5, QStringLiteral("cm/s"));
    // The threshold slider needs both a hideable cursor and the hide switch turned on.
    enabledWhen(hideAbove, [&s, canHide] { return canHide && s.cursorHideWhenFast.get(); });
    refresh();
}

} // namespace lumora
