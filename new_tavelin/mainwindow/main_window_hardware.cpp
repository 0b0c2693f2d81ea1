// The about dialog's hardware page: device information queried on each glove's worker thread,
// and the import of fingertip calibrations that a query found not yet imported.
#include "mainwindow/main_window.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "dialogs/about_dialog.h"
#include "glove/glove_texts.h"
#include "glove/hand_worker.h"
#include "mainwindow/hand_worker_jobs.h"
#include "mainwindow/run_page.h"
#include "update/firmware/fingertip_calib_reimport.h"

#include <QMessageBox>
#include <QPushButton>

namespace tav {

namespace {

// Keeps the about dialog's hardware page in step with the gloves and runs its two kinds of
// background work. A query sends one job to the worker of each hand that has one; the answers
// count down pendingHardwareQueries_, and the last one sets the status line and offers to import
// calibrations reported as pending. An import follows the same pattern with a shared batch. The
// pending count and fingertipImportBusy_ keep a new query from starting while either is running,
// and the page is rebuilt from these members whenever a link changes.
constexpr HandId kHands[] = {HandId::Left, HandId::Right};

QString noStreamText()
{
    return Tavelin::tr("请先点击“开始”打开串口。硬件信息查询会复用已打开串口，不会重新开串口。");
}

QString handName(HandId hand) { return hand == HandId::Left ? Tavelin::tr("左手") : Tavelin::tr("右手"); }

}  // namespace

bool MainWindow::hardwareLinkUp(HandId hand) const
{
    return controller_ && controller_->isHandStreaming(hand) && controller_->state().linkState[handSlot(hand)] != 2;
}

void MainWindow::followHardwareLinks()
{
    // Compares each hand's link with the one seen last, and leaves early when nothing changed so
    // that the page is not rewritten with every state. A change in either direction discards the
    // shown information, because a link that comes back may belong to another glove.
    bool changed = false;
    for (const HandId hand : kHands) {
        const int slot = handSlot(hand);
        const bool up = hardwareLinkUp(hand);
        if (up != hardwareLinkUp_[slot]) {
            hardwareLinkUp_[slot] = up;
            hardwareInfoShown_[slot] = false;
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    // A finished batch answered for the link that is gone; a running one reports when it ends.
    if (pendingHardwareQueries_ == 0) {
        // With both counts at zero, refreshHardwarePage() puts the prompt to start a query back in
        // the status line. While a query runs they stay, since its last answer still chooses the
        // final message from them.
        hardwareQueriesOk_ = 0;
        hardwareQueriesFailed_ = 0;
    }
    refreshHardwarePage();
}

void MainWindow::refreshHardwarePage()
{
    if (!aboutDialog_ || !controller_) {
        return;
    }
    const bool streaming[2] = {controller_->isHandStreaming(HandId::Left), controller_->isHandStreaming(HandId::Right)};
    const bool anyStreaming = streaming[0] || streaming[1];
    for (const HandId hand : kHands) {
        const int slot = handSlot(hand);
        const bool left = hand == HandId::Left;
        // With no hand streaming both panels are visible, each with its own hint; as soon as one
        // streams, a hand that does not is hidden. Left alone streaming, for example, hides the
        // right panel.
        aboutDialog_->setHandPanelVisible(hand, !anyStreaming || streaming[slot]);
        // The order matters: hardwareLinkUp() is also false for a hand that is not streaming, so
        // that case must be tested first to get its own text.
        if (!streaming[slot]) {
            hardwareInfoShown_[slot] = false;
            aboutDialog_->resetHandInfo(hand, left ? Tavelin::tr("左手未运行") : Tavelin::tr("右手未运行"));
        } else if (!hardwareLinkUp(hand)) {
            hardwareInfoShown_[slot] = false;
            aboutDialog_->resetHandInfo(hand, left ? Tavelin::tr("左手连接已断开") : Tavelin::tr("右手连接已断开"));
        } else if (!hardwareInfoShown_[slot] && pendingHardwareQueries_ == 0) {
            aboutDialog_->resetHandInfo(hand, left ? Tavelin::tr("左手已连接，点击“获取信息”查询")
                                                   : Tavelin::tr("右手已连接，点击“获取信息”查询"));
        }
    }
    // While work is running, the status line belongs to it and is left alone.
    if (pendingHardwareQueries_ > 0 || fingertipImportBusy_) {
        aboutDialog_->setHardwareQueryBusy(true);
        return;
    }
    aboutDialog_->setHardwareQueryBusy(false);
    if (!anyStreaming) {
        // After a finished query one of the counts is above zero, and neither branch here
        // overwrites its closing message.
        aboutDialog_->setHardwareStatus(noStreamText(), false);
    } else if (hardwareQueriesOk_ == 0 && hardwareQueriesFailed_ == 0) {
        aboutDialog_->setHardwareStatus(Tavelin::tr("点击“获取信息”开始查询。"), false);
    }
}

void MainWindow::refreshHardwareInfo()
{
    if (!aboutDialog_ || !controller_) {
        return;
    }
    // The page is refreshed before the busy check, so even a refused request leaves the panels
    // current.
    refreshHardwarePage();
    if (pendingHardwareQueries_ > 0 || fingertipImportBusy_) {
        return;
    }
    if (!controller_->isHandStreaming(HandId::Left) && !controller_->isHandStreaming(HandId::Right)) {
        aboutDialog_->setHardwareStatus(noStreamText(), false);
        return;
    }
    pendingHardwareQueries_ = 0;
    hardwareQueriesOk_ = 0;
    hardwareQueriesFailed_ = 0;
    // Errors and import masks from the previous query are dropped too; a hand whose query now
    // fails must not offer an import based on an older answer.
    lastHardwareError_.clear();
    pendingCalibImportMask_ = {};
    aboutDialog_->setHardwareQueryBusy(true);
    aboutDialog_->setHardwareStatus(Tavelin::tr("正在查询设备信息，请稍候..."), false);
    for (const HandId hand : kHands) {
        HandWorker* worker = controller_->workerForHand(hand);
        if (!worker) {
            continue;
        }
        // Counted before the job is queued, because the answer counts it down again.
        ++pendingHardwareQueries_;
        aboutDialog_->resetHandInfo(hand, Tavelin::tr("查询中..."));
        queueWorkerJob(
            worker, replies_,
            [this, hand](HandWorker& w) -> std::function<void()> {
                HardwareDeviceInfo info;
                QString error;
                const bool ok = w.queryHardwareInfo(&info, &error);
                return [this, hand, ok, info, error] { onHardwareInfoResult(hand, ok, info, error); };
            },
            [this, hand] { onHardwareInfoResult(hand, false, HardwareDeviceInfo{}, gloveText(GloveText::LeaseStopped)); });
    }
}

// Runs once for each queued query, whether it succeeded, failed or was stopped. A failure counts
// as a shown result as well, so the error text stays in the panel instead of giving way to the
// hint.
void MainWindow::onHardwareInfoResult(HandId hand, bool ok, const HardwareDeviceInfo& info, const QString& error)
{
    if (pendingHardwareQueries_ > 0) {
        --pendingHardwareQueries_;
    }
    hardwareInfoShown_[handSlot(hand)] = true;
    if (ok) {
        ++hardwareQueriesOk_;
        if (aboutDialog_) {
            aboutDialog_->setHardwareInfo(hand, info);
        }
        pendingCalibImportMask_[handSlot(hand)] = info.pendingCalibImportMask();
        if (runPage_) {
            runPage_->appendLog(Tavelin::tr("[%1手硬件] 已刷新版本/SN/故障码信息")
                                    .arg(hand == HandId::Left ? Tavelin::tr("左") : Tavelin::tr("右")));
        }
    } else {
        ++hardwareQueriesFailed_;
        lastHardwareError_ = error;
        if (aboutDialog_) {
            aboutDialog_->resetHandInfo(hand, error.isEmpty() ? Tavelin::tr("查询失败") : error);
        }
    }
    // Everything below is for the last answer. If left succeeds and right fails, the pending count
    // goes 2, 1, 0 and the second call finds one success and one failure, which gives the partial
    // message with the right hand's error.
    if (pendingHardwareQueries_ > 0 || !aboutDialog_) {
        return;
    }
    aboutDialog_->setHardwareQueryBusy(false);
    if (hardwareQueriesOk_ == 0) {
        aboutDialog_->setHardwareStatus(
            lastHardwareError_.isEmpty() ? Tavelin::tr("硬件信息查询失败。") : lastHardwareError_, false);
    } else if (hardwareQueriesFailed_ > 0) {
        aboutDialog_->setHardwareStatus(Tavelin::tr("部分手查询失败：%1").arg(lastHardwareError_), false);
    } else {
        aboutDialog_->setHardwareStatus(Tavelin::tr("硬件信息已更新。"), true);
    }
    // Comes after the status line is set, because the question box holds this call until it is
    // answered. If all queries failed, the masks are still zero and no question appears.
    promptFingertipCalibImport();
}

void MainWindow::promptFingertipCalibImport()
{
    if (!aboutDialog_ || !controller_ || fingertipImportBusy_) {
        return;
    }
    QStringList items;
    for (const HandId hand : kHands) {
        const quint8 mask = pendingCalibImportMask_[handSlot(hand)];
        if (mask != 0) {
            items << (hand == HandId::Left ? Tavelin::tr("左手 %1") : Tavelin::tr("右手 %1"))
                         .arg(fw::fingertipNodeNames(mask));
        }
    }
    if (items.isEmpty()) {
        return;
    }
    QMessageBox box(QMessageBox::Question, Tavelin::tr("标定参数未导入"),
                    Tavelin::tr("检测到以下模块标定参数未导入：%1。是否立即导入到4A0本地Flash？")
                        .arg(items.join(Tavelin::tr("；"))),
                    QMessageBox::NoButton, aboutDialog_);
    QPushButton* importButton = box.addButton(Tavelin::tr("导入"), QMessageBox::AcceptRole);
    QPushButton* laterButton = box.addButton(Tavelin::tr("暂不"), QMessageBox::RejectRole);
    box.setDefaultButton(importButton);
    // Escape and closing the box count as postponing; the import starts on an explicit click
    // alone.
    box.setEscapeButton(laterButton);
    // exec() runs its own event loop, so states and replies keep arriving while the question is
    // open. startFingertipCalibImport() therefore checks the pointers and the busy flag again.
    box.exec();
    if (box.clickedButton() == importButton) {
        startFingertipCalibImport();
    }
}

void MainWindow::startFingertipCalibImport()
{
    if (!aboutDialog_ || !controller_ || fingertipImportBusy_) {
        return;
    }
    // The callbacks share ownership of the batch, so it lives until the last of them is gone.
    auto batch = std::make_shared<ImportBatch>();
    fingertipImportBusy_ = true;
    aboutDialog_->setHardwareQueryBusy(true);
    aboutDialog_->setHardwareStatus(Tavelin::tr("正在导入未同步的460标定参数..."), false);
    for (const HandId hand : kHands) {
        const quint8 mask = pendingCalibImportMask_[handSlot(hand)];
        // A hand with nothing pending gets no worker and is skipped, as is one whose worker is no
        // longer there.
        HandWorker* worker = mask != 0 ? controller_->workerForHand(hand) : nullptr;
        if (!worker) {
            continue;
        }
        batch->running.fetch_add(1);
        queueWorkerJob(
            worker, replies_,
            [this, hand, mask, batch](HandWorker& w) -> std::function<void()> {
                // The mask was captured by value when the job was queued, so a later change to the
                // member does not alter what is imported. If the serial port could not be leased,
                // the result gets the lease error or a general text as its message.
                fw::FingertipCalibImportResult result;
                QString leaseError;
                const bool leased = w.runWithSerialIo(
                    [&result, mask](fw::SerialIo& io) { result = fw::reimportFingertipCalibration(io, mask); }, true,
                    &leaseError);
                if (!leased && result.message.isEmpty()) {
                    result.message = leaseError.isEmpty() ? Tavelin::tr("串口被占用或已断开") : leaseError;
                }
                return [this, hand, result, batch] { onFingertipImportDone(hand, result, batch); };
            },
            [this, hand, batch] {
                fw::FingertipCalibImportResult stopped;
                stopped.message = gloveText(GloveText::LeaseStopped);
                onFingertipImportDone(hand, stopped, batch);
            });
    }
    // No job was queued, so no callback would ever clear the busy state; it is undone here.
    if (batch->running.load() == 0) {
        fingertipImportBusy_ = false;
        aboutDialog_->setHardwareQueryBusy(false);
        aboutDialog_->setHardwareStatus(Tavelin::tr("对应手未开流，无法导入标定参数，请先点击“开始”。"), false);
    }
}

void MainWindow::onFingertipImportDone(HandId hand, const fw::FingertipCalibImportResult& result,
                                       const std::shared_ptr<ImportBatch>& batch)
{
    batch->lines << Tavelin::tr("%1：%2").arg(handName(hand), result.message);
    if (result.finished) {
        // Clearing the mask and the notice is tied to a finished import. After a failure both
        // stay, as the parameters are still missing.
        pendingCalibImportMask_[handSlot(hand)] = 0;
        if (aboutDialog_) {
            aboutDialog_->clearCalibImportNotice(hand);
        }
    } else {
        batch->allFinished = false;
    }
    // fetch_sub() returns the value before the subtraction: with two jobs the first answer gets 2
    // - 1 = 1 and leaves, the second gets 1 - 1 = 0 and reports the lines of both hands.
    if (batch->running.fetch_sub(1) - 1 > 0) {
        return;
    }
    fingertipImportBusy_ = false;
    if (aboutDialog_) {
        aboutDialog_->setHardwareQueryBusy(false);
        aboutDialog_->setHardwareStatus(batch->lines.join(QLatin1Char('\n')), batch->allFinished);
    }
}

}  // namespace tav
