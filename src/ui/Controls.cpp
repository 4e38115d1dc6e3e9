/*
 * Implements the shared settings controls and two helpers. IntSlider maps integer slider positions
 * onto a coarsened value grid and writes through its setter on every move, while refresh reads the
 * getter back without emitting. ScreenRecordingRow polls the capture permission on a timer that
 * runs only while the row is visible. Dot and ColorWell each keep one piece of state and repaint
 * only when it changes.
 */
#include "ui/Controls.h"

#include "platform/ScreenCapture.h"

#include <QApplication>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>

namespace lumora {

void makeSecondary(QWidget* w) {
    QPalette p = w->palette();
    // All three colour groups are changed so that the dimming also holds in an inactive window or
    // a disabled widget: alpha 0.6, or 0.35 when disabled. Text is set as well, for widgets that
    // draw with that role.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QColor c = p.color(group, QPalette::WindowText);
        c.setAlphaF(group == QPalette::Disabled ? 0.35f : 0.6f);
        p.setColor(group, QPalette::WindowText, c);
        p.setColor(group, QPalette::Text, c);
    }
    w->setPalette(p);
}

QIcon themeIcon(const QString& name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull()) icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
    // SP_CustomBase is the default and means no fallback, so a call without a fallback may return
    // a null icon.
    if (icon.isNull() && fallback != QStyle::SP_CustomBase)
        icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

// ---------------------------------------------------------------------------------- IntSlider

IntSlider::IntSlider(const QString& title, std::function<int64_t()> get,
                     std::function<void(int64_t)> set, double lower, double upper, double step,
                     const QString& unit, QWidget* parent)
    : QWidget(parent), get_(std::move(get)), set_(std::move(set)), lower_(lower),
      step_(effectiveStep(lower, upper, step)), unit_(unit) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, this);
    row->addWidget(label);
    row->addStretch(1);
    slider_ = new QSlider(Qt::Horizontal, this);
    label->setBuddy(slider_);
    slider_->setFixedWidth(220);
    // Positions count whole steps from lower, and the 1e-9 keeps an exact multiple from losing its
    // last position to rounding. With 0 to 100 and step 1, effectiveStep gives 5 and the range is
    // 0 to 20.
    int positions = int(std::floor((upper - lower) / step_ + 1e-9));
    // If upper is below lower the count comes out negative; it is clamped so the slider still has
    // a single position.
    slider_->setRange(0, std::max(positions, 0));
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(title);
    row->addWidget(slider_, 0, Qt::AlignVCenter);
    value_ = new QLabel(this);
    value_->setFixedWidth(70);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    makeSecondary(value_);
    row->addWidget(value_, 0, Qt::AlignVCenter);
    // Every reported position is written at once, keyboard steps included; refresh blocks signals
    // so that its own setValue writes nothing.
    QObject::connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        int64_t v = valueAt(position);
        set_(v);
        value_->setText(valueText(v, unit_));
    });
    refresh();
}

double IntSlider::effectiveStep(double lower, double upper, double step) {
    // Example: with lower 0, upper 1000 and step 1, k is 40, the first m not below it is 50, so
    // the step becomes 50 and the slider has 20 positions.
    double k = std::max((upper - lower) / step / 25.0, 1.0);
    for (double m : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0})
        if (m >= k) return step * m;
    return step * 100.0;
}

QString IntSlider::valueText(int64_t value, const QString& unit) {
    return QString::number(static_cast<qlonglong>(value)) + QLatin1Char(' ') + unit;
}

int64_t IntSlider::valueAt(int position) const {
    // llround rounds half away from zero: with lower 0.5 and step 1, position 0 gives 1.
    return static_cast<int64_t>(std::llround(lower_ + position * step_));
}

void IntSlider::refresh() {
    int64_t v = get_();
    // An off-grid value snaps to the nearest position. With lower 0, step 5 and value 12, n is
    // 2.4, which gives position 2.
    double n = std::round((double(v) - lower_) / step_);
    // Values outside lower to upper land on the end positions.
    int position = int(std::clamp(n, double(slider_->minimum()), double(slider_->maximum())));
    {
        QSignalBlocker block(slider_);
        // A drag in progress keeps its position; the stored value follows it anyway.
        if (!slider_->isSliderDown()) slider_->setValue(position);
    }
    value_->setText(valueText(v, unit_));
}

// ------------------------------------------------------------------------ ScreenRecordingRow

ScreenRecordingRow::ScreenRecordingRow(ScreenCapture& capture, QWidget* parent)
    : QWidget(parent), capture_(capture), granted_(capture.preflightAccess()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Screen Recording"), this));
    row->addStretch(1);
    icon_ = new QLabel(this);
    text_ = new QLabel(this);
    open_ = new QPushButton(QStringLiteral("Open Settings"), this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addWidget(open_, 0, Qt::AlignVCenter);
    // Where the desktop has a permission prompt, this brings it up; the next tick shows the
    // outcome.
    QObject::connect(open_, &QPushButton::clicked, this, [this] { capture_.requestAccess(); });
    timer_.setInterval(1500);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    showStatus(granted_);
}

void ScreenRecordingRow::tick() {
    // granted_ is re-read on every tick and the whole row is redrawn, even when nothing changed.
    granted_ = capture_.preflightAccess();
    showStatus(granted_);
}

void ScreenRecordingRow::showStatus(bool granted) {
    const QColor colour = granted ? QColor(0x28, 0xa7, 0x45) : QColor(0xf0, 0x8c, 0x00);
    QIcon icon = granted
                     ? themeIcon(QStringLiteral("emblem-ok"), QStyle::SP_DialogApplyButton)
                     : themeIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning);
    icon_->setPixmap(icon.pixmap(16, 16));
    text_->setText(granted ? QStringLiteral("Allowed") : QStringLiteral("Not allowed"));
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText, colour);
    text_->setPalette(p);
    // The button shows only while access is missing.
    open_->setVisible(!granted);
}

void ScreenRecordingRow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The timer runs only between show and hide, so a hidden row makes no permission calls.
    timer_.start();
}

void ScreenRecordingRow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timer_.stop();
}

// ---------------------------------------------------------------------------------------- Dot

Dot::Dot(QWidget* parent) : QWidget(parent) {
    setFixedSize(7, 7);
}

void Dot::setOn(bool on) {
    // Equal values return early, because refresh calls setOn on every dot for each batch of store
    // changes.
    if (on_ == on) return;
    on_ = on;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = on_ ? QColor(0x34, 0xc7, 0x59) : palette().color(QPalette::WindowText);
    // The off colour ends up at 0.35 × 0.6 = 0.21 opacity of the text colour.
    if (!on_) c.setAlphaF(0.35f * 0.6f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(0, 0, 7, 7));
}

// --------------------------------------------------------------------------------- ColorWell

ColorWell::ColorWell(std::function<void(const QColor&)> picked, QWidget* parent)
    : QPushButton(parent), picked_(std::move(picked)) {
    setFixedSize(48, 24);
    setAccessibleName(QStringLiteral("Color"));
    QObject::connect(this, &QPushButton::clicked, this, [this] {
        // The dialog opens on the current colour; cancelling returns an invalid colour, which is
        // ignored.
        QColor c = QColorDialog::getColor(color_, this, QStringLiteral("Color"));
        if (c.isValid()) pick(c);
    });
}

void ColorWell::setColor(const QColor& c) {
    // setColor does not call picked_, so a refresh can show the stored colour without writing it
    // back; only pick does both.
    if (color_ == c) return;
    color_ = c;
    update();
}

void ColorWell::pick(const QColor& c) {
    setColor(c);
    picked_(c);
}

void ColorWell::paintEvent(QPaintEvent* e) {
    QPushButton::paintEvent(e);
    QPainter p(this);
    // The swatch is inset 6 px horizontally and 5 px vertically, so the button frame stays visible
    // around it.
    QRect swatch = rect().adjusted(6, 5, -6, -5);
    p.setPen(palette().color(QPalette::Mid));
    QColor c = color_;
    // A disabled well draws its swatch at 40 % opacity.
    if (!isEnabled()) c.setAlphaF(0.4f);
    p.setBrush(c);
    p.drawRect(swatch);
}

} // namespace lumora
