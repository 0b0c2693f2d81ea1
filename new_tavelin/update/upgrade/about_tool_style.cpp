/*
 * Supplies the look of the tool pages: style sheets for buttons, labels, badges and message boxes,
 * and small factories for cards and labels. The button functions share one helper and differ only
 * in the sheet they pass. The badge and message functions forward a tone value to shared sheet
 * builders, so those colours are not decided here. The factories give widgets a Qt parent but
 * leave placing them in a layout to the caller.
 */
#include "update/upgrade/about_tool_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tav {
namespace {

constexpr int kButtonMinHeightPx = 38;
constexpr int kFieldLabelMinWidthPx = 72;
constexpr int kToolBadgePaddingPx = 3;  // the about dialog's badges use 4

// Selects by object name because a plain QFrame rule would also reach the card's children: QLabel
// derives from QFrame, so labels inside would get the border and background too.
constexpr const char* kCardStyle =
    "QFrame#aboutCard { background: #222222; border: 1px solid #333333; border-radius: 12px; }";
constexpr const char* kCardTitleStyle =
    "QLabel { color: #E8E8E8; font-size: 14px; font-weight: 700; background: transparent; }";
constexpr const char* kSeparatorStyle = "QFrame { background: #2f2f2f; border: none; }";
constexpr const char* kFieldLabelStyle = "QLabel { color: #A8A8A8; background: transparent; }";

constexpr const char* kSecondaryButtonStyle =
    "QPushButton { color: #D4D4D4; font-weight: 600; min-width: 96px; padding: 8px 16px; "
    "border: 1px solid #4a4a4a; border-radius: 10px; background: #2b2b2b; }"
    "QPushButton:hover:enabled { border: 1px solid #6a6a6a; background: #333333; }"
    "QPushButton:pressed:enabled { background: #262626; }"
    "QPushButton:disabled { color: #6a6a6a; border: 1px solid #333333; background: #232323; }";
constexpr const char* kPrimaryButtonStyle =
    "QPushButton { color: white; font-weight: 600; min-width: 112px; padding: 8px 18px; "
    "border: 1px solid #5dade2; border-radius: 10px; "
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2e86de, stop:1 #5b6ee1); }"
    "QPushButton:hover:enabled { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #3498db, stop:1 #6c7ae0); }"
    "QPushButton:pressed:enabled { background: #2d6cdf; }"
    "QPushButton:disabled { color: #9aa7bd; background: #34405a; border: 1px solid #3f4d6b; }";
// The disabled state stays orange, so a button that is disabled during a job still reads as
// running and not as unavailable.
constexpr const char* kRunningButtonStyle =
    "QPushButton { color: white; font-weight: 600; min-width: 112px; padding: 8px 18px; "
    "border: 1px solid #ffb347; border-radius: 10px; "
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #f39c12, stop:1 #e67e22); }"
    "QPushButton:disabled { color: #fff4df; background: #b9770e; border: 1px solid #d68910; }";
constexpr const char* kStopButtonStyle =
    "QPushButton { color: #f5b7b1; font-weight: 600; min-width: 96px; padding: 8px 16px; "
    "border: 1px solid #7b3b36; border-radius: 10px; background: #3a2422; }"
    "QPushButton:hover:enabled { border: 1px solid #a5463f; background: #472926; }"
    "QPushButton:disabled { color: #6a6a6a; border: 1px solid #333333; background: #232323; }";

// setStyleSheet() replaces the widget's former sheet as a whole, so calling this again switches
// the look and leaves nothing of the old one behind.
void styleButton(QWidget* button, const char* sheet)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(kButtonMinHeightPx);
    button->setStyleSheet(QLatin1String(sheet));
}

}  // namespace

const char* const kPageTitleStyle = "QLabel { color: #F0F0F0; font-size: 18px; font-weight: 700; }";
const char* const kDescriptionStyle = "QLabel { color: #9A9A9A; font-size: 12px; background: transparent; }";
const char* const kValueStyle = "QLabel { color: #E6E6E6; font-weight: 600; background: transparent; }";
const char* const kProgressStyle =
    "QProgressBar { background: #1a1a1a; border: 1px solid #333333; border-radius: 8px; color: #E6E6E6; "
    "text-align: center; font-weight: 600; }QProgressBar::chunk { border-radius: 7px; "
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2e86de, stop:1 #00C4B3); }";

// Fixes the padding for tool badges, so callers pass only the tone.
QString toolBadgeStyleSheet(int value) { return badgeStyleSheet(value, kToolBadgePaddingPx); }

QString messageStyleSheet(int value) { return statusBoxStyleSheet(value); }

void applyToolBadgeStyle(QWidget* widget, int value) { widget->setStyleSheet(toolBadgeStyleSheet(value)); }

void applyMessageStyle(QWidget* widget, int value) { widget->setStyleSheet(messageStyleSheet(value)); }

void styleSecondaryButton(QWidget* button) { styleButton(button, kSecondaryButtonStyle); }

// May be called on the same button whenever the running state changes. It alters only the look;
// enabling and the caption remain with the caller.
void stylePrimaryButton(QWidget* button, bool running)
{
    styleButton(button, running ? kRunningButtonStyle : kPrimaryButtonStyle);
}

void styleStopButton(QWidget* button) { styleButton(button, kStopButtonStyle); }

// Builds a framed card of title row, thin line and content area, and returns the content layout,
// not the card. The card is a child of parent but sits in no layout yet, so the caller needs
// cardOut to place it. Both out pointers may be null.
QVBoxLayout* makeAboutCard(QWidget* parent, const QString& title, QWidget** cardOut, QBoxLayout** headerOut)
{
    auto* card = new QFrame(parent);
    // Must match the name in kCardStyle, or the frame loses its border and background.
    card->setObjectName(QStringLiteral("aboutCard"));
    card->setStyleSheet(QLatin1String(kCardStyle));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setStyleSheet(QLatin1String(kCardTitleStyle));
    header->addWidget(titleLabel);
    // The stretch keeps the title at the left; widgets added later through headerOut land after
    // it, at the right edge.
    header->addStretch();
    layout->addLayout(header);

    // A plain frame one pixel high serves as the line; its own sheet supplies the colour and
    // removes the border.
    auto* separator = new QFrame(card);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QLatin1String(kSeparatorStyle));
    layout->addWidget(separator);

    // Nested in the card's layout, so widgets added to it become children of the card and are
    // deleted with it.
    auto* content = new QVBoxLayout;
    content->setSpacing(10);
    layout->addLayout(content);

    if (cardOut) {
        *cardOut = card;
    }
    if (headerOut) {
        *headerOut = header;
    }
    return content;
}

QLabel* makeFieldLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(kFieldLabelStyle));
    // A common minimum width lines up the fields of stacked rows, as long as no label text is
    // wider than 72 pixels.
    label->setMinimumWidth(kFieldLabelMinWidthPx);
    return label;
}

QLabel* makeHintLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(kDescriptionStyle));
    // Without wrapping, a long hint would force its full one-line width on the page.
    label->setWordWrap(true);
    return label;
}

}  // namespace tav
