#pragma once

#include "core/hand_frame_snapshot.h"
#include "glove/device_info.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class QCheckBox;
class QDockWidget;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tactile {
class TactileModule;
}

namespace tav {

namespace fw {
struct FingertipCalibImportResult;
}

class AboutDialog;
class AdvancedConfigDialog;
class AppController;
class CapturePlaybackWidget;
class HandGlView;
class LowBatteryOverlay;
class RenderTabBar;
class ReplyMailbox;
class RunPage;
class SettingsDialog;
class StatusDisplayPanel;
class VibrationWidget;
class WirelessBatteryBar;
struct AppState;

// Levels of the settings dialog's send status line.
namespace send_level {
constexpr int kNormal = 0;
constexpr int kIdle = 1;  // idle or paused
constexpr int kWarning = 2;
constexpr int kImpossible = 3;  // output cannot work
}  // namespace send_level

// The application's one top-level window: the run page on the left, the render area with its
// page tabs in the middle, the status dock on the right, the top bar, the transport bar and
// the status bar. It builds the widget tree, owns the three tool dialogs and wires pages and
// dialogs to the controller both ways; everything it shows comes from the controller.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kWidthPx = 1280;
    static constexpr int kHeightPx = 800;

    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    // Destroys the dialogs too: they hold the controller, which outlives the window.
    ~MainWindow() override;

    HandGlView* handView() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct MainWindowTestAccess;  // tests read the battery values and the dialogs

    void buildUi();
    void buildVibrationExtension();
    QWidget* buildTopBar(QWidget* parent);
    void buildStatusDock();
    void createDialogs();
    void connectController();
    void applyState(const AppState& state);
    void onStatusFrame(const HandFrameSnapshot& snap);
    void refreshVibrationHands();

    // Commands.
    void choosePlaybackSource();
    void onRecordToggled(bool recording);
    void onConnectionFailed(const QString& reason);
    void showAbout();
    void openHelpPage();
    void requestRestart();
    void openDeveloperConfig();
    void showSettings();
    void applySettingsDialog();
    void toggleUdpSending();
    void resetOutputBaselines();

    // Status tick.
    void updateStatus();
    void updatePicoRate();

    // Glove hardware information and the fingertip calibration import (about dialog).
    // One import over both hands, shared by its jobs; read and written on the GUI thread only.
    struct ImportBatch {
        std::atomic<int> running{0};
        QStringList lines;
        bool allFinished = true;
    };
    bool isBusyForRestart() const;
    // A hand's data link as the battery pill and the status bar show it: its session runs and
    // the link is not lost.
    bool hardwareLinkUp(HandId hand) const;
    // Runs with every state: a hand whose link came or went shows no earlier query as current.
    void followHardwareLinks();
    void refreshHardwarePage();
    void refreshHardwareInfo();
    void onHardwareInfoResult(HandId hand, bool ok, const HardwareDeviceInfo& info, const QString& error);
    void promptFingertipCalibImport();
    void startFingertipCalibImport();
    void onFingertipImportDone(HandId hand, const fw::FingertipCalibImportResult& result,
                               const std::shared_ptr<ImportBatch>& batch);

    // Render tabs and side panels.
    void onRenderTabChanged(int index);
    void onBodyIkModeChanged(bool active);
    void onTactileModuleEnabled(bool on);
    void onVibrationModuleToggled(bool on);
    void showTactileTab();
    QString fallbackViewPage() const;
    void toggleLeftPanel();
    void toggleRightPanel();
    void updateLeftToggle();
    void updateRightToggle();
    void setStatusDockVisible(bool visible);
    void onSplitterMoved();

    // Battery indicators.
    void refreshBatteryIndicators();
    void dismissLowBatteryOverlay();
    void hideLowBatteryOverlay();
    void placeOverlay();

    AppController* controller_;
    RunPage* runPage_ = nullptr;
    HandGlView* view_ = nullptr;
    CapturePlaybackWidget* transportBar_ = nullptr;
    RenderTabBar* renderTabs_ = nullptr;
    QStackedWidget* renderStack_ = nullptr;
    tactile::TactileModule* tactileModule_ = nullptr;
    QWidget* tactilePanel_ = nullptr;
    VibrationWidget* vibrationPage_ = nullptr;
    QCheckBox* vibrationEnabledBox_ = nullptr;
    std::array<QLabel*, 2> vibrationHandLabels_{};
    SettingsDialog* settingsDialog_ = nullptr;
    AboutDialog* aboutDialog_ = nullptr;
    AdvancedConfigDialog* advancedDialog_ = nullptr;
    QDockWidget* statusDock_ = nullptr;
    StatusDisplayPanel* statusPanel_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QToolButton* leftToggle_ = nullptr;
    QToolButton* rightToggle_ = nullptr;
    int lastLeftWidth_ = 320;
    int lastRightWidth_ = 300;
    bool autoHandPicked_ = false;
    QTimer* statusTimer_ = nullptr;
    quint64 prevSentTotal_ = 0;
    std::array<quint64, 8> prevRouteCounts_{};
    quint64 prevSendFailures_ = 0;
    quint64 prevFramesQueued_ = 0;
    quint64 prevBacklogDrops_ = 0;
    quint64 prevPicoCount_ = 0;
    int pendingHardwareQueries_ = 0;
    int hardwareQueriesOk_ = 0;
    int hardwareQueriesFailed_ = 0;
    QString lastHardwareError_;
    // Per hand: the link as the page last saw it (hardwareLinkUp).
    std::array<bool, 2> hardwareLinkUp_{};
    // Per hand: the page shows the result of a query made over the hand's current link; cleared
    // whenever that link comes or goes (a new session, another glove, a lost link).
    std::array<bool, 2> hardwareInfoShown_{};
    std::array<quint8, 2> pendingCalibImportMask_{};
    bool fingertipImportBusy_ = false;
    // Worker jobs answer through it; closed first thing in the destructor.
    std::shared_ptr<ReplyMailbox> replies_;
    WirelessBatteryBar* batteryBar_ = nullptr;
    LowBatteryOverlay* lowBatteryOverlay_ = nullptr;
    std::array<float, 2> batteryPercent_{};
    std::array<bool, 2> hasBattery_{};
    std::array<int, 2> batteryLevel_{-1, -1};
    std::uint8_t lowBatteryAlert_ = 0;
    std::uint8_t acknowledgedAlert_ = 0;
    bool overlayFilterInstalled_ = false;
    bool batteryBarShown_ = false;
};

// The about box's library line, the help page's address, and the time and commit this
// application was built from ("YYYY-MM-DD hh:mm:ss", eight hex digits).
QString libraryVersionText();
QString helpPageAddress();
QString applicationBuildTime();
QString applicationCommitId();

// The battery level shown for a raw reading (0..100): 10 % steps, rounded half up, and held
// while the reading stays within 10 points of the level shown before (previous < 0: none).
int quantizeBatteryPercent(int rawPercent, int previousLevel);

}  // namespace tav
