/*
 * Paints the 3D view's overlay pictures: text badges, legends and the reset-view icon. Each badge
 * function measures its text first, sizes a logical rectangle from that, and then paints into a
 * transparent image made for that rectangle and pixel ratio. Painting uses logical coordinates
 * starting at (0, 0) in the image, while the badge's rect holds the place in the view. The icon is
 * drawn straight onto the caller's painter instead.
 */
#include "view/view_overlay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr int kBadgeFontPt = 11;
constexpr int kBadgeFontWeight = 600;
constexpr qreal kBadgeRadius = 4.0;
constexpr int kLegendFontPt = 11;
const QColor kBadgeFill(12, 18, 28, 210);
const QColor kBadgeText(125, 255, 168, 255);
const QColor kBadgeBorder(125, 255, 168, 115);
const QColor kLegendBorder(170, 190, 215, 80);
const QColor kLegendTitle(158, 172, 189, 255);
const QColor kLegendLabel(216, 224, 234, 255);
// Qt counts arc angles counter-clockwise from three o'clock, so the negative span runs clockwise
// from 48 to -202 degrees and leaves a gap of 110 degrees across the top.
constexpr double kIconArcStartDeg = 48.0;
constexpr double kIconArcSpanDeg = -250.0;

}  // namespace

QFont overlayBadgeFont()
{
    QFont font(QStringLiteral("Consolas"), kBadgeFontPt);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(static_cast<QFont::Weight>(kBadgeFontWeight));
    return font;
}

QFont overlaySansFont(int pointSize)
{
    QFont font(QStringLiteral("Sans Serif"), pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QImage makeOverlayImage(QSize logicalSize, qreal devicePixelRatio)
{
    // Device pixels, rounded to the nearest: 101 logical at ratio 1.25 gives 126. At least one
    // pixel each way is kept, because a QPainter cannot paint on an empty image.
    const QSize size(static_cast<int>(std::lround(logicalSize.width() * devicePixelRatio)),
                     static_cast<int>(std::lround(logicalSize.height() * devicePixelRatio)));
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGBA8888);
    // Makes a painter opened on the image work in logical units, so callers need no scaling of
    // their own.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has undefined contents, so it must be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    return image;
}

OverlayBadge makeTextBadge(int x, int y, const QString& text, qreal devicePixelRatio)
{
    const QFont font = overlayBadgeFont();
    const QRect bounds = QFontMetrics(font).boundingRect(text);
    OverlayBadge badge;
    // The centred text gets about 8 logical pixels on either side and 4 above and below.
    badge.rect = QRect(x, y, bounds.width() + 16, bounds.height() + 8);
    badge.image = makeOverlayImage(badge.rect.size(), devicePixelRatio);
    QPainter painter(&badge.image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(kBadgeBorder);
    painter.setBrush(kBadgeFill);
    const QRectF whole(0, 0, badge.rect.width(), badge.rect.height());
    painter.drawRoundedRect(whole, kBadgeRadius, kBadgeRadius);
    painter.setPen(kBadgeText);
    painter.drawText(whole, Qt::AlignCenter, text);
    return badge;
}

OverlayBadge makeLegendBadge(int x, int y, int maxWidth, const QString& title, const QColor* colours,
                             const QString* labels, int count, qreal devicePixelRatio)
{
    const QFont font = overlaySansFont(kLegendFontPt);
    const QFontMetrics metrics(font);
    const int titleAdvance = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
    // Must add up to the cursor steps of the painting below. Without a title, labels 30 and 40
    // wide give 16 + 51 + 52 = 119: the second item starts at 59, its text spans 71 to 111, and 8
    // remain as margin. colours and labels must each hold count entries.
    int width = title.isEmpty() ? 16 : titleAdvance + 25;
    for (int i = 0; i < count; ++i) {
        width += metrics.horizontalAdvance(labels[i]) + (i + 1 == count ? 12 : 21);
    }
    int left = x;
    // Shifts the legend left to keep 10 pixels free at the right: x 300, width 119 and maxWidth
    // 400 give 271. A legend too wide for that starts at 10 and runs on past the right.
    if (x + width > maxWidth - 10) {
        left = std::max(maxWidth - width - 10, 10);
    }
    const int height = metrics.height() + 10;
    OverlayBadge badge;
    badge.rect = QRect(left, y, width, height);
    badge.image = makeOverlayImage(badge.rect.size(), devicePixelRatio);
    QPainter painter(&badge.image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(kLegendBorder);
    painter.setBrush(kBadgeFill);
    painter.drawRoundedRect(QRectF(0, 0, width, height), kBadgeRadius, kBadgeRadius);
    int cursor = 8;
    if (!title.isEmpty()) {
        painter.setPen(kLegendTitle);
        painter.drawText(QRect(8, 0, titleAdvance + 2, height), Qt::AlignVCenter | Qt::AlignLeft, title);
        // The title starts at 8, so this leaves 9 pixels before the first dot, the same gap as
        // between items.
        cursor = titleAdvance + 17;
    }
    for (int i = 0; i < count; ++i) {
        const int advance = metrics.horizontalAdvance(labels[i]);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours[i]);
        painter.drawEllipse(QPointF(cursor + 4, height / 2.0), 4.0, 4.0);
        painter.setPen(kLegendLabel);
        painter.drawText(QRect(cursor + 12, 0, advance + 2, height), Qt::AlignVCenter | Qt::AlignLeft, labels[i]);
        // 12 pixels for the dot and its spacing, the label, then a gap of 9.
        cursor += advance + 21;
    }
    return badge;
}

void drawResetViewIcon(QPainter* painter, const QRectF& rect, bool hover, bool pressed)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF c = rect.center();
    const qreal m = std::min(rect.width(), rect.height());
    if (hover || pressed) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 255, 255, pressed ? 46 : 28));
        painter->drawEllipse(rect.adjusted(1.5, 1.5, -1.5, -1.5));
        if (pressed) {
            // Shrinks what follows to 92 percent about the centre; the disc is already drawn and
            // keeps its size.
            painter->translate(c);
            painter->scale(0.92, 0.92);
            painter->translate(-c);
        }
    }
    const QColor stroke = hover || pressed ? QColor(236, 240, 245) : QColor(186, 194, 204);
    // Stroke and radius follow the shorter side: 100 pixels give a 7.2 wide pen and a radius of
    // 26.
    painter->setPen(QPen(stroke, 0.072 * m, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const qreal r = 0.26 * m;
    // drawArc takes sixteenths of a degree, hence the factor 16.
    painter->drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), static_cast<int>(kIconArcStartDeg * 16),
                     static_cast<int>(kIconArcSpanDeg * 16));
    const qreal angle = kIconArcStartDeg * M_PI / 180.0;
    const qreal cs = std::cos(angle);
    const qreal sn = std::sin(angle);
    // The start of the arc; the sine is subtracted because y grows downwards on screen.
    const QPointF p(c.x() + cs * r, c.y() - sn * r);
    const qreal a = 0.62 * r;
    const qreal h = 0.42 * a;
    const qreal l = 0.08 * a;
    QPainterPath head;
    // The corner of the head sits on the arc's start. One stroke ends h towards the centre, the
    // other runs a along the counter-clockwise tangent into the gap; l tilts both slightly.
    head.moveTo(p.x() - cs * h - sn * l, p.y() + sn * h - cs * l);
    head.lineTo(p);
    head.lineTo(p.x() + cs * l - sn * a, p.y() - sn * l - cs * a);
    painter->drawPath(head);
    painter->restore();
}

}  // namespace tav
