// Side tasks on a streaming glove: forearm calibration, raw dumps, the hardware query, the port lent to firmware jobs.
#include "glove/hand_worker.h"

#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "glove/qext_serial_io.h"
#include "platform/serial_port.h"

#include <QDir>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace tav {

using namespace hand_worker;

// Without a runtime the state reads as Idle, which the poll below treats as an interrupted
// calibration.
tavelin_magsensor::Mod2FtCalibState HandWorker::mod2FtCalibState() const
{
    return runtime_ ? runtime_->mod2FtCalibState() : tavelin_magsensor::Idle;
}

QString HandWorker::mod2FtCalibStatusMessage() const
{
    return runtime_ ? QString::fromStdString(runtime_->mod2FtCalibStatusMessage())
                    : gloveText(GloveText::RuntimeNotInitialised);
}

bool HandWorker::startMod2FtCalib()
{
    return runtime_ && runtime_->startMod2FtCalib();
}

// Checked before the start and again at each poll, so a stop or a lost data link ends the task
// within one poll interval.
bool HandWorker::forearmCalibrationMayGoOn() const
{
    return !abort_.load() && streaming_ && dataLink_;
}

// The flag is cleared before the signal, so a slot that runs directly already sees the task as
// ended.
void HandWorker::finishForearmCalibration(GloveText text)
{
    forearmTaskRunning_ = false;
    emit forearmCalibFinished(hand_, gloveText(text));
}

// Each refusal also emits forearmCalibFinished, so the caller can wait for that one signal
// whatever the outcome.
void HandWorker::runForearmCalibration()
{
    if (!forearmCalibrationMayGoOn()) {
        finishForearmCalibration(GloveText::CalibInterrupted);
        return;
    }
    // The counter stops at kStaleFramesMax, so this is true exactly when it has reached the limit,
    // the same border that forearmDataLive uses.
    if (!forearmPresent_ || stale_[kGloveNodeCount - 1] > kStaleFramesMax - 1) {
        finishForearmCalibration(GloveText::NoForearmData);
        return;
    }
    if (!startMod2FtCalib()) {
        log(mod2FtCalibStatusMessage());
        finishForearmCalibration(GloveText::CalibFailedFlat);
        return;
    }
    // Must be set before the first poll, which otherwise returns without doing anything.
    forearmTaskRunning_ = true;
    pollForearmCalibration();
}

void HandWorker::pollForearmCalibration()
{
    constexpr int kForearmPollMs = 100;
    if (!forearmTaskRunning_) {
        return;  // already ended by the tear-down
    }
    const tavelin_magsensor::Mod2FtCalibState state = mod2FtCalibState();
    // The interruption is tested first, so a session that has ended reports that even if the
    // runtime says Finished.
    if (!forearmCalibrationMayGoOn() || state == tavelin_magsensor::Idle) {
        finishForearmCalibration(GloveText::CalibInterrupted);
    } else if (state == tavelin_magsensor::Finished) {
        finishForearmCalibration(GloveText::ForearmCalibDone);
    } else if (state == tavelin_magsensor::Failed) {
        log(mod2FtCalibStatusMessage());
        finishForearmCalibration(GloveText::CalibFailedFlat);
    } else {
        // A single shot rearmed each time leaves the thread free in between to decode the frames
        // that the calibration needs.
        QTimer::singleShot(kForearmPollMs, this, &HandWorker::pollForearmCalibration);
    }
}

// Returns true if no writer was running or if it has ended, false if it could not be joined.
bool HandWorker::joinRawDumpWriter()
{
    if (!rawDump_.running()) {
        return true;
    }
    const bool ended = rawDump_.stopAndJoin();
    if (!ended) {
        log(gloveText(GloveText::DumpWriterStuck));
    }
    return ended;
}

// Ends an earlier dump, then opens a new one named like SERIAL_stamp_left.bin. Returns the path,
// or an empty string if nothing was started.
QString HandWorker::startRawDump(QString dir, QString stamp)
{
    joinRawDumpWriter();
    if (!streaming_ || !port_ || dir.isEmpty() || stamp.isEmpty()) {
        return {};
    }
    const QString serial = deviceSerial_.isEmpty() ? QStringLiteral("UNKNOWN") : deviceSerial_;
    const QString side = handSlot(hand_) ? QStringLiteral("right") : QStringLiteral("left");
    const QString path = QDir(dir).filePath(QStringLiteral("%1_%2_%3.bin").arg(serial, stamp, side));
    // The writer thread reports through a queued signal; it never touches the worker.
    QPointer<HandWorker> self(this);
    const bool open = rawDump_.start(path, [self](const QString& saved, bool complete) {
        if (self) {
            QMetaObject::invokeMethod(self, "statusMessage", Qt::QueuedConnection,
                                      Q_ARG(QString, gloveText(complete ? GloveText::DumpSaved : GloveText::DumpFailed)
                                                         .arg(saved)));
        }
    });
    if (!open) {
        log(gloveText(GloveText::DumpFailed).arg(path));
        return {};
    }
    log(gloveText(GloveText::DumpStarted).arg(path));
    return path;
}

// Only asks the writer to end and does not wait. The result arrives through the callback given at
// the start; the join happens at the next dump or in the tear-down.
void HandWorker::stopRawDump()
{
    rawDump_.requestStop();
}

// Blocks the worker's thread through all the attempts and waits. The output is written only on
// success.
bool HandWorker::queryHardwareInfo(HardwareDeviceInfo* info, QString* error)
{
    const auto setError = [&](const QString& text) {
        if (error) {
            *error = text;
        }
    };
    if (!info) {
        setError(gloveText(GloveText::NoInfoOutput));
        return false;
    }
    if (!port_ || !port_->isOpen()) {
        setError(gloveText(GloveText::PortNotOpen));
        return false;
    }
    ++busy_;
    log(gloveText(GloveText::LogHwQueryStart).arg(tag()));
    const bool wasStreaming = pauseReading();
    // Stream data would mix with the reply, so the glove is silenced first, and what was already
    // under way is drained after the settling time.
    writeAtCommand(port_, glove_at::kStopStream);
    QThread::msleep(kHwQuerySettleMs);
    drainInput(port_);
    DeviceInfoReply reply;
    bool ok = false;
    for (int attempt = 1; attempt <= kHwQueryAttempts && !ok; ++attempt) {
        drainInput(port_);
        ok = queryDeviceInfo(port_, &reply, kHwQueryTimeoutMs, nullptr);
        if (!ok) {
            log(gloveText(GloveText::LogHwQueryRetry).arg(tag()).arg(attempt));
            QThread::msleep(kHwQueryRetryMs);
        }
    }
    // Resumes before the result is looked at, so a failed query restores the stream too. The
    // commands are needed because the stream was stopped above.
    if (wasStreaming) {
        resumeReading(true);
    }
    if (ok) {
        *info = makeHardwareDeviceInfo(reply);
        setError({});
        log(gloveText(GloveText::LogHwQueryOk).arg(tag()));
    } else {
        setError(gloveText(GloveText::HwQueryTimeout));
        log(gloveText(GloveText::LogHwQueryFailed).arg(tag()));
    }
    --busy_;
    return ok;
}

// Lends the open port to a job with reading paused. Afterwards the session resumes if the port is
// still open, or ends if it is gone.
bool HandWorker::runWithSerialIo(const std::function<void(fw::SerialIo&)>& job, bool resumeWithCommands,
                                 QString* error)
{
    const auto setError = [&](const QString& text) {
        if (error) {
            *error = text;
        }
    };
    ++busy_;
    // Lowers the counter on every return below, so no exit can leave the worker marked as busy.
    struct BusyRelease {
        std::atomic<int>& busy;
        ~BusyRelease() { --busy; }
    } release{busy_};
    if (!port_ || !port_->isOpen()) {
        setError(gloveText(GloveText::PortNotOpen));
        return false;
    }
    const bool wasStreaming = pauseReading();
    drainInput(port_);
    if (job) {
        // The adapter lives only in this block, so it is gone before the port is read again or
        // deleted.
        fw::QextSerialIo io(port_, &abort_);
        job(io);
    }
    // After an abort, reading stays paused and nothing is torn down here; stop() does both the
    // tear-down and the finish.
    if (abort_.load()) {
        setError(gloveText(GloveText::LeaseStopped));
        return false;
    }
    // The job may have closed the port, so being open is tested again and not assumed.
    if (port_ && port_->isOpen()) {
        if (wasStreaming) {
            resumeReading(resumeWithCommands);
        }
        setError({});
        return true;
    }
    setError(gloveText(GloveText::LeasePortLost));
    log(gloveText(GloveText::LogGloveGone).arg(tag()));
    tearDown();
    finishSession();
    return false;
}

}  // namespace tav
