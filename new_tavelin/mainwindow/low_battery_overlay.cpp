/*
 * Draws a rounded warning panel in the middle of a frameless, translucent tool window and reports
 * when the user dismisses it. setWarning stores the values that paintEvent reads, and placeOver
 * lays the window over another widget. Painting and hit testing both take their rectangles from
 * panelRect and closeRect, so the drawn button and the clickable one stay aligned. The overlay
 * does not hide itself: it calls onDismiss and leaves that to its owner.
 */
#include "mainwindow/low_battery_overlay.h"

#include "core/text_table.h"
#include "mainwindow/pixel_font.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tav {
namespace {

constexpr int kPanelWidthPx = 420;
constexpr int kPanelHeightPx = 148;
constexpr int kCloseSizePx = 20;

}  // namespace

LowBatteryOverlay::LowBatteryOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

LowBatteryOverlay::~LowBatteryOverlay() = default;

void LowBatteryOverlay::setWarning(std::uint8_t warning, int percent)
{
    if (warning == warning_ && percent == percent_) {
        return;
    }
    warning_ = warning;
    percent_ = percent;
    update();
}

void LowBatteryOverlay::placeOver(const QWidget* anchor)
{
    if (anchor) {
        // Qt::Tool makes this a top-level window even with a parent, so its geometry must be in
        // screen coordinates.
        setGeometry(QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()));
    }
}

QRect LowBatteryOverlay::panelRect() const
{
    // Centred in the window: at 1000 x 600 the panel starts at x = (1000 - 420) / 2 = 290 and y =
    // (600 - 148) / 2 = 226.
    return {(width() - kPanelWidthPx) / 2, (height() - kPanelHeightPx) / 2, kPanelWidthPx, kPanelHeightPx};
}

QRect LowBatteryOverlay::closeRect() const
{
    const QRect panel = panelRect();
    // QRect::right() is left + width - 1, so a panel at x = 290 has right 709 and the button
    // starts at 681.
    return {panel.right() - 28, panel.top() + 8, kCloseSizePx, kCloseSizePx};
}

void LowBatteryOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    // Clicks on the panel body outside the button do nothing.
    if ((closeRect().contains(at) || !panelRect().contains(at)) && onDismiss) {
        onDismiss();
    }
}

void LowBatteryOverlay::paintEvent(QPaintEvent*)
{
    if (warning_ == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect panel = panelRect();
    painter.setPen(QPen(QColor(62, 62, 62), 1));
    painter.setBrush(QColor(43, 43, 43));
    painter.drawRoundedRect(QRectF(panel).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    const QRect close = closeRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(226, 59, 59));
    painter.drawEllipse(close);
    QPen cross(Qt::white, 1.8);
    cross.setCapStyle(Qt::RoundCap);
    painter.setPen(cross);
    painter.drawLine(QPoint(close.left() + 5, close.top() + 5), QPoint(close.right() - 5, close.bottom() - 5));
    painter.drawLine(QPoint(close.right() - 5, close.top() + 5), QPoint(close.left() + 5, close.bottom() - 5));
    const char* const kTitles[] = {QT_TRANSLATE_NOOP("Tavelin", "左手无线模块电量不足"),
                                   QT_TRANSLATE_NOOP("Tavelin", "右手无线模块电量不足"),
                                   QT_TRANSLATE_NOOP("Tavelin", "双手无线模块电量不足")};
    painter.setFont(pixelFont(font(), 18, 700));
    painter.setPen(QColor(242, 242, 242));
    // Warning 1 picks title 0, and values above 3 fall back to the last title; 0 has already
    // returned above.
    painter.drawText(panel.adjusted(24, 28, -24, -64), Qt::AlignHCenter | Qt::AlignTop,
                     tavelinText(kTitles[std::min<int>(warning_, 3) - 1]));
    painter.setFont(pixelFont(font(), 13, 400));
    painter.setPen(QColor(168, 168, 168));
    painter.drawText(panel.adjusted(24, 64, -24, -20), Qt::AlignHCenter | Qt::AlignTop,
                     Tavelin::tr("剩余电量为 %1%，可能影响数据采集。\n建议充电后继续使用。").arg(percent_));
}

}  // namespace tav
