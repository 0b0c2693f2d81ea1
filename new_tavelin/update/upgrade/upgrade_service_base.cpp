/*
 * Holds the state an upgrade page shows, announces its changes by signal, and carries the steps
 * around a run: refusing it while firmware settings are missing, checking the file on a worker
 * thread, resetting the state and handing the job to the serial session. Status messages pass
 * through upgradeStatusText first, so raw engine text shows only in mapped form. The stop flag is
 * shared with the job and replaced at each reset, so a job must take its copy after resetForStart,
 * or later stop requests miss it.
 */
#include "update/upgrade/upgrade_service_base.h"

#include "core/thread_handoff.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/firmware_settings.h"
#include "update/firmware/upgrade_serial_session.h"
#include "update/upgrade/upgrade_page_texts.h"
#include "update/upgrade/upgrade_status_text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <memory>

namespace tav {

SerialUpgradeEngine::Options upgradeOptions(const fw::FirmwareImageInfo& info, int targetMode)
{
    constexpr int kSessionBaudRate = 921600;
    SerialUpgradeEngine::Options options;
    options.baudRate = kSessionBaudRate;
    options.firmwarePath = info.absolutePath;
    options.imageCrc = info.imageCrc;
    options.imageSize = info.imageSize;
    options.appOffset = info.appOffset;
    options.targetMode = targetMode;
    // Mode 0 keeps the full data frames; sensor node 3 is mode 13 and gets compact ones.
    options.compactFrames = targetMode >= 1;
    return options;
}

// Nothing here checks that the objects fn uses still exist when it runs; post() adds that check
// with a QPointer.
void postToGui(fw::UpgradeSerialSession* session, std::function<void()> fn)
{
    invokeQueued(session, std::move(fn));
}

UpgradeServiceBase::UpgradeServiceBase(fw::UpgradeSerialSession* session, QObject* parent)
    : QObject(parent), session_(session), stopFlag_(std::make_shared<std::atomic<bool>>(false)),
      status_(Tavelin::tr("待命"))
{
}

UpgradeServiceBase::~UpgradeServiceBase()
{
    // A job still running on the session thread stops at its next check.
    stopFlag_->store(true);
}

void UpgradeServiceBase::setFirmwarePath(const QString& path)
{
    const QString trimmed = path.trimmed();
    if (trimmed != path_) {
        path_ = trimmed;
        emit firmwarePathChanged();
    }
}

void UpgradeServiceBase::clearLog()
{
    if (!log_.isEmpty()) {
        log_.clear();
        emit logTextChanged();
    }
}

void UpgradeServiceBase::appendLog(const QString& text)
{
    log_.append(text);
    emit logTextChanged();
}

void UpgradeServiceBase::setStatusText(const QString& text)
{
    const QString mapped = upgradeStatusText(text);
    if (mapped.isEmpty() || mapped == status_) {
        return;
    }
    status_ = mapped;
    emit statusTextChanged();
}

void UpgradeServiceBase::setVersionText(const QString& text)
{
    if (text != version_) {
        version_ = text;
        emit versionTextChanged();
    }
}

void UpgradeServiceBase::setRunning(bool running)
{
    if (running != running_) {
        running_ = running;
        emit runningChanged();
    }
}

void UpgradeServiceBase::storeProgress(int value, bool emitAlways)
{
    const int clamped = std::clamp(value, 0, 100);
    if (clamped != progress_ || emitAlways) {
        progress_ = clamped;
        emit progressChanged();
    }
}

bool UpgradeServiceBase::refusedWithoutFirmwareSettings()
{
    if (fw::missingFirmwareSettings().isEmpty()) {
        return false;
    }
    setStatusText(upgradePageText(UpgradePageText::FirmwareSettingsMissing));
    return true;
}

bool UpgradeServiceBase::startUpgradeJob(std::function<void(fw::SerialIo&)> job,
                                         std::function<void(bool, const QString&)> done)
{
    QString error;
    if (!session_->start(owner(), std::move(job), std::move(done), &error)) {
        // Running drops before the status changes, so a slot on statusTextChanged already sees the
        // run as over.
        setRunning(false);
        setStatusText(error);
        return false;
    }
    return true;
}

bool UpgradeServiceBase::validateFirmwareAway(const QString& path, fw::FirmwareImageInfo* out, QString* error)
{
    bool valid = false;
    fw::FirmwareImageInfo info;
    QString failure;
    QEventLoop loop;
    const std::unique_ptr<QThread> worker(
        QThread::create([&] { valid = fw::validateFirmwareFile(path, &info, &failure); }));
    // Queued, so that a worker finishing before exec() leaves its quit waiting in the event queue;
    // a direct quit at that moment would be lost and the loop would never end.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished() comes shortly before the thread really ends, and destroying a QThread that still
    // runs aborts the program.
    worker->wait();
    if (valid && out) {
        *out = info;
    }
    if (!valid && error) {
        *error = failure;
    }
    return valid;
}

void UpgradeServiceBase::resetForStart(const QString& absolutePath)
{
    clearLog();
    setFirmwarePath(absolutePath);
    setVersionText(QString());
    storeProgress(0, true);
    // A new flag instead of storing false in the old one: an earlier job that still holds the old
    // flag keeps its stop request.
    stopFlag_ = std::make_shared<std::atomic<bool>>(false);
}

}  // namespace tav
