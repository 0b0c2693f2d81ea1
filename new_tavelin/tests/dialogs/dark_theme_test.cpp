// The dark style sheet read back rule by rule, applied to real widgets, and its images.
#include "dialogs/dark_theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tav {
namespace {

using Rule = std::pair<QString, QString>;  // selector, declarations joined by "; "

// The look every window shares, in the order that decides which rule wins.
const std::vector<Rule> kBaseRules = {
    {"QMainWindow, QDialog", "background-color: #1A1A1A; color: #D4D4D4; font-size: 13px"},
    {"QScrollArea", "background-color: transparent; border: none"},
    {"QLabel, QCheckBox, QGroupBox", "color: #D4D4D4; font-size: 13px"},
    {"QGroupBox", "background-color: transparent; border: none; margin-top: 18px; padding: 2px 0px 0px 0px; font-size: 13px"},
    {"QGroupBox::title", "subcontrol-origin: margin; subcontrol-position: top left; left: 2px; padding: 0px; color: #7F868C; font-size: 12px; font-weight: bold"},
    {"QPushButton", "background-color: #2D2D2D; border: 1px solid #3E3E3E; border-radius: 4px; padding: 7px 16px; color: #CCCCCC; min-height: 20px; font-size: 13px; font-weight: bold"},
    {"QPushButton:hover", "background-color: #383838; border-color: #555555; color: #FFFFFF"},
    {"QPushButton:pressed", "background-color: #222222"},
    {"QPushButton:checked", "background-color: rgba(0, 196, 179, 0.15); border-color: #00C4B3; color: #00C4B3"},
    {"QPushButton:disabled", "background-color: #1E1E1E; color: #555555; border-color: #2A2A2A"},
    {"QComboBox", "background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding: 5px 10px; min-height: 24px; color: #D4D4D4; font-size: 13px; font-weight: bold"},
    {"QComboBox:hover", "border-color: #555555"},
    {"QComboBox:disabled", "color: #666666; background-color: #1E1E1E; border-color: #2A2A2A"},
    {"QComboBox::drop-down", "subcontrol-origin: border; subcontrol-position: top right; width: 24px; border: none; background: transparent"},
    {"QComboBox::down-arrow", "image: url(:/app/icons/combo_down.svg); width: 10px; height: 6px"},
    {"QComboBox QAbstractItemView", "background-color: #222222; border: 1px solid #444444; selection-background-color: rgba(0, 196, 179, 0.22); selection-color: #00C4B3; outline: 0; padding: 4px; color: #D4D4D4; font-size: 13px"},
    {"QLineEdit", "background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding: 4px 10px; min-height: 24px; color: #D4D4D4; font-size: 13px; selection-background-color: #00C4B3; selection-color: #1A1A1A"},
    {"QLineEdit:hover", "border-color: #555555"},
    {"QLineEdit:focus", "border-color: #00C4B3"},
    {"QPlainTextEdit, QTextEdit", "background-color: #171717; border: 1px solid #303030; border-radius: 6px; padding: 4px; color: #B9BEC4; font-size: 12px; selection-background-color: #00C4B3; selection-color: #1A1A1A"},
    {"QSpinBox, QDoubleSpinBox", "background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding-left: 8px; min-height: 24px; color: #D4D4D4; font-size: 13px; selection-background-color: #00C4B3"},
    {"QSpinBox:hover, QDoubleSpinBox:hover", "border-color: #555555"},
    {"QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button", "subcontrol-origin: border; width: 16px; background-color: #383838; border-left: 1px solid #444444"},
    {"QSpinBox::up-button, QDoubleSpinBox::up-button", "subcontrol-position: top right; border-top-right-radius: 3px"},
    {"QSpinBox::down-button, QDoubleSpinBox::down-button", "subcontrol-position: bottom right; border-bottom-right-radius: 3px"},
    {"QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover", "background-color: #454545"},
    {"QSpinBox::up-arrow, QDoubleSpinBox::up-arrow", "width: 10px; height: 6px; image: url(:/app/icons/spinbox_up.svg)"},
    {"QSpinBox::down-arrow, QDoubleSpinBox::down-arrow", "width: 10px; height: 6px; image: url(:/app/icons/spinbox_down.svg)"},
    {"QCheckBox", "spacing: 8px; color: #D4D4D4; font-size: 13px; font-weight: bold"},
    {"QCheckBox::indicator", "width: 16px; height: 16px; border: 1px solid #5A5A5A; border-radius: 3px; background-color: #2A2A2A"},
    {"QCheckBox::indicator:hover", "border-color: #888888; background-color: #333333"},
    {"QCheckBox::indicator:checked", "background-color: #00C4B3; border-color: #00A395; image: url(:/app/icons/checkbox_checked.svg)"},
    {"QCheckBox::indicator:checked:hover", "background-color: #00D4C3; border-color: #00C4B3"},
    {"QCheckBox::indicator:disabled", "background-color: #1E1E1E; border-color: #333333"},
    {"QCheckBox::indicator:checked:disabled", "background-color: #1E3A36; border-color: #2A4A44"},
    {"QTabWidget::pane", "background-color: #202020; border: 1px solid #2E2E2E; border-top-left-radius: 0px; border-top-right-radius: 8px; border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; top: -1px"},
    {"QTabWidget::tab-bar", "left: 0px"},
    {"QTabBar", "background: transparent"},
    {"QTabBar::tab", "background: #1A1A1A; color: #868D94; padding: 8px 4px 8px 12px; margin-right: 2px; border: 1px solid transparent; border-top-left-radius: 8px; border-top-right-radius: 8px; min-width: 0px; min-height: 20px; font-size: 14px; font-weight: bold"},
    {"QTabBar::tab:selected", "background: #202020; color: #00C4B3; border: 1px solid #2E2E2E; border-bottom: 1px solid #202020"},
    {"QTabBar::tab:hover:!selected", "color: #E6E6E6; background: #242424"},
    {"QListWidget", "background: #2d2d30; border: 1px solid #444; border-radius: 10px; outline: none; padding: 8px; color: #D4D4D4; font-size: 13px"},
    {"QListWidget::item", "padding: 8px 14px; border-radius: 8px; margin: 1px 0px"},
    {"QListWidget::item:selected", "background: #3f6db5; color: white"},
    {"QStatusBar", "background: #1A1A1A; color: #888888; border-top: 1px solid #2A2A2A"},
    {"QSplitter::handle", "background: #2A2A2A"},
    {"QSlider::groove:horizontal", "height: 4px; background: #333333; border-radius: 2px"},
    {"QSlider::handle:horizontal", "width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; background: #00C4B3"},
    {"QSlider::sub-page:horizontal", "background: #00A395; border-radius: 2px"},
    {"#transportBar", "background: #1E1E1E; border-top: 1px solid #2A2A2A"},
    {"QDockWidget", "color: #E8E8E8; font-size: 15px; font-weight: bold; titlebar-close-icon: none; titlebar-normal-icon: none"},
    {"QDockWidget::title", "text-align: left; background: #222426; border-bottom: 1px solid #32363A; padding: 12px 12px 10px 12px; color: #F0F0F0; font-size: 15px; font-weight: bold"},
};

// These rules repeat selectors that the base rules already set to bold. At equal specificity the
// later rule wins, so appended at the end they change the font weight and leave colours, borders
// and padding alone. Placed ahead of the base rules they would have no effect.
const std::vector<Rule> kEnglishRules = {
    {"QCheckBox, QComboBox", "font-weight: 400"},
    {"QPushButton", "font-weight: 500"},
};

// Splits a sheet into rules; whitespace and comments do not count.
std::vector<Rule> parseRules(QString sheet)
{
    // Comments go first because a brace or semicolon inside one would be read as structure. The
    // lazy match stops at the first closing mark, so rules between two comments survive, and the
    // option lets a comment span lines.
    sheet.remove(QRegularExpression(R"(/\*.*?\*/)", QRegularExpression::DotMatchesEverythingOption));
    std::vector<Rule> rules;
    // Style sheet rules do not nest, so cutting at each closing brace leaves one selector, an
    // opening brace and its declarations per block.
    for (const QString& block : sheet.split('}', Qt::SkipEmptyParts)) {
        const qsizetype brace = block.indexOf('{');
        // The text after the last closing brace has no opening brace. It should be blank; anything
        // else is reported but does not end the parse. EXPECT is used because the fatal ASSERT
        // forms need a function that returns void.
        if (brace < 0) {
            EXPECT_TRUE(block.trimmed().isEmpty()) << block.toStdString();
            continue;
        }
        QStringList declarations;
        // A sheet line break or run of spaces collapses to one space, so "color:  red;\n border:
        // none;\n" reads back as "color: red; border: none". A value holding a semicolon of its
        // own would be cut in two here.
        for (const QString& d : block.mid(brace + 1).split(';', Qt::SkipEmptyParts)) {
            // SkipEmptyParts drops zero-length pieces but keeps the whitespace between the last
            // semicolon and the closing brace, which would otherwise add an empty declaration.
            if (!d.trimmed().isEmpty()) {
                declarations << d.simplified();
            }
        }
        rules.emplace_back(block.left(brace).simplified(), declarations.join("; "));
    }
    return rules;
}

// Swaps the process-wide default locale for the length of a scope. Restoring it in the destructor
// also covers a test that an ASSERT leaves early, so the next test does not inherit the language.
class ScopedLocale {
public:
    // A default-built QLocale is a copy of the current default, and the member initialiser runs
    // before the body replaces that default, so the old value is the one kept.
    explicit ScopedLocale(QLocale::Language language) : previous_(QLocale()) { QLocale::setDefault(QLocale(language)); }
    ~ScopedLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

// Compares the parsed sheet with the tables position by position, because moving a rule can change
// which one wins even when the set of rules stays the same. Chinese comes again after English to
// show that the sheet is built from the locale of the moment.
TEST(DarkThemeTest, ReadsBackAsTheRulesInOrderWithTheEnglishAdditionPerCall)
{
    std::vector<Rule> english = kBaseRules;
    english.insert(english.end(), kEnglishRules.begin(), kEnglishRules.end());
    struct Case {
        QLocale::Language language;
        // A pointer avoids copying the tables, so the local english list has to outlive the cases.
        const std::vector<Rule>* rules;
    } const cases[] = {
        {QLocale::Chinese, &kBaseRules},
        {QLocale::English, &english},
        {QLocale::Chinese, &kBaseRules},  // no language is remembered between calls
        {QLocale::German, &kBaseRules},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QLocale::languageToString(c.language).toStdString());
        ScopedLocale locale(c.language);
        const std::vector<Rule> rules = parseRules(darkThemeStyleSheet());
        // The sizes must match before the loop indexes both lists with the same i. A mismatch ends
        // the whole test, including the languages still to come.
        ASSERT_EQ(rules.size(), c.rules->size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
            // The message counts from one, so index 0 is reported as "rule 1".
            EXPECT_EQ(rules[i], (*c.rules)[i]) << "rule " << i + 1;
        }
    }
}

// A Qt message handler is a plain function pointer and cannot capture anything, so its two pieces
// of state live at namespace scope.
QtMessageHandler previousHandler = nullptr;
QStringList* capturedWarnings = nullptr;

// Copies warnings and worse into the current list, then passes every message on to the handler it
// replaced, so the normal log output is kept.
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug and info are excluded by name because the values of QtMsgType do not rise with
    // severity: info was given a number above fatal, so a comparison such as "greater than debug"
    // would let it in.
    if (type != QtDebugMsg && type != QtInfoMsg && capturedWarnings) {
        capturedWarnings->append(message);
    }
    previousHandler(type, context, message);
}

// Styles a sample of widgets once per language and renders them, so that a declaration Qt cannot
// parse shows up as a warning. The expected weights follow the rule tables: 500 reads back as
// Medium and 400 as Normal, against Bold where the English rules are absent.
TEST(DarkThemeTest, StylesWidgetsWithoutWarningsAndLightensLatinText)
{
    struct Case {
        QLocale::Language language;
        int buttonWeight;
        int checkWeight;
        int comboWeight;
    } const cases[] = {
        {QLocale::Chinese, QFont::Bold, QFont::Bold, QFont::Bold},
        {QLocale::English, QFont::Medium, QFont::Normal, QFont::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QLocale::languageToString(c.language).toStdString());
        ScopedLocale locale(c.language);
        QStringList warnings;
        // The list is in place before the handler is installed, so the first message already has
        // somewhere to go.
        capturedWarnings = &warnings;
        previousHandler = qInstallMessageHandler(captureWarnings);

        // Declared after the locale object, so it is destroyed before the language is restored. It
        // owns the widgets below as their parent.
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* button = new QPushButton("按钮 Button", &dialog);
        auto* check = new QCheckBox("选项 Option", &dialog);
        // Checked, so that painting also goes through the indicator's checked rule and its image.
        check->setChecked(true);
        auto* combo = new QComboBox(&dialog);
        combo->addItems({"一", "二"});
        auto* tabs = new QTabWidget(&dialog);
        tabs->addTab(new QLineEdit(tabs), "标签");
        tabs->addTab(new QPlainTextEdit(tabs), "日志");
        auto* group = new QGroupBox("分组", &dialog);
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->addWidget(new QSpinBox(group));
        groupLayout->addWidget(new QDoubleSpinBox(group));
        groupLayout->addWidget(new QSlider(Qt::Horizontal, group));
        auto* list = new QListWidget(&dialog);
        list->addItems({"甲", "乙"});
        // The element type is spelled out because pointers to different widget classes give a
        // braced list no common type to deduce.
        for (QWidget* w : std::initializer_list<QWidget*>{button, check, combo, tabs, group, list}) {
            layout->addWidget(w);
        }
        // Set on the dialog alone; a style sheet cascades to the child widgets.
        dialog.setStyleSheet(darkThemeStyleSheet());
        dialog.show();
        // EXPECT matters here: an early return before the old handler is back would leave
        // captureWarnings installed with a pointer to a list that no longer exists.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Rendering is the purpose and the pixmap is thrown away. It makes the visible widgets
        // paint with their rules while warnings are still being collected.
        dialog.grab();

        qInstallMessageHandler(previousHandler);
        capturedWarnings = nullptr;
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        // Once a widget has been polished for showing, its font and palette carry the values from
        // the sheet, so the rule that won can be read from the widget itself.
        EXPECT_EQ(button->font().weight(), c.buttonWeight);
        EXPECT_EQ(check->font().weight(), c.checkWeight);
        EXPECT_EQ(combo->font().weight(), c.comboWeight);
        EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor("#1A1A1A"));
    }
}

// Style-sheet images need Qt's SVG image plugin; without it they vanish without a word.
TEST(DarkThemeTest, IconsDrawTheirShapes)
{
    // Each view-box unit becomes four pixels, so a 12 by 8 icon is drawn at 48 by 32 and the
    // probes can keep clear of the blended pixels along the edges.
    constexpr int kScale = 4;
    // A point that must be either fully covered by the shape or fully empty. Together the points
    // tell the shapes apart: a solid square would fail the empty ones and a blank image the inked
    // ones.
    struct Probe {
        QPointF at;  // in view-box units
        bool inked;
    };
    struct Case {
        const char* resource;
        QSize viewBox;
        QColor ink;
        std::vector<Probe> probes;
    } const cases[] = {
        {":/app/icons/combo_down.svg", {12, 8}, QColor("#C8C8C8"), {{{6, 2}, true}, {{6, 6}, true}, {{1.5, 6.5}, false}, {{6, 7.6}, false}}},
        {":/app/icons/spinbox_down.svg", {12, 8}, QColor("#C8C8C8"), {{{6, 2}, true}, {{1.5, 6.5}, false}}},
        {":/app/icons/spinbox_up.svg", {12, 8}, QColor("#C8C8C8"), {{{6, 6}, true}, {{6, 2}, true}, {{1.5, 1.5}, false}, {{6, 0.4}, false}}},
        {":/app/icons/checkbox_checked.svg", {16, 16}, QColor("#1A1A1A"), {{{6.4, 11.0}, true}, {{9.45, 8.0}, true}, {{3.6, 8.3}, true}, {{8.5, 11.5}, false}, {{12, 12}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        QImageReader reader(c.resource);
        // Asked before scaling, so this is the icon's own size. The probe coordinates are in
        // view-box units and land correctly only if the two agree.
        EXPECT_EQ(reader.size(), c.viewBox);
        // Set before reading so that the vector shape is drawn at the larger size, not drawn small
        // and then enlarged with blurred edges.
        reader.setScaledSize(c.viewBox * kScale);
        const QImage image = reader.read();
        // Fatal, because a null image has no pixels to probe. This is also where an absent SVG
        // plugin is noticed.
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        for (const Probe& probe : c.probes) {
            // Scaled, then rounded to a whole pixel: the probe at 9.45, 8 gives 37.8, 32 and so
            // reads pixel 38, 32.
            const QColor pixel = image.pixelColor((probe.at * kScale).toPoint());
            SCOPED_TRACE(QStringLiteral("at %1,%2").arg(probe.at.x()).arg(probe.at.y()).toStdString());
            if (probe.inked) {
                // Full opacity rules out an edge pixel, whose colour would be blended with the
                // background.
                EXPECT_EQ(pixel.alpha(), 255);
                EXPECT_EQ(pixel.rgb(), c.ink.rgb());
            } else {
                // The colour of a fully transparent pixel means nothing, so alpha alone is
                // compared.
                EXPECT_EQ(pixel.alpha(), 0);
            }
        }
    }
}

}  // namespace
}  // namespace tav
