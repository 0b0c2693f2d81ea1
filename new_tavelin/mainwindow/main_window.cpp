/*
 * Builds the main window and connects it to the application controller. A splitter holds the run
 * page, the render area and the status dock, in that order, and later code addresses them by
 * index. User actions mostly go to the controller as signals or direct calls; its changes come
 * back through the connections in connectController, with applyState spreading each new state over
 * the widgets. Status frames take their own path through onStatusFrame, which stores battery
 * levels for the next indicator refresh. The controller may be null, so code that uses it while
 * building the window checks first.
 */
#include "mainwindow/main_window.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "dialogs/about_dialog.h"
#include "dialogs/advanced_config_dialog.h"
#include "dialogs/dark_theme.h"
#include "dialogs/settings_dialog.h"
#include "mainwindow/capture_playback_widget.h"
#include "mainwindow/hand_worker_jobs.h"
#include "mainwindow/low_battery_overlay.h"
#include "mainwindow/render_tab_bar.h"
#include "mainwindow/run_page.h"
#include "mainwindow/status_display_panel.h"
#include "mainwindow/vibration_widget.h"
#include "mainwindow/wireless_battery_bar.h"
#include "tactile/tactile_module.h"
#include "view/hand_gl_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace tav {
namespace {

constexpr int kTopBarHeightPx = 44;
constexpr int kTopButtonSizePx = 36;
constexpr int kTopIconSizePx = 20;
constexpr int kContentWidthPx = 980;
constexpr int kDockMaxWidthPx = 420;
constexpr int kSplitterHandlePx = 14;
constexpr int kPairingPollMs = 200;
constexpr int kStatusTickMs = 1000;
constexpr int kVibrationSpacingPx = 14;

// Tool buttons of the top bar: icon only, flat until hovered.
void styleTopBarButton(QToolButton* button)
{
    button->setFixedSize(kTopButtonSizePx, kTopButtonSizePx);
    button->setIconSize(QSize(kTopIconSizePx, kTopIconSizePx));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral(
        "QToolButton {  background: transparent;  border: 1px solid transparent;  border-radius: 6px;"
        "  padding: 2px;}"
        "QToolButton:hover {  background: rgba(255, 255, 255, 18);  border-color: rgba(255, 255, 255, 28);}"
        "QToolButton:pressed {  background: rgba(0, 196, 179, 40);  border-color: rgba(0, 196, 179, 90);}"));
}

// "1", or "true"/"yes" in any letter case: the status panel gets no frames.
bool statusFeedDisabled()
{
    // An unset variable gives a null string that matches none of these, so the feed stays on. The
    // text is not trimmed: "1 " with a trailing space does not count.
    const QString value = qEnvironmentVariable("TAV_NO_STATUS");
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// A parentless tool window that never ends the application when closed.
void prepareToolDialog(QWidget* dialog)
{
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setStyleSheet(darkThemeStyleSheet());
}

}  // namespace

// buildUi has to run first, because createDialogs and connectController connect to runPage_ and
// transportBar_, which it creates. The mailbox constructor only stores the pointer to this window
// and calls nothing on it.
MainWindow::MainWindow(AppController* controller, QWidget* parent)
    : QMainWindow(parent), controller_(controller), replies_(std::make_shared<ReplyMailbox>(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kestrane Tavelin"));
    setWindowIcon(QIcon(QStringLiteral(":/app/logo.ico")));
    resize(kWidthPx, kHeightPx);
    buildUi();
    createDialogs();

    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(kStatusTickMs);
    connect(statusTimer_, &QTimer::timeout, this, &MainWindow::updateStatus);
    statusTimer_->start();

    connectController();
    // The connections catch only later changes, so the run page is given the current state by
    // hand. The other widgets get theirs with the first stateChanged.
    if (runPage_ && controller_) {
        runPage_->applyState(controller_->state());
    }
    if (controller_) {
        // Comes after connectController, so that a portsChanged signal raised by this call already
        // reaches the run page.
        controller_->refreshPorts();
    }
    if (view_ && controller_) {
        // View settings are sent again each time the view reports that it is ready, not just once
        // at startup.
        connect(view_, &HandGlView::readyChanged, this, [this](bool ready) {
            if (ready) {
                controller_->refreshViewSettings();
            }
        });
        connect(view_, &HandGlView::embedVisibleChanged, controller_, &AppController::setViewVisible);
        // The controller now holds a pointer to a widget this window owns; the destructor has to
        // take it back.
        controller_->setVizSink(view_);
        view_->setFrameStore(&controller_->frameStore());
    }
}

// The controller is not deleted here but is still called, so a non-null controller must outlive
// the window. The child widgets are destroyed later, by the base class destructor, which is why
// the sink can still be cleared in this body.
MainWindow::~MainWindow()
{
    replies_->close();  // worker jobs still queued answer into nothing
    hideLowBatteryOverlay();
    if (controller_ && view_) {
        controller_->setVizSink(nullptr);  // the view goes with this window
    }
    // main deletes the window after the event loop, when a deferred delete would never run.
    delete settingsDialog_;
    delete aboutDialog_;
    delete advancedDialog_;
}

void MainWindow::createDialogs()
{
    // Created without a parent, so Qt's parent ownership does not cover it; the destructor deletes
    // this dialog and the two below.
    settingsDialog_ = new SettingsDialog(nullptr);
    prepareToolDialog(settingsDialog_);
    if (controller_) {
        // Current values are loaded before the connections are made, so signals the dialog may
        // raise while loading are not sent back to the controller as user changes.
        settingsDialog_->setPicoAvailable(controller_->trackerService().isPicoReceiving());
        settingsDialog_->loadOutputConfig(controller_->outputConfig());
        settingsDialog_->setVizTxAxes(controller_->state().showSourceAxes);
        connect(settingsDialog_, &SettingsDialog::vizTxAxesChanged, controller_, &AppController::setVizTxAxes);
        connect(settingsDialog_, &SettingsDialog::performanceLowChanged, controller_,
                &AppController::setPerformanceLow);
        // A refused pairing puts the choice back to the raw stamps.
        connect(settingsDialog_, &SettingsDialog::timestampPairRequested, this, [this](bool on) {
            // The controller decides; the dialog is then set from what the controller reports
            // rather than from the requested value.
            controller_->setTimestampPairing(on);
            settingsDialog_->setTimestampPairing(controller_->timestampPairing());
        });
    }
    auto* pairingTimer = new QTimer(this);
    pairingTimer->setInterval(kPairingPollMs);
    // Availability is polled five times a second (1000 / 200) for as long as the window exists,
    // whether or not the dialog is open.
    connect(pairingTimer, &QTimer::timeout, this, [this] {
        if (controller_ && settingsDialog_) {
            settingsDialog_->setTimestampPairingAvailable(controller_->freshDeviceTimeCount());
        }
    });
    pairingTimer->start();

    aboutDialog_ = new AboutDialog(controller_, nullptr);
    prepareToolDialog(aboutDialog_);
    // The connections start here because both dialogs must exist first; those to the advanced
    // dialog follow its own creation.
    connect(settingsDialog_, &SettingsDialog::restartRequested, this, &MainWindow::requestRestart);
    connect(aboutDialog_, &AboutDialog::hardwareRefreshRequested, this, &MainWindow::refreshHardwareInfo);

    advancedDialog_ = new AdvancedConfigDialog(controller_, nullptr);
    prepareToolDialog(advancedDialog_);
    connect(runPage_, &RunPage::advancedConfigRequested, this, &MainWindow::openDeveloperConfig);
    connect(advancedDialog_, &AdvancedConfigDialog::tactileModuleEnabled, this, &MainWindow::onTactileModuleEnabled);
    connect(settingsDialog_, &SettingsDialog::settingsChanged, this, &MainWindow::applySettingsDialog);
    connect(settingsDialog_, &SettingsDialog::toggleUdpSendRequested, this, &MainWindow::toggleUdpSending);
}

void MainWindow::connectController()
{
    // Without a controller the window is still built, but none of the connections below exist.
    if (!controller_) {
        return;
    }
    AppController* c = controller_;
    connect(c, &AppController::stateChanged, this, &MainWindow::applyState);
    connect(c, &AppController::statusFrame, this, &MainWindow::onStatusFrame);
    // A successful calibration brings its hand to the front in the status panel; a failed one
    // leaves the selection alone.
    connect(c, &AppController::calibFinished, this, [this](HandId hand, bool ok, const QString&, bool) {
        if (ok && statusPanel_) {
            statusPanel_->selectHand(static_cast<int>(hand));
        }
    });
    // The handler takes no arguments, so both hands are read again on each signal. The result flag
    // is passed along with the arrays, so the panel also hears about a hand whose pose could not
    // be read.
    connect(c, &AppController::coilRootPoseChanged, this, [this] {
        for (int hand = 0; hand < 2; ++hand) {
            float positionM[3];
            float quatWxyz[4];
            const bool ok = controller_->coilRootPose(hand, positionM, quatWxyz);
            statusPanel_->setSourcePose(hand, ok, positionM, quatWxyz);
        }
    });
    connect(c, &AppController::csvRecordProgress, transportBar_, &CapturePlaybackWidget::setRecordingProgress);
    connect(c, &AppController::playbackProgress, transportBar_, &CapturePlaybackWidget::setPlaybackProgress);
    connect(c, &AppController::logMessage, runPage_, &RunPage::appendLog);
    connect(c, &AppController::connectionFailed, this, &MainWindow::onConnectionFailed);
    connect(c, &AppController::bodyIkModeChanged, this, &MainWindow::onBodyIkModeChanged);
    connect(c, &AppController::trackerUpdated, this, [this] {
        if (settingsDialog_) {
            settingsDialog_->setPicoAvailable(controller_->trackerService().isPicoReceiving());
        }
    });
    connect(c, &AppController::portsChanged, runPage_, &RunPage::onPortsChanged);
    // The transport bar follows the controller: the top-bar button only asks for a change, and the
    // widget is shown or hidden when this signal arrives.
    connect(c, &AppController::transportBarVisibilityChanged, transportBar_, &QWidget::setVisible);
    // The top-bar buttons call the controller's request methods; the window opens the matching
    // page or dialog only on these signals.
    connect(c, &AppController::settingsRequested, this, &MainWindow::showSettings);
    connect(c, &AppController::helpRequested, this, &MainWindow::openHelpPage);
    connect(c, &AppController::aboutRequested, this, &MainWindow::showAbout);
}

// The order of creation matters here. The splitter's children become index 0 (run page), 1
// (content) and 2 (status dock), and the collapse, stretch, size and handle calls further down
// rely on those numbers.
void MainWindow::buildUi()
{
    splitter_ = new QSplitter(Qt::Horizontal, this);
    setCentralWidget(splitter_);

    runPage_ = new RunPage(controller_, splitter_);
    runPage_->setStyleSheet(darkThemeStyleSheet());
    // Polishing applies the style sheet now, so that preferredWidth is asked of a styled widget.
    // The result becomes the minimum width and, below, the initial pane width.
    runPage_->ensurePolished();
    runPage_->setMinimumWidth(runPage_->preferredWidth());
    splitter_->addWidget(runPage_);

    tactileModule_ = new tactile::TactileModule(this);
    tactilePanel_ = tactileModule_->createConnectionPanel(this);
    // The panel is in no layout yet; left visible, a child of the window would appear over its top
    // left corner.
    tactilePanel_->hide();

    // Needs runPage_, to which it adds its page, and creates the hand labels that
    // refreshVibrationHands fills below.
    buildVibrationExtension();

    auto* content = new QWidget(splitter_);
    // A plain QWidget paints its palette's window colour only when this is set.
    content->setAutoFillBackground(true);
    QPalette contentPalette = content->palette();
    contentPalette.setColor(QPalette::Window, QColor(26, 26, 26));
    content->setPalette(contentPalette);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(buildTopBar(content));

    auto* renderRow = new QWidget(content);
    auto* renderLayout = new QHBoxLayout(renderRow);
    renderLayout->setContentsMargins(0, 0, 0, 0);
    renderLayout->setSpacing(0);
    auto* tabColumn = new QVBoxLayout;
    renderTabs_ = new RenderTabBar(renderRow);
    tabColumn->addWidget(renderTabs_, 0, Qt::AlignTop);
    tabColumn->addStretch(1);
    renderLayout->addLayout(tabColumn);
    // Connected after the tab bar is constructed, so tabs it adds in its constructor do not reach
    // onRenderTabChanged while the render stack does not exist yet.
    connect(renderTabs_, &QTabBar::currentChanged, this, &MainWindow::onRenderTabChanged);
    connect(tactileModule_, &tactile::TactileModule::viewRequested, this, &MainWindow::showTactileTab);

    auto* stackColumn = new QWidget(renderRow);
    auto* stackLayout = new QVBoxLayout(stackColumn);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(0);
    renderStack_ = new QStackedWidget(stackColumn);
    renderStack_->setObjectName(QStringLiteral("renderStack"));
    view_ = new HandGlView(renderStack_);
    // The pages enter the stack as index 0 (3D view), 1 (tactile) and 2 (vibration); inserting one
    // earlier shifts the others.
    renderStack_->addWidget(view_);
    renderStack_->addWidget(tactileModule_->createViewPage(renderStack_));
    vibrationPage_ = new VibrationWidget(renderStack_);
    renderStack_->addWidget(vibrationPage_);
    if (controller_) {
        connect(controller_, &AppController::vibrationFinished, vibrationPage_, &VibrationWidget::showResult);
        connect(vibrationPage_, &VibrationWidget::applyRequested, controller_, &AppController::applyVibration);
    }
    // Called once the labels and the vibration page both exist, so neither starts without a
    // connection state; applyState repeats it later.
    refreshVibrationHands();
    stackLayout->addWidget(renderStack_, 1);

    // The overlay is a separate tool window and goes into no layout. It has to be placed over its
    // target by hand and is owned by this window.
    lowBatteryOverlay_ = new LowBatteryOverlay(this);
    lowBatteryOverlay_->hide();
    lowBatteryOverlay_->onDismiss = [this] { dismissLowBatteryOverlay(); };

    transportBar_ = new CapturePlaybackWidget(stackColumn);
    transportBar_->setObjectName(QStringLiteral("transportBar"));
    transportBar_->setStyleSheet(darkThemeStyleSheet());
    transportBar_->hide();
    connect(transportBar_, &CapturePlaybackWidget::recordToggled, this, &MainWindow::onRecordToggled);
    connect(transportBar_, &CapturePlaybackWidget::playbackSourceRequested, this, &MainWindow::choosePlaybackSource);
    if (controller_) {
        AppController* c = controller_;
        connect(transportBar_, &CapturePlaybackWidget::exitPlaybackRequested, c, &AppController::exitPlayback);
        connect(transportBar_, &CapturePlaybackWidget::playPauseRequested, c, &AppController::playbackTogglePause);
        connect(transportBar_, &CapturePlaybackWidget::stepBackwardRequested, c,
                &AppController::playbackStepBackward);
        connect(transportBar_, &CapturePlaybackWidget::stepForwardRequested, c, &AppController::playbackStepForward);
        connect(transportBar_, &CapturePlaybackWidget::jumpToStartRequested, c, &AppController::playbackRewind);
        // The controller is also the context object, so Qt drops this connection when the
        // controller is destroyed and the captured pointer is not used after that.
        connect(transportBar_, &CapturePlaybackWidget::seekRequested, c, [c](int index) { c->playbackSeek(index); });
    }
    stackLayout->addWidget(transportBar_);

    renderLayout->addWidget(stackColumn, 1);
    contentLayout->addWidget(renderRow, 1);
    splitter_->addWidget(content);

    buildStatusDock();

    splitter_->setHandleWidth(kSplitterHandlePx);
    // Sets the default for all panes; the per-index calls below override it, so both side panes
    // can be closed while the content pane cannot. They need the three panes to be present
    // already.
    splitter_->setChildrenCollapsible(false);
    splitter_->setCollapsible(0, true);
    splitter_->setCollapsible(1, false);
    splitter_->setCollapsible(2, true);
    splitter_->setStretchFactor(0, 0);
    // Only the content pane has a stretch factor, so it takes up the change when the window is
    // resized.
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    splitter_->setStyleSheet(QStringLiteral(
        "QSplitter::handle:horizontal {  background: #222426;  border-left: 1px solid #32363A;}"));
    // The status dock starts at width 0, that is, closed. Qt scales the values to the real
    // splitter width, so they act as proportions rather than exact pixels.
    splitter_->setSizes({runPage_->minimumWidth(), kContentWidthPx, 0});

    // Puts a button in the middle of a splitter handle. Handle i lies to the left of pane i, so 1
    // separates the run page from the content and 2 the content from the dock; handle 0 is always
    // hidden by Qt. The handles exist only once the panes have been added.
    const auto placeToggle = [this](int handleIndex, const char* name, void (MainWindow::*onClick)()) {
        auto* toggle = new QToolButton(splitter_->handle(handleIndex));
        toggle->setObjectName(QLatin1String(name));
        styleSidebarToggle(toggle);
        auto* layout = new QVBoxLayout(splitter_->handle(handleIndex));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addStretch(1);
        layout->addWidget(toggle, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        connect(toggle, &QToolButton::clicked, this, onClick);
        return toggle;
    };
    leftToggle_ = placeToggle(1, "leftSidebarToggleButton", &MainWindow::toggleLeftPanel);
    rightToggle_ = placeToggle(2, "rightSidebarToggleButton", &MainWindow::toggleRightPanel);
    connect(splitter_, &QSplitter::splitterMoved, this, &MainWindow::onSplitterMoved);

    // Both toggles have to exist before the panel states are first applied.
    updateLeftToggle();
    setStatusDockVisible(false);

    statusBar()->setStyleSheet(
        QStringLiteral("QStatusBar { background: #1A1A1A; color: #888888; border-top: 1px solid #2A2A2A; }"));
    // Without a timeout this hint stays until applyState shows a non-empty status text.
    statusBar()->showMessage(Tavelin::tr("左键拖动: 旋转 | 右键拖动: 平移 | 滚轮: 缩放"));
}

// Adds the vibration page to the run page: an enable box, a hint and one row per hand. The
// right-hand label of each row is kept in vibrationHandLabels_ so that refreshVibrationHands can
// write the port into it.
void MainWindow::buildVibrationExtension()
{
    auto* extension = new QWidget(runPage_);
    extension->setObjectName(QStringLiteral("vibrationExtension"));
    auto* layout = new QVBoxLayout(extension);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kVibrationSpacingPx);
    vibrationEnabledBox_ = new QCheckBox(Tavelin::tr("启用震动模块"), extension);
    vibrationEnabledBox_->setObjectName(QStringLiteral("vibrationEnabled"));
    layout->addWidget(vibrationEnabledBox_);
    auto* hint = new QLabel(Tavelin::tr("使用已连接手套的串口，自动识别左右手。"), extension);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#868d94;"));
    layout->addWidget(hint);
    const char* const kHandNames[] = {QT_TRANSLATE_NOOP("Tavelin", "左手"), QT_TRANSLATE_NOOP("Tavelin", "右手")};
    for (int hand = 0; hand < 2; ++hand) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(tavelinText(kHandNames[hand]), extension));
        vibrationHandLabels_[hand] = new QLabel(extension);
        vibrationHandLabels_[hand]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(vibrationHandLabels_[hand], 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    runPage_->addExtensionPage(Tavelin::tr("震动模块"), extension);
    connect(vibrationEnabledBox_, &QCheckBox::toggled, this, &MainWindow::onVibrationModuleToggled);
}

QWidget* MainWindow::buildTopBar(QWidget* parent)
{
    auto* topBar = new QWidget(parent);
    topBar->setObjectName(QStringLiteral("appTopBar"));
    topBar->setFixedHeight(kTopBarHeightPx);
    topBar->setAutoFillBackground(true);
    QPalette topPalette = topBar->palette();
    topPalette.setColor(QPalette::Window, QColor(34, 36, 38));
    topBar->setPalette(topPalette);
    topBar->setStyleSheet(QStringLiteral("#appTopBar {  background-color: #222426;  border-bottom: 1px solid #32363A;}"));
    auto* layout = new QHBoxLayout(topBar);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(4);
    batteryBar_ = new WirelessBatteryBar(topBar);
    batteryBar_->hide();
    layout->addWidget(batteryBar_, 0, Qt::AlignVCenter);
    // The stretch keeps the battery bar at the left edge and pushes the buttons added below to the
    // right.
    layout->addStretch(1);

    // One table describes all the buttons. std::function accepts both the lambda and the plain
    // member function pointers, calling the latter on the controller it is given. The lambda reads
    // transportBar_ at click time, which it must, since buildUi creates that bar only after this
    // method returns.
    struct Button {
        const char* icon;
        const char* toolTip;
        std::function<void(AppController*)> onClick;
    } const kButtons[] = {
        {":/app/icons/record.svg", QT_TRANSLATE_NOOP("Tavelin", "显示或隐藏底部录制条"),
         [this](AppController* c) { c->setTransportBarVisible(!transportBar_->isVisible()); }},
        {":/app/icons/setting.svg", QT_TRANSLATE_NOOP("Tavelin", "用户设置"), &AppController::requestSettings},
        {":/app/icons/help.svg", QT_TRANSLATE_NOOP("Tavelin", "帮助"), &AppController::requestHelp},
        {":/app/icons/about.svg", QT_TRANSLATE_NOOP("Tavelin", "关于"), &AppController::requestAbout},
    };
    for (const Button& entry : kButtons) {
        auto* button = new QToolButton(topBar);
        button->setIcon(QIcon(QLatin1String(entry.icon)));
        button->setToolTip(tavelinText(entry.toolTip));
        styleTopBarButton(button);
        // The action is copied into the handler because kButtons is gone once this method returns.
        // Without a controller a click does nothing.
        connect(button, &QToolButton::clicked, this, [this, onClick = entry.onClick] {
            if (controller_) {
                onClick(controller_);
            }
        });
        layout->addWidget(button);
    }
    return topBar;
}

// The dock widget is used as an ordinary splitter pane, not docked in the main window. Its
// features and allowed areas are therefore switched off, so the user cannot float, move or close
// it; the splitter and the right toggle control its width.
void MainWindow::buildStatusDock()
{
    statusDock_ = new QDockWidget(Tavelin::tr("状态显示"), splitter_);
    statusDock_->setObjectName(QStringLiteral("coordinateDock"));
    statusDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    statusDock_->setAllowedAreas(Qt::NoDockWidgetArea);
    statusDock_->setStyleSheet(darkThemeStyleSheet() +
                               QStringLiteral("\n#coordinateDock {  border-left: 1px solid #3A3F44;}"));
    statusPanel_ = new StatusDisplayPanel(statusDock_);
    statusPanel_->setStyleSheet(darkThemeStyleSheet());
    auto* scroll = new QScrollArea(statusDock_);
    // Lets the panel follow the width of the scroll area; with the horizontal bar off, only
    // vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(statusPanel_);
    statusDock_->setWidget(scroll);
    statusDock_->setMinimumWidth(0);
    statusDock_->setMaximumWidth(kDockMaxWidthPx);
    splitter_->addWidget(statusDock_);
}

// Runs on each stateChanged and passes the whole state on instead of tracking differences, so it
// must give the same result when the same state arrives twice. The flag autoHandPicked_ and the
// signal blocker below serve that.
void MainWindow::applyState(const AppState& state)
{
    if (!runPage_ || !view_) {
        return;
    }
    runPage_->applyState(state);
    refreshVibrationHands();
    view_->setTimingOverlay(state.showTotalTiming, state.showModuleTiming,
                            controller_ && controller_->isHandStreaming(HandId::Left),
                            controller_ && controller_->isHandStreaming(HandId::Right));
    // A hand whose data link is down is not "running": the status bar, the battery pills and
    // the view's badge say so until its frames return.
    const bool linkLost[2] = {state.sessionRunning && state.linkState[0] == 2,
                              state.sessionRunning && state.linkState[1] == 2};
    view_->setHandsWithoutData(linkLost[0], linkLost[1]);
    // A lost link on either hand replaces the state's own text with the connection summary.
    const QString statusText = linkLost[0] || linkLost[1] ? summarizeConnection(state).text : state.statusText;
    // An empty text keeps the previous message on the status bar instead of blanking it.
    if (!statusText.isEmpty()) {
        statusBar()->showMessage(statusText);
    }
    if (transportBar_) {
        transportBar_->applyState(state);
    }
    followHardwareLinks();
    if (renderTabs_) {
        const QString current = renderTabs_->tabData(renderTabs_->currentIndex()).toString();
        const int wanted = tabIndexForPage(state.viewPage, renderTabs_);
        // The tab follows the state only while a main page is open; a user on an auxiliary page is
        // not pulled away from it.
        if (!isAuxiliaryPage(current) && wanted != renderTabs_->currentIndex()) {
            // Blocks currentChanged, so a tab change that came from the state does not run
            // onRenderTabChanged as if the user had clicked.
            const QSignalBlocker blocker(renderTabs_);
            renderTabs_->setCurrentIndex(wanted);
        }
    }
    setStatusDockVisible(state.framesFlowing);
    // Cleared before the indicators are refreshed, so levels from a finished session are not
    // shown. They return with the next status frames.
    if (!state.sessionRunning) {
        hasBattery_ = {};
        batteryPercent_ = {};
    }
    refreshBatteryIndicators();
    if (statusPanel_) {
        statusPanel_->setPureMagneticMode(state.enablePureMag);
        statusPanel_->setLinkLost(0, state.linkState[0] == 2);
        statusPanel_->setLinkLost(1, state.linkState[1] == 2);
        // The automatic choice below is made again in the next session.
        if (!state.sessionRunning) {
            autoHandPicked_ = false;
        }
        if (state.handDetected) {
            // A detected hand of 0 or 1 is selected on every state. The value 2 selects hand 0
            // only once per session: if three states in a row report 2, the first selects hand 0
            // and sets the flag, and the other two leave a hand the user has picked since then
            // alone.
            if (state.detectedHand == 0 || state.detectedHand == 1) {
                statusPanel_->selectHand(state.detectedHand);
            } else if (state.detectedHand == 2 && !autoHandPicked_) {
                statusPanel_->selectHand(0);
                autoHandPicked_ = true;
            }
        }
        // Old frames are dropped as soon as the flow stops, so the panel does not go on showing
        // stale values.
        if (!state.framesFlowing) {
            statusPanel_->clearFrames();
        }
    }
}

// Stores the battery level even when the panel feed is switched off, so the indicators keep
// working. Nothing is redrawn for the battery here; the stored values show at the next
// refreshBatteryIndicators call.
void MainWindow::onStatusFrame(const HandFrameSnapshot& snap)
{
    const int slot = handSlot(snap.hand);
    batteryPercent_[slot] = snap.batteryPercent;
    hasBattery_[slot] = true;
    if (statusPanel_ && !statusFeedDisabled()) {
        statusPanel_->onStatusFrame(snap);
    }
}

// Reads availability and port from the controller for each hand and writes them to the run page
// label and the vibration page. Called once while the window is built and again on each state
// change, so both places agree.
void MainWindow::refreshVibrationHands()
{
    if (!controller_) {
        return;
    }
    for (const HandId hand : {HandId::Left, HandId::Right}) {
        const bool available = controller_->isVibrationAvailable(hand);
        const QString port = controller_->connectedPortForHand(hand);
        // The label shows the port only when vibration is available for that hand; the vibration
        // page receives the port together with the flag in either case.
        if (QLabel* label = vibrationHandLabels_[handSlot(hand)]) {
            label->setText(available ? port : Tavelin::tr("未连接"));
            label->setStyleSheet(available ? QStringLiteral("color:#00c4b3;") : QStringLiteral("color:#868d94;"));
        }
        if (vibrationPage_) {
            vibrationPage_->setHandConnected(hand, available, port);
        }
    }
}

}  // namespace tav
