#pragma once

#include "core/app_state.h"
#include "core/hand_frame_snapshot.h"
#include "mainwindow/finger_names.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>

class QCheckBox;
class QFrame;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace tav {

class AppController;
class CalibGuideDialog;
class ScrollFollower;

// The device card's summary of a state: the line under the detect button, its colour and the
// per-port detail lines (HTML, already escaped).
struct ConnectionSummary {
    QString text;
    QString colour;
    QStringList detailLines;
};
ConnectionSummary summarizeConnection(const AppState& state);

// Log lines about signing in are the user card's business, not the run log's.
bool isLoginLogLine(const QString& line);

// Keeps a log's newest line in view, through new lines and a shorter log, until the user scrolls
// up, and again once the user is back at the end.
void followNewestLine(QPlainTextEdit* log);

// The class of a calibration line: 0 preparation, 1 capturing, 2 computing, 3 success,
// 4 failure, 5 neutral; and its colour (any other class is neutral).
int classifyCalibLine(const QString& line);
QColor calibLineColor(int lineClass);
void setCalibLineStyle(QLabel* label, int lineClass);

// The editor range of one finger segment from its pending and baseline lengths, and the value.
struct BoneLengthRange {
    double minimumMm = 0.0;
    double maximumMm = 0.0;
    double valueMm = 0.0;
};
BoneLengthRange boneLengthRange(double pendingMm, double baselineMm);
// A heading trim as the whole-degree slider shows it.
int headingTrimSliderValue(double trimDeg);

// The control panel on the left of the main window: the Run tab (user, device connection, run
// log), the Calib. tab, the Config tab (display and solver options) and the Extras tab that hosts
// the pages the window adds. Talks to the application only through the controller, which may be
// null; mirrors its state in applyState, during which no handler calls back into it.
class RunPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinPreferredWidthPx = 320;
    static constexpr int kRunLogBlockLimit = 2000;

    explicit RunPage(AppController* controller, QWidget* parent = nullptr);
    ~RunPage() override;

    void applyState(const AppState& state);
    void appendLog(const QString& line);
    void onPortsChanged(const QStringList& ports);
    // The width the window gives the page while its sidebar is open.
    int preferredWidth() const;
    // Lays the tab bar out again after the sidebar re-opened.
    void refreshTabBar();
    // A page appended to the Extras tab under title; a page already there is ignored.
    void addExtensionPage(const QString& title, QWidget* page);
    // Takes the page out again (hidden, not deleted); a page never added is ignored.
    void removeExtensionPage(QWidget* page);
    // The whole-body style row, shown only in whole-body mode.
    void setBodyOptionsVisible(bool visible);
    // The PICO page from the tracker service's state.
    void refreshPicoStatus();

signals:
    void advancedConfigRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HandViewControls {
        QPushButton* flatButton = nullptr;
        QSlider* headingSlider = nullptr;
        QLabel* headingLabel = nullptr;
        QPushButton* headingReset = nullptr;
        QPushButton* forearmButton = nullptr;
    };

    struct LengthBlock {
        QWidget* container = nullptr;
        QLabel* title = nullptr;
        QLabel* placeholder = nullptr;
        QWidget* editor = nullptr;
        QSlider* trimSlider = nullptr;
        QLabel* trimLabel = nullptr;
        std::array<QDoubleSpinBox*, 15> spins{};
        QPushButton* restore = nullptr;
        QPushButton* apply = nullptr;
    };

    QFrame* addCard(const char* objectName, const char* title, const char* iconPath, int stretch);
    void buildRunTab();
    void buildConfigTab();
    void buildCalibTab();
    void buildLengthBlock(int hand, QWidget* parent);
    void buildExtrasTab();
    QScrollArea* addTab(QWidget* content, const QString& title, bool thinScrollBar);
    void setTabIcon(int index, const QString& iconPath, bool active);
    void updateTabIcons();
    void connectRunTab();
    void connectConfigTab();
    void connectCalibTab();
    void connectExtrasTab();

    void openUserManager();
    void onUserChosen();
    void onDetectClicked();
    void refreshUsers();
    void updateUserStatus(const QString& error);
    void updateConnectionSummary(const AppState& state);
    void applyRunState(const AppState& state);
    void applyConfigState(const AppState& state);
    // Calibration tab.
    void beginCalibration(HandId hand, bool pinch);
    CalibGuideDialog* ensureGuideDialog();
    void showStoredGuide(bool failed);
    void onCalibGuideChanged(const QString& gestureName, const QString& title, const QString& instruction,
                             const QString& mediaPath, const QString& statusLine, bool active, bool userCancelled);
    void onCalibFinished(HandId hand, bool ok, const QString& message, bool userCancelled);
    void onShowGuideToggled(bool on);
    void appendCalibLog(const QString& line);
    static bool handAvailable(const AppState& state, int hand);
    void updateCalibrationGates(const AppState& state);
    void updateFingerLengthGates(const AppState& state);
    void loadFingerLengths(HandId hand);
    void commitFingerLengths(HandId hand);
    void restoreFingerLengths(HandId hand);
    void applyFingerLengths(HandId hand);
    void refreshCalibEditors();
    void onPicoConnectClicked();
    void applyControllerState();
    bool userReady() const;
    // The controller, unless a state is being applied or there is none.
    AppController* liveController() const;

    AppController* controller_;
    bool english_ = false;
    bool applyingState_ = false;
    bool sessionRunning_ = false;
    QVBoxLayout* runLayout_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QWidget* runTab_ = nullptr;
    QWidget* calibTab_ = nullptr;
    QWidget* configTab_ = nullptr;
    QWidget* extrasTab_ = nullptr;

    // Run tab.
    QPushButton* manageUsersButton_ = nullptr;
    QComboBox* userCombo_ = nullptr;
    QString usersListedFor_;  // the signed-in user when the users folder was last read
    QLabel* userDot_ = nullptr;
    QLabel* userStatus_ = nullptr;
    QPushButton* detectButton_ = nullptr;
    QLabel* connectionDot_ = nullptr;
    QLabel* connectionText_ = nullptr;
    QLabel* portCount_ = nullptr;
    QLabel* connectionDetails_ = nullptr;
    QComboBox* baudCombo_ = nullptr;
    QPlainTextEdit* runLog_ = nullptr;
    QPushButton* clearLogButton_ = nullptr;

    // Config tab.
    QComboBox* handStyleCombo_ = nullptr;
    QLabel* bodyStyleLabel_ = nullptr;
    QComboBox* bodyStyleCombo_ = nullptr;
    QComboBox* lightCombo_ = nullptr;
    QCheckBox* trajectoryBox_ = nullptr;
    QGroupBox* capsuleGroup_ = nullptr;
    std::array<QSlider*, 5> capsuleSliders_{};
    std::array<QLabel*, 5> capsuleLabels_{};
    QCheckBox* handBackBox_ = nullptr;
    std::array<HandViewControls, 2> handControls_{};
    QCheckBox* relativeForearmBox_ = nullptr;
    QCheckBox* forearmFollowBox_ = nullptr;
    QLabel* forearmHint_ = nullptr;
    QCheckBox* pinchBox_ = nullptr;
    QCheckBox* magDisturbBox_ = nullptr;
    QComboBox* filterCombo_ = nullptr;
    QLabel* sensitivityLabel_ = nullptr;
    QComboBox* sensitivityCombo_ = nullptr;
    QPushButton* developerButton_ = nullptr;

    // Calib. tab.
    std::array<QPushButton*, 2> basicButtons_{};
    std::array<QPushButton*, 2> pinchButtons_{};
    QLabel* calibStatus_ = nullptr;
    QCheckBox* showGuideBox_ = nullptr;
    QPushButton* cancelCalibButton_ = nullptr;
    QPointer<CalibGuideDialog> guideDialog_;  // on the top-level window, which owns it
    QString guideTitle_;
    QString guideInstruction_;
    QString guideMediaPath_;
    QString guideStatusLine_;
    QPlainTextEdit* calibLog_ = nullptr;
    ScrollFollower* calibLogFollower_ = nullptr;  // keeps the log on screen while a calibration runs
    bool calibrationWasBusy_ = false;
    std::array<LengthBlock, 2> lengthBlocks_{};
    bool loadingLengths_ = false;

    // Extras tab.
    QComboBox* extensionSelector_ = nullptr;
    QStackedWidget* extensionStack_ = nullptr;
    QLabel* picoStatus_ = nullptr;
    QSpinBox* picoPort_ = nullptr;
    QPushButton* picoConnect_ = nullptr;
    QCheckBox* halfBodyBox_ = nullptr;
    QPushButton* spatialButton_ = nullptr;
    bool picoConnecting_ = false;
};

}  // namespace tav
