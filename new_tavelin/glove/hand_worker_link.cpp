// The data-link watch: a quiet stream is re-checked, a lost port is looked for again and reconnected.
#include "glove/hand_worker.h"

#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "glove/serial_port_list.h"
#include "ikengine/tv_ik.h"
#include "platform/serial_port.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace tav {

using namespace hand_worker;

QString HandWorker::handWord(HandId hand) const
{
    return gloveText(handSlot(hand) ? GloveText::RightHandWord : GloveText::LeftHandWord);
}

// Ties the worker to the device of the current port_, so it must run again for each new port.
// onPortLost removes these connections before it deletes the port.
void HandWorker::connectPort()
{
    QSerialPort* device = port_->device();
    connect(device, &QSerialPort::readyRead, this, &HandWorker::onReadyRead, Qt::DirectConnection);
    // Queued: the port is never closed inside its own signal.
    connect(device, &QSerialPort::readChannelFinished, this, &HandWorker::onPortLost, Qt::QueuedConnection);
    // Asked when the call arrives: the port clears a resource error that was no lost device.
    connect(
        device, &QSerialPort::errorOccurred, this,
        [this](QSerialPort::SerialPortError error) {
            // The call is queued and can arrive after onPortLost has deleted the port, hence the
            // test of port_ before it is used.
            if (error == QSerialPort::ResourceError && port_ && port_->deviceGone()) {
                onPortLost();
            }
        },
        Qt::QueuedConnection);
}

// Creates the timer once and leaves starting it to the caller. It runs the same slot as readyRead,
// so the port is also read every 50 ms without a signal.
void HandWorker::ensurePollTimer()
{
    if (!pollTimer_) {
        pollTimer_ = new QTimer(this);
        pollTimer_->setInterval(kReadPollMs);
        connect(pollTimer_, &QTimer::timeout, this, &HandWorker::onReadyRead);
    }
}

// Leaves no sensor counted as live and no link verdict. Clearing linkKnown_ opens the grace period
// of checkDataLink again and lets the next verdict through setDataLink even if it equals the last
// one.
void HandWorker::resetLinkTiming()
{
    dataClock_.restart();
    lastFrameMs_ = -1;
    stale_.fill(kStaleFramesMax);
    linkKnown_ = false;
    dataLink_ = false;
}

// Emits on a change only, except that the first verdict after resetLinkTiming is emitted whichever
// way it falls.
void HandWorker::setDataLink(bool connected)
{
    if (linkKnown_ && dataLink_ == connected) {
        return;
    }
    linkKnown_ = true;
    dataLink_ = connected;
    emit dataLinkChanged(connected);
}

// The link is up only with a recent frame and at least one stale count below 12. With the default
// timings and a last frame at 5000 ms, the link is up at 5150, down from 5200, and the stream is
// quiet from 6000.
void HandWorker::checkDataLink()
{
    if (!dataClock_.isValid()) {
        return;
    }
    const qint64 now = dataClock_.elapsed();
    const bool anyLive = std::any_of(stale_.begin(), stale_.end(), [](std::uint8_t s) { return s < kStaleFramesMax; });
    if (lastFrameMs_ >= 0 && now - lastFrameMs_ < linkTimings_.linkUpMs && anyLive) {
        setDataLink(true);
        return;
    }
    // Just after a start no frame can be expected yet, so the verdict stays open until 800 ms by
    // default.
    if (!linkKnown_ && now < linkTimings_.openGraceMs) {
        return;
    }
    setDataLink(false);
    // Applies to names that are device paths; a name such as COM3 skips it. Further queued calls
    // do no harm, since onPortLost returns once portLost_ is set.
    if (!portLost_ && portName_.startsWith(QLatin1Char('/')) && !isSerialPortListed(portName_)) {
        // An unplugged device node is gone even when no read has failed yet.
        QMetaObject::invokeMethod(this, &HandWorker::onPortLost, Qt::QueuedConnection);
        return;
    }
    if (portLost_ || streamQuiet_) {
        return;
    }
    // A stream that has not delivered a frame since the last reset has lastFrameMs_ at -1 and is
    // not reported as quiet here.
    if (lastFrameMs_ >= 0 && now - lastFrameMs_ >= linkTimings_.quietMs) {
        markStreamQuiet(gloveText(GloveText::LinkQuiet).arg(handWord(hand_), portName_));
    }
}

// Logs and signals once per quiet spell. The flag has to be cleared on resuming, or the next
// silence would go unreported.
void HandWorker::markStreamQuiet(const QString& text)
{
    if (streamQuiet_) {
        return;
    }
    streamQuiet_ = true;
    log(text);
    emit streamQuiet(hand_);
}

// One unplugging can arrive here several times, from the device signals and from checkDataLink;
// portLost_ lets only the first through.
void HandWorker::onPortLost()
{
    if (abort_.load() || !streaming_ || portLost_) {
        return;
    }
    portLost_ = true;
    lastFrameMs_ = -1;
    stale_.fill(kStaleFramesMax);
    setDataLink(false);
    markStreamQuiet(gloveText(GloveText::PortDisconnected).arg(handWord(hand_)));
    if (port_) {
        // Disconnected before closing, so that signals raised by the close do not come back to
        // this worker.
        disconnect(port_->device(), nullptr, this, nullptr);
        port_->close();
        delete port_;
        port_ = nullptr;
    }
    if (pollTimer_) {
        pollTimer_->stop();
    }
    startWatching();
}

// The timer is single-shot and onWatchPort arms it again after its scan, so slow scans cannot pile
// up. A running timer is left alone, so repeated calls do not put off the next look.
void HandWorker::startWatching()
{
    if (!watchTimer_) {
        watchTimer_ = new QTimer(this);
        watchTimer_->setSingleShot(true);
        connect(watchTimer_, &QTimer::timeout, this, &HandWorker::onWatchPort);
    }
    if (!watchTimer_->isActive()) {
        watchTimer_->start(linkTimings_.watchMs);
    }
}

void HandWorker::onWatchPort()
{
    if (abort_.load() || !portLost_) {
        return;
    }
    // Keeps a second scan from starting inside one that is still running.
    if (!recheckGuard_) {
        recheckGuard_ = true;
        reconnectScan();
        recheckGuard_ = false;
    }
    // A successful scan clears portLost_, which ends the watch.
    if (!abort_.load() && portLost_) {
        startWatching();
    }
}

namespace {

// Stops the stream, lets it settle, reads away what was in flight and asks who is there.
bool askIdentity(SerialPort* port, int settleMs, int drainReads, int queryMs, DeviceInfoReply* reply)
{
    writeFrame(port, glove_at::kStopStream, static_cast<qint64>(std::strlen(glove_at::kStopStream)));
    QThread::msleep(static_cast<unsigned long>(settleMs));
    // The number of reads is bounded, so a device that keeps sending cannot hold the loop.
    for (int i = 0; i < drainReads && port->bytesAvailable() > 0; ++i) {
        port->read(port->bytesAvailable());
    }
    return queryDeviceInfo(port, reply, queryMs, nullptr);
}

void writeText(SerialPort* port, const char* text)
{
    writeFrame(port, text, static_cast<qint64>(std::strlen(text)));
}

}  // namespace

// Asks the glove on the open port who it is, then resumes with or without an answer. busy_ is
// raised for the whole exchange and must be lowered on every path.
void HandWorker::recheckVersion()
{
    ++busy_;
    if (port_ && port_->isOpen() && !abort_.load()) {
        pauseReading();
        QElapsedTimer stopwatch;
        stopwatch.start();
        DeviceInfoReply reply;
        // The query can take up to watchMs, so the abort flag is read again after it; an aborted
        // check takes neither branch below.
        const bool answered = askIdentity(port_, linkTimings_.recheckSettleMs, kRecheckDrainReads,
                                          linkTimings_.watchMs, &reply) &&
                              !abort_.load();
        if (answered) {
            // Must be written the same way as deviceSerial_ for the comparison to work. A glove
            // without a serial becomes UNKNOWN and matches a stored UNKNOWN.
            const QString serial = reply.mainSerial.isEmpty() ? QStringLiteral("UNKNOWN")
                                                              : QString::fromStdString(formatDeviceSn(reply.mainSerial));
            const bool same = static_cast<int>(reply.hand) == handSlot(hand_) && serial == deviceSerial_;
            resumeAfterIdentity(reply, same,
                                gloveText(GloveText::ReattachedAfter)
                                    .arg(handWord(hand_))
                                    .arg(stopwatch.elapsed())
                                    .arg(portName_));
        } else if (!abort_.load()) {
            log(gloveText(GloveText::VersionNotRead).arg(handWord(hand_)));
            if (port_->isOpen()) {
                // No answer on a port that is still open does not end the session: the stream is
                // switched on again with the present solver.
                streamQuiet_ = false;
                reopenStream();
            } else {
                portLost_ = true;
                startWatching();
            }
        }
    }
    --busy_;
}

// Shared by the recheck and the scan. The same glove keeps its solver and only restarts the
// stream; another one has its parameters read and its engines rebuilt first.
void HandWorker::resumeAfterIdentity(const DeviceInfoReply& reply, bool sameGlove, const QString& attachedText)
{
    if (sameGlove) {
        // The forearm node is the last slot, and an empty serial there means it is absent. It may
        // have been attached or removed during the pause.
        forearmPresent_ = !reply.nodeSerial[kGloveNodeCount - 1].isEmpty();
        log(attachedText);
        streamQuiet_ = false;
        reopenStream();
        return;
    }
    log(gloveText(GloveText::GloveChanged).arg(portName_));
    const bool reloaded = reloadSolver();
    streamQuiet_ = false;
    // reloadSolver leaves the old engines alone when the parameters cannot be fetched, and
    // streaming then goes on with them. Once it has destroyed them and a rebuild fails, ik_ is
    // null and the session is reported as failed.
    if (reloaded || (runtime_ && ik_)) {
        reopenStream();
    } else {
        emit failed(gloveText(GloveText::ReconnectFailed));
    }
}

void HandWorker::reconnectScan()
{
    QStringList candidates;
    // A device path counts while it exists, and only among the listed ports when a list is given.
    if (!portName_.isEmpty() && isSerialPortListed(portName_)) {
        candidates << portName_;
    }
    // The last used port is tried first and not twice: with B last used and A, B, C listed, the
    // order is B, A, C.
    for (const QString& name : listSerialPorts()) {
        if (!candidates.contains(name)) {
            candidates << name;
        }
    }
    for (const QString& name : candidates) {
        if (abort_.load()) {
            return;
        }
        // Owned by this pass of the loop, so a rejected candidate is freed on each continue.
        // release() below hands the accepted one to port_.
        auto candidate = std::make_unique<SerialPort>();
        if (!candidate->open(name, baud_ >= 1 ? baud_ : kDefaultBaud)) {
            continue;
        }
        DeviceInfoReply reply;
        bool answered = askIdentity(candidate.get(), linkTimings_.scanSettleMs, kScanDrainReads,
                                    linkTimings_.watchMs, &reply);
        // A silent device gets a second chance: the stream is switched on, given twice the settle
        // time (80 ms by default), and the question is asked again.
        if (!answered && !abort_.load()) {
            writeText(candidate.get(), glove_at::kStreamMode);
            writeText(candidate.get(), glove_at::kPcStream);
            QThread::msleep(static_cast<unsigned long>(2 * linkTimings_.scanSettleMs));
            answered = askIdentity(candidate.get(), linkTimings_.scanSettleMs, kScanDrainReads,
                                   linkTimings_.watchMs, &reply);
        }
        // Only a full identity counts: hand 0 or 1 and a main serial.
        if (!answered || reply.hand > 1 || reply.mainSerial.isEmpty()) {
            candidate->close();
            continue;
        }
        // The serial decides when one is known, so the glove is found again on a different port.
        // Otherwise only the port name can tell, and a glove on another port is passed over.
        const bool knownSerial = !deviceSerial_.isEmpty() && deviceSerial_ != QLatin1String("UNKNOWN");
        const bool same = knownSerial ? QString::fromStdString(formatDeviceSn(reply.mainSerial)) == deviceSerial_
                                      : name == portName_;
        if (!same) {
            // Someone else's glove: left streaming as it was found.
            writeText(candidate.get(), glove_at::kStreamMode);
            writeText(candidate.get(), glove_at::kPcStream);
            candidate->close();
            continue;
        }
        port_ = candidate.release();
        portName_ = name;
        portLost_ = false;
        // Needs port_ to be set already, since it connects to that port's device.
        connectPort();
        // The glove was accepted but reports the other hand, so the solver built for the old side
        // cannot stay. The text is empty because that path does not log it.
        if (static_cast<int>(reply.hand) != handSlot(hand_)) {
            resumeAfterIdentity(reply, false, {});
        } else {
            resumeAfterIdentity(reply, true,
                                gloveText(GloveText::Reattached)
                                    .arg(handWord(static_cast<HandId>(reply.hand)), name));
        }
        return;
    }
}

// Starts the stream on an open port with fresh filter and detector state, so nothing from before
// the gap carries over. If the stream cannot be switched on, it returns before streaming_, the
// timing or the poll timer are touched.
void HandWorker::reopenStream()
{
    if (!port_ || !port_->isOpen()) {
        return;
    }
    if (runtime_) {
        runtime_->reset();
        // Applied again after the reset so that the engine matches the user's settings.
        runtime_->setEnableZupt(zupt_);
        runtime_->setEnablePureMag(pureMag_);
        runtime_->setMagInterfOptions(interf_);
    }
    detector_.reset();
    stale_.fill(0);
    if (!switchStreamOn(1)) {
        log(gloveText(GloveText::ReopenFailed));
        return;
    }
    streaming_ = true;
    portLost_ = false;
    resetLinkTiming();
    // resetLinkTiming has just set the counts to 12, which means no live sensor; zero lets the
    // sensors count as live from the first frame.
    stale_.fill(0);
    ensurePollTimer();
    pollTimer_->start();
    emit streamingStarted();
}

// Reads the parameters from the glove on port_ and rebuilds both engines. The old ones are
// destroyed only once the new parameters are there, so an earlier failure leaves them usable.
bool HandWorker::reloadSolver()
{
    if (!port_ || !port_->isOpen()) {
        return false;
    }
    DecouplingParamSet params;
    QString error;
    const bool prepared = prepareDecouplingParams(
        port_, &params, &error, [this](const QString& line) { log(line); }, &abort_);
    if (!prepared || abort_.load()) {
        if (!error.isEmpty()) {
            log(error);
        }
        return false;
    }
    // Cleared to null because createIk overwrites ik_ without looking at it.
    if (ik_) {
        tv_ik_destroy(ik_);
        ik_ = nullptr;
    }
    runtime_.reset();
    // The cached solution came from the solver just destroyed and must not be carried into new
    // frames.
    haveIk_ = false;
    adoptParams(params);
    // createIk runs only if initRuntime succeeded, so error holds the text of the step that
    // failed.
    if (!initRuntime(params.runtimePaths(), params.isLeft, &error) || !createIk(params.isLeft, &error)) {
        log(error);
        return false;
    }
    return true;
}

}  // namespace tav
