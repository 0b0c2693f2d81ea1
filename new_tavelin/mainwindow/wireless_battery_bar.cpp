#include "mainwindow/wireless_battery_bar.h"

#include "core/text_table.h"
#include "mainwindow/pixel_font.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>

namespace tav {
namespace {

constexpr int kBarWidthPx = 398;
constexpr int kBarHeightPx = 32;
constexpr int kPillWidthPx = 148;
constexpr int kPillHeightPx = 28;
constexpr int kLowPercent = 20;

void paintPill(QPainter& painter, const QFont& base, const QRect& rect, const QString& label, bool on, int percent)
{
    const QColor state = !on ? QColor(138, 138, 138) : percent <= kLowPercent ? QColor(255, 80, 80)
                                                                                : QColor(34, 197, 94);
    painter.setPen(QPen(QColor(58, 58, 58), 1));
    painter.setBrush(QColor(28, 28, 28));
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const int centreY = rect.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(state);
    painter.drawEllipse(QPointF(rect.x() + 12, centreY), 4.5, 4.5);
    painter.setFont(pixelFont(base, 12, 700));
    painter.setPen(QColor(212, 212, 212));
    painter.drawText(QRect(rect.x() + 20, rect.y(), 36, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    const int textWidthPx = on ? 36 : 0;
    const QRectF body(rect.right() - 42 - textWidthPx, centreY - 5, 32, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(58, 58, 58));
    painter.drawRoundedRect(body, 5, 5);
    if (!on) {
        return;
    }
    if (percent > 0) {
        QRectF fill = body.adjusted(1.2, 1.2, -1.2, -1.2);
        fill.setWidth(std::max(2.0, fill.width() * percent / 100.0));
        painter.setBrush(state);
        painter.drawRoundedRect(fill, 4, 4);
    }
    painter.setPen(state);
    painter.drawText(QRect(rect.right() - 44, rect.y(), 36, rect.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("%1%").arg(percent));
}

}  // namespace

WirelessBatteryBar::WirelessBatteryBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wirelessBatteryBar"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

WirelessBatteryBar::~WirelessBatteryBar() = default;

void WirelessBatteryBar::setLevels(bool leftOn, int leftPercent, bool rightOn, int rightPercent)
{
    if (leftOn == leftOn_ && leftPercent == leftPercent_ && rightOn == rightOn_ && rightPercent == rightPercent_) {
        return;
    }
    leftOn_ = leftOn;
    leftPercent_ = leftPercent;
    rightOn_ = rightOn;
    rightPercent_ = rightPercent;
    update();
}

QSize WirelessBatteryBar::sizeHint() const { return {kBarWidthPx, kBarHeightPx}; }

QSize WirelessBatteryBar::minimumSizeHint() const { return sizeHint(); }

void WirelessBatteryBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(pixelFont(font(), 13, 400));
    painter.setPen(QColor(154, 160, 166));
    painter.drawText(QRect(0, 0, 84, height()), Qt::AlignLeft | Qt::AlignVCenter, Tavelin::tr("无线模块电量"));
    const int top = (height() - kPillHeightPx) / 2;
    paintPill(painter, font(), QRect(92, top, kPillWidthPx, kPillHeightPx), Tavelin::tr("左手"), leftOn_, leftPercent_);
    paintPill(painter, font(), QRect(250, top, kPillWidthPx, kPillHeightPx), Tavelin::tr("右手"), rightOn_, rightPercent_);
}

}  // namespace tav
