#pragma once

#include "core/hand_frame_snapshot.h"
#include "glove/serial_discovery.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <array>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace tav {

class AppController;
class DeviceSearchVisual;

// Finds the gloves on the serial ports, lets the user pick at most one per hand and starts
// the session; succeeds once every chosen hand has sent a frame. Destroying it waits for a
// running discovery to end.
class DeviceConnectionDialog : public QDialog {
public:
    static constexpr int kConnectTimeoutMs = 120000;
    static constexpr int kCardHeightPx = 64;
    static constexpr int kCardSpacingPx = 8;
    static constexpr int kMaxVisibleCards = 3;

    DeviceConnectionDialog(AppController* controller, QWidget* parent = nullptr);
    ~DeviceConnectionDialog() override;

    void reject() override;

private:
    void buildUi();
    void startDiscovery();
    void onDiscoveryCompleted(const QList<DiscoveredHand>& devices);
    void updateSelection();
    void connectSelected();
    void onHandFrame(const HandFrameSnapshot& snap);
    void showFailure(const QString& text);
    void onCancelClicked();
    // Stops what runs and leaves through QDialog's reject.
    void abandon();
    void clearCards();
    void addCard(int hand, const QString& port, bool checked);
    void setHandStates(const QString& text, const QString& style);

    AppController* controller_;
    SerialDiscovery* discovery_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* hint_ = nullptr;
    std::array<QLabel*, 2> handStates_{};
    QWidget* handRows_ = nullptr;
    QScrollArea* deviceList_ = nullptr;
    QVBoxLayout* deviceListLayout_ = nullptr;
    QList<QPushButton*> cards_;
    std::array<QString, 2> selectedPorts_;
    DeviceSearchVisual* visual_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* connectTimer_ = nullptr;
    bool connecting_ = false;
    bool connected_ = false;
    bool stopped_ = false;
    std::array<bool, 2> framesArrived_{};
};

}  // namespace tav
