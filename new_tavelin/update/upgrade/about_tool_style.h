#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tav {

// The look shared by the firmware tool pages. Tones: 0 idle, 1 busy, 2 success,
// 3 failure; any other value counts as 0.
constexpr int kToneIdle = 0;
constexpr int kToneBusy = 1;
constexpr int kToneSuccess = 2;
constexpr int kToneFailure = 3;

QString toolBadgeStyleSheet(int tone);
QString messageStyleSheet(int tone);

void applyToolBadgeStyle(QWidget* widget, int tone);
void applyMessageStyle(QWidget* widget, int tone);

// Cursor, minimum height and the matching button sheet.
void styleSecondaryButton(QWidget* button);
void stylePrimaryButton(QWidget* button, bool running);
void styleStopButton(QWidget* button);

// One card: returns its content layout; the frame and its header row go to the
// out arguments when they are not null.
QVBoxLayout* makeAboutCard(QWidget* parent, const QString& title, QWidget** cardOut, QBoxLayout** headerOut);

QLabel* makeFieldLabel(QWidget* parent, const QString& text);
QLabel* makeHintLabel(QWidget* parent, const QString& text);

// Sheets of single labels and frames.
extern const char* const kPageTitleStyle;
extern const char* const kDescriptionStyle;  // page description and hint labels
extern const char* const kValueStyle;
extern const char* const kProgressStyle;

}  // namespace tav
