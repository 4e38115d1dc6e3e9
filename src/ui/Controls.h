#pragma once
// The controls the settings pages share: IntSlider, ScreenRecordingRow, the sidebar's on/off
// dot and the colour well.

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace lumora {

class ScreenCapture;

// Text in the secondary (dimmed) text colour.
void makeSecondary(QWidget* w);
// A freedesktop icon of the icon theme, or its "-symbolic" variant, else `fallback` of the style.
QIcon themeIcon(const QString& name, QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);

// A labelled row for one integer setting: the title on the left, a 220 px slider and a 70 px
// value text ("24 px") on the right. The slider offers lower + n x effectiveStep() and writes
// each position it reports, rounded half away from zero, through `set` at once. A value off the
// grid is shown as it is in the text until the slider moves.
class IntSlider : public QWidget {
public:
    IntSlider(const QString& title, std::function<int64_t()> get, std::function<void(int64_t)> set,
              double lower, double upper, double step, const QString& unit,
              QWidget* parent = nullptr);

    // step x m, m the first of 1, 2, 5, 10, 20, 50 not below max((upper - lower) / step / 25, 1),
    // else 100.
    static double effectiveStep(double lower, double upper, double step);
    // "%lld <unit>": 24 and "px" give "24 px".
    static QString valueText(int64_t value, const QString& unit);

    // Shows the bound value again (no write).
    void refresh();

    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    double lower() const { return lower_; }
    double sliderStep() const { return step_; }
    // The value a slider position stands for.
    int64_t valueAt(int position) const;

private:
    std::function<int64_t()> get_;
    std::function<void(int64_t)> set_;
    double lower_, step_;
    QString unit_;
    QSlider* slider_;
    QLabel* value_;
};

// "Screen Recording": "Allowed" (green check) or "Not allowed" (orange warning) with an
// "Open Settings" button that asks for access. Polls the permission every 1.5 s while shown.
class ScreenRecordingRow : public QWidget {
public:
    explicit ScreenRecordingRow(ScreenCapture& capture, QWidget* parent = nullptr);
    bool granted() const { return granted_; }
    QLabel* statusLabel() const { return text_; }
    QPushButton* openSettingsButton() const { return open_; }
    const QTimer& timer() const { return timer_; }
    void tick();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void showStatus(bool granted);

    ScreenCapture& capture_;
    bool granted_;
    QLabel* icon_;
    QLabel* text_;
    QPushButton* open_;
    QTimer timer_;
};

// A filled 7 x 7 circle: green when on, the secondary text colour at 35 % when off.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override { return {7, 7}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool on_ = false;
};

// A button showing an opaque colour; a click opens the colour chooser (no opacity), and a chosen
// colour is handed to `picked`.
class ColorWell : public QPushButton {
public:
    explicit ColorWell(std::function<void(const QColor&)> picked, QWidget* parent = nullptr);
    void setColor(const QColor& c);
    QColor color() const { return color_; }
    // What choosing `c` in the chooser does.
    void pick(const QColor& c);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_ = Qt::black;
    std::function<void(const QColor&)> picked_;
};

} // namespace lumora
