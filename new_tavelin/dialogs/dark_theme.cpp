/*
 * Builds the style sheet text that gives Qt widgets their dark look, and adjusts its font weights
 * for English. The base rules and the English rules are both constant text, so the default locale
 * is the only thing that varies the result. The base comes first and the addition goes behind it,
 * because the addition works by overriding. The function keeps no state and returns a new string,
 * so a caller passes it to setStyleSheet and may add rules of its own at the end, as the device
 * connection dialog does.
 */
#include "dialogs/dark_theme.h"

#include <QLocale>

namespace tav {
namespace {

// Order matters: a later rule wins over an earlier one of the same specificity.
constexpr char kBaseSheet[] = R"css(
QMainWindow, QDialog { background-color: #1A1A1A; color: #D4D4D4; font-size: 13px; }
QScrollArea { background-color: transparent; border: none; }
QLabel, QCheckBox, QGroupBox { color: #D4D4D4; font-size: 13px; }
QGroupBox { background-color: transparent; border: none; margin-top: 18px; padding: 2px 0px 0px 0px; font-size: 13px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 2px; padding: 0px; color: #7F868C; font-size: 12px; font-weight: bold; }
QPushButton { background-color: #2D2D2D; border: 1px solid #3E3E3E; border-radius: 4px; padding: 7px 16px; color: #CCCCCC; min-height: 20px; font-size: 13px; font-weight: bold; }
QPushButton:hover { background-color: #383838; border-color: #555555; color: #FFFFFF; }
QPushButton:pressed { background-color: #222222; }
QPushButton:checked { background-color: rgba(0, 196, 179, 0.15); border-color: #00C4B3; color: #00C4B3; }
QPushButton:disabled { background-color: #1E1E1E; color: #555555; border-color: #2A2A2A; }
QComboBox { background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding: 5px 10px; min-height: 24px; color: #D4D4D4; font-size: 13px; font-weight: bold; }
QComboBox:hover { border-color: #555555; }
QComboBox:disabled { color: #666666; background-color: #1E1E1E; border-color: #2A2A2A; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right; width: 24px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/app/icons/combo_down.svg); width: 10px; height: 6px; }
QComboBox QAbstractItemView { background-color: #222222; border: 1px solid #444444; selection-background-color: rgba(0, 196, 179, 0.22); selection-color: #00C4B3; outline: 0; padding: 4px; color: #D4D4D4; font-size: 13px; }
QLineEdit { background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding: 4px 10px; min-height: 24px; color: #D4D4D4; font-size: 13px; selection-background-color: #00C4B3; selection-color: #1A1A1A; }
QLineEdit:hover { border-color: #555555; }
QLineEdit:focus { border-color: #00C4B3; }
QPlainTextEdit, QTextEdit { background-color: #171717; border: 1px solid #303030; border-radius: 6px; padding: 4px; color: #B9BEC4; font-size: 12px; selection-background-color: #00C4B3; selection-color: #1A1A1A; }
QSpinBox, QDoubleSpinBox { background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding-left: 8px; min-height: 24px; color: #D4D4D4; font-size: 13px; selection-background-color: #00C4B3; }
QSpinBox:hover, QDoubleSpinBox:hover { border-color: #555555; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; width: 16px; background-color: #383838; border-left: 1px solid #444444; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 3px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 3px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background-color: #454545; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { width: 10px; height: 6px; image: url(:/app/icons/spinbox_up.svg); }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { width: 10px; height: 6px; image: url(:/app/icons/spinbox_down.svg); }
QCheckBox { spacing: 8px; color: #D4D4D4; font-size: 13px; font-weight: bold; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #5A5A5A; border-radius: 3px; background-color: #2A2A2A; }
QCheckBox::indicator:hover { border-color: #888888; background-color: #333333; }
QCheckBox::indicator:checked { background-color: #00C4B3; border-color: #00A395; image: url(:/app/icons/checkbox_checked.svg); }
QCheckBox::indicator:checked:hover { background-color: #00D4C3; border-color: #00C4B3; }
QCheckBox::indicator:disabled { background-color: #1E1E1E; border-color: #333333; }
QCheckBox::indicator:checked:disabled { background-color: #1E3A36; border-color: #2A4A44; }
QTabWidget::pane { background-color: #202020; border: 1px solid #2E2E2E; border-top-left-radius: 0px; border-top-right-radius: 8px; border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; top: -1px; }
QTabWidget::tab-bar { left: 0px; }
QTabBar { background: transparent; }
QTabBar::tab { background: #1A1A1A; color: #868D94; padding: 8px 4px 8px 12px; margin-right: 2px; border: 1px solid transparent; border-top-left-radius: 8px; border-top-right-radius: 8px; min-width: 0px; min-height: 20px; font-size: 14px; font-weight: bold; }
QTabBar::tab:selected { background: #202020; color: #00C4B3; border: 1px solid #2E2E2E; border-bottom: 1px solid #202020; }
QTabBar::tab:hover:!selected { color: #E6E6E6; background: #242424; }
QListWidget { background: #2d2d30; border: 1px solid #444; border-radius: 10px; outline: none; padding: 8px; color: #D4D4D4; font-size: 13px; }
QListWidget::item { padding: 8px 14px; border-radius: 8px; margin: 1px 0px; }
QListWidget::item:selected { background: #3f6db5; color: white; }
QStatusBar { background: #1A1A1A; color: #888888; border-top: 1px solid #2A2A2A; }
QSplitter::handle { background: #2A2A2A; }
QSlider::groove:horizontal { height: 4px; background: #333333; border-radius: 2px; }
QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; background: #00C4B3; }
QSlider::sub-page:horizontal { background: #00A395; border-radius: 2px; }
#transportBar { background: #1E1E1E; border-top: 1px solid #2A2A2A; }
QDockWidget { color: #E8E8E8; font-size: 15px; font-weight: bold; titlebar-close-icon: none; titlebar-normal-icon: none; }
QDockWidget::title { text-align: left; background: #222426; border-bottom: 1px solid #32363A; padding: 12px 12px 10px 12px; color: #F0F0F0; font-size: 15px; font-weight: bold; }
)css";

// Latin text in bold looks heavy; English keeps bold only for titles and tabs.
constexpr char kEnglishAddition[] = "QCheckBox, QComboBox { font-weight: 400; } QPushButton { font-weight: 500; }";

}  // namespace

// Joins the constant sheets in the order the cascade needs. A caller that appends its own sheet
// relies on the same order: a rule added behind this text replaces values set here under the same
// selector, and one with an object name, such as QPushButton#connectionDone, outranks a plain
// QPushButton rule wherever it stands. The text is a snapshot: a widget that was given it keeps it
// after a change of the default locale, until setStyleSheet is called with a new result.
QString darkThemeStyleSheet()
{
    // The arrows and the check mark are named by Qt resource paths under :/app/icons, so those
    // images must be built into the program's resources. The rest of the sheet does not depend on
    // them.
    QString sheet = QString::fromUtf8(kBaseSheet);
    // QLocale() is the locale given to QLocale::setDefault, or the system's when none was set.
    // Only the language is compared, so en_US and en_GB both match, while de_DE gets the base
    // sheet with its bold controls unchanged.
    if (QLocale().language() == QLocale::English) {
        // Has to go behind the base sheet. Both use bare type selectors of equal specificity, so
        // position decides: QPushButton starts as bold, which is 700, and ends at 500, while
        // QCheckBox and QComboBox end at 400. In front, the addition would lose to the base rules.
        // The hover, pressed, checked and disabled rules of the button set no font weight, so 500
        // holds in those states too.
        sheet += QLatin1String(kEnglishAddition);
    }
    return sheet;
}

}  // namespace tav
