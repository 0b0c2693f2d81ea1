// The render area's page tabs and the folding side panels of the main window: tab rules,
// page keys reaching the controller, tab geometry in both scripts, and the splitter sizes.
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "mainwindow/main_window.h"
#include "mainwindow/render_tab_bar.h"
#include "mainwindow/run_page.h"
#include "status_test_support.h"
#include "tactile/tactile_module.h"
#include "window_test_access.h"
#include "../core/core_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tav {
namespace {

// Exposes the size hint the bar's layout asks for.
class ProbeTabBar : public RenderTabBar {
public:
    using RenderTabBar::tabSizeHint;
};

// Members are destroyed in reverse order of declaration: the window goes while the controller it
// points to still lives, and the temporary environment goes last. The widget pointers belong to
// the window and stay null when a name is not found, so tests check them before use.
struct TabsRig {
    TabsRig()
    {
        QApplication::setPalette(darkPalette());
        QString error;
        EXPECT_TRUE(controller.initialize(&error)) << error.toStdString();
        window = std::make_unique<MainWindow>(&controller);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        tabs = window->findChild<RenderTabBar*>("renderTabs");
        stack = window->findChild<QStackedWidget*>("renderStack");
        splitter = qobject_cast<QSplitter*>(window->centralWidget());
        vibration = window->findChild<QCheckBox*>("vibrationEnabled");
    }
    // With no current tab the index is -1, for which tabData() gives an empty value and this an
    // empty string.
    QString currentKey() const { return tabs->tabData(tabs->currentIndex()).toString(); }
    QString keys() const
    {
        QStringList all;
        for (int i = 0; i < tabs->count(); ++i) {
            all << tabs->tabData(i).toString();
        }
        return all.join(',');
    }
    // Live frames as the controller itself reports them.
    void setFramesFlowing(bool on)
    {
        // The state is written into the controller before it is emitted, so a slot that reads
        // controller.state() sees the same value as its argument.
        AppState& state = AppControllerTestAccess::state(controller);
        state.framesFlowing = on;
        emit controller.stateChanged(state);
        QTest::qWait(20);  // the splitter shows the dock's handle from its event loop
    }

    test::TempAppEnv env;
    AppController controller;
    std::unique_ptr<MainWindow> window;
    RenderTabBar* tabs = nullptr;
    QStackedWidget* stack = nullptr;
    QSplitter* splitter = nullptr;
    QCheckBox* vibration = nullptr;
};

// Moves between a view page, an auxiliary page and back, checking three things at each stop: the
// tab's key, the page in the stack, and the controller's viewPage.
TEST(RenderTabsTest, TabsCarryPageKeysToTheControllerAndTheStack)
{
    TabsRig rig;
    ASSERT_TRUE(rig.tabs && rig.stack && rig.vibration);
    EXPECT_EQ(rig.keys(), "raw,glb");
    EXPECT_EQ(rig.tabs->currentIndex(), 1);

    rig.tabs->setCurrentIndex(0);
    EXPECT_EQ(rig.controller.state().viewPage, "raw");
    EXPECT_EQ(rig.stack->currentIndex(), 0);

    // The wheel never switches pages.
    for (const int delta : {-120, 120}) {
        // One wheel notch is 120. From tab 0 a downward notch (-120) is the one that could move on
        // to tab 1; the upward one has nowhere to go.
        QWheelEvent wheel(QPointF(10, 40), rig.tabs->mapToGlobal(QPointF(10, 40)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rig.tabs, &wheel);
        EXPECT_EQ(rig.tabs->currentIndex(), 0);
    }

    // Auxiliary pages leave the controller's view page alone; body mode adds its tab behind them.
    rig.vibration->setChecked(true);
    EXPECT_EQ(rig.currentKey(), "vibration");
    EXPECT_EQ(rig.stack->currentIndex(), 2);
    // Emitting the controller's signal directly shows the bar's reaction without starting a body
    // session.
    emit rig.controller.bodyIkModeChanged(true);
    EXPECT_EQ(rig.keys(), "raw,glb,vibration,body");
    EXPECT_EQ(rig.currentKey(), "vibration");
    EXPECT_EQ(rig.stack->currentIndex(), 2);
    EXPECT_EQ(rig.controller.state().viewPage, "raw");
    emit rig.controller.bodyIkModeChanged(false);
    rig.vibration->setChecked(false);
    // The vibration tab was current when it went. Its left neighbour is glb, so landing on raw
    // shows that the controller's page decides and not the bar's own choice of a neighbour.
    EXPECT_EQ(rig.currentKey(), "raw") << "the controller's view page";
    EXPECT_EQ(rig.stack->currentIndex(), 0);

    // The tactile host's request shows its page once the tab exists.
    auto* tactileHost = rig.window->findChild<tactile::TactileModule*>();
    ASSERT_NE(tactileHost, nullptr);
    // A request made before the tab exists is dropped and not remembered: enabling the module
    // below still leaves raw current until a second request comes.
    emit tactileHost->viewRequested();
    EXPECT_EQ(rig.currentKey(), "raw");
    MainWindowTestAccess::enableTactile(*rig.window, true);
    EXPECT_EQ(rig.currentKey(), "raw");
    emit tactileHost->viewRequested();
    EXPECT_EQ(rig.currentKey(), "tactile");
    EXPECT_EQ(rig.stack->currentIndex(), 1);
    EXPECT_EQ(rig.controller.state().viewPage, "raw");
}

TEST(RenderTabsTest, TabsAreAtLeast23By96InEitherScriptAndDrawnAlongTheBar)
{
    // A default-constructed QLocale copies the current default, which is process-wide and so has
    // to be put back for later tests.
    const QLocale saved;
    for (const QLocale::Language language : {QLocale::Chinese, QLocale::English}) {
        QLocale::setDefault(QLocale(language));
        ProbeTabBar bar;
        for (const char* text : {"全身模型", "触觉", "震动模块", "Whole body", "X"}) {
            bar.addTab(QString::fromUtf8(text));
        }
        bar.setCurrentIndex(2);
        bar.resize(24, 900);
        for (int i = 0; i < bar.count(); ++i) {
            const QSize hint = bar.tabSizeHint(i);
            EXPECT_GE(hint.width(), 23) << i;
            EXPECT_GE(hint.height(), 96) << i;
        }
        // Long texts grow the tab; short ones keep the minimum.
        EXPECT_EQ(bar.tabSizeHint(6).height(), 96);
        test::saveArtefact(bar.grab().toImage(), language == QLocale::English ? QStringLiteral("render_tabs_en.png")
                                                                              : QStringLiteral("render_tabs_zh.png"));
    }
    QLocale::setDefault(saved);
}

// Splitter sizes are indexed 0 for the run page, 1 for the render area and 2 for the status dock.
// A folded panel has size 0, and a toggle click brings it back at a remembered width raised to
// that panel's lower limit.
TEST(RenderTabsTest, SidePanelsRestoreTheirWidthsWithinTheirLimits)
{
    TabsRig rig;
    auto* left = rig.window->findChild<QToolButton*>("leftSidebarToggleButton");
    auto* right = rig.window->findChild<QToolButton*>("rightSidebarToggleButton");
    auto* runPage = rig.window->findChild<RunPage*>();
    ASSERT_TRUE(left && right && runPage && rig.splitter);
    EXPECT_EQ(left->size(), QSize(12, 44));
    EXPECT_FALSE(right->isVisible()) << "no live frames yet";

    rig.setFramesFlowing(true);
    EXPECT_TRUE(right->isVisible());
    EXPECT_EQ(rig.splitter->sizes()[2], 300) << "first opening";
    EXPECT_EQ(right->toolTip(), "收起右侧状态");
    right->click();
    EXPECT_EQ(rig.splitter->sizes()[2], 0);
    EXPECT_EQ(right->toolTip(), "展开右侧状态");
    right->click();
    EXPECT_EQ(rig.splitter->sizes()[2], 300);

    // A narrow dock comes back at the floor of 260.
    QList<int> sizes = rig.splitter->sizes();
    // What the dock loses goes to the middle, here 300 - 200 = 100, so the sum stays the same and
    // the splitter has no difference to spread over the panels.
    sizes[1] += sizes[2] - 200;
    sizes[2] = 200;
    rig.splitter->setSizes(sizes);
    ASSERT_EQ(rig.splitter->sizes()[2], 200);
    // The first click folds the dock and remembers 200, the second opens it at max(200, 260) =
    // 260.
    right->click();
    right->click();
    EXPECT_EQ(rig.splitter->sizes()[2], 260);

    // The run page folded at 280 comes back at the larger of that and its preferred width.
    runPage->setMinimumWidth(0);
    sizes = rig.splitter->sizes();
    sizes[1] += sizes[0] - 280;
    sizes[0] = 280;
    rig.splitter->setSizes(sizes);
    ASSERT_EQ(rig.splitter->sizes()[0], 280);
    left->click();
    EXPECT_EQ(rig.splitter->sizes()[0], 0);
    left->click();
    EXPECT_EQ(rig.splitter->sizes()[0], std::max(280, runPage->preferredWidth()));
    EXPECT_GT(rig.splitter->sizes()[1], 0);

    // Without live frames the right toggle hides and does nothing.
    rig.setFramesFlowing(false);
    EXPECT_FALSE(right->isVisible());
    const QList<int> before = rig.splitter->sizes();
    // click() works on a hidden button as long as it is enabled, so being out of sight does not by
    // itself prevent a change of sizes.
    right->click();
    EXPECT_EQ(rig.splitter->sizes(), before);
}

// Folding both sides must leave the auxiliary page current in the stack; the picture shows it with
// the full width of the window.
TEST(RenderTabsTest, VibrationPageWithBothPanelsFolded)
{
    TabsRig rig;
    rig.setFramesFlowing(true);
    rig.vibration->setChecked(true);
    rig.window->findChild<QToolButton*>("leftSidebarToggleButton")->click();
    rig.window->findChild<QToolButton*>("rightSidebarToggleButton")->click();
    const QList<int> sizes = rig.splitter->sizes();
    EXPECT_EQ(sizes[0], 0);
    EXPECT_EQ(sizes[2], 0);
    EXPECT_EQ(rig.stack->currentIndex(), 2);
    test::saveArtefact(rig.window->grab().toImage(), "render_tabs_vibration_folded.png");
}

}  // namespace
}  // namespace tav
