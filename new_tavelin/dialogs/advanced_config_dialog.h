#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/body_ik_service.h"
#include "output/tracker_entry.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <QList>
#include <QStringList>
#include <QVector>

#include <array>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace tav {

class AppController;

// The developer configuration window: model-hand switches, display filters and the raw
// dump; the tracker set-up (source, VIVE trackers, origin, wrist offsets, hand matching,
// spatial positioning, body joints); and the magnetic-interference criteria with each
// channel's live state. It keeps no
// settings: every change goes to the controller, and it reads back what the controller
// holds. Closing only hides it. Without a controller every control shows its default and
// does nothing.
class AdvancedConfigDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kInterferenceCriteria = 7;
    static constexpr int kChannels = 6;

    // controller may be null; when given it must outlive the dialog.
    explicit AdvancedConfigDialog(AppController* controller, QWidget* parent = nullptr);
    ~AdvancedConfigDialog() override;

    // A read-only centred cell; an invalid colour keeps the table's own text colour.
    static QTableWidgetItem* makeTableItem(const QString& text, const QColor& colour);

    void syncTrackballCheck();
    void refreshRawDumpButton();
    void toggleRawDump();

    void refreshTrackerSource();
    void refreshSteamVrPanel();
    QString selectedTrackerSerial() const;
    void setOriginFromSelection();
    void refreshHandTrackerMatch();
    void refreshSpatialLocateButtons();
    void refreshBodyJointTable();
    void refreshBodyIkDumpButton();
    void toggleBodyIkDump();

    // What the tracker refreshes show, given the lists the services hold.
    void showViveEntries(const QList<TrackerEntry>& entries);
    void showBodyJoints(const QVector<BodyIkJoint>& joints, bool bodyIkMode);
    struct HandMatch {
        std::array<bool, 2> streaming{};
        std::array<QString, 2> assignedSerial;
    };
    void showHandTrackerMatch(const QList<TrackerEntry>& entries, const HandMatch& match);

    void applyInterferenceOptions();
    void syncInterferenceOptions();
    // Kept whether or not the window shows; the table follows only while visible.
    void storeStatusFrame(const HandFrameSnapshot& frame);
    void refreshInterferenceTable();

signals:
    void tactileModuleEnabled(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildModelHandTab();
    QWidget* buildTrackerTab();
    QWidget* buildVivePage();
    QWidget* buildPicoPage();
    void connectTrackerControls();
    void loadTrackerValues();
    void sendWristOffset(int hand);
    QWidget* buildInterferenceTab();
    QComboBox* makeFilterBox(QWidget* parent, const QString& level);

    AppController* controller_;
    QCheckBox* zuptCheck_ = nullptr;
    QCheckBox* pureMagCheck_ = nullptr;
    QCheckBox* trackPointsCheck_ = nullptr;
    QCheckBox* trackballCheck_ = nullptr;
    QCheckBox* totalTimingCheck_ = nullptr;
    QCheckBox* moduleTimingCheck_ = nullptr;
    QComboBox* forearmFilterBox_ = nullptr;
    QComboBox* bodyFilterBox_ = nullptr;
    QPushButton* rawDumpButton_ = nullptr;
    QComboBox* sourceBox_ = nullptr;
    QStackedWidget* pageStack_ = nullptr;
    QLabel* steamVrLabel_ = nullptr;
    QTableWidget* viveTable_ = nullptr;
    QPushButton* originButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    std::array<QDoubleSpinBox*, 6> wristSpins_{};  // left x, y, z, right x, y, z
    QPushButton* applyButton_ = nullptr;
    QPushButton* pointDisplayButton_ = nullptr;
    std::array<QLabel*, 2> gloveLabels_{};
    std::array<QComboBox*, 2> trackerBoxes_{};
    QPushButton* startLocateButton_ = nullptr;
    QPushButton* exitLocateButton_ = nullptr;
    QTableWidget* bodyJointTable_ = nullptr;
    QPushButton* bodyIkDumpButton_ = nullptr;
    std::array<QCheckBox*, kInterferenceCriteria> criteriaChecks_{};
    QHBoxLayout* criteriaRow_ = nullptr;
    bool criteriaFitted_ = false;  // the first show has widened the window for the criteria
    QTableWidget* interferenceTable_ = nullptr;
    std::array<HandFrameSnapshot, 2> statusFrames_{};
    std::array<bool, 2> seen_{};
    bool updating_ = false;       // set while the tracker tab fills its own controls
    QStringList trackedSerials_;  // the list the tracker boxes were last built from
};

}  // namespace tav
