#include "mainwindow/run_page.h"

#include "core/app_controller.h"
#include "core/text_table.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {
namespace {

constexpr int kLogLineLimit = 5000;  // oldest lines go first
constexpr int kPreferredExtraPx = 8;

}  // namespace

RunPage::RunPage(AppController* controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("runPage"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("controlTabs"));
    layout->addWidget(tabs_);
    buildRunTab();
    buildExtrasTab();
}

RunPage::~RunPage() = default;

void RunPage::buildRunTab()
{
    auto* page = new QWidget(tabs_);
    page->setObjectName(QStringLiteral("runtimePage"));
    auto* layout = new QVBoxLayout(page);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(Tavelin::tr("串口"), page));
    portCombo_ = new QComboBox(page);
    portCombo_->setObjectName(QStringLiteral("portCombo"));
    portCombo_->setEditable(true);  // a device path such as a pseudo-terminal may be typed
    portRow->addWidget(portCombo_, 1);
    layout->addLayout(portRow);
    auto* connectRow = new QHBoxLayout;
    connectButton_ = new QPushButton(Tavelin::tr("连接", "connect button"), page);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    connectRow->addWidget(connectButton_);
    statusLabel_ = new QLabel(page);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    connectRow->addWidget(statusLabel_, 1);
    layout->addLayout(connectRow);
    logView_ = new QPlainTextEdit(page);
    logView_->setObjectName(QStringLiteral("logView"));
    logView_->setReadOnly(true);
    logView_->setMaximumBlockCount(kLogLineLimit);
    layout->addWidget(logView_, 1);
    tabs_->addTab(page, Tavelin::tr("运行"));

    if (controller_) {
        connect(portCombo_, &QComboBox::textActivated, controller_, &AppController::setLeftPort);
    }
    connect(connectButton_, &QPushButton::clicked, this, &RunPage::onConnectClicked);
}

void RunPage::buildExtrasTab()
{
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    extensionSelector_ = new QComboBox(page);
    extensionSelector_->setObjectName(QStringLiteral("extensionSelector"));
    layout->addWidget(extensionSelector_);
    extensionStack_ = new QStackedWidget(page);
    layout->addWidget(extensionStack_, 1);
    connect(extensionSelector_, &QComboBox::currentIndexChanged, extensionStack_, &QStackedWidget::setCurrentIndex);
    tabs_->addTab(page, Tavelin::tr("扩展"));
}

void RunPage::onConnectClicked()
{
    if (!controller_) {
        return;
    }
    if (sessionRunning_) {
        controller_->stopSession();
        return;
    }
    // A typed path counts without pressing Enter first.
    controller_->setLeftPort(portCombo_->currentText());
    controller_->startSession();
}

void RunPage::applyState(const AppState& state)
{
    sessionRunning_ = state.sessionRunning;
    connectButton_->setText(state.sessionRunning ? Tavelin::tr("断开") : Tavelin::tr("连接", "connect button"));
    statusLabel_->setText(state.statusText);
    portCombo_->setEnabled(!state.sessionRunning);
    if (portCombo_->currentText() != state.leftPort) {
        const QSignalBlocker blocker(portCombo_);
        portCombo_->setCurrentText(state.leftPort);
    }
}

void RunPage::appendLog(const QString& line)
{
    logView_->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + line);
}

void RunPage::onPortsChanged(const QStringList& ports)
{
    const QSignalBlocker blocker(portCombo_);
    portCombo_->clear();
    portCombo_->addItems(ports);
    const QString selected = controller_ ? controller_->state().leftPort : QString();
    if (!selected.isEmpty() && portCombo_->findText(selected) < 0) {
        portCombo_->addItem(selected);
    }
    portCombo_->setCurrentText(selected);
}

int RunPage::preferredWidth() const
{
    const QMargins margins = layout()->contentsMargins();
    const int widthPx = margins.left() + margins.right() + tabs_->tabBar()->sizeHint().width() + kPreferredExtraPx;
    return std::max(widthPx, kMinPreferredWidthPx);
}

void RunPage::refreshTabBar()
{
    QTabBar* bar = tabs_->tabBar();
    bar->setUsesScrollButtons(true);
    bar->hide();
    bar->show();
}

void RunPage::addExtensionPage(const QString& title, QWidget* page)
{
    if (!page || extensionStack_->indexOf(page) >= 0) {
        return;
    }
    extensionStack_->addWidget(page);
    extensionSelector_->addItem(title);
}

void RunPage::removeExtensionPage(QWidget* page)
{
    const int index = page ? extensionStack_->indexOf(page) : -1;
    if (index < 0) {
        return;
    }
    extensionSelector_->removeItem(index);
    extensionStack_->removeWidget(page);
    page->hide();
}

}  // namespace tav
