#pragma once

#include "core/hand_frame_snapshot.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>

class QCheckBox;
class QComboBox;
class QPushButton;
class QShowEvent;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace tav {

class AppController;

// The developer configuration window: model-hand switches, display filters and the raw
// dump; and the magnetic-interference criteria with each channel's live state. It keeps no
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
    std::array<QCheckBox*, kInterferenceCriteria> criteriaChecks_{};
    QTableWidget* interferenceTable_ = nullptr;
    std::array<HandFrameSnapshot, 2> statusFrames_{};
    std::array<bool, 2> seen_{};
};

}  // namespace tav
