#pragma once

#include <QString>

class QWidget;

namespace tav {

// Tones of status boxes and badges: 1 busy or warning (amber), 2 success (green), 3 failure
// (red); any other value is the neutral grey.
using StatusTone = int;
constexpr StatusTone kToneNeutral = 0;
constexpr StatusTone kToneWarning = 1;
constexpr StatusTone kToneSuccess = 2;
constexpr StatusTone kToneError = 3;

// The large status box, the same wherever one is shown.
QString statusBoxStyleSheet(StatusTone tone);
// A small badge; windows differ only in its vertical padding.
QString badgeStyleSheet(StatusTone tone, int verticalPaddingPx);

// The about dialog's status labels and badges.
void applyStatusStyle(QWidget* widget, StatusTone tone);
void applyBadgeStyle(QWidget* widget, StatusTone tone);

}  // namespace tav
