/*
 * Draws an animated radar whose look follows two flags, searching_ and connected_. The setters
 * store a flag, let applyTimerRule start or stop the single timer, and request a repaint. Each
 * tick advances sweepDeg_, while the glow's pulse comes from the elapsed clock, so brightness does
 * not depend on how many ticks ran. paintEvent only reads this state and recomputes its geometry
 * from the current size, so a resize needs no handling. The glove picture is cropped once, in the
 * constructor.
 */
#include "dialogs/device_search_visual.h"

#include <QConicalGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr double kCentreXFraction = 0.5;
constexpr double kCentreYFraction = 0.46;
constexpr double kRadiusWidthFraction = 0.49;
constexpr double kRadiusHeightFraction = 0.44;
// Radians per millisecond: one full pulse takes 2π / 0.0015, about 4.2 seconds.
constexpr double kPulsePerMs = 0.0015;
constexpr double kIdlePulse = 0.15;
constexpr double kGlowRadiusFactor = 1.2;
// Out of 255, so pixels below roughly 5 % opacity count as empty when the picture is cropped.
constexpr int kAlphaThreshold = 13;
constexpr int kCropMarginPx = 5;
constexpr int kArcSpan16 = 352;  // 22 degrees in sixteenths
constexpr int kArcStartsDeg[] = {35, 155, 275};
constexpr double kGloveOpacity = 0.55;
constexpr int kGloveMarginWidthPx = 18;
constexpr int kGloveMarginHeightPx = 8;
constexpr char kGloveResource[] = ":/app/connection_glove.png";

QColor teal(double alpha) { return QColor(0, 196, 179, static_cast<int>(alpha)); }

QPen pen(const QColor& colour, double widthPx) { return QPen(QBrush(colour), widthPx); }

}  // namespace

// The smaller of the two limits wins, so the circle fits either way: 320 x 380 gives centre (160,
// 174.8) and radius min(156.8, 167.2) = 156.8.
DeviceSearchVisual::Geometry DeviceSearchVisual::geometryFor(const QSizeF& size)
{
    return {QPointF(kCentreXFraction * size.width(), kCentreYFraction * size.height()),
            std::min(kRadiusWidthFraction * size.width(), kRadiusHeightFraction * size.height())};
}

QImage DeviceSearchVisual::cropGlove(const QImage& image)
{
    if (image.isNull()) {
        return {};
    }
    // The pixel scan reads rows as QRgb, which is only valid after this conversion to 32 bits per
    // pixel.
    const QImage half = image.copy(0, 0, image.width() / 2, image.height()).convertToFormat(QImage::Format_ARGB32);
    // The bounds start inverted so that the first visible pixel sets all four; right still at -1
    // afterwards means there was none.
    int left = half.width();
    int top = half.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < half.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(half.constScanLine(y));
        for (int x = 0; x < half.width(); ++x) {
            if (qAlpha(row[x]) >= kAlphaThreshold) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return {};
    }
    // Both corners are inclusive. Visible columns 3 to 10 grow to -2 to 15 and are clipped to
    // start at 0; without the clip, copy would add blank pixels outside the picture.
    const QRect visible = QRect(QPoint(left, top), QPoint(right, bottom))
                              .adjusted(-kCropMarginPx, -kCropMarginPx, kCropMarginPx, kCropMarginPx)
                              .intersected(half.rect());
    return half.copy(visible);
}

DeviceSearchVisual::DeviceSearchVisual(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceSearchVisual"));
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    const QImage image(QString::fromLatin1(kGloveResource));
    // Tells whether the resource loaded, not whether the crop kept anything: a picture with an
    // empty left half still gives true.
    setProperty("gloveAssetLoaded", !image.isNull());
    setProperty("searching", false);
    glove_ = cropGlove(image);

    clock_.start();
    timer_ = new QTimer(this);
    timer_->setInterval(kFrameMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 3 degrees every 40 ms makes a full turn in 120 ticks, 4.8 seconds.
        sweepDeg_ = (sweepDeg_ + kSweepStepDeg) % 360;
        update();
    });
}

void DeviceSearchVisual::setSearching(bool on)
{
    searching_ = on;
    setProperty("searching", on);
    applyTimerRule();
    update();
}

void DeviceSearchVisual::setConnected(bool on)
{
    connected_ = on;
    applyTimerRule();
    update();
}

void DeviceSearchVisual::applyTimerRule()
{
    if ((searching_ || connected_) && isVisible()) {
        // Starting a running QTimer restarts its interval, so repeated setter calls would delay
        // the next tick.
        if (!timer_->isActive()) {
            timer_->start();
        }
    } else {
        timer_->stop();
    }
}

void DeviceSearchVisual::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyTimerRule();
}

void DeviceSearchVisual::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stops directly because a minimised window still reports isVisible() as true. The flags stay
    // set, so the next show event resumes the animation.
    timer_->stop();
}

void DeviceSearchVisual::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const auto [c, r] = geometryFor(QSizeF(size()));
    const bool active = searching_ || connected_;
    // p swings between 0 and 1 while active and rests at 0.15 when idle.
    const double p = active ? 0.5 + 0.5 * std::sin(kPulsePerMs * static_cast<double>(clock_.elapsed())) : kIdlePulse;

    QRadialGradient glow(c, kGlowRadiusFactor * r);
    // The 0.35 floor keeps the glow from vanishing at the low point of the pulse. Idle gives 43 *
    // (0.35 + 0.65 * 0.15), an alpha of 19.
    glow.setColorAt(0.0, teal((connected_ ? 58.0 : 43.0) * (0.35 + 0.65 * p)));
    glow.setColorAt(0.55, teal(22.0 * p));
    glow.setColorAt(1.0, teal(0.0));
    painter.fillRect(rect(), glow);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(teal(28.0 + 24.0 * p), 0.8));
    for (double fraction : {0.25, 0.5, 0.75, 1.0}) {
        painter.drawEllipse(c, fraction * r, fraction * r);
    }

    painter.setPen(pen(teal(22.0), 0.7));
    for (int deg = 0; deg < 360; deg += 45) {
        const double a = qDegreesToRadians(static_cast<double>(deg));
        painter.drawLine(c, c + r * QPointF(std::cos(a), std::sin(a)));
    }

    if (searching_) {
        // Brightest at the sweep angle and faded out after 0.2 of a turn, 72 degrees
        // counter-clockwise.
        QConicalGradient sweep(c, sweepDeg_);
        sweep.setColorAt(0.0, teal(45.0));
        sweep.setColorAt(0.2, teal(0.0));
        sweep.setColorAt(1.0, teal(0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(sweep);
        painter.drawEllipse(c, r, r);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen(teal(95.0), 1.0));
        const double a = qDegreesToRadians(static_cast<double>(sweepDeg_));
        // The angle is negated because y grows downwards in the widget while the gradient counts
        // counter-clockwise: 90 degrees must point up.
        painter.drawLine(c, c + r * QPointF(std::cos(-a), std::sin(-a)));
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(QColor(0, 208, 188, static_cast<int>(75.0 + 55.0 * p)), 1.2));
    const QRectF square(c - QPointF(r, r), QSizeF(2.0 * r, 2.0 * r));
    const int turnDeg = searching_ ? sweepDeg_ / 4 : 0;
    for (int startDeg : kArcStartsDeg) {
        // drawArc takes sixteenths of a degree: without a turn the first arc starts at 35 * 16 =
        // 560 and ends at 912, which is 57 degrees.
        painter.drawArc(square, (startDeg + turnDeg) * 16, kArcSpan16);
    }

    if (!glove_.isNull()) {
        const QSize fitted =
            glove_.size().scaled(width() - kGloveMarginWidthPx, height() - kGloveMarginHeightPx, Qt::KeepAspectRatio);
        const QRectF target(QPointF(0.5 * (width() - fitted.width()), 0.5 * (height() - fitted.height())),
                            QSizeF(fitted));
        // Set only after the radar is drawn, so the glove alone is translucent.
        painter.setOpacity(kGloveOpacity);
        painter.drawImage(target, glove_);
    }
}

}  // namespace tav
