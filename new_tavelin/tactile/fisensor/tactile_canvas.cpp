/*
 * Paints the taxel values of two hands as coloured dots, on a hand outline or in a grid of region
 * cells, and describes the taxel nearest the mouse in a tool tip. geometryOf derives all places
 * from the widget size, and painting and tool tip both go through pointOf, so a taxel is found
 * where it is drawn. setHands and setMatrixMode only store what the next paint uses and request no
 * repaint. Dots are blitted by drawDisc from a sprite cache that outlives the single repaint.
 */
#include "tactile/fisensor/tactile_canvas.h"

#include "tactile/fisensor/taxel_layout.h"
#include "tactile/tactile_texts.h"

#include <QColor>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace fisensor {
namespace {

constexpr double kOuterMargin = 12.0;
constexpr double kPanelGap = 12.0;
constexpr double kPanelTop = 8.0;
// Size of the box, in outline units, that the hand outline and the taxel sites share; geometryOf
// scales it into the panel.
constexpr double kOutlineWidth = 470.0;
constexpr double kOutlineHeight = 700.0;
constexpr double kMinDotPx = 0.65;
constexpr double kMaxHandDotPx = 2.3;
constexpr double kPalmDotScale = 2.2;
constexpr double kDotScale = 2.0;
constexpr double kHaloScale = 2.6;
constexpr int kHaloAlpha = 42;
constexpr double kToolTipReachSq = 100.0;  // 10 pixels
constexpr qsizetype kMaxDiscSprites = 32768;  // about 10 MB at most
// Steps per pixel and axis, which gives up to 16 sprites for each colour and radius.
constexpr int kSpritePhases = 4;
constexpr double kTitleGapPx = 12.0;  // between a hand's title and its status

// What painting and the tool tip need of one hand, computed once per use.
struct HandGeometry {
    QRectF panel;
    QRectF handArea;  // the outline's box
    QRectF cellArea;  // the region cells' box
    QTransform transform;
    // Widget pixels per outline unit, always without the mirror sign that transform carries for
    // the right hand.
    double scale = 0.0;
    std::array<QRectF, kRegionCount> cells;
    // The part of each cell below its name, where the dots lie.
    std::array<QRectF, kRegionCount> fields;
};

HandGeometry geometryOf(const QSizeF& size, int hand)
{
    HandGeometry g;
    g.panel = handPanel(size, hand);
    g.handArea = g.panel.adjusted(8, 88, -8, -42);
    const QRectF& area = g.handArea;
    // The tighter direction decides, so the outline keeps its proportions: an area of 470 by 350
    // gives min(0.5, 1.0) = 0.5.
    g.scale = std::min(area.height() / kOutlineHeight, area.width() / kOutlineWidth);
    const double halfWidth = kOutlineWidth / 2 * g.scale;
    // The right hand is mirrored: its origin goes to the right edge of the outline box and x runs
    // leftwards. At scale 0.5, x = 0 lands 117.5 pixels right of the centre and x = 470 as far
    // left of it. The translation comes before the scaling so that it counts in widget pixels.
    g.transform.translate(area.center().x() + (hand == kRightHand ? halfWidth : -halfWidth),
                          area.center().y() - kOutlineHeight / 2 * g.scale);
    g.transform.scale(hand == kRightHand ? -g.scale : g.scale, g.scale);
    g.cellArea = g.panel.adjusted(14, 94, -14, -46);
    const QRectF& cellArea = g.cellArea;
    // Three columns by five rows, filled row by row: region 7 goes to column 1, row 2, both
    // counted from 0. The 6 and 8 pixels taken off keep neighbouring cells apart.
    for (int j = 0; j < kRegionCount; ++j) {
        g.cells[j] = QRectF(cellArea.x() + cellArea.width() * (j % 3) / 3, cellArea.y() + cellArea.height() * (j / 3) / 5,
                            cellArea.width() / 3 - 6, cellArea.height() / 5 - 8);
        g.fields[j] = g.cells[j].adjusted(6, 21, -6, -5);
    }
    return g;
}

// Gives a taxel's centre in widget pixels. index is in frame order for both hands; the right hand
// takes only its place from mirroredIndex, so callers read the frame without reordering it.
QPointF pointOf(const HandGeometry& g, int hand, int index, bool matrixMode)
{
    const TaxelSite& q = taxelLayout()[static_cast<std::size_t>(hand == kRightHand ? mirroredIndex(index) : index)];
    if (matrixMode) {
        const TactileRegion& region = kRegions[q.region];
        const QRectF& field = g.fields[q.region];
        // The half step puts the dot in the middle of its grid square: with 4 columns, column 0
        // lies at one eighth of the field's width.
        return {field.x() + field.width() * (q.col + 0.5) / region.cols,
                field.y() + field.height() * (q.row + 0.5) / region.rows};
    }
    return g.transform.map(QPointF(q.x, q.y));
}

double radiusOf(const HandGeometry& g, int region, bool matrixMode)
{
    if (matrixMode) {
        const TactileRegion& r = kRegions[region];
        // The spacing is estimated from the panel size, and 0.3 of the smaller one is the radius.
        // In a panel lower than 150 pixels the estimate turns negative and kMinDotPx takes over.
        return std::max(kMinDotPx, 0.3 * std::min((g.panel.height() - 150) / (r.rows * 5),
                                                  (g.panel.width() - 46) / (r.cols * 3)));
    }
    // At scale 1 a palm dot gets 2.2 pixels and the others 2.0; from scale 1.15 upwards all of
    // them stop at 2.3.
    return std::clamp(g.scale * (region == kPalmRegion ? kPalmDotScale : kDotScale), kMinDotPx, kMaxHandDotPx);
}

QColor taxelColour(const HandView& view, int value, int threshold)
{
    if (!view.live) {
        return QColor(QStringLiteral("#274e60"));
    }
    if (value > threshold) {
        // The hue falls from cyan for weak values to red at 255; a value of 128 gives about 0.25,
        // a yellowish green.
        return QColor::fromHsvF(static_cast<float>((1.0 - value / 255.0) * 0.51), 0.86F, 0.98F, 1.0F);
    }
    return QColor(29, 102, 121);
}

// Changes size and weight only, the family stays. Call it before drawFitted, which measures with
// the painter's current font.
void setPainterFont(QPainter& painter, int pixelSize, int weight)
{
    QFont font = painter.font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    painter.setFont(font);
}

// Where the lines of a text start, when it is broken into lines no wider than widthPx where it
// can be: between its parts (the runs of spaces and the " · " that join figures and phrases, the
// dot staying on the earlier line) before between words, so that a figure keeps its label.
QList<qsizetype> lineStarts(const QString& text, const QFont& font, double widthPx)
{
    static const QRegularExpression kPartGap(QStringLiteral("\\s{2,}|\\s\u00b7\\s"));
    const QFontMetricsF metrics(font);
    // Measured without the spaces at either end, because drawFitted trims them before painting.
    const auto width = [&](qsizetype from, qsizetype to) {
        return metrics.horizontalAdvance(text.mid(from, to - from).trimmed());
    };
    QList<qsizetype> starts;
    // Records the line starts for one stretch of text. A stretch holding a single part that is
    // still too wide is wrapped between words; textStart counts from the stretch, hence the added
    // from. A word wider than the room stays whole here and is elided by drawFitted.
    const auto close = [&](qsizetype from, qsizetype to) {
        if (width(from, to) <= widthPx) {
            starts << from;
            return;
        }
        QTextLayout layout(text.mid(from, to - from), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(widthPx);
            starts << from + line.textStart();
        }
        layout.endLayout();
    };
    qsizetype lineStart = 0;
    qsizetype partStart = 0;
    for (auto it = kPartGap.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch gap = it.next();
        // Breaks before the current part once the line including it is too wide. The first part of
        // a line is never split off, since that would record an empty line.
        if (partStart > lineStart && width(lineStart, gap.capturedStart()) > widthPx) {
            close(lineStart, partStart);
            lineStart = partStart;
        }
        partStart = gap.capturedEnd();
    }
    // The last part has no gap after it and needs the same check. With three parts of 40 pixels in
    // a width of 100, ignoring gaps, the first two share a line and the third is moved to its own
    // here.
    if (partStart > lineStart && width(lineStart, text.size()) > widthPx) {
        close(lineStart, partStart);
        lineStart = partStart;
    }
    close(lineStart, text.size());
    return starts;
}

// Paints a text in its room (aligned by flags): on as many lines as the room holds, the last one
// elided when the rest does not fit.
void drawFitted(QPainter& painter, const QRectF& room, int flags, const QString& text)
{
    const QFontMetricsF metrics(painter.font());
    QList<qsizetype> starts = lineStarts(text, painter.font(), room.width());
    const auto linesFrom = [&](const QList<qsizetype>& from) {
        QStringList lines;
        for (qsizetype k = 0; k < from.size(); ++k) {
            const qsizetype end = k + 1 < from.size() ? from[k + 1] : text.size();
            lines << metrics.elidedText(text.mid(from[k], end - from[k]).trimmed(), Qt::ElideRight, room.width());
        }
        return lines.join(QLatin1Char('\n'));
    };
    // Removing a start makes the line before it run to the end of the text, so that line gets the
    // ellipsis. With starts 0, 12 and 30 and room for two lines, the second then covers everything
    // from 12. One line is kept even if it is too tall.
    while (starts.size() > 1 && metrics.boundingRect(room, flags, linesFrom(starts)).height() > room.height()) {
        starts.removeLast();
    }
    painter.drawText(room, flags, linesFrom(starts));
}

}  // namespace

HandView::HandView()
    : statusText(tactile::text(tactile::Text::NotConnected)),
      detailText(tactile::text(tactile::Text::ConnectInPanel))
{
}

// hand serves as a factor and must be 0 or 1. A widget 1036 wide gives panels of 500, starting at
// 12 and 524, with the outer margin left at the right.
QRectF handPanel(const QSizeF& size, int hand)
{
    const double width = (size.width() - 2 * kOuterMargin - kPanelGap) / 2;
    return {(width + kPanelGap) * hand + kOuterMargin, kPanelTop, width, size.height() - 2 * kPanelTop};
}

QTransform handTransform(const QWidget& widget, int hand)
{
    return geometryOf(widget.size(), hand).transform;
}

// Works out the whole geometry for a single point; loops over taxels should call geometryOf once
// and then pointOf, as painting does.
QPointF taxelPoint(const QWidget& widget, int hand, int index, bool matrixMode)
{
    return pointOf(geometryOf(widget.size(), hand), hand, index, matrixMode);
}

double dotRadius(const QWidget& widget, int hand, int region, bool matrixMode)
{
    return radiusOf(geometryOf(widget.size(), hand), region, matrixMode);
}

// Uses the same strict comparison as taxelColour, so contacts equals the number of highlighted
// dots. The peak also counts values below the threshold: with threshold 10, the values 9 and 10
// give no contact but a peak of 10. A hand that is not live keeps the default figures.
ContactStats contactStats(const HandView& view, int threshold)
{
    ContactStats stats;
    if (!view.live) {
        return stats;
    }
    for (const std::uint8_t value : view.frame) {
        stats.contacts += value > threshold ? 1 : 0;
        stats.peak = std::max<int>(stats.peak, value);
    }
    return stats;
}

TactileCanvas::TactileCanvas(QWidget* parent) : QWidget(parent) {}

TactileCanvas::~TactileCanvas() = default;

void TactileCanvas::setHands(const std::array<HandView, 2>& hands, int threshold)
{
    hands_ = hands;
    threshold_ = threshold;
}

void TactileCanvas::setMatrixMode(bool on)
{
    matrixMode_ = on;
}

// Searches every taxel of both hands for the nearest one, placed by the current mode and widget
// size. The text is empty when none is in reach.
QString TactileCanvas::toolTipAt(const QPointF& point) const
{
    int bestHand = -1;
    int bestIndex = -1;
    // Starting at the reach limit makes one comparison serve both purposes. It is strict: a taxel
    // 6 and 8 pixels away gives 36 + 64 = 100 and is not hit, and on a tie the earlier taxel
    // stays.
    double bestDistanceSq = kToolTipReachSq;
    for (int hand = kLeftHand; hand <= kRightHand; ++hand) {
        const HandGeometry g = geometryOf(size(), hand);
        for (int index = 0; index < static_cast<int>(kTaxelCount); ++index) {
            const QPointF d = pointOf(g, hand, index, matrixMode_) - point;
            const double distanceSq = d.x() * d.x() + d.y() * d.y();
            if (distanceSq < bestDistanceSq) {
                bestDistanceSq = distanceSq;
                bestHand = hand;
                bestIndex = index;
            }
        }
    }
    if (bestHand < 0) {
        return {};
    }
    const HandView& view = hands_[static_cast<std::size_t>(bestHand)];
    const TaxelSite& site = taxelLayout()[static_cast<std::size_t>(bestIndex)];
    const QString value = view.live ? QString::number(view.frame[static_cast<std::size_t>(bestIndex)])
                                    : tactile::text(tactile::Text::NoLiveData);
    // Each arg fills the lowest-numbered places still open, so the translated text must number
    // them region, hand, row, column, taxel, value. Row, column and taxel are shown counting from
    // 1.
    return tactile::text(tactile::Text::TaxelTip)
        .arg(tactile::translated(kRegions[site.region].name),
             tactile::text(bestHand == kLeftHand ? tactile::Text::LeftHand : tactile::Text::RightHand))
        .arg(site.row + 1)
        .arg(site.col + 1)
        .arg(bestIndex + 1)
        .arg(value);
}

// Builds the tip when it is asked for, so it shows the value held at that moment. Where no taxel
// is near, a tip still showing is hidden.
bool TactileCanvas::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip) {
        return QWidget::event(event);
    }
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
}

void TactileCanvas::drawDisc(QPainter& painter, const QPointF& centre, double radius, const QColor& colour)
{
    // Thousands of small antialiased ellipses per repaint cost more than the 33 ms tick
    // allows; each colour, radius and quarter-pixel offset is drawn once into a sprite
    // and then blitted at a whole pixel.
    const int side = static_cast<int>(std::ceil(2 * radius)) + 2;
    // floor rather than a plain cast keeps the fraction between 0 and 1 for negative corners too,
    // so the phases stay 0 to 3. Centre 10.6 with radius 2 gives side 6, corner 7.6, x 7 and phase
    // 2; the disc then appears at 10.5. The shift is always less than a quarter pixel.
    const QPointF corner(centre.x() - side / 2.0, centre.y() - side / 2.0);
    const int x = static_cast<int>(std::floor(corner.x()));
    const int y = static_cast<int>(std::floor(corner.y()));
    const int phaseX = static_cast<int>((corner.x() - x) * kSpritePhases);
    const int phaseY = static_cast<int>((corner.y() - y) * kSpritePhases);
    // Colour with alpha fills the upper 32 bits, the radius in 1/1024 pixel starts at bit 8, and
    // the phases take 0 to 15 below it. The radius must stay under 16384 pixels or it would run
    // into the colour. Phases 2 and 3 give 11.
    const quint64 key = (static_cast<quint64>(colour.rgba()) << 32) |
                        (static_cast<quint64>(std::lround(radius * 1024)) << 8) |
                        static_cast<quint64>(phaseX * kSpritePhases + phaseY);
    auto found = discSprites_.constFind(key);
    if (found == discSprites_.constEnd()) {
        // Resizing changes the radii and leaves old sprites behind. Dropping them all only costs
        // drawing the needed ones again.
        if (discSprites_.size() >= kMaxDiscSprites) {
            discSprites_.clear();
        }
        // The extra pixel leaves room for a disc shifted by up to three quarters of a pixel.
        QImage sprite(side + 1, side + 1, QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        QPainter spritePainter(&sprite);
        spritePainter.setRenderHint(QPainter::Antialiasing);
        spritePainter.setPen(Qt::NoPen);
        spritePainter.setBrush(colour);
        spritePainter.drawEllipse(QPointF(side / 2.0 + static_cast<double>(phaseX) / kSpritePhases,
                                          side / 2.0 + static_cast<double>(phaseY) / kSpritePhases),
                                  radius, radius);
        spritePainter.end();
        found = discSprites_.insert(key, sprite);
    }
    painter.drawImage(QPoint(x, y), *found);
}

void TactileCanvas::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(QStringLiteral("#080e17")));
    const std::vector<TaxelSite>& layout = taxelLayout();

    for (int hand = kLeftHand; hand <= kRightHand; ++hand) {
        const HandView& view = hands_[static_cast<std::size_t>(hand)];
        const HandGeometry g = geometryOf(size(), hand);

        painter.setPen(QColor(QStringLiteral("#263444")));
        painter.setBrush(QColor(QStringLiteral("#0c1420")));
        painter.drawRoundedRect(g.panel, 14, 14);

        // Texts keep out of the drawing: the header above its area, the footer below.
        const QRectF& drawing = matrixMode_ ? g.cellArea : g.handArea;
        const QRectF header = g.panel.adjusted(18, 12, -18, 0);
        setPainterFont(painter, 19, 700);
        painter.setPen(QColor(QStringLiteral("#e5eff7")));
        const QRectF titleRoom(header.topLeft(), QPointF(header.right(), g.panel.top() + 43));
        const QString title = tactile::text(hand == kLeftHand ? tactile::Text::LeftHand : tactile::Text::RightHand);
        drawFitted(painter, titleRoom, Qt::AlignLeft | Qt::AlignTop, title);
        // Has to be measured while the title font is still set. The minimum covers a title that
        // was elided to its room.
        const double titleRightPx =
            titleRoom.left() + std::min(QFontMetricsF(painter.font()).horizontalAdvance(title), titleRoom.width());
        setPainterFont(painter, 12, 400);
        painter.setPen(QColor(view.live ? QStringLiteral("#48d9bb") : QStringLiteral("#94a7bd")));
        drawFitted(painter, QRectF(QPointF(titleRightPx + kTitleGapPx, g.panel.top() + 15), titleRoom.bottomRight()),
                   Qt::AlignRight | Qt::AlignTop, view.statusText);
        painter.setPen(QColor(QStringLiteral("#8b9db0")));
        // The detail text gets the strip between title and drawing: 45 pixels high above the
        // outline, 51 above the cells.
        drawFitted(painter, QRectF(QPointF(header.left(), g.panel.top() + 43), QPointF(header.right(), drawing.top())),
                   Qt::AlignLeft | Qt::AlignTop, view.detailText);

        if (matrixMode_) {
            setPainterFont(painter, 10, 400);
            for (int j = 0; j < kRegionCount; ++j) {
                painter.setPen(QColor(QStringLiteral("#253747")));
                painter.setBrush(QColor(QStringLiteral("#101d2b")));
                painter.drawRoundedRect(g.cells[j], 5, 5);
                painter.setPen(QColor(QStringLiteral("#9cb2c5")));
                const QRectF nameRoom(g.cells[j].left() + 5, g.cells[j].top() + 3, g.cells[j].width() - 8,
                                      g.fields[j].top() - g.cells[j].top() - 3);
                drawFitted(painter, nameRoom, Qt::AlignLeft | Qt::AlignTop, tactile::translated(kRegions[j].name));
            }
        } else {
            painter.save();
            // Combined with the painter's own transform, so the gradient, path and line below are
            // in outline units. The restore afterwards matters because dots and footer are placed
            // in widget pixels.
            painter.setTransform(g.transform, true);
            QLinearGradient fill(QPointF(100, 0), QPointF(410, 680));
            fill.setColorAt(0, QColor(QStringLiteral("#182837")));
            fill.setColorAt(1, QColor(QStringLiteral("#101c29")));
            painter.setBrush(fill);
            painter.setPen(QPen(QColor(QStringLiteral("#3d5363")), 1.8));
            painter.drawPath(handOutlinePath());
            painter.setPen(QPen(QColor(QStringLiteral("#263d4a")), 1.2));
            painter.drawLine(QPointF(174, 633), QPointF(374, 633));
            painter.restore();
        }

        painter.setPen(Qt::NoPen);
        // The radius depends on the region alone, so it is worked out once per region instead of
        // once per taxel.
        std::array<double, kRegionCount> radius{};
        for (int j = 0; j < kRegionCount; ++j) {
            radius[j] = radiusOf(g, j, matrixMode_);
        }
        for (int index = 0; index < static_cast<int>(kTaxelCount); ++index) {
            const int value = view.live ? view.frame[static_cast<std::size_t>(index)] : 0;
            const double d = radius[layout[static_cast<std::size_t>(index)].region];
            const QPointF centre = pointOf(g, hand, index, matrixMode_);
            const QColor colour = taxelColour(view, value, threshold_);
            // The halo goes first so that the dot lies on top of it. Only the hand view has halos;
            // the cells show plain dots.
            if (!matrixMode_ && view.live && value > threshold_) {
                QColor halo = colour;
                halo.setAlpha(kHaloAlpha);
                drawDisc(painter, centre, kHaloScale * d, halo);
            }
            drawDisc(painter, centre, d, colour);
        }

        setPainterFont(painter, 11, 400);
        painter.setPen(QColor(QStringLiteral("#8da5ba")));
        const ContactStats stats = contactStats(view, threshold_);
        const QString footer = view.live ? tactile::text(tactile::Text::FooterLive)
                                               .arg(stats.peak)
                                               .arg(stats.contacts)
                                               .arg(view.framesPerSecond, 0, 'f', 0)
                                         : tactile::text(tactile::Text::FooterWaiting);
        // Reaches from the drawing down to 15 pixels above the panel's edge: 27 pixels high below
        // the outline, 31 below the cells.
        const QRectF footerRoom(QPointF(g.panel.left() + 16, drawing.bottom()), g.panel.bottomRight() - QPointF(16, 15));
        drawFitted(painter, footerRoom, Qt::AlignHCenter | Qt::AlignBottom, footer);
    }
}

}  // namespace fisensor
