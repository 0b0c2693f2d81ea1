/*
 * Draws the small glyphs of the settings pages with QPainter and builds the widgets and layouts
 * those pages repeat. Each painter starts from a transparent pixmap made by blankGlyph, and the
 * line glyphs share the pen set up by lineGlyphPen. A glyph can be turned into a QIcon by
 * glyphIcon and handed to pageHeader, which has makePageBadge paint it on a dark disc. The
 * builders return widgets and layouts without a parent, so the caller has to place them in a
 * parent that then owns them.
 */
#include "dialogs/settings_widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cmath>

namespace tav {

using namespace settings_page;

namespace {

QPixmap blankGlyph(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Half of the 1.6 px stroke falls outside the path, so a shape has to stay 0.8 px inside the
// pixmap edge or it is cut off.
void lineGlyphPen(QPainter& painter, const QColor& colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

}  // namespace

// The coordinates of the line glyphs are absolute and fit an 18 px square: size changes the
// pixmap, not the drawing.
QPixmap paintGearIcon(int size, const QColor& colour)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, colour);
    painter.drawEllipse(QRectF(5.4, 5.4, 7.2, 7.2));
    for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart, run from radius 4.6 to 8.1 around the centre (9, 9). For
        // i = 2 the line goes from (9, 13.6) to (9, 17.1), and the round cap ends at 17.9, just
        // inside 18 px.
        const double a = i * M_PI / 4.0;
        painter.drawLine(QPointF(9 + 4.6 * std::cos(a), 9 + 4.6 * std::sin(a)),
                         QPointF(9 + 8.1 * std::cos(a), 9 + 8.1 * std::sin(a)));
    }
    return pixmap;
}

QPixmap paintRecordIcon(int size, const QColor& colour)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, colour);
    painter.drawEllipse(QRectF(2.2, 2.2, 13.6, 13.6));
    // Without a pen the dot keeps its radius of 2.9. Its fill is fixed, so the colour argument
    // tints the ring alone.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#F2F2F2")));
    painter.drawEllipse(QRectF(6.1, 6.1, 5.8, 5.8));
    return pixmap;
}

QPixmap paintSendIcon(int size, const QColor& colour)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, colour);
    QPainterPath path(QPointF(2.2, 8.4));
    path.lineTo(15.8, 2.2);
    path.lineTo(10.2, 15.8);
    path.lineTo(8.5, 9.6);
    path.closeSubpath();
    painter.drawPath(path);
    // The fold of the paper plane, from the inner notch to just short of the tip.
    painter.drawLine(QPointF(8.6, 9.5), QPointF(15.6, 2.4));
    return pixmap;
}

QPixmap paintRoutesIcon(int size)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, QColor(QStringLiteral("#D0D4D8")));
    // Bars 3.2 high at steps of 4.4 leave gaps of 1.2 between their outlines; the last one ends at
    // 15.0.
    for (double y : {3.0, 7.4, 11.8}) {
        painter.drawRoundedRect(QRectF(2.4, y, 13.2, 3.2), 1.1, 1.1);
    }
    return pixmap;
}

QPixmap paintStatusDot(const QColor& colour, bool check)
{
    QPixmap pixmap = blankGlyph(kGlyphPx);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    if (check) {
        QPen pen(Qt::white, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(5, 9.2), QPointF(7.8, 12));
        painter.drawLine(QPointF(7.8, 12), QPointF(13, 6.2));
    }
    return pixmap;
}

QPixmap makePageBadge(const QIcon& icon)
{
    QPixmap pixmap = blankGlyph(kBadgePx);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#2A2E33")));
    painter.drawEllipse(QRectF(0, 0, kBadgePx, kBadgePx));
    // The offset 9 centres the glyph, (36 - 18) / 2, and has to change along with kBadgePx or
    // kGlyphPx.
    icon.paint(&painter, QRect(9, 9, kGlyphPx, kGlyphPx), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    return pixmap;
}

namespace settings_page {

// A style sheet can select the label by the property being true; a misspelt property name raises
// no error and just leaves the label unstyled.
QLabel* propertyLabel(const QString& text, const char* property)
{
    auto* label = new QLabel(text);
    label->setProperty(property, true);
    return label;
}

QWidget* separatorLine(int width, int height)
{
    auto* line = new QWidget;
    line->setFixedSize(width, height);
    line->setStyleSheet(QStringLiteral("background: #4A4A4A;"));
    return line;
}

QHBoxLayout* pageHeader(const QIcon& icon, const QString& title, const QString& description)
{
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* badge = new QLabel;
    badge->setFixedSize(kBadgePx, kBadgePx);
    badge->setPixmap(makePageBadge(icon));
    auto* desc = propertyLabel(description, "pageDesc");
    desc->setWordWrap(true);
    header->addWidget(badge, 0, Qt::AlignVCenter);
    header->addWidget(propertyLabel(title, "pageTitle"), 0, Qt::AlignVCenter);
    header->addWidget(separatorLine(1, 16), 0, Qt::AlignVCenter);
    // The description alone has a stretch factor, so it takes the remaining width and wraps there.
    header->addWidget(desc, 1, Qt::AlignVCenter);
    return header;
}

// Sets layout to the new page's own layout, whatever the pointer held before; the page owns it.
QWidget* newPage(QVBoxLayout*& layout)
{
    auto* page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(22, 18, 18, 16);
    layout->setSpacing(14);
    return page;
}

QFrame* settingsCard(QVBoxLayout*& layout)
{
    auto* card = new QFrame;
    card->setProperty("settingsCard", true);
    layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(14);
    return card;
}

void addFieldRow(QVBoxLayout* card, const QString& label, QWidget* field)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* name = propertyLabel(label, "fieldLabel");
    // The common minimum width lines up the fields of successive rows as long as no label needs
    // more than 132 px.
    name->setMinimumWidth(132);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addWidget(field, 1);
    card->addLayout(row);
}

void addAloneWithStretch(QVBoxLayout* card, QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addWidget(widget);
    row->addStretch();
    card->addLayout(row);
}

// Takes painters that accept a colour; paintRoutesIcon has a different signature and does not fit.
QIcon glyphIcon(QPixmap (*painter)(int, const QColor&))
{
    return QIcon(painter(kGlyphPx, QColor(QStringLiteral("#F2F2F2"))));
}

void setItemEnabled(QComboBox* box, int index, bool enabled)
{
    // A combo box has a QStandardItemModel unless another model was set. With a different model,
    // or an index outside the list, the call does nothing.
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (model && model->item(index)) {
        model->item(index)->setEnabled(enabled);
    }
}

}  // namespace settings_page
}  // namespace tav
