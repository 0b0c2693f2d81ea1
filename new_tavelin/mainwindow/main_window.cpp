#include "mainwindow/main_window.h"

#include "core/app_controller.h"
#include "view/hand_gl_view.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

namespace tav {
namespace {

constexpr int kLogLineLimit = 5000;  // oldest lines go first

}  // namespace

MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), controller_(controller)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tavelin"));
    resize(kWidthPx, kHeightPx);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(QCoreApplication::translate("Tavelin", "串口"), central));
    portCombo_ = new QComboBox(central);
    portCombo_->setObjectName(QStringLiteral("portCombo"));
    portCombo_->setEditable(true);  // a device path such as a pseudo-terminal may be typed
    portCombo_->setMinimumWidth(240);
    portRow->addWidget(portCombo_);
    connectButton_ = new QPushButton(central);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    portRow->addWidget(connectButton_);
    statusLabel_ = new QLabel(central);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    portRow->addWidget(statusLabel_);
    portRow->addStretch(1);
    layout->addLayout(portRow);
    view_ = new HandGlView(central);
    layout->addWidget(view_, 3);
    logView_ = new QPlainTextEdit(central);
    logView_->setObjectName(QStringLiteral("logView"));
    logView_->setReadOnly(true);
    logView_->setMaximumBlockCount(kLogLineLimit);
    layout->addWidget(logView_, 1);
    setCentralWidget(central);

    connect(controller_, &AppController::logMessage, this, &MainWindow::appendLog);
    connect(controller_, &AppController::portsChanged, this, &MainWindow::showPorts);
    connect(controller_, &AppController::stateChanged, this, &MainWindow::showState);
    connect(portCombo_, &QComboBox::textActivated, controller_, &AppController::setLeftPort);
    connect(connectButton_, &QPushButton::clicked, this, [this] {
        if (controller_->state().sessionRunning) {
            controller_->stopSession();
            return;
        }
        // A typed path counts without pressing Enter first.
        controller_->setLeftPort(portCombo_->currentText());
        controller_->startSession();
    });
    controller_->refreshPorts();
    showState(controller_->state());
    view_->setFrameStore(&controller_->frameStore());
    controller_->setVizSink(view_);
    connect(view_, &HandGlView::readyChanged, controller_, [this](bool ready) {
        if (ready) {
            controller_->refreshViewSettings();
        }
    });
    connect(view_, &HandGlView::embedVisibleChanged, controller_, &AppController::setViewVisible);
}

MainWindow::~MainWindow() { controller_->setVizSink(nullptr); }

void MainWindow::showPorts(const QStringList& ports)
{
    const QSignalBlocker blocker(portCombo_);
    portCombo_->clear();
    portCombo_->addItems(ports);
    const QString selected = controller_->state().leftPort;
    if (!selected.isEmpty() && portCombo_->findText(selected) < 0) {
        portCombo_->addItem(selected);
    }
    portCombo_->setCurrentText(selected);
}

void MainWindow::showState(const AppState& state)
{
    connectButton_->setText(QCoreApplication::translate("Tavelin", state.sessionRunning ? "断开" : "连接"));
    statusLabel_->setText(state.statusText);
    portCombo_->setEnabled(!state.sessionRunning);
    if (portCombo_->currentText() != state.leftPort) {
        const QSignalBlocker blocker(portCombo_);
        portCombo_->setCurrentText(state.leftPort);
    }
}

void MainWindow::appendLog(const QString& line)
{
    logView_->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + line);
}

}  // namespace tav
