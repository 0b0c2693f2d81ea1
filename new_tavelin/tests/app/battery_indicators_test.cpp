// The top bar's battery pills and the low-battery warning over the 3D view, driven by the
// window's battery refresh with fake glove workers behind the controller.
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "mainwindow/low_battery_overlay.h"
#include "mainwindow/main_window.h"
#include "mainwindow/render_tab_bar.h"
#include "mainwindow/wireless_battery_bar.h"
#include "view/hand_gl_view.h"
#include "status_test_support.h"
#include "window_test_access.h"
#include "../core/core_fakes.h"
#include "../core/core_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tav {
namespace {

using Access = MainWindowTestAccess;

// The first child of a class that has no meta-object of its own.
template <class T>
T* childOfType(const QObject* parent)
{
    for (QWidget* widget : parent->findChildren<QWidget*>()) {
        if (auto* match = dynamic_cast<T*>(widget)) {
            return match;
        }
    }
    return nullptr;
}

const QRgb kGrey = QColor(138, 138, 138).rgb();
const QRgb kRed = QColor(255, 80, 80).rgb();
const QRgb kGreen = QColor(34, 197, 94).rgb();

// A window over a controller whose two gloves stream from fake workers.
struct BatteryRig {
    BatteryRig()
    {
        QApplication::setPalette(darkPalette());
        QString error;
        EXPECT_TRUE(controller.initialize(&error)) << error.toStdString();
        controller.setWorkerFactory([this](int slot) {
            auto* worker = new test::RecordingWorker(slot, slot ? "R" : "L");
            workers[slot] = worker;
            return worker;
        });
        AppState& state = AppControllerTestAccess::state(controller);
        state.handTopology = 1;
        state.leftPort = "/dev/pts/91";
        state.rightPort = "/dev/pts/92";
        controller.startSession();
        QElapsedTimer clock;
        clock.start();
        while (!(controller.isHandStreaming(HandId::Left) && controller.isHandStreaming(HandId::Right)) &&
               clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_TRUE(controller.isHandStreaming(HandId::Left) && controller.isHandStreaming(HandId::Right));
        window = std::make_unique<MainWindow>(&controller);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        bar = childOfType<WirelessBatteryBar>(window.get());
        overlay = childOfType<LowBatteryOverlay>(window.get());
    }
    ~BatteryRig()
    {
        window.reset();
        controller.stopSession();
        QElapsedTimer clock;
        clock.start();
        while (controller.isHandStreaming(HandId::Left) && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // Both hands report, then the refresh the status tick would make.
    void report(float left, float right)
    {
        for (const auto& [hand, percent] : {std::pair{HandId::Left, left}, std::pair{HandId::Right, right}}) {
            if (percent >= 0) {
                HandFrameSnapshot s;
                s.hand = hand;
                s.batteryPercent = percent;
                emit controller.statusFrame(s);
            }
        }
        Access::refresh(*window);
    }
    // The state dot of a pill (0 left, 1 right) as painted.
    QRgb dot(int hand) const
    {
        const QImage image = bar->grab().toImage();
        return image.pixelColor((hand == 0 ? 92 : 250) + 12, bar->height() / 2).rgb();
    }
    void selectTab(const QString& key)
    {
        auto* tabs = window->findChild<RenderTabBar*>("renderTabs");
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabData(i).toString() == key) {
                tabs->setCurrentIndex(i);
            }
        }
    }

    test::TempAppEnv env;
    AppController controller{nullptr, SessionTimings{0, 2000}};
    std::array<test::RecordingWorker*, 2> workers{};
    std::unique_ptr<MainWindow> window;
    WirelessBatteryBar* bar = nullptr;
    LowBatteryOverlay* overlay = nullptr;
};

TEST(BatteryIndicatorsTest, LevelsMoveInTenPercentStepsAndPillsTakeTheirColours)
{
    BatteryRig rig;
    ASSERT_NE(rig.bar, nullptr);
    EXPECT_FALSE(rig.bar->isVisible());
    EXPECT_EQ(rig.bar->sizeHint(), QSize(398, 32));
    EXPECT_TRUE(rig.bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    struct Step {
        float reported;
        int shown;
    } const kSteps[] = {{47.4f, 50}, {47.6f, 50}, {53.0f, 50}, {60.0f, 60}, {51.0f, 60}, {50.0f, 50}};
    for (const Step& step : kSteps) {
        rig.report(step.reported, 80.0f);
        EXPECT_EQ(Access::level(*rig.window, 0), step.shown) << step.reported;
    }
    EXPECT_TRUE(rig.bar->isVisible());
    EXPECT_EQ(rig.dot(0), kGreen);
    test::saveArtefact(rig.bar->grab().toImage(), "battery_bar.png");

    // 0.4 rounds to 0: no reading, a grey pill.
    rig.report(0.4f, 80.0f);
    EXPECT_EQ(Access::level(*rig.window, 0), -1);
    EXPECT_EQ(rig.dot(0), kGrey);
    EXPECT_EQ(rig.dot(1), kGreen);

    // 21 shows as 20 and is low.
    rig.report(21.0f, 80.0f);
    EXPECT_EQ(Access::level(*rig.window, 0), 20);
    EXPECT_EQ(rig.dot(0), kRed);
    EXPECT_EQ(Access::alert(*rig.window), 1);

    // A hand that stops streaming drops its part of the warning; the bar stays, grey.
    AppState stopped = rig.controller.state();
    stopped.sessionRunning = false;
    emit rig.controller.stateChanged(stopped);
    EXPECT_EQ(Access::alert(*rig.window), 0);
    EXPECT_FALSE(rig.overlay->isVisible());
    EXPECT_TRUE(rig.bar->isVisible());
    EXPECT_EQ(rig.dot(0), kGrey);
    EXPECT_EQ(rig.dot(1), kGrey);

    // A first reading of 25 shows 30, not low.
    rig.report(25.0f, -1);
    EXPECT_EQ(Access::level(*rig.window, 0), 30);
    EXPECT_EQ(Access::alert(*rig.window), 0);
}

TEST(BatteryIndicatorsTest, WarningNamesTheLowHandsUntilDismissedAndReturnsWhenMoreHandsDrop)
{
    BatteryRig rig;
    ASSERT_NE(rig.overlay, nullptr);
    EXPECT_TRUE(rig.overlay->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(rig.overlay->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(rig.overlay->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    EXPECT_TRUE(rig.overlay->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(rig.overlay->focusPolicy(), Qt::NoFocus);

    rig.report(15.0f, 80.0f);
    ASSERT_TRUE(rig.overlay->isVisible());
    EXPECT_EQ(rig.overlay->warning(), 1);
    EXPECT_EQ(rig.overlay->percent(), 20);
    EXPECT_TRUE(Access::filterInstalled(*rig.window));
    HandGlView* view = Access::view(*rig.window);
    EXPECT_EQ(rig.overlay->geometry(), QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
    // With live frames the status dock opens beside the view; the warning stays over the view.
    AppState live = rig.controller.state();
    live.sessionRunning = true;
    live.framesFlowing = true;
    emit rig.controller.stateChanged(live);
    HandFrameSnapshot frame;
    frame.batteryPercent = 80.0f;
    frame.channelValid[0] = 1;
    frame.channelConfidence[0] = 0.9f;
    emit rig.controller.statusFrame(frame);
    Access::refresh(*rig.window);
    EXPECT_TRUE(rig.overlay->isVisible());
    EXPECT_EQ(rig.overlay->geometry(), QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
    test::saveArtefact(rig.window->grab().toImage(), "battery_window.png");
    test::saveArtefact(rig.overlay->grab().toImage(), "battery_overlay.png");

    // Dismissed by the close button: stays away while only the left hand is low.
    const QRect panel((rig.overlay->width() - 420) / 2, (rig.overlay->height() - 148) / 2, 420, 148);
    QTest::mouseClick(rig.overlay, Qt::LeftButton, {}, QPoint(panel.right() - 28 + 10, panel.top() + 8 + 10));
    EXPECT_FALSE(rig.overlay->isVisible());
    EXPECT_FALSE(Access::filterInstalled(*rig.window));
    rig.report(15.0f, 80.0f);
    EXPECT_FALSE(rig.overlay->isVisible());

    // The right hand drops too: both hands, the lower level named.
    rig.report(10.0f, 20.0f);
    ASSERT_TRUE(rig.overlay->isVisible());
    EXPECT_EQ(rig.overlay->warning(), 3);
    EXPECT_EQ(rig.overlay->percent(), 10);

    // A click inside the panel away from the close button keeps it; one outside dismisses.
    QTest::mouseClick(rig.overlay, Qt::LeftButton, {}, panel.center());
    EXPECT_TRUE(rig.overlay->isVisible());
    QTest::mouseClick(rig.overlay, Qt::RightButton, {}, QPoint(2, 2));
    EXPECT_TRUE(rig.overlay->isVisible());
    QTest::mouseClick(rig.overlay, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(rig.overlay->isVisible());
    // Both acknowledged: only the right hand low stays away too, until none is low.
    rig.report(80.0f, 20.0f);
    EXPECT_FALSE(rig.overlay->isVisible());
    rig.report(80.0f, 80.0f);
    rig.report(80.0f, 20.0f);
    ASSERT_TRUE(rig.overlay->isVisible());
    EXPECT_EQ(rig.overlay->warning(), 2);
}

TEST(BatteryIndicatorsTest, ClickAnywhereElseDismissesAndTheOverlayNeverTakesTheFocus)
{
    BatteryRig rig;
    auto* field = new QLineEdit(rig.window.get());
    field->move(5, 5);
    field->show();
    field->setFocus();
    QApplication::setActiveWindow(rig.window.get());
    QTest::qWait(20);
    QWidget* const focused = QApplication::focusWidget();

    rig.report(12.0f, 90.0f);
    ASSERT_TRUE(rig.overlay->isVisible());
    QTest::qWait(50);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_EQ(QApplication::activeWindow(), rig.window.get());

    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_FALSE(rig.overlay->isVisible());
    EXPECT_FALSE(Access::filterInstalled(*rig.window));
    rig.report(12.0f, 90.0f);
    EXPECT_FALSE(rig.overlay->isVisible());
}

TEST(BatteryIndicatorsTest, AuxiliaryPagesHideTheWarningWithoutAcknowledgingIt)
{
    BatteryRig rig;
    rig.report(18.0f, 90.0f);
    ASSERT_TRUE(rig.overlay->isVisible());
    rig.window->findChild<QCheckBox*>("vibrationEnabled")->setChecked(true);  // selects its page
    EXPECT_FALSE(rig.overlay->isVisible());
    rig.report(18.0f, 90.0f);
    EXPECT_FALSE(rig.overlay->isVisible());
    rig.selectTab("glb");
    EXPECT_TRUE(rig.overlay->isVisible());

    // Follows the window when it moves.
    rig.window->move(rig.window->pos() + QPoint(17, 9));
    QTest::qWait(50);
    QWidget* view = Access::view(*rig.window);
    EXPECT_EQ(rig.overlay->pos(), view->mapToGlobal(QPoint(0, 0)));
}

}  // namespace
}  // namespace tav
