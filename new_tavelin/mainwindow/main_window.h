#pragma once

#include <QMainWindow>

class QComboBox;
class QLabel;
class QPushButton;
class QPlainTextEdit;

namespace tav {

class AppController;
class HandGlView;
struct AppState;

// The application window: for now the serial port of the first glove with its connect button,
// the 3D view and the log.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kWidthPx = 1280;
    static constexpr int kHeightPx = 800;

    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    HandGlView* handView() const { return view_; }

private:
    void showPorts(const QStringList& ports);
    void showState(const AppState& state);
    void appendLog(const QString& line);

    AppController* controller_;
    QComboBox* portCombo_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPlainTextEdit* logView_ = nullptr;
    HandGlView* view_ = nullptr;
};

}  // namespace tav
