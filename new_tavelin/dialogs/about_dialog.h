#pragma once

#include "core/hand_frame_snapshot.h"
#include "glove/device_info.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>

class QGroupBox;
class QLabel;
class QListWidget;
class QObject;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tav {

class AppController;

// A label for a value: "not fetched" until set, wrapping, selectable.
QLabel* makeValueLabel(QWidget* parent);

// The modal explanation of the fault word a fault-code label carries.
void showFaultDetailsDialog(QWidget* parent, QObject* faultLabel);

// The about and device-information window: versions and the online update, per-hand
// hardware panels, and the two firmware upgrade pages. It never queries the glove itself:
// the query button asks the main window, which answers through the setters.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    struct NodeWidgets {
        QGroupBox* box = nullptr;
        QLabel* status = nullptr;
        QLabel* softwareVersion = nullptr;
        QLabel* hardwareVersion = nullptr;
        QLabel* boardVersion = nullptr;
        QLabel* serial = nullptr;
        QLabel* fault = nullptr;
    };
    struct HandWidgets {
        QGroupBox* panel = nullptr;
        QLabel* status = nullptr;
        QLabel* softwareVersion = nullptr;
        QLabel* hardwareVersion = nullptr;
        QLabel* boardVersion = nullptr;
        QLabel* hand = nullptr;
        QLabel* serial = nullptr;
        QLabel* fault = nullptr;
        QLabel* pendingImport = nullptr;
        std::array<NodeWidgets, kGloveNodeCount> nodes;
    };

    explicit AboutDialog(AppController* controller, QWidget* parent = nullptr);

    void setVersionInfo(const QString& appVersion, const QString& libraryVersions, const QString& buildTime,
                        const QString& commitId);
    void setHardwareQueryBusy(bool busy);
    void setHardwareStatus(const QString& text, bool ok);
    void refreshUpdateStatus();

    // A hand of 1 is the right panel, anything else the left.
    void setHardwareInfo(HandId hand, const HardwareDeviceInfo& info);
    void resetHandInfo(HandId hand, const QString& status);
    void clearCalibImportNotice(HandId hand);
    void setHandPanelVisible(HandId hand, bool visible);

    void setFaultLabel(QLabel* label, int state, std::uint32_t value);

signals:
    void hardwareRefreshRequested();

private:
    QWidget* buildSoftwarePage();
    QWidget* buildHardwarePage();
    void addScrollablePage(QWidget* page);
    void createHandPanel(QWidget* parent, HandWidgets* widgets, const QString& title);
    void resetHandPanel(HandWidgets& widgets, const QString& status);
    void resetNodeGroup(NodeWidgets& node, const QString& text);
    // The pending re-import row shows only with names in it.
    static void showPendingImport(HandWidgets& widgets, const QString& nodeNames);
    // Makes a fault-code label open its detail dialog on a left click.
    void makeFaultLabelClickable(QLabel* label, const QString& title, bool mainController);
    HandWidgets& handWidgets(HandId hand);

    QListWidget* navigation_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* appVersion_ = nullptr;
    QLabel* libraryVersions_ = nullptr;
    QLabel* buildTime_ = nullptr;
    QLabel* commitId_ = nullptr;
    QLabel* updateStatus_ = nullptr;
    QProgressBar* updateProgress_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QPushButton* installButton_ = nullptr;
    QPushButton* queryButton_ = nullptr;
    QLabel* hardwareStatus_ = nullptr;
    std::array<HandWidgets, 2> hands_;
};

}  // namespace tav
