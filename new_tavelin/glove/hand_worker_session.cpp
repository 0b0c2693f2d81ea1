// A session's start and stop: open the port, fetch the parameters, build the engines, switch the stream on; tear down.
#include "glove/hand_worker.h"

#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "ikengine/tv_ik.h"
#include "platform/serial_port.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace tav {

using namespace hand_worker;

namespace {

// Accepts 1, or true and yes in any letter case. Other values, such as on, leave the IK running.
bool skipIkRequested()
{
    const QString value = qEnvironmentVariable("TAV_SKIP_IK");
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// Picks a text from the port's own code first, then lets the system error override it: a busy code
// together with EACCES ends as the access text. Both numbers are appended, so the detail survives
// the choice of text.
QString openFailureText(const SerialPort& port)
{
    const int code = port.lastError();
    const int system = port.systemError();
    GloveText text = GloveText::OpenFailedDefault;
    if (code == port_error::kInvalidHandle || code == 5 || code == port_error::kNotFound) {
        text = GloveText::OpenFailedMissing;
    } else if (code == port_error::kPermissionDenied) {
        text = GloveText::OpenFailedAccess;
    } else if (code == port_error::kBusy) {
        text = GloveText::OpenFailedBusy;
    }
    // The operating system's own reason wins: no such device, or no access to it.
    if (system == ENOENT || system == ENODEV || system == ENXIO) {
        text = GloveText::OpenFailedMissing;
    } else if (system == EACCES || system == EPERM || system == EBUSY) {
        text = GloveText::OpenFailedAccess;
    }
    return gloveText(text) + QLatin1Char('\n') +
           gloveText(GloveText::OpenFailedSystem).arg(port.errorString()).arg(code).arg(system);
}

}  // namespace

// Brings a session up step by step and checks for an abort after the slow ones. Each way out
// before streaming goes through endSession, so finished() is emitted for a failed or aborted start
// too.
void HandWorker::start(QString port, int baud)
{
    // stop() leaves this flag at 1; without the reset, a new start would end at its first check.
    abort_.exchange(0);
    finished_ = false;
    streaming_ = false;
    portName_ = port;
    baud_ = baud;
    streamQuiet_ = false;
    portLost_ = false;
    framesEmitted_ = 0;
    const QString startTag = tag();
    // Clears what an earlier session left, including a port that is still open, before the new
    // port replaces the pointer.
    tearDown();

    // Call this after failStart(): the failure texts still read from port_, which the tear-down
    // deletes, and failed() should arrive before finished().
    const auto endSession = [this] {
        tearDown();
        finishSession();
    };
    if (port.isEmpty()) {
        failStart(gloveText(GloveText::NoPortChosen));
        endSession();
        return;
    }
    port_ = new SerialPort;
    if (!port_->open(port, baud)) {
        failStart(openFailureText(*port_));
        endSession();
        return;
    }
    log(gloveText(GloveText::LogOpened).arg(startTag, port).arg(baud));
    if (abort_.load()) {
        endSession();
        return;
    }
    DecouplingParamSet params;
    QString error;
    const bool prepared = prepareDecouplingParams(
        port_, &params, &error, [this](const QString& line) { log(line); }, &abort_);
    // The abort flag is passed into the preparation as well, so a false result can simply mean a
    // stop. failStart() stays silent in that case.
    if (!prepared || abort_.load()) {
        if (!prepared) {
            failStart(error);
        }
        endSession();
        return;
    }
    // Sets the hand and the forearm flag that later steps and snapshots use, so it has to run
    // before the first frame.
    adoptParams(params);
    log(gloveText(GloveText::LogParamsReadyTag)
            .arg(startTag, params.isLeft ? QStringLiteral("L") : QStringLiteral("R"))
            .arg(params.activeChannels)
            .arg(gloveText(params.isLeft ? GloveText::HandLeft : GloveText::HandRight)));
    if (!initRuntime(params.runtimePaths(), params.isLeft, &error)) {
        failStart(gloveText(GloveText::RuntimeInitFailed).arg(error));
        endSession();
        return;
    }
    if (abort_.load()) {
        endSession();
        return;
    }
    if (!createIk(params.isLeft, &error)) {
        failStart(gloveText(GloveText::IkInitFailed).arg(error));
        endSession();
        return;
    }
    if (abort_.load()) {
        endSession();
        return;
    }
    // Port signals may arrive from here on, but onReadyRead() ignores them until streaming_ is set
    // below.
    connectPort();
    ensurePollTimer();
    skipIk_ = skipIkRequested();
    if (skipIk_) {
        log(gloveText(GloveText::LogSkipIk).arg(startTag));
    }
    if (!switchStreamOn(kStreamStartRepeats)) {
        failStart(gloveText(GloveText::StreamStartFailed).arg(serialErrorText(port_)));
        endSession();
        return;
    }
    streaming_ = true;
    resetLinkTiming();
    pollTimer_->start();
    // Bytes that came in while the stream commands were being sent have been passed over so far.
    // This call picks them up, and it needs streaming_ to be true already.
    onReadyRead();
    log(gloveText(GloveText::LogStreamOn).arg(startTag));
    emit streamingStarted();
}

// The abort flag goes up first, so a frame loop that is still running further up the stack ends at
// its next test.
void HandWorker::stop()
{
    abort_.exchange(1);
    streaming_ = false;
    tearDown();
    finishSession();
}

// A start that was stopped on purpose is not reported as a failure.
void HandWorker::failStart(const QString& text)
{
    if (!abort_.load()) {
        emit failed(gloveText(GloveText::StartFailedWrapper).arg(portName_).arg(baud_).arg(text));
    }
}

// Emits finished() once per start, however many paths lead here. The thread's event loop is ended
// only if the worker has a thread of its own; quitting the application's main thread would close
// the program.
void HandWorker::finishSession()
{
    if (finished_) {
        return;
    }
    finished_ = true;
    emit finished();
    if (thread() != QCoreApplication::instance()->thread()) {
        thread()->quit();
    }
}

void HandWorker::adoptParams(const DecouplingParamSet& params)
{
    hand_ = params.isLeft ? HandId::Left : HandId::Right;
    const DeviceInfoReply& info = params.deviceInfo;
    deviceSerial_ = info.mainSerial.isEmpty() ? QStringLiteral("UNKNOWN")
                                              : QString::fromStdString(formatDeviceSn(info.mainSerial));
    // The last node is the forearm sensor; an empty serial number for it means none is fitted.
    forearmPresent_ = !info.nodeSerial[kGloveNodeCount - 1].isEmpty();
    emit paramsReady(params.runtimePaths(), params.isLeft);
}

// Works from any stage of a session, even a half-built one: each resource is tested before use,
// and its pointer is cleared afterwards, so a second call finds nothing left to release.
void HandWorker::tearDown()
{
    if (forearmTaskRunning_) {
        // The session ends under the task: its poll would never run again.
        finishForearmCalibration(GloveText::CalibInterrupted);
    }
    deviceSerial_.clear();
    forearmPresent_ = false;
    streamQuiet_ = false;
    portLost_ = false;
    recheckGuard_ = false;
    if (watchTimer_) {
        watchTimer_->stop();
    }
    joinRawDumpWriter();
    captureBuffer_ = nullptr;
    streaming_ = false;
    delete pollTimer_;
    pollTimer_ = nullptr;
    if (port_) {
        if (port_->isOpen()) {
            // Vibration has to be stopped while the port is still open, because nothing can reach
            // the glove afterwards.
            if (commands_.vibrationActive() && !commands_.stopVibration(port_, false)) {
                log(gloveText(GloveText::StopVibrationFailed));
            }
            writeFrame(port_, glove_at::kStopStream, static_cast<qint64>(std::strlen(glove_at::kStopStream)));
            // Gives the glove time to take in the stop command before the port closes.
            QThread::msleep(kStopSettleMs);
            port_->close();
        }
        delete port_;
        port_ = nullptr;
    }
    // Whatever vibrated went with the port; a later session starts silent.
    commands_.forgetVibration();
    if (ik_) {
        tv_ik_destroy(ik_);
        ik_ = nullptr;
    }
    runtime_.reset();
}

// Sends an empty line, then the two stream commands as a pair, repeated as often as asked. Three
// repetitions block the thread for three command gaps and two repeat gaps. Any failed write ends
// it with false.
bool HandWorker::switchStreamOn(int repetitions)
{
    if (!port_ || !port_->isOpen()) {
        return false;
    }
    const auto send = [this](const char* text) {
        return writeFrame(port_, text, static_cast<qint64>(std::strlen(text)));
    };
    if (!send("\r\n")) {
        return false;
    }
    for (int i = 0; i < repetitions && port_->isOpen(); ++i) {
        if (i > 0) {
            QThread::msleep(kStreamRepeatGapMs);
        }
        if (!send(glove_at::kStreamMode)) {
            return false;
        }
        QThread::msleep(kStreamCommandGapMs);
        if (!send(glove_at::kPcStream)) {
            return false;
        }
    }
    return port_->isOpen();
}

// With streaming_ cleared, onReadyRead() returns at once, so a blocking exchange has the incoming
// bytes to itself. The former state is returned so that the caller resumes only what was running.
bool HandWorker::pauseReading()
{
    const bool wasStreaming = streaming_;
    streaming_ = false;
    if (pollTimer_) {
        pollTimer_->stop();
    }
    return wasStreaming;
}

// Counterpart of pauseReading(). Pass true if the glove's stream was stopped in the meantime,
// false if it kept sending. The link timing starts afresh, so the pause does not count as silence.
void HandWorker::resumeReading(bool switchOn)
{
    if (switchOn) {
        switchStreamOn(kStreamStartRepeats);
    }
    streaming_ = true;
    resetLinkTiming();
    if (pollTimer_) {
        pollTimer_->start();
    }
    onReadyRead();
}

}  // namespace tav
