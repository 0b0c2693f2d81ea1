// The program's window on a real display server (run under Xvfb): its widget tree, how it
// mirrors the controller's state and frames, its dialogs' lifetime, and an unattended run
// against a simulated glove.
#include "calibration/calib_guide_dialog.h"
#include "calibration/calibration_texts.h"
#include "core/app_paths.h"
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "core/text_table.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"
#include "dialogs/about_dialog.h"
#include "dialogs/advanced_config_dialog.h"
#include "dialogs/settings_dialog.h"
#include "glove/serial_port_list.h"
#include "mainwindow/capture_playback_widget.h"
#include "mainwindow/main_window.h"
#include "mainwindow/render_tab_bar.h"
#include "mainwindow/run_page.h"
#include "mainwindow/status_display_panel.h"
#include "mainwindow/vibration_widget.h"
#include "output/csv_format.h"
#include "tactile/fisensor/tactile_canvas.h"
#include "tactile/huaweike/frame_parser.h"
#include "view/hand_gl_view.h"
#include "view/hand_gl_window.h"
#include "../core/core_test_support.h"
#include "../support/thread_signal_spy.h"

#include <glove_stream/kinematic_hand.h>

#include "huaweike_packets.h"
#include "pty_device.h"
#include "simulated_right_glove.h"
#include "synth_factory_params.h"
#include "text_fit_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTranslator>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTemporaryDir>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tav {

struct AppControllerTestAccess {
    static AppState& state(AppController& c) { return c.state_; }
};

struct MainWindowTestAccess {
    static float batteryPercent(const MainWindow& w, int hand) { return w.batteryPercent_[hand]; }
    static int batteryLevel(const MainWindow& w, int hand) { return w.batteryLevel_[hand]; }
    static bool hasBattery(const MainWindow& w, int hand) { return w.hasBattery_[hand]; }
    static SettingsDialog* settingsDialog(const MainWindow& w) { return w.settingsDialog_; }
    static AboutDialog* aboutDialog(const MainWindow& w) { return w.aboutDialog_; }
    static AdvancedConfigDialog* advancedDialog(const MainWindow& w) { return w.advancedDialog_; }
    static int pendingQueries(const MainWindow& w) { return w.pendingHardwareQueries_; }
};

namespace {

using Access = MainWindowTestAccess;

const QString kMouseHint = QStringLiteral("左键拖动: 旋转 | 右键拖动: 平移 | 滚轮: 缩放");

QString artefactsDir()
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// A signed-in controller with its window, in temporary settings and data folders.
struct WindowRig {
    // language, when given, is stored as the ui/language setting before the window is built.
    explicit WindowRig(const char* language = nullptr)
    {
        if (language) QSettings().setValue("ui/language", language);
        QApplication::setPalette(darkPalette());
        QString error;
        EXPECT_TRUE(controller.initialize(&error)) << error.toStdString();
        window = std::make_unique<MainWindow>(&controller);
    }
    ~WindowRig() { window.reset(); }

    template <typename T>
    T* find(const char* name = nullptr) const
    {
        return name ? window->findChild<T*>(QLatin1String(name)) : window->findChild<T*>();
    }
    StatusDisplayPanel* panel() const { return find<StatusDisplayPanel>(); }
    RenderTabBar* tabs() const { return find<RenderTabBar>("renderTabs"); }
    QString currentTabKey() const { return tabs()->tabData(tabs()->currentIndex()).toString(); }

    test::TempAppEnv env;
    AppController controller;
    std::unique_ptr<MainWindow> window;
};

HandFrameSnapshot frameOf(HandId hand, float batteryPercent)
{
    HandFrameSnapshot snap;
    snap.hand = hand;
    snap.batteryPercent = batteryPercent;
    return snap;
}

TEST(MainWindowGuiTest, StartsSignsInShowsPortsAndLogAndClosesCleanly)
{
    test::TempAppEnv env;
    QSettings().setValue("connection/left_port", "/dev/pts/77");
    QApplication::setPalette(darkPalette());

    int exitCode = -1;
    {
        AppController controller;
        QString error;
        ASSERT_TRUE(controller.initialize(&error)) << error.toStdString();
        EXPECT_TRUE(QFileInfo(env.usersDir() + "/默认用户").isDir());
        EXPECT_TRUE(controller.visualisationThread()->isRunning());

        auto window = std::make_unique<MainWindow>(&controller);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(window->size(), QSize(MainWindow::kWidthPx, MainWindow::kHeightPx));

        const auto* log = window->findChild<QPlainTextEdit*>("runLog");
        ASSERT_NE(log, nullptr);
        const QString portLine = QStringLiteral("串口: %1 个").arg(listSerialPorts().size());
        EXPECT_TRUE(log->toPlainText().contains(portLine)) << log->toPlainText().toStdString();
        const auto* detect = window->findChild<QPushButton*>("detectDevicesButton");
        ASSERT_NE(detect, nullptr);
        EXPECT_TRUE(detect->isEnabled()) << "a user is signed in";

        QTest::qWait(200);
        const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
        QDir().mkpath(artefacts);
        EXPECT_TRUE(window->grab().save(artefacts + "/main_window.png"));
        // The 3D view is a native OpenGL window: only a grab of the screen shows it.
        ASSERT_NE(window->handView(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->handView()->isReady(); }, 5000));
        QTest::qWait(200);
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(window->winId()).save(artefacts + "/main_window_screen.png"));

        QTimer::singleShot(0, window.get(), &QWidget::close);
        exitCode = QApplication::exec();
        window.reset();
    }
    EXPECT_EQ(exitCode, 0);
}

TEST(MainWindowGuiTest, BuildsTheWidgetTreeAsLaidOut)
{
    WindowRig rig;
    MainWindow& w = *rig.window;
    EXPECT_EQ(w.windowTitle(), "Kestrane Tavelin");
    EXPECT_EQ(w.size(), QSize(1280, 800));

    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    ASSERT_NE(splitter, nullptr);
    auto* runPage = rig.find<RunPage>();
    ASSERT_NE(runPage, nullptr);
    EXPECT_EQ(splitter->widget(0), runPage);
    EXPECT_GE(runPage->minimumWidth(), 320);
    EXPECT_EQ(splitter->handleWidth(), 14);

    auto* topBar = rig.find<QWidget>("appTopBar");
    ASSERT_NE(topBar, nullptr);
    EXPECT_EQ(topBar->minimumHeight(), 44);
    EXPECT_EQ(topBar->maximumHeight(), 44);

    auto* stack = rig.find<QStackedWidget>("renderStack");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->count(), 3);
    EXPECT_EQ(stack->widget(0), w.handView());
    EXPECT_NE(qobject_cast<QStackedWidget*>(stack->widget(1)), nullptr) << "the tactile view page";
    EXPECT_NE(qobject_cast<VibrationWidget*>(stack->widget(2)), nullptr);
    EXPECT_EQ(stack->currentIndex(), 0);

    RenderTabBar* tabs = rig.tabs();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "传感器");
    EXPECT_EQ(tabs->tabData(0).toString(), "raw");
    EXPECT_EQ(tabs->tabText(1), "手模型");
    EXPECT_EQ(tabs->tabData(1).toString(), "glb");
    EXPECT_EQ(tabs->currentIndex(), 1);

    auto* transport = rig.find<CapturePlaybackWidget>("transportBar");
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->isHidden());

    auto* dock = rig.find<QDockWidget>("coordinateDock");
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->maximumWidth(), 420);
    EXPECT_TRUE(dock->isHidden());
    EXPECT_EQ(splitter->indexOf(dock), 2);

    auto* extension = rig.find<QWidget>("vibrationExtension");
    ASSERT_NE(extension, nullptr);
    EXPECT_TRUE(runPage->isAncestorOf(extension));
    EXPECT_EQ(w.statusBar()->currentMessage(), kMouseHint);

    // Shown on screen the layout holds, the dock still collapsed.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The run page at its minimum, the content taking the rest, the dock collapsed.
    const QList<int> sizes = splitter->sizes();
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_EQ(sizes[0], runPage->minimumWidth());
    EXPECT_EQ(sizes[0] + splitter->handleWidth() + sizes[1], w.width());
    EXPECT_EQ(sizes[2], 0);
    EXPECT_TRUE(transport->isHidden());
}

TEST(MainWindowGuiTest, StatusFramesReachThePanelUnlessSwitchedOffButBatteryIsAlwaysKept)
{
    WindowRig rig;
    StatusDisplayPanel* panel = rig.panel();
    ASSERT_NE(panel, nullptr);
    struct Case {
        std::optional<QByteArray> value;
        bool forwarded;
    } const kCases[] = {
        {QByteArray("1"), false},  {QByteArray("TRUE"), false}, {QByteArray("Yes"), false},
        {QByteArray("true"), false}, {QByteArray("0"), true},   {QByteArray("2"), true},
        {QByteArray(""), true},    {std::nullopt, true},        {QByteArray("yes please"), true},
    };
    float battery = 10.0f;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value ? c.value->toStdString() : std::string("unset"));
        const test::ScopedEnv env("TAV_NO_STATUS", c.value);
        panel->clearFrames();
        battery += 5.0f;
        emit rig.controller.statusFrame(frameOf(HandId::Left, battery));
        EXPECT_EQ(panel->hasFrame(0), c.forwarded);
        EXPECT_EQ(Access::batteryPercent(*rig.window, 0), battery);
        EXPECT_TRUE(Access::hasBattery(*rig.window, 0));
        EXPECT_FALSE(Access::hasBattery(*rig.window, 1));
    }
    // Any hand other than 0 is the right hand.
    HandFrameSnapshot odd = frameOf(HandId::Right, 77.0f);
    odd.hand = static_cast<HandId>(5);
    emit rig.controller.statusFrame(odd);
    EXPECT_EQ(Access::batteryPercent(*rig.window, 1), 77.0f);
    EXPECT_TRUE(panel->hasFrame(1));

    // A state without a session clears the stored battery values.
    emit rig.controller.stateChanged(AppState{});
    EXPECT_FALSE(Access::hasBattery(*rig.window, 0));
    EXPECT_EQ(Access::batteryPercent(*rig.window, 1), 0.0f);
}

TEST(MainWindowGuiTest, MirrorsStatesIntoStatusBarTabsAndStatusPanel)
{
    WindowRig rig;
    MainWindow& w = *rig.window;
    StatusDisplayPanel* panel = rig.panel();
    ASSERT_NE(panel, nullptr);
    const auto apply = [&](const AppState& s) { emit rig.controller.stateChanged(s); };

    // Status text: replaced when given, kept when empty.
    AppState state;
    state.statusText.clear();
    apply(state);
    EXPECT_EQ(w.statusBar()->currentMessage(), kMouseHint);
    state.statusText = "运行中";
    apply(state);
    state.statusText.clear();
    apply(state);
    EXPECT_EQ(w.statusBar()->currentMessage(), "运行中");

    // Two gloves select the left hand once per session.
    AppState twoGloves;
    twoGloves.sessionRunning = true;
    twoGloves.handDetected = true;
    twoGloves.detectedHand = 2;
    twoGloves.framesFlowing = true;
    panel->selectHand(1);
    apply(twoGloves);
    EXPECT_EQ(panel->selectedHand(), 0);
    panel->selectHand(1);  // the user looks at the right hand
    apply(twoGloves);
    EXPECT_EQ(panel->selectedHand(), 1) << "not switched again within the session";
    apply(AppState{});  // the session ended
    panel->selectHand(1);
    apply(twoGloves);
    EXPECT_EQ(panel->selectedHand(), 0) << "the next two-glove session switches again";
    AppState oneRight = twoGloves;
    oneRight.detectedHand = 1;
    apply(oneRight);
    EXPECT_EQ(panel->selectedHand(), 1);

    // Link loss reaches the panel; a state without frames empties it.
    emit rig.controller.statusFrame(frameOf(HandId::Right, 50.0f));
    EXPECT_TRUE(panel->hasFrame(1));
    AppState noFrames = oneRight;
    noFrames.framesFlowing = false;
    apply(noFrames);
    EXPECT_FALSE(panel->hasFrame(1));

    // The view page selects its tab; a page without a tab selects the hand model.
    AppState page;
    page.viewPage = "raw";
    apply(page);
    EXPECT_EQ(rig.currentTabKey(), "raw");
    page.viewPage = "body";
    apply(page);
    EXPECT_EQ(rig.currentTabKey(), "glb");

    // With an auxiliary page shown, no state moves the tab.
    auto* vibrationSwitch = rig.find<QCheckBox>("vibrationEnabled");
    ASSERT_NE(vibrationSwitch, nullptr);
    vibrationSwitch->setChecked(true);
    EXPECT_EQ(rig.currentTabKey(), "vibration");
    EXPECT_EQ(rig.find<QStackedWidget>("renderStack")->currentIndex(), 2);
    page.viewPage = "raw";
    apply(page);
    EXPECT_EQ(rig.currentTabKey(), "vibration");
    vibrationSwitch->setChecked(false);
    EXPECT_EQ(rig.currentTabKey(), "glb") << "back to the controller's view page";
    EXPECT_EQ(rig.find<QStackedWidget>("renderStack")->currentIndex(), 0);
}

TEST(MainWindowGuiTest, FeatureTabsComeAndGoWithoutMovingThePageShown)
{
    WindowRig rig;
    MainWindow& w = *rig.window;
    RenderTabBar* tabs = rig.tabs();
    const auto keys = [&] {
        QStringList all;
        for (int i = 0; i < tabs->count(); ++i) all << tabs->tabData(i).toString();
        return all.join(',');
    };
    auto* stack = rig.find<QStackedWidget>("renderStack");

    emit rig.controller.bodyIkModeChanged(true);
    EXPECT_EQ(keys(), "raw,glb,body");
    EXPECT_EQ(rig.currentTabKey(), "body");
    // Tactile modules go before the body tab; the page shown stays.
    emit Access::advancedDialog(w)->tactileModuleEnabled(true);
    EXPECT_EQ(keys(), "raw,glb,tactile,body");
    EXPECT_EQ(rig.currentTabKey(), "body");
    EXPECT_EQ(stack->currentIndex(), 0);

    // Body mode switching off while the vibration page shows keeps that page.
    rig.find<QCheckBox>("vibrationEnabled")->setChecked(true);
    EXPECT_EQ(rig.currentTabKey(), "vibration");
    emit rig.controller.bodyIkModeChanged(false);
    EXPECT_EQ(keys(), "raw,glb,tactile,vibration");
    EXPECT_EQ(rig.currentTabKey(), "vibration");
    EXPECT_EQ(stack->currentIndex(), 2);

    // The tactile tab shows the tactile page; removing it while shown falls back to the view page.
    tabs->setCurrentIndex(findTabByPage(tabs, "tactile"));
    EXPECT_EQ(stack->currentIndex(), 1);
    emit Access::advancedDialog(w)->tactileModuleEnabled(false);
    EXPECT_EQ(keys(), "raw,glb,vibration");
    EXPECT_EQ(rig.currentTabKey(), "glb");
    EXPECT_EQ(stack->currentIndex(), 0);
}

TEST(MainWindowGuiTest, VibrationSwitchAndTimestampPairingReachTheController)
{
    WindowRig rig;
    QSignalSpy finished(&rig.controller, &AppController::vibrationFinished);
    const auto lastAnswer = [&] { return finished.last().at(2).toString(); };
    rig.find<QCheckBox>("vibrationEnabled")->setChecked(true);
    rig.controller.applyVibration(HandId::Left, {});
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(lastAnswer(), "对应手套尚未连接，请先在“运行”中连接手套。") << "switched on, but no glove";
    rig.find<QCheckBox>("vibrationEnabled")->setChecked(false);
    rig.controller.applyVibration(HandId::Left, {});
    EXPECT_EQ(lastAnswer(), "请先启用震动模块。");

    // Pairing without two gloves that take the time is refused and the choice goes back.
    SettingsDialog* settings = Access::settingsDialog(*rig.window);
    QComboBox* stamps = nullptr;
    for (QComboBox* box : settings->findChildren<QComboBox*>()) {
        if (box->count() == 2 && box->itemText(0) == "原始时间戳") stamps = box;
    }
    ASSERT_NE(stamps, nullptr);
    settings->setTimestampPairingAvailable(2);
    stamps->setCurrentIndex(1);
    EXPECT_FALSE(rig.controller.timestampPairing());
    EXPECT_EQ(stamps->currentIndex(), 0);
}

TEST(MainWindowGuiTest, SidePanelsFoldAndTheStatusDockOpensOnlyWithLiveFrames)
{
    WindowRig rig;
    MainWindow& w = *rig.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    auto* left = rig.find<QToolButton>("leftSidebarToggleButton");
    auto* right = rig.find<QToolButton>("rightSidebarToggleButton");
    ASSERT_TRUE(left && right);
    EXPECT_FALSE(right->isVisible()) << "no live frames yet";
    const int runPageWidth = splitter->sizes()[0];

    left->click();
    EXPECT_EQ(splitter->sizes()[0], 0);
    EXPECT_EQ(left->toolTip(), "展开左侧面板");
    left->click();
    EXPECT_EQ(splitter->sizes()[0], runPageWidth);
    EXPECT_EQ(left->toolTip(), "收起左侧面板");

    AppState live;
    live.sessionRunning = true;
    live.framesFlowing = true;
    emit rig.controller.stateChanged(live);
    // The controller's own state still says no frames: the dock opens, its toggle stays hidden.
    EXPECT_TRUE(rig.find<QDockWidget>("coordinateDock")->isVisible());
    EXPECT_EQ(splitter->sizes()[2], 300);
    emit rig.controller.stateChanged(AppState{});
    EXPECT_FALSE(rig.find<QDockWidget>("coordinateDock")->isVisible());
}

TEST(MainWindowGuiTest, TopBarAndTransportBarReachTheController)
{
    WindowRig rig;
    rig.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    auto* transport = rig.find<CapturePlaybackWidget>("transportBar");
    QToolButton* record = nullptr;
    for (QToolButton* button : rig.find<QWidget>("appTopBar")->findChildren<QToolButton*>()) {
        if (button->toolTip() == "显示或隐藏底部录制条") record = button;
    }
    ASSERT_NE(record, nullptr);
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(transport->isVisible());
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_FALSE(transport->isVisible());

    // Recording without a storage folder warns and leaves the bar as the controller holds it.
    OutputConfig config = rig.controller.outputConfig();
    config.storageDirectory.clear();
    rig.controller.applyOutputConfig(config);
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    emit transport->recordToggled(true);
    EXPECT_FALSE(rig.controller.outputConfig().recordingEnabled);
}

TEST(MainWindowGuiTest, DialogsNeitherEndTheLoopNorOutliveTheWindow)
{
    WindowRig rig;
    MainWindow& w = *rig.window;
    QPointer<SettingsDialog> settings = Access::settingsDialog(w);
    QPointer<AboutDialog> about = Access::aboutDialog(w);
    QPointer<AdvancedConfigDialog> advanced = Access::advancedDialog(w);
    ASSERT_TRUE(settings && about && advanced);
    EXPECT_EQ(settings->parent(), nullptr);

    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    bool loopSurvivedDialogs = false;
    QTimer::singleShot(0, [&] {
        rig.controller.requestSettings();
        rig.controller.requestAbout();
        advanced->show();
    });
    // Each dialog is closed while it is the last window on screen.
    QTimer::singleShot(300, [&] {
        EXPECT_TRUE(settings->isVisible());
        EXPECT_TRUE(about->isVisible());
        w.hide();
        about->close();
        advanced->close();
        settings->close();
    });
    QTimer::singleShot(600, [&] {
        loopSurvivedDialogs = true;
        w.show();
        QTimer::singleShot(100, &w, &QWidget::close);
    });
    const int exitCode = QApplication::exec();
    EXPECT_TRUE(loopSurvivedDialogs);
    EXPECT_EQ(exitCode, 0);

    // As in main: the window goes after the loop, and with it every dialog, at once.
    rig.window.reset();
    EXPECT_TRUE(settings.isNull());
    EXPECT_TRUE(about.isNull());
    EXPECT_TRUE(advanced.isNull());
}

TEST(MainWindowGuiTest, ConnectionFailureIsReportedUnlessTheConnectionDialogShows)
{
    WindowRig rig;
    MainWindow& w = *rig.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QDialog connection(&w);
    connection.setObjectName("deviceConnectionDialog");
    connection.show();
    emit rig.controller.connectionFailed("端口被占用");
    EXPECT_EQ(w.findChild<QMessageBox*>("connectionFailureDialog"), nullptr) << "that dialog reports it itself";
    connection.hide();

    emit rig.controller.connectionFailed("端口被占用");
    auto* box = w.findChild<QMessageBox*>("connectionFailureDialog");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "设备连接失败");
    EXPECT_EQ(box->text(), "未能完成设备连接。");
    EXPECT_EQ(box->informativeText(), "端口被占用");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QPointer<QMessageBox> closed(box);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 2000)) << "it deletes itself";
}

TEST(MainWindowGuiTest, RestartIsRefusedWhileCalibratingAndOtherwiseEndsTheLoopWith73)
{
    WindowRig rig;
    SettingsDialog* settings = Access::settingsDialog(*rig.window);
    AppControllerTestAccess::state(rig.controller).calibrationBusy = true;
    bool refusalShown = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(100, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                refusalShown = true;
                box->close();
            }
            AppControllerTestAccess::state(rig.controller).calibrationBusy = false;
            emit settings->restartRequested();
        });
        emit settings->restartRequested();  // refused: a modal box, the loop goes on
    });
    EXPECT_EQ(QApplication::exec(), kRestartExitCode);
    EXPECT_TRUE(refusalShown);
}

TEST(MainWindowGuiTest, BatteryLevelMovesInTenPercentStepsOnlyOnLargerChanges)
{
    struct Step {
        int raw;
        int shown;
    };
    const std::vector<Step> kSequence = {{47, 50}, {48, 50}, {53, 50}, {60, 60}, {51, 60}, {50, 50},
                                         {0, 0},   {100, 100}, {95, 100}, {150, 100}};
    int previous = -1;
    for (const Step& step : kSequence) {
        SCOPED_TRACE(step.raw);
        previous = quantizeBatteryPercent(step.raw, previous);
        EXPECT_EQ(previous, step.shown);
    }
    EXPECT_EQ(quantizeBatteryPercent(21, -1), 20);
    EXPECT_EQ(quantizeBatteryPercent(25, -1), 30);
    EXPECT_EQ(quantizeBatteryPercent(-5, -1), 0);
}

using test::SimulatedGlove;

// The unattended run that the TAV_AUTO_* variables ask for, on the steps scheduleAutoRun arms,
// in the event loop until the run quits the application. Each step is due at its time, but
// the stop waits past its time until streamed(), asked every 100 ms, says it saw the window
// streaming: a start-up held up on a starved machine can take the whole run, and there would
// be no streaming to see. Returns the loop's exit code, 99 when the run did not end within a
// minute.
int runUnattended(AppController& controller, const std::function<bool()>& streamed)
{
    std::vector<AutoRunStep> steps = prepareAutoRun(&controller);
    EXPECT_FALSE(steps.empty()) << "a run was asked for";
    if (steps.empty()) return -1;
    QObject run;  // the steps' timers end with it
    bool stopDue = false;
    bool stopped = false;
    const auto stopWhenDue = [&] {
        if (streamed() && stopDue && !stopped) {
            stopped = true;
            steps.back().run();
        }
    };
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) QTimer::singleShot(steps[i].delayMs, &run, steps[i].run);
    QTimer::singleShot(steps.back().delayMs, &run, [&] { stopDue = true; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, stopWhenDue);
    poll.start(100);
    QTimer::singleShot(60000, &run, [] { QCoreApplication::exit(99); });  // fails instead of hanging
    return QApplication::exec();
}

TEST(MainWindowGuiTest, UnattendedRunStreamsShowsRunningAndQuitsByItself)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    WindowRig rig;
    MainWindow& w = *rig.window;
    const test::ScopedEnv com("TAV_AUTO_COM", glove.path());
    const test::ScopedEnv seconds("TAV_AUTO_SECONDS", QByteArray("3"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.handView()->isReady(); }, 5000));
    QTest::qWait(200);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(w.winId()).save(artefactsDir() + "/main_window_idle.png"));

    bool sawRunning = false;
    bool batteryShown = false;
    bool grabbed = false;
    const int exitCode = runUnattended(rig.controller, [&] {
        if (w.statusBar()->currentMessage() != "运行中" || !rig.controller.state().framesFlowing) return grabbed;
        sawRunning = true;
        // The battery bar appears with the first status tick after frames arrived; the grab
        // waits one more poll for it to be painted.
        const auto* battery = w.findChild<QWidget*>("wirelessBatteryBar");
        const bool batteryShownBefore = batteryShown;
        batteryShown = battery && battery->isVisible();
        if (!grabbed && rig.panel()->hasFrame(1) && batteryShownBefore) {
            grabbed = true;
            QGuiApplication::primaryScreen()->grabWindow(w.winId()).save(artefactsDir() +
                                                                           "/main_window_streaming.png");
        }
        return grabbed;
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(grabbed);
    EXPECT_FALSE(rig.controller.state().sessionRunning);
    EXPECT_EQ(rig.controller.currentUser(), "auto");
    // The run signed in a user made at its start: the run page's box shows that user.
    auto* userBox = rig.find<QComboBox>("runUser");
    ASSERT_NE(userBox, nullptr);
    EXPECT_EQ(userBox->currentData().toString(), "auto");
    EXPECT_EQ(userBox->currentText(), "auto");
}

// While the glove's data link is down the window shows no live hand: a grey battery pill,
// the connection state in the status bar and "no data" in the view's badge; all come back
// with the frames.
TEST(MainWindowGuiTest, AGloveWhoseLinkIsDownIsNotShownAsLive)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    WindowRig rig;
    MainWindow& w = *rig.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.handView()->isReady(); }, 5000));
    rig.controller.setHandTopology(0);
    rig.controller.setLeftPort(QString::fromUtf8(glove.path()));
    rig.controller.setBaudRate(921600);
    rig.controller.startSession();
    const auto badge = [&] { return w.handView()->glWindow()->fpsText(); };
    const auto live = [&] {
        return w.statusBar()->currentMessage() == "运行中" && Access::batteryLevel(w, 1) > 0 &&
               badge().startsWith("3D ") && !badge().contains("无数据");
    };
    ASSERT_TRUE(QTest::qWaitFor(live, 15000)) << w.statusBar()->currentMessage().toStdString() << " "
                                              << badge().toStdString();

    glove.glove->setSilent(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state().linkState[1] == 2; }, 5000));
    EXPECT_EQ(w.statusBar()->currentMessage(), "连接已断开");
    EXPECT_EQ(Access::batteryLevel(w, 1), -1) << "the pill shows no level";
    EXPECT_TRUE(badge().contains("右手无数据")) << badge().toStdString();
    QTest::qWait(300);  // painted before the screen is grabbed
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(w.winId()).save(artefactsDir() + "/main_window_link_lost.png"));

    glove.glove->setSilent(false);
    EXPECT_TRUE(QTest::qWaitFor(live, 10000)) << w.statusBar()->currentMessage().toStdString() << " "
                                              << badge().toStdString();
    rig.controller.stopSession();
}

TEST(MainWindowGuiTest, VibrationPageReachesASimulatedGlove)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    WindowRig rig;
    rig.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    rig.controller.setHandTopology(0);
    rig.controller.setLeftPort(QString::fromUtf8(glove.path()));
    rig.controller.setBaudRate(921600);
    rig.controller.startSession();
    rig.find<QCheckBox>("vibrationEnabled")->setChecked(true);
    auto* apply = rig.find<QPushButton>("vibration1Apply");
    ASSERT_NE(apply, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return apply->isEnabled(); }, 15000));

    const int fingers[] = {100, 0, 50, 0, 0};
    for (int finger = 0; finger < 5; ++finger) {
        rig.find<QSpinBox>(QStringLiteral("vibration1Value%1").arg(finger).toLatin1().constData())
            ->setValue(fingers[finger]);
    }
    QTest::mouseClick(apply, Qt::LeftButton);
    auto* message = rig.find<QLabel>("vibration1Message");
    EXPECT_TRUE(QTest::qWaitFor([&] { return message->text() == "震动指令已发送。"; }, 5000))
        << message->text().toStdString();

    // Frames: AA 55, command and length little-endian, the levels, then the checksum.
    const QByteArray expected("\x5f\x00\x30\x00\x00", 5);
    const auto matching = [&] {
        int count = 0;
        for (const sim::ReceivedCommand& command : glove.glove->receivedCommands()) {
            if (command.kind == sim::ReceivedCommand::Kind::Frame && command.code == 0x273A && command.checksumOk &&
                command.frame.mid(6, 5) == expected) {
                ++count;
            }
        }
        return count;
    };
    // The glove's reader may still be on its way to the bytes the port has taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return matching() > 0; }, 10000));
    EXPECT_EQ(matching(), 1);
    rig.controller.stopSession();
}

// The window closes while two gloves stream and record: the view goes while worker and
// visualisation threads still run, then the controller stops the sessions and finishes the
// recording. Under ThreadSanitizer this also shows that no thread reaches the destroyed view.
TEST(MainWindowGuiTest, ClosingTheWindowWhileTwoGlovesStreamAndRecord)
{
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        sim::GloveSimulator left(sim::movingHandGlove(true));
        sim::GloveSimulator right(sim::movingHandGlove(false));
        std::string error;
        ASSERT_TRUE(left.start(&error) && right.start(&error)) << error;
        QTemporaryDir storage;
        ASSERT_TRUE(storage.isValid());
        {
            WindowRig rig;
            AppController& controller = rig.controller;
            rig.window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
            ASSERT_TRUE(QTest::qWaitFor([&] { return rig.window->handView()->isReady(); }, 5000));
            OutputConfig config = controller.outputConfig();
            config.storageDirectory = storage.path();
            controller.applyOutputConfig(config);
            controller.setHandTopology(1);
            controller.setLeftPort(QString::fromStdString(left.devicePath()));
            controller.setRightPort(QString::fromStdString(right.devicePath()));
            controller.setBaudRate(921600);
            controller.setRecordingEnabled(true);
            controller.startSession();
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return controller.state().recording && controller.frameStore().seq(HandId::Left) > 30 &&
                       controller.frameStore().seq(HandId::Right) > 30;
            }, 30000));
            rig.window.reset();
            // Frames keep flowing with no view, until the controller goes with the rig.
            const std::uint64_t before = controller.frameStore().seq(HandId::Right);
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller.frameStore().seq(HandId::Right) > before + 10; }, 5000));
        }
        const QStringList sessions = QDir(storage.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(sessions.size(), 1) << sessions.join(' ').toStdString();
        const QString folder = storage.filePath(sessions.first());
        QFile sessionJson(folder + "/session.json");
        ASSERT_TRUE(sessionJson.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(sessionJson.readAll()).object().value("hand_mode").toString(), "both");
        for (const char* name : kCsvFileNames) {
            QFile csv(folder + '/' + name);
            ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << name;
            const QByteArray text = csv.readAll();
            EXPECT_GT(text.count('\n'), 10) << name;
            EXPECT_TRUE(text.endsWith('\n')) << name << ": the last row is whole";
        }
    }
}

TEST(MainWindowGuiTest, ProgramRunsUnattendedOnASimulatedGloveAndExitsZero)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    test::TempAppEnv env;
    QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
    processEnv.insert("QT_QPA_PLATFORM", "xcb");
    processEnv.insert("XDG_CONFIG_HOME", env.path("xdg"));
    processEnv.insert("TAVELIN_DATA_ROOT", env.dataRoot());
    processEnv.insert("TAV_AUTO_COM", QString::fromUtf8(glove.path()));
    processEnv.insert("TAV_AUTO_SECONDS", "3");
    QProcess app;
    app.setProcessEnvironment(processEnv);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(TAV_APP_PATH), {});
    ASSERT_TRUE(app.waitForStarted());
    const bool finished = app.waitForFinished(test::kUnattendedRunEndMs);
    if (!finished) app.kill();
    ASSERT_TRUE(finished) << app.readAll().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    EXPECT_TRUE(QFileInfo(env.dataRoot() + "/assets/users/auto").isDir());
}

// Where in its loop (s) the glove-sim program's hand is: the newest packet of its truth file.
double loopPositionS(const QString& truthPath, double cycleS)
{
    constexpr double kRateHz = 120.0;
    QFile truth(truthPath);
    if (!truth.open(QIODevice::ReadOnly) || truth.size() < 2) return -1.0;
    truth.seek(std::max<qint64>(0, truth.size() - 4096));
    QList<QByteArray> lines = truth.readAll().split('\n');
    lines.removeLast();  // unfinished or empty
    bool ok = false;
    const double packet = lines.isEmpty() ? 0.0 : lines.last().split(',').first().toDouble(&ok);
    return ok ? std::fmod(packet / kRateHz, cycleS) : -1.0;
}

// The guided basic calibration as a user tries it under `make run` with the glove-sim program
// playing the calibration steps: the basic calibration pressed in the window at three points of
// the hand's loop (the flat hold's start, late in the flat hold, during the thumb sweeps) runs
// through and writes the user's hand profile each time.
TEST(BasicCalibrationFromTheWindow, WritesTheProfileWhereverInTheHandsLoopItIsPressed)
{
    QTemporaryDir simDir;
    ASSERT_TRUE(simDir.isValid());
    const QString device = simDir.filePath("glove-right");
    const QString truth = simDir.filePath("truth.csv");
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(TAV_GLOVE_SIM_PATH),
              {"--hand", "right", "--moving-hand", simDir.filePath("moving-hand"), "--calibration-steps", "--truth",
               truth, "--stable-path", device});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(device); }, 20000)) << sim.readAll().toStdString();
    const double cycleS = glove_stream::KinematicHand(false, glove_stream::HandScript::CalibrationSteps).cycleS();

    WindowRig rig;
    MainWindow& w = *rig.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    rig.controller.setHandTopology(0);
    rig.controller.setLeftPort(device);
    rig.controller.setBaudRate(921600);
    rig.controller.startSession();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state().framesFlowing; }, 30000));
    rig.find<QTabWidget>("controlTabs")->setCurrentIndex(1);
    QPushButton* basic = nullptr;
    for (QPushButton* button : w.findChildren<QPushButton*>()) {
        if (button->text() == "右手标定") basic = button;
    }
    ASSERT_NE(basic, nullptr);
    const QString profile = handProfilePath(HandId::Right, rig.controller.currentUser());

    for (const double pressAtS : {2.5, 6.5, 23.0}) {
        SCOPED_TRACE(pressAtS);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const double at = loopPositionS(truth, cycleS);
            return basic->isEnabled() && at >= pressAtS && at < pressAtS + 0.3;
        }, static_cast<int>(cycleS * 1000) + 60000));
        QFile::remove(profile);
        QSignalSpy finished(&rig.controller, &AppController::calibFinished);
        QSignalSpy logs(&rig.controller, &AppController::logMessage);
        QElapsedTimer sincePress;
        sincePress.start();
        QTest::mouseClick(basic, Qt::LeftButton);
        // Half a minute in a release build; minutes under a sanitizer on a loaded machine.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 400000));
        QStringList log;
        for (const QList<QVariant>& line : logs) log << line.at(0).toString();
        EXPECT_TRUE(finished.at(0).at(1).toBool()) << finished.at(0).at(2).toString().toStdString() << "\n"
                                                   << log.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo(profile).size() > 0);
        std::printf("[calibration] pressed %.1f s into the hand's loop: %s after %.0f s, %lld retakes\n", pressAtS,
                    qPrintable(finished.at(0).at(2).toString()), sincePress.elapsed() / 1000.0,
                    static_cast<long long>(log.filter(QStringLiteral("重录：")).size()));
    }
    rig.controller.stopSession();
    sim.terminate();
    sim.waitForFinished(5000);
}

// The window in one language ("zh" or "en") beside a simulated glove, in temporary settings;
// the English translation stays installed while it lives.
struct WindowInLanguage {
    explicit WindowInLanguage(const char* language) : english(QLatin1String(language) == QLatin1String("en"))
    {
        EXPECT_TRUE(glove.started);
        if (english) {
            EXPECT_TRUE(installTranslation(&translator, "en"));
        }
        rig = std::make_unique<WindowRig>(english ? "en" : nullptr);
    }
    ~WindowInLanguage()
    {
        rig->controller.stopSession();
        rig.reset();
        if (english) {
            QCoreApplication::removeTranslator(&translator);
            QLocale::setDefault(previousLocale);
        }
    }
    // Shows the window at its default size and streams one glove from the simulated glove.
    bool showAndStream()
    {
        MainWindow& w = *rig->window;
        w.show();
        if (!QTest::qWaitForWindowExposed(&w) || !QTest::qWaitFor([&] { return w.handView()->isReady(); }, 5000)) {
            return false;
        }
        rig->controller.setHandTopology(0);
        rig->controller.setLeftPort(QString::fromUtf8(glove.path()));
        rig->controller.setBaudRate(921600);
        rig->controller.startSession();
        return QTest::qWaitFor([&] { return rig->panel()->hasFrame(1); }, 15000);
    }

    const QLocale previousLocale;
    const bool english;
    SimulatedGlove glove;
    QTranslator translator;
    std::unique_ptr<WindowRig> rig;
};

// Each widget that hides part of a log's newest line (the whole last block, all its wrapped
// lines): the log's view and every ancestor up to the window, since each clips its children.
QStringList clipsOfNewestLine(const QPlainTextEdit& log)
{
    QTextCursor start(log.document()->lastBlock());
    QTextCursor end(log.document());
    end.movePosition(QTextCursor::End);
    const QWidget* view = log.viewport();
    const QRect line(view->mapToGlobal(QPoint(0, log.cursorRect(start).top())),
                     view->mapToGlobal(QPoint(view->width() - 1, log.cursorRect(end).bottom())));
    QStringList clips;
    for (const QWidget* w = view; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const QRect shown(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (!shown.contains(line)) {
            clips << QStringLiteral("%1 %2 shows y %3..%4, the line lies at %5..%6")
                         .arg(QLatin1String(w->metaObject()->className()), w->objectName())
                         .arg(shown.top())
                         .arg(shown.bottom())
                         .arg(line.top())
                         .arg(line.bottom());
        }
    }
    return clips;
}

QScrollArea* scrollAreaAround(QWidget* w)
{
    for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(a)) return area;
    }
    return nullptr;
}

// Shows the Calib. tab and waits for a finger-length editor; the tab's scroll area, or null.
QScrollArea* showCalibTab(const WindowRig& rig)
{
    rig.find<QTabWidget>("controlTabs")->setCurrentIndex(1);
    QScrollArea* tab = scrollAreaAround(rig.find<QPlainTextEdit>("calibLog"));
    const auto editorShown = [tab] {
        const QList<QDoubleSpinBox*> spins = tab->findChildren<QDoubleSpinBox*>();
        return std::any_of(spins.begin(), spins.end(), [](const QWidget* s) { return s->isVisible(); });
    };
    return tab && QTest::qWaitFor(editorShown, 10000) ? tab : nullptr;
}

void setCalibrationBusy(AppController& controller, bool busy)
{
    AppState& state = AppControllerTestAccess::state(controller);
    state.calibrationBusy = busy;
    emit controller.stateChanged(state);
}

// At the window's default size, with a glove streaming and the finger-length editors shown, in
// both languages: the calibration log's newest line lies whole on screen from the start of a
// calibration to its last line, after a success and after a wrapped failure, without the user
// scrolling anything. A user who scrolls the Calib. tab away during a calibration stays where
// they scrolled. The Run tab's log shows its newest line too while the session runs. Screenshots
// of the window after the last line go to the artefacts.
TEST(MainWindowGuiTest, TheCalibrationLogsNewestLineIsOnScreenAtTheDefaultSize)
{
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        WindowInLanguage window(language);
        ASSERT_TRUE(window.showAndStream());
        const std::unique_ptr<WindowRig>& rig = window.rig;
        MainWindow& w = *rig->window;
        ASSERT_EQ(w.size(), QSize(1280, 800));

        // The Run tab's log while the session runs.
        auto* runLog = rig->find<QPlainTextEdit>("runLog");
        for (int i = 0; i < 30; ++i) {
            emit rig->controller.logMessage(QStringLiteral("[%1] %2").arg(i).arg(calibrationText(CalibrationText::TooFewFrames)));
        }
        QTest::qWait(100);
        EXPECT_EQ(clipsOfNewestLine(*runLog), QStringList());

        QScrollArea* tab = showCalibTab(*rig);
        ASSERT_NE(tab, nullptr);
        auto* log = rig->find<QPlainTextEdit>("calibLog");

        const auto setBusy = [&](bool busy) { setCalibrationBusy(rig->controller, busy); };
        QStringList clips;
        const auto expectShown = [&](const QString& when) {
            QTest::qWait(20);
            for (const QString& clip : clipsOfNewestLine(*log)) clips << when + QStringLiteral(": ") + clip;
        };
        const auto step = [](int n) { return QStringLiteral("%1 %2").arg(calibrationText(CalibrationText::StagePalmFist)).arg(n); };
        // One calibration's lines; check says after which of them the newest line is looked for.
        const auto calibrate = [&](bool ok, const QString& last, const std::function<void(const QString&)>& check) {
            setBusy(true);
            emit rig->controller.calibProgress(calibrationText(CalibrationText::BasicStartLog).arg(tavelinText(QT_TRANSLATE_NOOP("Tavelin", "右手"))));
            check(QStringLiteral("start"));
            for (int n = 0; n < 4; ++n) {
                emit rig->controller.calibRecordStatus(calibrationText(CalibrationText::PrepStarting).arg(step(n)).arg(3));
                check(QStringLiteral("preparing %1").arg(n));
                emit rig->controller.calibProgress(calibrationText(CalibrationText::CaptureStartFingertip).arg(step(n)).arg(240));
                emit rig->controller.calibRecordStatus(calibrationText(CalibrationText::CapturingHold).arg(step(n)));
                check(QStringLiteral("capturing %1").arg(n));
                emit rig->controller.calibProgress(calibrationText(CalibrationText::SavingTake).arg(step(n)));
                emit rig->controller.calibProgress(calibrationText(CalibrationText::StepDone).arg(step(n)));
                check(QStringLiteral("step %1 done").arg(n));
            }
            emit rig->controller.calibProgress(calibrationText(CalibrationText::BasicCapturesDoneLog));
            emit rig->controller.calibProgress(calibrationText(CalibrationText::FingersDoneSaving));
            check(QStringLiteral("solving"));
            setBusy(false);
            emit rig->controller.calibFinished(HandId::Right, ok, last, false);
            check(QStringLiteral("the last line"));
            EXPECT_EQ(log->document()->lastBlock().text(), last);
        };

        calibrate(true, calibrationText(CalibrationText::Done), expectShown);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(w.winId());
        EXPECT_TRUE(shot.save(artefactsDir() + QStringLiteral("/calib_log_end_%1.png").arg(QLatin1String(language))));
        const QString failure = calibrationText(CalibrationText::TooFewFrames).arg(step(3));
        calibrate(false, failure, expectShown);
        EXPECT_GT(log->document()->lastBlock().lineCount(), 1) << "the failure wraps";
        EXPECT_TRUE(clips.isEmpty()) << clips.join(QLatin1Char('\n')).toStdString();

        // Scrolled away at the first capture, the tab stays at the top through the rest.
        QScrollBar* tabBar = tab->verticalScrollBar();
        bool scrolledAway = false;
        calibrate(false, failure, [&](const QString& when) {
            QTest::qWait(20);
            if (!scrolledAway && when.startsWith(QLatin1String("capturing"))) {
                scrolledAway = true;
                EXPECT_GT(tabBar->value(), 0) << "the tab has room to scroll";
                tabBar->triggerAction(QAbstractSlider::SliderToMinimum);
            }
            if (scrolledAway) {
                EXPECT_EQ(tabBar->value(), 0) << when.toStdString();
            }
        });
        EXPECT_TRUE(scrolledAway);
    }
}

// At 1280 × 620, where the Calib. tab scrolls further, in both languages. During a calibration
// the user moves the focus by Shift+Tab into a widget above the view: the window growing and
// more lines leave the tab where the focus took it. Back at the log, the tab follows it again
// until the calibration ends; the window shrinking after that leaves the tab where it is too.
TEST(MainWindowGuiTest, TheCalibrationTabStaysWhereTheFocusTookItAndStopsFollowingAtTheEnd)
{
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        WindowInLanguage window(language);
        ASSERT_TRUE(window.showAndStream());
        const std::unique_ptr<WindowRig>& rig = window.rig;
        MainWindow& w = *rig->window;
        const auto resizeTo = [&w](int height) {
            w.resize(MainWindow::kWidthPx, height);
            const bool resized = QTest::qWaitFor([&] { return w.height() == height; });
            QTest::qWait(50);
            return resized;
        };
        ASSERT_TRUE(resizeTo(620));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QScrollArea* tab = showCalibTab(*rig);
        ASSERT_NE(tab, nullptr);
        auto* log = rig->find<QPlainTextEdit>("calibLog");
        QScrollBar* bar = tab->verticalScrollBar();
        const QWidget* view = tab->viewport();
        // Lies whole in the tab's view.
        const auto inView = [view](const QWidget* widget) {
            return view->rect().contains(QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()));
        };
        const auto addLines = [&](int from) {
            for (int n = from; n < from + 4; ++n) {
                const QString step = QStringLiteral("%1 %2").arg(calibrationText(CalibrationText::StagePalmFist)).arg(n);
                emit rig->controller.calibRecordStatus(calibrationText(CalibrationText::PrepStarting).arg(step).arg(3));
                emit rig->controller.calibProgress(calibrationText(CalibrationText::StepDone).arg(step));
            }
            QTest::qWait(50);
        };

        setCalibrationBusy(rig->controller, true);
        addLines(0);
        const int followed = bar->value();
        ASSERT_GT(followed, 0) << "the tab scrolls further";
        ASSERT_TRUE(inView(log));
        EXPECT_GE(log->viewport()->height(), 6 * log->fontMetrics().lineSpacing()) << "room for six lines";

        // From the topmost widget in view that takes the focus, back into the ones above it.
        QWidget* top = nullptr;
        const auto topOf = [&](const QWidget* widget) { return widget->mapTo(view, QPoint(0, 0)).y(); };
        for (QWidget* widget : tab->widget()->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled() &&
                inView(widget) && (!top || topOf(widget) < topOf(top))) {
                top = widget;
            }
        }
        ASSERT_NE(top, nullptr);
        top->setFocus(Qt::TabFocusReason);
        for (int presses = 0; presses < 8 && bar->value() == followed; ++presses) {
            QTest::keyClick(w.focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        }
        const int focusedAt = bar->value();
        QWidget* focused = w.focusWidget();
        ASSERT_LT(focusedAt, followed) << "the focus left the view upwards";
        ASSERT_TRUE(focused && inView(focused));

        ASSERT_TRUE(resizeTo(630));
        addLines(4);
        EXPECT_EQ(bar->value(), focusedAt) << "the focus took the tab there";
        EXPECT_TRUE(inView(focused)) << focused->metaObject()->className();

        // Scrolled back down to the log, then the calibration's end.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        addLines(8);
        EXPECT_TRUE(inView(log));
        setCalibrationBusy(rig->controller, false);
        emit rig->controller.calibFinished(HandId::Right, true, calibrationText(CalibrationText::Done), false);
        QTest::qWait(50);
        EXPECT_EQ(clipsOfNewestLine(*log), QStringList());
        // Shrinking past the tab's bottom margin takes the log's bottom out of view.
        const int ended = bar->value();
        ASSERT_TRUE(resizeTo(600));
        EXPECT_EQ(bar->value(), ended) << "the calibration has ended";
    }
}

// Runs a function as a timer fires, before the slots connected to its timeout.
class BeforeTimerSlots : public QObject {
public:
    explicit BeforeTimerSlots(std::function<void()> run) : run_(std::move(run)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) run_();
        return false;
    }

private:
    std::function<void()> run_;
};

// With a glove streaming in the window at its default size, the user opens another page from
// the view's tabs for a while and comes back to the 3D view: the data rates the badge shows
// after the return count only frames that reached the frame store since the return ("--"
// counts none), never the frames that streamed while the page was shown. A stall of the
// program may bring a burst of frames after it, which is a true reading, so the badge is held
// to the store's own count rather than to a steady rate. A glove that fell quiet while the page
// was shown and streams again at the return is reopened, and its samples are numbered from 0
// again. The vibration page in Chinese, the tactile page in English, and the vibration page in
// English with the quiet glove; a screenshot after each return goes to the artefacts.
TEST(MainWindowGuiTest, DataRateBackFromAnotherPageCountsOnlyTheTimeSinceTheReturn)
{
    struct Case {
        const char* language;
        const char* page;
        bool quietAcrossTheReturn;
    } const kCases[] = {{"zh", "vibration", false}, {"en", "tactile", false}, {"en", "vibration", true}};
    // Long enough that the frames of the stay outnumber those of a tick several times.
    constexpr int kStayMs = 3000;
    // How far a shown rate may lie above the frames counted: its rounding, or the snap to 120 Hz
    // from 112 Hz up.
    constexpr double kShownAboveCountHz = 8.5;
    const QRegularExpression badge(QStringLiteral("^3D (?:--|[0-9]+) FPS · \\S+ (--|[0-9]+) Hz"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.page) + (c.quietAcrossTheReturn ? " (quiet glove)" : ""));
        WindowInLanguage window(c.language);
        ASSERT_TRUE(window.showAndStream());
        WindowRig& rig = *window.rig;
        MainWindow& w = *rig.window;
        ASSERT_EQ(w.size(), QSize(MainWindow::kWidthPx, MainWindow::kHeightPx));
        HandGlView* view = w.handView();
        HandGlWindow* canvas = view->glWindow();
        ASSERT_NE(canvas, nullptr);
        // A badge's data rate: 0 for "--".
        const auto rateOf = [&](const QString& text) {
            const QRegularExpressionMatch match = badge.match(text);
            EXPECT_TRUE(match.hasMatch()) << text.toStdString();
            return match.captured(1) == QLatin1String("--") ? 0 : match.captured(1).toInt();
        };
        // The device samples that reached the store since the return, as the badge counts them,
        // but from every frame: counted on the worker's thread as each frame is stored, where a
        // number that goes back (a reopened stream) starts the count from it afresh.
        struct Received {
            std::atomic<bool> counting{false};
            std::atomic<std::int64_t> samples{0};
            bool haveLast = false;  // these two on the worker's thread only
            std::int32_t last = 0;
        };
        const auto received = std::make_shared<Received>();
        HandWorker* worker = rig.controller.workerForHand(HandId::Right);
        ASSERT_NE(worker, nullptr);
        const QMetaObject::Connection counter = QObject::connect(
            worker, &HandWorker::frameReady, worker,
            [received](const HandFrameSnapshot& frame) {
                Received& r = *received;
                if (r.haveLast && frame.runtimeSeq >= r.last && r.counting.load()) {
                    r.samples += frame.runtimeSeq - r.last;
                }
                r.last = frame.runtimeSeq;
                r.haveLast = true;
            },
            Qt::DirectConnection);

        // The page's tab, with the 3D view shown on its sensor page. The badge needs something
        // drawn: the sensor page draws every frame read, the hand model's page only frames after
        // an IK step, which the worker skips while its batches take 4 ms or more (for as long as
        // a loaded machine makes a sanitizer build that slow).
        RenderTabBar* tabs = rig.tabs();
        if (QLatin1String(c.page) == QLatin1String("vibration")) {
            rig.find<QCheckBox>("vibrationEnabled")->setChecked(true);
        } else {
            emit Access::advancedDialog(w)->tactileModuleEnabled(true);
        }
        const int pageTab = findTabByPage(tabs, QLatin1String(c.page));
        const int handTab = findTabByPage(tabs, QStringLiteral("raw"));
        ASSERT_GE(pageTab, 0);
        tabs->setCurrentIndex(handTab);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rateOf(canvas->fpsText()) > 0; }, 15000))
            << "the view counts frames: " << canvas->fpsText().toStdString();

        // Each tick of the badge's timer after the return: what the badge then shows, what the
        // store then holds, and when the tick's slots began and ended. The view starts its first
        // span as it is shown and each next one within a tick, so a span lasted at least from the
        // end of the one tick (or the showing) to the start of the next.
        QTimer* fpsTimer = nullptr;
        for (QTimer* timer : view->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
            if (timer->interval() == HandGlView::kFpsTickMs) fpsTimer = timer;
        }
        ASSERT_NE(fpsTimer, nullptr);
        struct Tick {
            qint64 startNs;
            qint64 endNs;
            QString text;
            std::int64_t received;
        };
        std::vector<Tick> ticks;
        QElapsedTimer clock;
        clock.start();
        qint64 returnedAtNs = -1;
        qint64 tickStartNs = -1;
        // Also the context of the connections below, which end with it.
        BeforeTimerSlots beforeTick([&] { tickStartNs = clock.nsecsElapsed(); });
        fpsTimer->installEventFilter(&beforeTick);
        QObject::connect(fpsTimer, &QTimer::timeout, &beforeTick, [&] {
            if (returnedAtNs >= 0) ticks.push_back({tickStartNs, clock.nsecsElapsed(), canvas->fpsText(), received->samples.load()});
        });
        QObject::connect(view, &HandGlView::embedVisibleChanged, &beforeTick, [&](bool shown) {
            if (shown && returnedAtNs < 0) returnedAtNs = clock.nsecsElapsed();
        });

        tabs->setCurrentIndex(pageTab);
        ASSERT_EQ(rig.currentTabKey(), QLatin1String(c.page));
        QTest::qWait(kStayMs);
        if (c.quietAcrossTheReturn) {
            test::ThreadSignalSpy quiet(worker, &HandWorker::streamQuiet);
            window.glove.glove->setStreamStalled(true);
            ASSERT_TRUE(quiet.wait(30000)) << "the worker took the glove as quiet";
        }
        received->counting = true;
        tabs->setCurrentIndex(handTab);
        window.glove.glove->setStreamStalled(false);
        ASSERT_GE(returnedAtNs, 0) << "the view was shown again";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas, 15000));
        // Two ticks after the return at least, and until the rate is back, however long the
        // program is held up.
        const bool rateBack = QTest::qWaitFor(
            [&] { return ticks.size() >= 2 && rateOf(ticks.back().text) > 0; }, 30000);
        const QString shot = QStringLiteral("/data_rate_back_from_%1_%2.png").arg(QLatin1String(c.page), QLatin1String(c.language));
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(w.winId()).save(artefactsDir() + shot));

        // The frames each badge stands for (its rate over its span), added up, stay within what
        // the store received since the return.
        QStringList shown;
        double countedFrames = 0.0;
        double slackFrames = 1.0;
        qint64 spanStartNs = returnedAtNs;
        for (const Tick& tick : ticks) {
            const double spanS = static_cast<double>(tick.startNs - spanStartNs) * 1e-9;
            spanStartNs = tick.endNs;
            const int rateHz = rateOf(tick.text);
            countedFrames += rateHz * spanS;
            // The view times its spans in whole milliseconds, cut short.
            slackFrames += kShownAboveCountHz * spanS + rateHz * 1e-3;
            shown << QStringLiteral("%1 after %2 s, %3 received").arg(tick.text).arg(spanS, 0, 'f', 3).arg(tick.received);
            EXPECT_LE(countedFrames, static_cast<double>(tick.received) + slackFrames)
                << shown.join(QStringLiteral(" | ")).toStdString();
        }
        EXPECT_TRUE(rateBack) << "the rate is back: " << shown.join(QStringLiteral(" | ")).toStdString();
        // On the worker's thread, so that no frame is being counted as the slot goes.
        invokeBlocking(worker, [&counter] { QObject::disconnect(counter); });
    }
}


// Every text a widget shows, with where it sits, for the language check below.
void collectTexts(const QWidget* top, QStringList* out)
{
    auto add = [out](const QWidget* w, const char* what, const QString& text) {
        if (!text.isEmpty()) out->append(QStringLiteral("%1 %2: %3").arg(w->metaObject()->className(), what, text));
    };
    QList<const QWidget*> widgets{top};
    for (const QWidget* child : top->findChildren<QWidget*>()) widgets.append(child);
    for (const QWidget* w : widgets) {
        if (w->isWindow()) add(w, "title", w->windowTitle());
        add(w, "tooltip", w->toolTip());
        if (auto* l = qobject_cast<const QLabel*>(w)) add(w, "text", l->text());
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) add(w, "text", b->text());
        if (auto* g = qobject_cast<const QGroupBox*>(w)) add(w, "title", g->title());
        if (auto* e = qobject_cast<const QLineEdit*>(w)) add(w, "placeholder", e->placeholderText());
        if (auto* d = qobject_cast<const QDockWidget*>(w)) add(w, "title", d->windowTitle());
        if (auto* t = qobject_cast<const QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) add(w, "tab", t->tabText(i)), add(w, "tab tooltip", t->tabToolTip(i));
        }
        if (auto* c = qobject_cast<const QComboBox*>(w)) {
            // The language box names each language in its own script, in every language.
            if (c->objectName() == QLatin1String("uiLanguage")) continue;
            for (int i = 0; i < c->count(); ++i) add(w, "item", c->itemText(i));
        }
        if (auto* list = qobject_cast<const QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) add(w, "item", list->item(i)->text());
        }
    }
}

// With the English user interface no widget of the window (idle and streaming from the
// simulated glove) or of its dialogs shows a Chinese character; screenshots of each go to the
// artefacts for a look.
TEST(MainWindowGuiTest, EnglishInterfaceShowsNoChineseText)
{
    const QLocale previousLocale;
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    QTranslator translator;
    ASSERT_TRUE(installTranslation(&translator, "en"));
    auto rig = std::make_unique<WindowRig>("en");
    MainWindow& w = *rig->window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.handView()->isReady(); }, 5000));
    QTest::qWait(200);

    const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    QStringList offenders;
    auto check = [&](QWidget* top, const QString& name) {
        QStringList texts;
        collectTexts(top, &texts);
        if (top == &w) texts << QStringLiteral("QStatusBar message: ") + w.statusBar()->currentMessage();
        for (const QString& t : texts) {
            if (t.contains(cjk)) offenders << name + QStringLiteral(" · ") + t;
        }
        // The screen's copy holds what the 3D view drew too.
        const QPixmap shot = top == &w ? QGuiApplication::primaryScreen()->grabWindow(w.winId()) : top->grab();
        EXPECT_TRUE(shot.save(artefactsDir() + QStringLiteral("/english_%1.png").arg(name)));
    };
    check(&w, "main_window_idle");

    SettingsDialog* settings = Access::settingsDialog(w);
    settings->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    check(settings, "settings");
    settings->close();

    AboutDialog* about = Access::aboutDialog(w);
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    auto* pages = about->findChild<QListWidget*>();
    ASSERT_NE(pages, nullptr);
    // The version page, the hardware page and the upgrade pages, one screenshot each.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentRow(i);
        QTest::qWait(50);
        check(about, QStringLiteral("about_page%1").arg(i));
    }
    about->close();

    {
        CalibGuideDialog guide(&w);
        guide.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&guide));
        check(&guide, "calibration_guide");
    }

    const test::ScopedEnv com("TAV_AUTO_COM", glove.path());
    const test::ScopedEnv seconds("TAV_AUTO_SECONDS", QByteArray("3"));
    bool checkedStreaming = false;
    const int exitCode = runUnattended(rig->controller, [&] {
        if (!checkedStreaming && rig->controller.state().framesFlowing && rig->panel()->hasFrame(1)) {
            checkedStreaming = true;
            check(&w, "main_window_streaming");
        }
        return checkedStreaming;
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(checkedStreaming);

    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
    rig.reset();
    QCoreApplication::removeTranslator(&translator);
    QLocale::setDefault(previousLocale);
}

// At their default sizes, in Chinese and in English, no window cuts a text it shows or lays a
// label, button or editor over another: the main window streaming from the simulated glove with
// the capture bar shown, every page of the settings dialog (the UDP page with all eight routes
// checked, before and while sending), of the about dialog (the hardware page after a query) and
// of the developer dialog. Screenshots of each go to the artefacts for a look.
TEST(MainWindowGuiTest, EveryTextFitsItsRoomInBothLanguages)
{
    QStringList faults;
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        WindowInLanguage window(language);
        const std::unique_ptr<WindowRig>& rig = window.rig;
        MainWindow& w = *rig->window;
        const auto check = [&](QWidget* top, const QString& name) {
            QTest::qWait(50);
            for (const QString& fault : test::textsThatDoNotFit(top) + test::widgetsThatOverlap(top)) {
                faults << QStringLiteral("%1 %2 · %3").arg(QLatin1String(language), name, fault);
            }
            const QPixmap shot = top == &w ? QGuiApplication::primaryScreen()->grabWindow(w.winId()) : top->grab();
            EXPECT_TRUE(shot.save(artefactsDir() + QStringLiteral("/text_fit_%1_%2.png").arg(QLatin1String(language), name)));
        };
        ASSERT_TRUE(window.showAndStream());
        rig->controller.setTransportBarVisible(true);
        const auto* battery = rig->find<QWidget>("wirelessBatteryBar");
        ASSERT_TRUE(QTest::qWaitFor([&] { return battery->isVisible(); }, 15000));
        QTest::qWait(1200);  // a status tick and a frame-rate tick
        // The counter as a long playback shows it.
        auto* bar = rig->find<CapturePlaybackWidget>("transportBar");
        bar->setPlaybackProgress(1251, 1748, 62550, 87400);
        check(&w, "main_window");
        // Only a dragged handle seeks: the timeline has the bar's whole width inside its margins.
        const QMargins margins = bar->layout()->contentsMargins();
        const QSlider* timeline = bar->findChild<QSlider*>();
        EXPECT_EQ(timeline->x(), margins.left());
        EXPECT_EQ(timeline->width(), bar->width() - margins.left() - margins.right()) << "bar " << bar->width() << " px";

        // Each page of a dialog, chosen through its side list or its tabs.
        const auto checkPages = [&](QDialog* dialog, const QString& name) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            auto* list = dialog->findChild<QListWidget*>();
            auto* tabs = dialog->findChild<QTabWidget*>();
            const int pages = list ? list->count() : tabs ? tabs->count() : 1;
            for (int i = 0; i < pages; ++i) {
                if (list) list->setCurrentRow(i);
                else if (tabs) tabs->setCurrentIndex(i);
                check(dialog, QStringLiteral("%1_page%2").arg(name).arg(i));
            }
            dialog->close();
        };
        SettingsDialog* settings = Access::settingsDialog(w);
        OutputConfig routes = rig->controller.outputConfig();
        for (int i = 0; i < kUdpRouteCount; ++i) {
            routes.routes[i].enabled = true;
            routes.routes[i].port = 47700 + i;
        }
        settings->loadOutputConfig(routes);
        settings->show();
        checkPages(settings, "settings");
        // The UDP page again once every route has reported its packet rate.
        settings->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        settings->findChild<QListWidget*>()->setCurrentRow(2);
        auto* send = settings->findChild<QPushButton*>("udpSendToggle");
        QTest::mouseClick(send, Qt::LeftButton);
        ASSERT_TRUE(rig->controller.outputConfig().udpSendEnabled);
        const QRegularExpression sendingRate(QStringLiteral(" · [1-9][0-9]* pkt/s$"));
        const auto allRatesShown = [&] {
            const QList<QLabel*> labels = settings->findChildren<QLabel*>();
            return std::count_if(labels.begin(), labels.end(), [&](const QLabel* label) {
                       return label->isVisible() && sendingRate.match(label->text()).hasMatch();
                   }) == kUdpRouteCount;
        };
        ASSERT_TRUE(QTest::qWaitFor(allRatesShown, 10000));
        check(settings, QStringLiteral("settings_udp_sending"));
        QTest::mouseClick(send, Qt::LeftButton);
        EXPECT_FALSE(rig->controller.outputConfig().udpSendEnabled);
        settings->close();
        AboutDialog* about = Access::aboutDialog(w);
        rig->controller.requestAbout();
        emit about->hardwareRefreshRequested();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::pendingQueries(w) == 0; }, 20000));
        checkPages(about, "about");
        Access::advancedDialog(w)->show();
        checkPages(Access::advancedDialog(w), "developer");

        // The Extras tab's pages, with the tactile module switched on, and the view pages they show.
        Access::advancedDialog(w)->findChild<QCheckBox*>("tactileCheck")->setChecked(true);
        auto* controlTabs = rig->find<QTabWidget>("controlTabs");
        controlTabs->setCurrentIndex(controlTabs->count() - 1);
        QWidget* extras = qobject_cast<QScrollArea*>(controlTabs->currentWidget())->widget();
        auto* extensionBox = extras->findChild<QComboBox*>(QString(), Qt::FindDirectChildrenOnly);
        auto* extensionStack = extras->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
        const auto showExtension = [&](const char* name) {
            extensionBox->setCurrentIndex(extensionStack->indexOf(rig->find<QWidget>(name)));
        };
        extensionBox->setCurrentIndex(0);
        check(&w, QStringLiteral("extras_pico"));
        showExtension("vibrationExtension");
        rig->find<QCheckBox>("vibrationEnabled")->setChecked(true);
        ASSERT_EQ(rig->currentTabKey(), QStringLiteral("vibration"));
        check(&w, QStringLiteral("vibration"));
        rig->find<QCheckBox>("vibrationEnabled")->setChecked(false);

        // The tactile canvas paints its texts itself: each on its hand's card, whole, apart.
        showExtension("tactileConnections");
        rig->tabs()->setCurrentIndex(findTabByPage(rig->tabs(), QStringLiteral("tactile")));
        auto* canvas = rig->find<QWidget>("tactileCanvas");
        const auto checkTactile = [&](const QString& name) {
            check(&w, name);
            const QList<QRectF> cards{fisensor::handPanel(canvas->size(), fisensor::kLeftHand),
                                      fisensor::handPanel(canvas->size(), fisensor::kRightHand)};
            for (const QString& fault : test::textsOffTheirCards(canvas, cards)) {
                faults << QStringLiteral("%1 %2 · %3").arg(QLatin1String(language), name, fault);
            }
        };
        checkTactile(QStringLiteral("tactile_fisensor"));
        rig->find<QCheckBox>("tactileDemo")->setChecked(true);
        ASSERT_EQ(rig->currentTabKey(), QStringLiteral("tactile"));
        QTest::qWait(1100);  // a frame-rate window
        checkTactile(QStringLiteral("tactile_fisensor_demo"));
        rig->find<QComboBox>("tactileViewMode")->setCurrentIndex(1);
        checkTactile(QStringLiteral("tactile_fisensor_demo_matrix"));
        rig->find<QComboBox>("tactileViewMode")->setCurrentIndex(0);

        // The other brand, with a board on the first port that sends every position of the left
        // hand: force points on the fingertips, two-byte scalars elsewhere.
        namespace sim = tactile::sim;
        rig->find<QComboBox>("tactileBrand")->setCurrentIndex(1);
        check(&w, QStringLiteral("tactile_huaweike"));
        sim::PtyDevice board;
        rig->find<QComboBox>("huaweikePort1")->setCurrentText(board.path());
        QTest::mouseClick(rig->find<QPushButton>("huaweikeConnect1"), Qt::LeftButton);
        constexpr int kLeftSide = 1;
        constexpr std::uint8_t kTwoByteScalars = 1;
        sim::HuaweikePayload tips(kLeftSide, huaweike::kPartAllFingertips, 0);
        for (int i = 0; i < 5; ++i) {
            tips.threeAxis(1, 3, -2000 * i - 1500);
        }
        QByteArray frames = sim::toByteArray(sim::huaweikeFrame(tips.bytes()));
        const auto scalars = [&](int part, int index, int rows, int cols) {
            const sim::HuaweikePayload payload =
                sim::HuaweikePayload(kLeftSide, part, index).scalars(rows, cols, 60000, 1);
            frames += sim::toByteArray(sim::huaweikeFrame(payload.bytes(), sim::kTactileType, kTwoByteScalars));
        };
        for (const int part : {huaweike::kPartFingerMiddle, huaweike::kPartFingerPad}) {
            for (int index = 1; index <= 5; ++index) {
                scalars(part, index, 2, 3);
            }
        }
        scalars(huaweike::kPartPalm, 0, 3, 4);
        const auto shows = [&](const char* label, auto done) {
            return QTest::qWaitFor([&] { return done(rig->find<QLabel>(label)->text()); }, 5000);
        };
        ASSERT_TRUE(shows("huaweikeStatus1", [](const QString& text) { return text.contains(QChar(0xb7)); }));  // connected
        ASSERT_TRUE(board.write(frames));
        ASSERT_TRUE(shows("huaweikeValueLeft16", [](const QString& text) { return text != QStringLiteral("—"); }));
        check(&w, QStringLiteral("tactile_huaweike_live"));
        rig->find<QComboBox>("tactileBrand")->setCurrentIndex(0);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv)
{
    tav::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
