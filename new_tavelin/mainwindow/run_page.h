#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace tav {

class AppController;
struct AppState;

// The control panel on the left of the main window: for now the Run tab (port of the first
// glove, connect/stop button, run log) and the Extras tab that hosts the pages the window adds.
// Talks to the application only through the controller, which may be null.
class RunPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinPreferredWidthPx = 320;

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

signals:
    void advancedConfigRequested();

private:
    void buildRunTab();
    void buildExtrasTab();
    void onConnectClicked();

    AppController* controller_;
    QTabWidget* tabs_ = nullptr;
    QComboBox* portCombo_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPlainTextEdit* logView_ = nullptr;
    QComboBox* extensionSelector_ = nullptr;
    QStackedWidget* extensionStack_ = nullptr;
    bool sessionRunning_ = false;
};

}  // namespace tav
