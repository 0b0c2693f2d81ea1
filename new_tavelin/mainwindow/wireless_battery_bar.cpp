/*
 * Draws a caption and two battery pills, left hand then right, as a fixed-size widget that ignores
 * the mouse. barGeometry() measures the translated texts in the current font, and sizeHint() and
 * paintEvent() both take their widths from it, so the room asked for and the room painted into
 * agree. setLevels() stores the values and requests a repaint; paintEvent() then passes them to
 * paintPill(), which picks the colour, the gauge and the percent text.
 */
#include "mainwindow/wireless_battery_bar.h"

#include "core/text_table.h"
#include "mainwindow/pixel_font.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace tav {
namespace {

constexpr int kBarHeightPx = 32;
constexpr int kCaptionWidthPx = 84;
constexpr int kCaptionGapPx = 8;
constexpr int kPillWidthPx = 148;
constexpr int kPillGapPx = 10;
constexpr int kPillHeightPx = 28;
constexpr int kPillLabelWidthPx = 36;
// Inclusive: 20 still paints red, 21 paints green.
constexpr int kLowPercent = 20;

QFont captionFont(const QFont& base) { return pixelFont(base, 13, 400); }
QFont pillLabelFont(const QFont& base) { return pixelFont(base, 12, 700); }

// Where the caption and the pills go: the laid-out widths, widened where a text needs more.
struct BarGeometry {
    // With these defaults the left pill starts at 84 + 8 = 92, the right one at 92 + 148 + 10 =
    // 250, and the bar is 398 wide.
    int captionWidthPx = kCaptionWidthPx;
    int labelWidthPx = kPillLabelWidthPx;
    int pillWidthPx = kPillWidthPx;
    int leftPillX() const { return captionWidthPx + kCaptionGapPx; }
    int rightPillX() const { return leftPillX() + pillWidthPx + kPillGapPx; }
    int widthPx() const { return rightPillX() + pillWidthPx; }
};

// The pills' labels; their own translations may be shorter than the hand names elsewhere.
QString leftLabel() { return Tavelin::tr("左手", "battery pill"); }
QString rightLabel() { return Tavelin::tr("右手", "battery pill"); }
QString caption() { return Tavelin::tr("无线模块电量"); }

BarGeometry barGeometry(const QFont& base)
{
    BarGeometry g;
    g.captionWidthPx =
        std::max(kCaptionWidthPx, QFontMetrics(captionFont(base)).horizontalAdvance(caption()));
    const QFontMetrics label(pillLabelFont(base));
    g.labelWidthPx = std::max({kPillLabelWidthPx, label.horizontalAdvance(leftLabel()),
                               label.horizontalAdvance(rightLabel())});
    // The pill grows by just what the label outgrew, which keeps the room for dot, gauge and
    // percent: a 50 px label gives 148 + 50 - 36 = 162. Both pills use the wider label, so they
    // stay equally wide.
    g.pillWidthPx = kPillWidthPx + g.labelWidthPx - kPillLabelWidthPx;
    return g;
}

void paintPill(QPainter& painter, const QFont& base, const QRect& rect, int labelWidthPx, const QString& label,
               bool on, int percent)
{
    const QColor state = !on ? QColor(138, 138, 138) : percent <= kLowPercent ? QColor(255, 80, 80)
                                                                                : QColor(34, 197, 94);
    painter.setPen(QPen(QColor(58, 58, 58), 1));
    painter.setBrush(QColor(28, 28, 28));
    // The half-pixel inset puts the 1 px outline on whole pixels; without it, antialiasing would
    // smear the line over two.
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const int centreY = rect.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(state);
    painter.drawEllipse(QPointF(rect.x() + 12, centreY), 4.5, 4.5);
    painter.setFont(pillLabelFont(base));
    painter.setPen(QColor(212, 212, 212));
    painter.drawText(QRect(rect.x() + 20, rect.y(), labelWidthPx, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label);
    // An off pill shows no percent, so its empty gauge moves 36 px right into the room the text
    // would take.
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
        // The 2 px floor keeps a nearly empty battery visible: of the 29.6 px inside, 1% would be
        // about 0.3 px. At 0% nothing is filled, but the text still says 0%.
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
    // The geometry depends on font and texts, not on the levels, so a repaint is enough and no new
    // layout is needed.
    update();
}

QSize WirelessBatteryBar::sizeHint() const { return {barGeometry(font()).widthPx(), kBarHeightPx}; }

QSize WirelessBatteryBar::minimumSizeHint() const { return sizeHint(); }

void WirelessBatteryBar::paintEvent(QPaintEvent*)
{
    const BarGeometry g = barGeometry(font());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(captionFont(font()));
    painter.setPen(QColor(154, 160, 166));
    painter.drawText(QRect(0, 0, g.captionWidthPx, height()), Qt::AlignLeft | Qt::AlignVCenter, caption());
    const int top = (height() - kPillHeightPx) / 2;
    paintPill(painter, font(), QRect(g.leftPillX(), top, g.pillWidthPx, kPillHeightPx), g.labelWidthPx,
              leftLabel(), leftOn_, leftPercent_);
    paintPill(painter, font(), QRect(g.rightPillX(), top, g.pillWidthPx, kPillHeightPx), g.labelWidthPx,
              rightLabel(), rightOn_, rightPercent_);
}

}  // namespace tav
