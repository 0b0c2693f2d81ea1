#pragma once

#include "dialogs/status_tone.h"

#include <QString>

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tav {

// The look shared by the firmware tool pages. Tones are the status tones of every window
// (kToneSuccess among them), named for what the pages show; any other value counts as idle.
constexpr int kToneIdle = kToneNeutral;
constexpr int kToneBusy = kToneWarning;
constexpr int kToneFailure = kToneError;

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
