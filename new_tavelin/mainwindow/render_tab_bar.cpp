/*
 * Draws a narrow vertical tab bar whose tabs are known by a page key kept as tab data, and maps
 * such keys back to tab indexes. The constructor sets the look, adds the two starting tabs and
 * selects the second. Painting leaves the tab shape to the style but places the text itself:
 * turned by 90 degrees in an English locale, one character per line in others. The size hint makes
 * the same choice by locale, so the two must change together.
 */
#include "mainwindow/render_tab_bar.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>

namespace tav {
namespace {

constexpr int kBarWidthPx = 24;
constexpr int kMinFontPt = 8;
constexpr int kTextInsetXPx = 2;
constexpr int kTextInsetYPx = 7;
constexpr int kTabExtraWidthPx = 9;
constexpr int kTabMinWidthPx = 23;
constexpr int kTabExtraLengthPx = 18;
constexpr int kTabMinLengthPx = 96;
// Both the tab selected at the start and the fallback of tabIndexForPage, so it depends on the
// order in which the constructor adds its tabs.
constexpr int kInitialTab = 1;

bool englishLocale() { return QLocale().language() == QLocale::English; }

}  // namespace

RenderTabBar::RenderTabBar(QWidget* parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("renderTabs"));
    setShape(QTabBar::RoundedWest);
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideNone);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kBarWidthPx);
    QFont smaller = font();
    // One point smaller than the inherited font but never below 8: 10 becomes 9, and 8.5 becomes
    // 8. A font sized in pixels reports -1 point and so also ends at 8.
    smaller.setPointSizeF(std::max<qreal>(kMinFontPt, smaller.pointSizeF() - 1));
    setFont(smaller);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QTabBar::tab {  background: rgba(62, 62, 62, 210);  border: 1px solid rgba(255, 255, 255, 24);"
        "  border-right: none;  border-top-right-radius: 10px;  border-bottom-right-radius: 10px;"
        "  margin-left: -2px;  margin-right: -2px;  margin-bottom: 4px;  padding: 0px;}"
        "QTabBar::tab:selected {  background: rgba(207, 47, 47, 235);  border-color: rgba(231, 122, 122, 180);}"
        "QTabBar::tab:hover:!selected {  background: rgba(84, 84, 84, 228);}"));
    // The key is stored under the index that addTab returns, so lookups go by key and do not
    // depend on the translated title.
    setTabData(addTab(QCoreApplication::translate("Tavelin", "传感器")), QStringLiteral("raw"));
    setTabData(addTab(QCoreApplication::translate("Tavelin", "手模型")), QStringLiteral("glb"));
    setCurrentIndex(kInitialTab);
}

RenderTabBar::~RenderTabBar() = default;

// Ignoring the event skips QTabBar's own tab switching and lets the event go on to the parent.
void RenderTabBar::wheelEvent(QWheelEvent* event) { event->ignore(); }

void RenderTabBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const bool english = englishLocale();
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        const QString text = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        // Saved for each tab, because the translation and rotation below would otherwise add up
        // from one tab to the next.
        painter.save();
        const QRect textRect = option.rect.adjusted(kTextInsetXPx, kTextInsetYPx, -kTextInsetXPx, -kTextInsetYPx);
        painter.setPen(i == currentIndex() ? QColor(Qt::white) : QColor(212, 216, 220));
        if (english) {
            // The origin moves to the centre of the text area and the axes turn clockwise, so the
            // text reads downwards. The rectangle has its sides swapped to match: an area of 20 x
            // 82 becomes 82 x 20 with its corner at (-41, -10).
            painter.translate(textRect.center());
            painter.rotate(90);
            const QSize turned(textRect.height(), textRect.width());
            painter.drawText(QRect(QPoint(-turned.width() / 2, -turned.height() / 2), turned), Qt::AlignCenter, text);
        } else {
            QStringList characters;
            for (const QChar c : text) {
                characters << QString(c);
            }
            painter.drawText(textRect, Qt::AlignCenter, characters.join(QLatin1Char('\n')));
        }
        painter.restore();
    }
}

QSize RenderTabBar::tabSizeHint(int index) const
{
    const QFontMetrics metrics(font());
    const QString text = tabText(index);
    // The length along the bar is the text's width when it is turned, or one line per character
    // when stacked. Three characters at a line spacing of 16 give 48, plus 18 is 66, which is
    // raised to 96; six give 114 and stay.
    const int lengthPx = englishLocale() ? metrics.horizontalAdvance(text) : metrics.lineSpacing() * text.size();
    // Measured from two sample characters and not from the tab's own text, so every tab gets the
    // same width.
    const int widthPx = std::max(std::max(metrics.horizontalAdvance(QStringLiteral("模")),
                                          metrics.horizontalAdvance(QStringLiteral("轨"))) + kTabExtraWidthPx,
                                 kTabMinWidthPx);
    return {widthPx, std::max(lengthPx + kTabExtraLengthPx, kTabMinLengthPx)};
}

int findTabByPage(const QTabBar* bar, const QString& page)
{
    if (!bar) {
        return -1;
    }
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabData(i).toString() == page) {
            return i;
        }
    }
    return -1;
}

int tabIndexForPage(const QString& page, const QTabBar* bar)
{
    const int index = findTabByPage(bar, page);
    // A null bar also ends here with the fallback, so the result alone does not prove that the tab
    // exists.
    return index >= 0 ? index : kInitialTab;
}

bool isAuxiliaryPage(const QString& page)
{
    return page == QLatin1String("tactile") || page == QLatin1String("vibration");
}

void styleSidebarToggle(QWidget* toggle)
{
    toggle->setFixedSize(12, 44);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setStyleSheet(QStringLiteral(
        "QToolButton {  background: rgba(62, 62, 62, 205);  border: 1px solid rgba(255, 255, 255, 22);"
        "  border-radius: 6px;  color: #d6d6d6;  padding: 0px;}"
        "QToolButton:hover {  background: rgba(84, 84, 84, 225);}"));
}

}  // namespace tav
