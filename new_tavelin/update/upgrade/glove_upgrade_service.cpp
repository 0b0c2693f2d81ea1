/*
 * Runs version queries and firmware upgrades as jobs of the serial session, one at a time. A job
 * does the port work and leaves its result in a shared value; the completion callback reads that
 * value and updates the service. While an upgrade runs, the engine's progress, log and version are
 * posted back to the service as they come. finishUpgrade closes the run: it sets the final status,
 * clears the running state and then emits upgradeFinished.
 */
#include "update/upgrade/glove_upgrade_service.h"

#include "glove/serial_io.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/boot_reply_parser.h"
#include "update/firmware/firmware_clock.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/glove_stream_control.h"
#include "update/firmware/serial_upgrade_engine.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QCoreApplication>

namespace tav {
namespace {

constexpr int kVersionQueryMs = 3000;
constexpr int kVersionResendMs = 500;
constexpr int kVersionReadWaitMs = 50;

// Asks the main controller for its APP version for up to 3 s; empty when no reply came.
QString readControllerVersion(fw::SerialIo& io)
{
    // The stream is paused before the input is cleared, so that old stream data does not stand in
    // front of the reply. The pause result is kept because only a stream paused here is resumed at
    // the end.
    const bool paused = fw::pausePcStream(io);
    QByteArray buffer;
    io.clear(fw::kClearInput);
    const QByteArray request = fw::deviceInfoRequest();
    fw::FirmwareClock& clock = fw::firmwareClock();
    const qint64 startMs = clock.nowMs();
    // -1 means nothing sent yet, so the first request goes out at once. Without a reply it is
    // repeated every 500 ms, at about 0, 500 and so on to 2500 ms: some six requests in the 3 s.
    qint64 sentMs = -1;
    QString version;
    while (clock.nowMs() - startMs < kVersionQueryMs && !io.isAborted()) {
        if (sentMs < 0 || clock.nowMs() - sentMs >= kVersionResendMs) {
            io.write(request.constData(), request.size());
            sentMs = clock.nowMs();
        }
        fw::AppVersionInfo info;
        if (fw::waitForInputSlice(io, kVersionReadWaitMs) && fw::feedVersionReply(buffer, io.readAll(), &info)) {
            version = info.versionText();
            break;
        }
    }
    if (paused) {
        fw::resumePcStream(io);
    }
    return version;
}

}  // namespace

GloveUpgradeService::GloveUpgradeService(fw::UpgradeSerialSession* session, QObject* parent)
    : UpgradeServiceBase(session, parent)
{
}

bool GloveUpgradeService::queryVersion()
{
    if (running_ || session_->isBusy()) {
        setStatusText(Tavelin::tr("升级任务运行中，请先停止升级"));
        return false;
    }
    setStatusText(Tavelin::tr("正在查询版本号..."));
    // Shared by the job, which writes it, and the completion, which reads it; both can run after
    // this function has returned. The QPointer covers a service deleted in between.
    auto version = std::make_shared<QString>();
    const QPointer<GloveUpgradeService> self(this);
    QString error;
    const bool started = session_->start(
        owner(), [version](fw::SerialIo& io) { *version = readControllerVersion(io); },
        [self, version](bool portOk, const QString& message) {
            if (!self) {
                return;
            }
            // An empty version on a working port means no reply came, which is shown as a timeout
            // unless the session gave a message. Either failure also clears the version shown
            // before.
            if (portOk && !version->isEmpty()) {
                self->setVersionText(*version);
                self->setStatusText(Tavelin::tr("查询版本号成功"));
            } else {
                self->setVersionText(QString());
                self->setStatusText(message.isEmpty() ? Tavelin::tr("查询版本号超时") : message);
            }
        },
        &error);
    if (!started) {
        setStatusText(error);
    }
    return started;
}

bool GloveUpgradeService::startUpgrade(const QString& firmwarePath)
{
    // The checks down to the file validation change nothing but the status text, so a refused
    // start keeps the previous path, log and progress.
    if (running_ || session_->isBusy()) {
        setStatusText(Tavelin::tr("升级任务已在运行中"));
        return false;
    }
    if (refusedWithoutFirmwareSettings()) {
        return false;
    }
    if (session_->portName(owner()).isEmpty()) {
        setStatusText(fw::selectPortMessage());
        return false;
    }
    fw::FirmwareImageInfo info;
    QString error;
    if (!validateFirmwareAway(firmwarePath, &info, &error)) {
        setStatusText(error);
        return false;
    }
    setFirmwarePath(info.absolutePath);
    resetForStart(info.absolutePath);
    finishing_ = false;
    setRunning(true);
    setStatusText(Tavelin::tr("串口升级已开始"));
    appendLog(Tavelin::tr("固件包：%1").arg(info.fileName));
    if (info.appOffset > 0) {
        // Only the digits are put in upper case, so the prefix stays 0x: an offset of 8192 is
        // logged as 0x2000.
        appendLog(Tavelin::tr("检测到固件前缀 0x%1 字节，已从 APP 向量表处开始升级")
                      .arg(QString::number(info.appOffset, 16).toUpper()));
    }
    appendLog(Tavelin::tr("本地计算的预期 CRC = 0x%1").arg(QString::number(info.imageCrc, 16).toUpper()));

    const QPointer<GloveUpgradeService> self(this);
    const StopFlag stopFlag = stopFlag_;
    // Starts as false, so a job that never gets to run the engine counts as failed.
    auto result = std::make_shared<bool>(false);
    fw::UpgradeSerialSession* session = session_;
    auto job = [self, stopFlag, result, info, session](fw::SerialIo& io) {
        SerialUpgradeEngine::Callbacks callbacks;
        // The callbacks do not touch the service directly: each value is copied into a posted
        // call, with self guarding against a deleted service.
        callbacks.progress = [self, session](int value) {
            post<GloveUpgradeService>(session, self, [value](GloveUpgradeService& s) { s.engineProgress(value); });
        };
        callbacks.log = [self, session](const QString& text) {
            post<GloveUpgradeService>(session, self, [text](GloveUpgradeService& s) { s.engineLog(text); });
        };
        callbacks.appVersion = [self, session](const QString& text) {
            post<GloveUpgradeService>(session, self, [text](GloveUpgradeService& s) { s.engineVersion(text); });
        };
        SerialUpgradeEngine engine(upgradeOptions(info, 0), io, std::move(callbacks), stopFlag.get());
        *result = engine.run();
        // After a failed run the controller may sit in its bootloader: send it nothing.
        if (*result && io.isOpen() && !io.isAborted()) {
            fw::restoreGloveStream(io);
        }
    };
    auto done = [self, stopFlag, result](bool portOk, const QString& message) {
        if (self) {
            self->finishUpgrade(portOk, message, *result, stopFlag->load());
        }
    };
    return startUpgradeJob(std::move(job), std::move(done));
}

void GloveUpgradeService::stop()
{
    if (!running_) {
        return;
    }
    // Only a request: running_ stays true until finishUpgrade, so a new start is refused until the
    // job has ended.
    stopFlag_->store(true);
    appendLog(Tavelin::tr("用户请求停止升级"));
    setStatusText(Tavelin::tr("正在停止串口升级"));
}

void GloveUpgradeService::engineProgress(int value)
{
    // 100 is left to finishUpgrade, so the bar is full only after a successful end. Values posted
    // late, after the run, are dropped.
    if (running_ && value < 100) {
        applyProgress(value);
    }
}

void GloveUpgradeService::applyProgress(int value)
{
    const int clamped = std::clamp(value, 0, 100);
    // With 60 stored in a running upgrade, 40 is ignored and 140 is stored as 100.
    if (running_ && clamped < progress_) {
        return;
    }
    storeProgress(clamped);
}

void GloveUpgradeService::engineLog(const QString& text)
{
    appendLog(text);
    // Once the version has been read back, further engine lines go to the log only, and the
    // finishing status stays visible.
    if (running_ && !finishing_) {
        setStatusText(text);
    }
}

void GloveUpgradeService::engineVersion(const QString& text)
{
    setVersionText(text);
    if (running_) {
        finishing_ = true;
        setStatusText(Tavelin::tr("正在完成升级"));
    }
}

void GloveUpgradeService::finishUpgrade(bool portOk, const QString& message, bool result, bool stopped)
{
    // Success is tested before the stop flag, so an upgrade that completes despite a late stop
    // request is reported as completed.
    const bool success = portOk && result;
    if (!portOk && !message.isEmpty()) {
        appendLog(message);
    }
    finishing_ = false;
    if (success) {
        applyProgress(100);
        setStatusText(Tavelin::tr("串口升级完成"));
    } else {
        setStatusText(stopped ? Tavelin::tr("串口升级已取消") : Tavelin::tr("串口升级失败"));
    }
    setRunning(false);
    emit upgradeFinished(success);
}

}  // namespace tav
