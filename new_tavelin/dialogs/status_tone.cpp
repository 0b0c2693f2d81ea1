/*
 * Turns a tone number into a Qt style sheet for status boxes and badges. Each of the two kinds has
 * its own colour table; coloursFor picks the row and sheet fills the shared template with it, so
 * boxes and badges differ in colours, corner radius and padding alone.
 */
#include "dialogs/status_tone.h"

#include <QWidget>

namespace tav {
namespace {

constexpr int kAboutBadgePaddingPx = 4;

struct ToneColours {
    const char* text;
    const char* background;
    const char* border;
};

// Index 0 neutral, then warning, success, error.
constexpr ToneColours kBoxColours[] = {
    {"#5d6d7e", "#f4f6f7", "#d5dbdb"},
    {"#af601a", "#fef5e7", "#f8c471"},
    {"#1e8449", "#eafaf1", "#82e0aa"},
    {"#7b241c", "#fdedec", "#f5b7b1"},
};
// Same row order as kBoxColours, because the tone value is the index into both tables.
constexpr ToneColours kBadgeColours[] = {
    {"#566573", "#f8f9f9", "#d7dbdd"},
    {"#9a7d0a", "#fcf3cf", "#f7dc6f"},
    {"#117a65", "#e8f8f5", "#76d7c4"},
    {"#922b21", "#fdecea", "#f1948a"},
};

// Values outside 1 to 3 fall back to row 0, so -1 or 7 reads the neutral colours and never leaves
// the table.
const ToneColours& coloursFor(const ToneColours (&table)[4], StatusTone tone)
{
    return table[tone >= kToneWarning && tone <= kToneError ? tone : kToneNeutral];
}

QString sheet(const ToneColours& c, int radiusPx, const QString& padding)
{
    return QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: %4px; padding: %5; "
                          "font-weight: 600; }")
        .arg(QLatin1String(c.text), QLatin1String(c.background), QLatin1String(c.border))
        .arg(radiusPx)
        .arg(padding);
}

}  // namespace

QString statusBoxStyleSheet(StatusTone tone)
{
    return sheet(coloursFor(kBoxColours, tone), 10, QStringLiteral("8px 12px"));
}

// The padding is expanded before it goes into the sheet: 4 gives "4px 10px".
QString badgeStyleSheet(StatusTone tone, int verticalPaddingPx)
{
    return sheet(coloursFor(kBadgeColours, tone), 9, QStringLiteral("%1px 10px").arg(verticalPaddingPx));
}

void applyStatusStyle(QWidget* widget, StatusTone tone) { widget->setStyleSheet(statusBoxStyleSheet(tone)); }

void applyBadgeStyle(QWidget* widget, StatusTone tone)
{
    widget->setStyleSheet(badgeStyleSheet(tone, kAboutBadgePaddingPx));
}

}  // namespace tav
