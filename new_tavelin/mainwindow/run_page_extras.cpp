// The Extras tab: the PICO spatial-positioning page and the pages the window adds.
#include "mainwindow/run_page.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tav {
namespace {

// Limit handed to isPicoFresh(); it separates the green "connected" state from the amber
// "connected, no data" one.
constexpr int kPicoFreshMs = 1000;
// Used only when the page has no controller; otherwise the port comes from the tracker service.
constexpr int kPicoDefaultPort = 16000;
constexpr int kPicoButtonMinHeightPx = 36;
const char* const kPicoTitle = QT_TRANSLATE_NOOP("Tavelin", "PICO空间定位");

}  // namespace

// The selector and the stack are parallel lists: entry i names page i, and the PICO page is index
// 0. addExtensionPage() and removeExtensionPage() keep them aligned and do nothing before this has
// run.
void RunPage::buildExtrasTab()
{
    extrasTab_ = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(extrasTab_);
    layout->setContentsMargins(14, 10, 14, 14);
    layout->setSpacing(14);
    extensionSelector_ = new QComboBox(extrasTab_);
    extensionSelector_->addItem(tavelinText(kPicoTitle));
    layout->addWidget(extensionSelector_);
    extensionStack_ = new QStackedWidget(extrasTab_);
    layout->addWidget(extensionStack_, 1);

    auto* pico = new QWidget(extensionStack_);
    auto* box = new QVBoxLayout(pico);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    picoStatus_ = new QLabel(Tavelin::tr("未连接"), pico);
    picoStatus_->setStyleSheet(QStringLiteral("color: #e06c75; font-weight: 600;"));
    box->addWidget(picoStatus_);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(Tavelin::tr("端口"), pico));
    picoPort_ = new QSpinBox(pico);
    // The limits match a nonzero 16-bit port, so the cast to quint16 in onPicoConnectClicked()
    // loses nothing.
    picoPort_->setRange(1, 65535);
    picoPort_->setValue(controller_ ? controller_->trackerService().picoPort() : kPicoDefaultPort);
    portRow->addWidget(picoPort_);
    box->addLayout(portRow);
    // The second argument tells translators which sense is meant and is part of the lookup, so
    // refreshPicoStatus() must pass the same one to get the same text.
    picoConnect_ = new QPushButton(Tavelin::tr("连接", "connect button"), pico);
    picoConnect_->setMinimumHeight(kPicoButtonMinHeightPx);
    box->addWidget(picoConnect_);
    halfBodyBox_ = new QCheckBox(Tavelin::tr("半身模式"), pico);
    box->addWidget(halfBodyBox_);
    spatialButton_ = new QPushButton(Tavelin::tr("开启空间定位"), pico);
    spatialButton_->setMinimumHeight(kPicoButtonMinHeightPx);
    box->addWidget(spatialButton_);
    box->addStretch(1);
    extensionStack_->addWidget(pico);
}

void RunPage::connectExtrasTab()
{
    // The new index is passed straight to the stack, which works only while both lists have the
    // same order.
    connect(extensionSelector_, &QComboBox::currentIndexChanged, extensionStack_, &QStackedWidget::setCurrentIndex);
    connect(picoConnect_, &QPushButton::clicked, this, &RunPage::onPicoConnectClicked);
    connect(halfBodyBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (controller_) {
            controller_->setHalfBodyMode(on);
        }
    });
    connect(spatialButton_, &QPushButton::clicked, this, [this] {
        if (!controller_) {
            return;
        }
        const TrackerPoseService& service = controller_->trackerService();
        // Checked at the click because reception may have ended since the button was last enabled.
        if (!service.isPicoReceiving()) {
            QMessageBox::information(this, tavelinText(kPicoTitle), Tavelin::tr("请先连接 PICO 数据。"), QMessageBox::Ok);
            return;
        }
        controller_->setSpatialLocate(!service.spatialLocate());
        refreshPicoStatus();
    });
    if (controller_) {
        connect(controller_, &AppController::trackerUpdated, this, &RunPage::refreshPicoStatus);
        connect(controller_, &AppController::spatialLocateChanged, this, &RunPage::refreshPicoStatus);
        connect(controller_, &AppController::trackerSourceChanged, this, &RunPage::refreshPicoStatus);
    }
}

// One button does both jobs: it stops tracking if data is being received and otherwise starts it,
// so the decision rests on the service and not on the button's caption.
void RunPage::onPicoConnectClicked()
{
    // The start below waits in the service's own event loop: a second press meanwhile is ignored.
    if (!controller_ || picoConnecting_) {
        return;
    }
    if (controller_->trackerService().isPicoReceiving()) {
        controller_->stopPicoTracking();
    } else {
        // Raised before the first call that could let another click in, and lowered before the
        // warning box, so a failed start leaves the button usable.
        picoConnecting_ = true;
        controller_->setTrackerSource(TrackerSource::Pico);
        QString error;
        const bool started = controller_->startPicoTracking(static_cast<quint16>(picoPort_->value()), &error);
        picoConnecting_ = false;
        if (!started) {
            // An empty error text falls back to a general failure message, so the box is not
            // blank.
            QMessageBox::warning(this, tavelinText(kPicoTitle), error.isEmpty() ? Tavelin::tr("连接失败") : error,
                                 QMessageBox::Ok);
        }
    }
    refreshPicoStatus();
}

// Rebuilds the whole page from the service each time, so it can be called after any event. Not
// receiving gives red; receiving gives green when fresh and amber when not.
void RunPage::refreshPicoStatus()
{
    if (!controller_) {
        return;
    }
    const TrackerPoseService& service = controller_->trackerService();
    const bool receiving = service.isPicoReceiving();
    const bool fresh = receiving && service.isPicoFresh(kPicoFreshMs);
    // The flag alone is not enough: the caption offers to switch off only if Pico is also the
    // current source.
    const bool spatialOn = service.spatialLocate() && service.source() == TrackerSource::Pico;
    if (!receiving) {
        picoStatus_->setText(Tavelin::tr("未连接"));
        picoStatus_->setStyleSheet(QStringLiteral("color: #e06c75; font-weight: 600;"));
    } else if (fresh) {
        picoStatus_->setText(Tavelin::tr("已连接"));
        picoStatus_->setStyleSheet(QStringLiteral("color: #6bcb6b; font-weight: 600;"));
    } else {
        picoStatus_->setText(Tavelin::tr("已连接无数据"));
        picoStatus_->setStyleSheet(QStringLiteral("color: #e0a845; font-weight: 600;"));
    }
    // The port is locked while receiving, as a new value would only be read at the next start.
    picoPort_->setEnabled(!receiving);
    picoConnect_->setText(receiving ? Tavelin::tr("断开") : Tavelin::tr("连接", "connect button"));
    spatialButton_->setEnabled(receiving);
    spatialButton_->setText(tavelinText(spatialOn ? QT_TRANSLATE_NOOP("Tavelin", "关闭空间定位") : QT_TRANSLATE_NOOP("Tavelin", "开启空间定位")));
}

// Ignores a null page and one already in the stack, since a second entry would break the index
// match. The page goes into the stack first, so the new selector entry has its page from the
// start. The stack becomes its parent.
void RunPage::addExtensionPage(const QString& title, QWidget* page)
{
    if (!page || !extensionSelector_ || !extensionStack_ || extensionStack_->indexOf(page) >= 0) {
        return;
    }
    extensionStack_->addWidget(page);
    extensionSelector_->addItem(title);
}

// Takes the page out without deleting it. QStackedWidget::removeWidget() leaves the stack as
// parent, so a caller that wants the page to outlive the tab must reparent it.
void RunPage::removeExtensionPage(QWidget* page)
{
    if (!page || !extensionSelector_ || !extensionStack_) {
        return;
    }
    const int index = extensionStack_->indexOf(page);
    if (index <= 0) {
        return;  // the PICO page stays; a page never added is ignored
    }
    if (extensionSelector_->currentIndex() == index) {
        // The selector's signal is held back for the move to the PICO page, and the stack is moved
        // by hand instead.
        const QSignalBlocker blocker(extensionSelector_);
        extensionSelector_->setCurrentIndex(0);
        extensionStack_->setCurrentIndex(0);
    }
    extensionSelector_->removeItem(index);
    extensionStack_->removeWidget(page);
    // Needed because indexes shift. With PICO, A and B, B shown and A removed, the selector drops
    // from 2 to 1 while A still holds stack index 1, so the stack briefly turns to A. Once A is
    // gone, index 1 is B and this line shows it again.
    extensionStack_->setCurrentIndex(extensionSelector_->currentIndex());
    page->hide();
}

}  // namespace tav
