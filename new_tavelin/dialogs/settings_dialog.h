#pragma once

#include "core/output_config.h"
#include "core/udp_route.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace tav {

// The user settings: language, display and performance, recording, and the UDP output routes.
// Every change that concerns the running system leaves as a signal; the main window feeds the
// resulting state back through the setters.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    void setVizTxAxes(bool on);
    void setTimestampPairingAvailable(int syncedGloves);
    void setTimestampPairing(bool pairing);

    OutputConfig outputConfig() const;
    void loadOutputConfig(const OutputConfig& config);
    // Empty when the routes may be sent, else the first problem.
    QString validateRoutes() const;
    void setPicoAvailable(bool available);
    void setRoutePacketRates(const int rates[kUdpRouteCount]);
    void setUdpSending(bool sending);
    void setSendStatus(const QString& text, int level);

signals:
    void settingsChanged();
    void toggleUdpSendRequested();
    void restartRequested();
    void vizTxAxesChanged(bool on);
    void performanceLowChanged(bool low);
    void timestampPairRequested(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend struct SettingsDialogTestAccess;  // tests read the send status line

    struct RouteRow {
        QCheckBox* enabled = nullptr;
        QComboBox* protocol = nullptr;
        QComboBox* rate = nullptr;
        QLineEdit* address = nullptr;
        QLineEdit* port = nullptr;
        QLabel* rateLabel = nullptr;
        QWidget* separator = nullptr;
    };

    QWidget* buildGeneralPage();
    QWidget* buildRecordingPage();
    QWidget* buildUdpPage();
    void updateLanguageHint();
    void promptLanguageRestart();
    void chooseStorageDirectory();
    void addRouteRow();
    void removeLastRouteRow();
    void saveRoutes();
    void refreshUdpPage();
    void fillProtocolCombo(QComboBox* box) const;
    void applyPicoEntry(QComboBox* box) const;
    void routeEdited(bool save);
    void updateButtons();

    QString runningLanguage_;
    QComboBox* languageBox_ = nullptr;
    QLabel* languageHint_ = nullptr;
    QPushButton* restartButton_ = nullptr;
    QListWidget* navigation_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    RouteRow routes_[kUdpRouteCount];
    int routeCount_ = 0;
    QFrame* routeCard_ = nullptr;
    QGridLayout* routeGrid_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QCheckBox* txAxesBox_ = nullptr;
    QComboBox* performanceBox_ = nullptr;
    QComboBox* timestampBox_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QLabel* statusDot_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* storageButton_ = nullptr;
    QLabel* storageLabel_ = nullptr;
    QComboBox* recordFormatBox_ = nullptr;
    QString storageDirectory_;
    QString statusOverride_;
    int packetRates_[kUdpRouteCount] = {};
    int statusLevel_ = 1;
    bool sending_ = false;
    bool picoAvailable_ = false;
};

// The rate a route's rate box shows: its entry's data, else its typed text ("Hz" ignored),
// 120 when unreadable, clamped to 1..240.
int readRouteRate(const QComboBox* box);
// Selects the entry with the clamped rate, or clears the selection and shows the number.
void selectRouteRate(QComboBox* box, int rate);

}  // namespace tav
