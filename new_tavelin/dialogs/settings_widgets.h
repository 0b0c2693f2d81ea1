#pragma once

// The pieces the settings pages are built from: their glyphs, page header, cards and labels.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tav {

// Glyphs of the settings pages, drawn for 18 px.
QPixmap paintGearIcon(int size, const QColor& colour);
QPixmap paintRecordIcon(int size, const QColor& colour);
QPixmap paintSendIcon(int size, const QColor& colour);
QPixmap paintRoutesIcon(int size);
QPixmap paintStatusDot(const QColor& colour, bool check);
QPixmap makePageBadge(const QIcon& icon);

namespace settings_page {

constexpr int kGlyphPx = 18;
constexpr int kBadgePx = 36;

// A label styled through the dynamic property of that name.
QLabel* propertyLabel(const QString& text, const char* property);
QWidget* separatorLine(int width, int height);
// Badge, title, a short rule and the description of a page.
QHBoxLayout* pageHeader(const QIcon& icon, const QString& title, const QString& description);
QWidget* newPage(QVBoxLayout*& layout);
QFrame* settingsCard(QVBoxLayout*& layout);
void addFieldRow(QVBoxLayout* card, const QString& label, QWidget* field);
void addAloneWithStretch(QVBoxLayout* card, QWidget* widget);
QIcon glyphIcon(QPixmap (*painter)(int, const QColor&));
void setItemEnabled(QComboBox* box, int index, bool enabled);

}  // namespace settings_page
}  // namespace tav
