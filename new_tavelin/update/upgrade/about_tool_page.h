#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tav {

class AppController;

namespace fw {
class UpgradeSerialSession;
}

// The frame of a firmware tool page: header with title, description and badge;
// the upgrade-port row that connects the application's one upgrade session to
// this page or releases it; a status line; and the content area for the
// derived page's cards. Mirrors the session (held here or not, busy or not)
// and re-reads the port list once a second while visible.
class AboutToolPage : public QWidget {
public:
    // controller must outlive the page.
    AboutToolPage(AppController* controller, const QString& title, const QString& description,
                  QWidget* parent = nullptr);
    ~AboutToolPage() override;

    void refreshPorts();
    void toggleConnection();
    // Sets the frame from the session, then lets the derived page follow.
    void updateConnectionState();
    // No job runs and this page holds the upgrade port.
    bool isPortReady() const;
    void setBadge(const QString& text, int tone);

protected:
    virtual void onConnectionStateChanged() {}

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    fw::UpgradeSerialSession& session() const;

    AppController* controller_;
    QLabel* badgeLabel_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QComboBox* portBox_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    QStringList portList_;
    QString lastError_;
};

}  // namespace tav
