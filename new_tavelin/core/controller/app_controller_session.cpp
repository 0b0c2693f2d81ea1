// Hand sessions and the live frame fan-out of the controller.
#include "core/controller/app_controller.h"

#include "core/core_texts.h"
#include "core/frame_timing.h"
#include "glove/hand_worker.h"
#include "update/firmware/upgrade_serial_session.h"
#include "view/hand_viz_sink.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>

namespace tav {
namespace {

// Runs sessions of one or two gloves and carries their frames from the worker threads to the
// outputs and the view. Starting and stopping raise generation_, and the handlers wired here drop
// what comes from an older one. A worker reports its parameters, streaming, failure and end;
// slotHand_ maps its slot to the hand found there, and startedCount_ tells when the last worker is
// gone. onLiveFrame stores and forwards frames on the worker's thread and wakes frameTimer_, whose
// handler onFrameTimer updates the state and emits statusFrame at a limited rate.
constexpr qint64 kStatusFrameGapMs = 50;  // at most one statusFrame per hand this often
constexpr qint64 kProgressGapMs = 100;
constexpr int kFrameTimerDeferMs = 50;

}  // namespace

// Only logs and signals; the session state and failureReported_ are left to the caller.
void AppController::reportConnectionFailure(const QString& reason)
{
    emit logMessage(coreText(CoreText::ErrorLine).arg(reason));
    emit connectionFailed(reason);
}

// Stopping the workers can let events through that call the controller again, and a nested start
// or stop would then work on half-stopped sessions.
bool AppController::refuseReentry(const char* operation)
{
    if (!sessions_.stopping()) {
        return false;
    }
    emit logMessage(coreText(CoreText::SessionOperationReentered).arg(QLatin1String(operation)));
    return true;
}

// Both callers stop the workers first, so no frame of the old session lands in the store after its
// reset.
void AppController::resetLive()
{
    frameStore_.reset();
    output_.resetStreams();
    lastHandledSeq_ = {0, 0};
    {
        // Has to be cleared along with stopping the timer: with the flag left set, onLiveFrame
        // would take a wake-up as pending and never arm the timer again.
        std::lock_guard<std::mutex> lock(frameTimerMutex_);
        frameTimerPending_ = false;
    }
    frameTimer_->stop();
    publisher_.stop();
}

void AppController::clearHandIdentity()
{
    state_.handDetected = false;
    state_.linkState = {0, 0};
    state_.forearmCalibRunning = false;
    state_.handStatusText.clear();
    state_.firstPortLeft = true;
    state_.secondPortLeft = false;
    // -1 means that the hand in this slot is not known yet; 0 is left and 1 is right.
    slotHand_ = {-1, -1};
    streaming_ = {false, false};
    retireVibrationRequests();
}

void AppController::startSession()
{
    if (state_.sessionRunning || refuseReentry("startSession")) {
        return;
    }
    if (!hasCurrentUser()) {
        reportConnectionFailure(coreText(CoreText::NoUserForSession));
        return;
    }
    if (state_.playbackOpen) {
        reportConnectionFailure(coreText(CoreText::PlaybackOpenForSession));
        return;
    }
    // Raised before the old workers are stopped, so whatever they still report during the stop
    // already counts as outdated.
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    sessions_.stopAll();
    startedCount_ = 0;
    resetLive();
    clearViewFrames();
    state_.framesFlowing = false;
    clearHandIdentity();
    if (state_.leftPort.isEmpty()) {
        reportConnectionFailure(coreText(CoreText::NoPortSelected));
        return;
    }
    if (state_.handTopology == 1) {
        if (state_.rightPort.isEmpty()) {
            reportConnectionFailure(coreText(CoreText::SecondPortMissing));
            return;
        }
        // Compared without regard to case, so COM3 and com3 count as the same port.
        if (state_.leftPort.compare(state_.rightPort, Qt::CaseInsensitive) == 0) {
            reportConnectionFailure(coreText(CoreText::SamePortTwice).arg(state_.leftPort));
            return;
        }
    }
    // An idle upgrade session gives its port up here; a running firmware job keeps it.
    if (!closeUpgradeSession()) {
        reportConnectionFailure(fw::portBusyMessage());
        return;
    }
    failureReported_ = false;
    state_.sessionRunning = true;
    state_.statusText = coreText(CoreText::DownloadingParams);
    emitState();
    const auto wire = [this](HandWorker* worker, int slot) { wireWorker(worker, slot); };
    if (!sessions_.startHand(0, state_.leftPort, state_.baudRate, wire)) {
        state_.sessionRunning = false;
        state_.statusText = coreText(CoreText::StartFailed);
        // Set before the failure is reported, so later handlers see that this session's failure
        // has already been announced.
        failureReported_ = true;
        reportConnectionFailure(coreText(CoreText::PortStillHeld).arg(state_.leftPort));
        emitState();
        return;
    }
    startedCount_ += 1;
    if (state_.handTopology == 1) {
        // The baud rate is copied now, so a change of the setting during the delay cannot give the
        // two gloves different rates.
        const int baud = state_.baudRate;
        QTimer::singleShot(timings_.secondStartMs, this,
                           [this, generation, baud] { startSecondHand(generation, baud); });
        // The second hand is counted when it is scheduled, not when it starts. If the first worker
        // ends during the delay, the count goes from 2 to 1 and the session is not closed yet.
        startedCount_ += 1;
    }
}

// Refused while an open is in progress: its stop may pump events that reach here.
bool AppController::closeUpgradeSession() { return !openingUpgrade_ && upgradeSession_.close(); }

void AppController::startSecondHand(std::uint64_t generation, int baud)
{
    // The delayed call is not cancelled when a session ends, so it checks for itself. The
    // generation catches a stop or a new start; sessionRunning catches a failure of the first
    // glove, which leaves the generation unchanged.
    if (generation_.load() != generation || !state_.sessionRunning || state_.rightPort.isEmpty()) {
        return;
    }
    if (sessions_.startHand(1, state_.rightPort, baud,
                            [this](HandWorker* worker, int slot) { wireWorker(worker, slot); })) {
        return;
    }
    failureReported_ = true;
    state_.sessionRunning = false;
    state_.statusText = coreText(CoreText::Failed);
    reportConnectionFailure(coreText(CoreText::PortStillHeld).arg(state_.rightPort));
    sessions_.stopAll();
    startedCount_ = 0;
    clearHandIdentity();
    stopBodyTracking();
    emitState();
}

// The generation is captured by value, so each handler compares the number from the time of wiring
// with the current one. frameReady is connected directly and runs on the emitting thread, which is
// why its path uses atomics and a mutex.
void AppController::wireWorker(HandWorker* worker, int slot)
{
    const std::uint64_t generation = generation_.load();
    worker->setUserName(currentUser_);
    const auto current = [this, generation] { return generation_.load() == generation; };
    wireWorkerReports(worker, slot, generation);
    connect(worker, &HandWorker::paramsReady, this, [this, slot, current](const QStringList& paths, bool left) {
        if (current()) {
            onParamsReady(slot, paths, left);
        }
    });
    connect(worker, &HandWorker::streamingStarted, this, [this, slot, current] {
        if (current()) {
            onStreamingStarted(slot);
        }
    });
    connect(worker, &HandWorker::failed, this, [this, slot, current](const QString& reason) {
        if (current()) {
            onWorkerFailed(slot, reason);
        }
    });
    connect(worker, &HandWorker::finished, this, [this, slot, current] {
        if (current()) {
            onWorkerFinished(slot);
        }
    });
    connect(
        worker, &HandWorker::frameReady, this,
        [this, generation](const HandFrameSnapshot& snap) { onLiveFrame(generation, snap); }, Qt::DirectConnection);
    pushWorkerOptions(worker);
}

void AppController::onParamsReady(int slot, const QStringList& paths, bool leftHand)
{
    if (failureReported_) {
        return;
    }
    emit logMessage(QStringLiteral("paramsReady left=%1 count=%2 slot=%3")
                        .arg(leftHand ? 1 : 0)
                        .arg(paths.size())
                        .arg(slot));
    for (const QString& path : paths) {
        emit logMessage(QStringLiteral("  %1").arg(path));
    }
    state_.statusText = coreText(CoreText::InitRuntimeIk);
    identifyHand(slot, leftHand);
    // identifyHand ends the session when both gloves are the same hand; going on would send
    // commands to stopped workers and announce a state that is over.
    if (!state_.sessionRunning) {
        return;
    }
    if (vibrationEnabled_.load()) {
        silenceAvailableGloves();
    }
    emitState();
}

// With one port the hand is settled at once. With two, the first report is only noted and the
// second one decides. If slot 0 reports right and slot 1 left, slotHand_ is {1, 0}, so
// firstPortLeft becomes false and secondPortLeft true.
void AppController::identifyHand(int slot, bool leftHand)
{
    if (slot < 0 || slot > 1) {
        return;
    }
    slotHand_[slot] = leftHand ? 0 : 1;
    if (state_.handTopology != 1) {
        state_.detectedHand = slotHand_[slot];
        state_.handDetected = true;
        state_.firstPortLeft = leftHand;
        state_.secondPortLeft = false;
        emit logMessage(coreText(CoreText::HandIdentified).arg(handWord(slotHand_[slot])));
        emitState();
        return;
    }
    if (slotHand_[0] < 0 || slotHand_[1] < 0) {
        return;
    }
    if (slotHand_[0] == slotHand_[1]) {
        if (!failureReported_) {
            failureReported_ = true;
            reportConnectionFailure(coreText(CoreText::SameHandTwice));
        }
        emit logMessage(coreText(CoreText::SameHandStopped));
        // The state is cleared and announced before stopAll, so events let through during the stop
        // already find the session ended.
        state_.sessionRunning = false;
        state_.statusText = coreText(CoreText::Failed);
        clearHandIdentity();
        emitState();
        sessions_.stopAll();
        startedCount_ = 0;
        return;
    }
    state_.detectedHand = 2;
    state_.handDetected = true;
    state_.firstPortLeft = slotHand_[0] == 0;
    state_.secondPortLeft = slotHand_[1] == 0;
    emit logMessage(coreText(CoreText::HandsIdentified).arg(handWord(slotHand_[0]), handWord(slotHand_[1])));
    emitState();
}

void AppController::onStreamingStarted(int slot)
{
    if (!state_.sessionRunning || failureReported_) {
        return;
    }
    // Falls back to the slot number while the hand is unknown, which keeps the index within 0 and
    // 1.
    const int hand = slotHand_[slot] >= 0 ? slotHand_[slot] : slot;
    streaming_[hand] = true;
    const HandId id = static_cast<HandId>(hand);
    if (vibrationEnabled_.load() && isVibrationAvailable(id)) {
        applyVibration(id, vibration::Levels{});
    }
    state_.statusText = coreText(CoreText::Running);
    emitState();
    emit logMessage(coreText(CoreText::StreamingStartedLog));
}

// Only the first failure of a session raises connectionFailed; later ones are just logged. A
// session does not go on with one glove after a failure, so the other slot, 1 - slot, is stopped
// as well.
void AppController::onWorkerFailed(int slot, const QString& reason)
{
    if (failureReported_) {
        emit logMessage(coreText(CoreText::ErrorLine).arg(reason));
    } else {
        failureReported_ = true;
        reportConnectionFailure(reason);
    }
    state_.sessionRunning = false;
    state_.statusText = coreText(CoreText::Failed);
    emitState();
    sessions_.stopHand(1 - slot);
    startedCount_ = sessions_.activeCount();
}

// Runs once per finished worker. With two started, the first end takes startedCount_ from 2 to 1
// and returns early; the second brings it to 0 and closes the session. A count already at 0 goes
// straight to the closing part.
void AppController::onWorkerFinished(int slot)
{
    // The end of either worker stops the dump for both hands, and this comes before clearSlot,
    // while the worker still has its slot.
    stopRawDump();
    const int hand = slotHand_[slot];
    if (hand >= 0) {
        streaming_[hand] = false;
        vibrationRequest_[hand].fetch_add(1);
        state_.linkState[hand] = 2;
        if (state_.forearmCalibRunning && state_.forearmCalibHand == hand) {
            state_.forearmCalibRunning = false;
            setHandStatusLine(static_cast<HandId>(hand), coreText(CoreText::CalibrationInterrupted));
        }
    }
    sessions_.clearSlot(slot);
    if (startedCount_ > 0) {
        --startedCount_;
        if (startedCount_ > 0) {
            emitState();
            return;
        }
    }
    state_.sessionRunning = false;
    state_.statusText = coreText(failureReported_ ? CoreText::Failed : CoreText::Stopped);
    if (!state_.playbackOpen) {
        state_.framesFlowing = false;
    }
    clearHandIdentity();
    stopBodyTracking();
    emitState();
    emit logMessage(coreText(failureReported_ ? CoreText::SessionFailedEnd : CoreText::SessionEnd));
}

// The raised generation makes the handlers ignore the finished signals of the workers stopped
// here, so this method does their closing work itself, down to setting startedCount_ to 0.
void AppController::stopSession()
{
    if (refuseReentry("stopSession")) {
        return;
    }
    stopRawDump();
    generation_.fetch_add(1);
    sessions_.stopAll();
    startedCount_ = 0;
    resetLive();
    state_.sessionRunning = false;
    state_.statusText = coreText(CoreText::Stopped);
    if (!state_.playbackOpen) {
        state_.framesFlowing = false;
    }
    clearHandIdentity();
    stopBodyTracking();
    clearViewFrames();
    emitState();
    emit logMessage(QStringLiteral("stopSession()"));
}

bool AppController::openUpgradeSession(const QObject* requester, const QString& portName, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    // Reached again while a stop pumps events: the page still needs a reason to show.
    if (refuseReentry("openUpgradeSession")) {
        return fail(fw::portBusyMessage());
    }
    if (openingUpgrade_ || upgradeSession_.isBusy()) {
        return fail(fw::portBusyMessage());
    }
    if (portName.isEmpty()) {
        return fail(fw::selectPortMessage());
    }
    const bool wasOpening = openingUpgrade_;
    // While this is set, closeUpgradeSession refuses, so a start reached through events cannot
    // take the port back halfway. The guard resets it on every way out.
    openingUpgrade_ = true;
    const auto restore = qScopeGuard([this, wasOpening] { openingUpgrade_ = wasOpening; });
    if (state_.sessionRunning || sessions_.activeCount() > 0) {
        stopSession();
    }
    // A stopped session may not have given up its port yet; the caller then gets a message instead
    // of an attempt to open a port still in use.
    if (sessions_.isPortHeld(portName)) {
        return fail(coreText(CoreText::UpgradePortReleasing).arg(portName));
    }
    return upgradeSession_.open(requester, portName, state_.baudRate, error);
}

// leftPort and rightPort stand for slots 0 and 1, not for hands. With the right glove on the first
// port, slotHand_[0] is 1 and asking for the right hand returns leftPort. The result is empty
// unless that hand is streaming.
QString AppController::connectedPortForHand(HandId hand) const
{
    const int h = handSlot(hand);
    if (!state_.sessionRunning || !state_.handDetected || !streaming_[h] || !sessions_.workerFor(h)) {
        return {};
    }
    if (slotHand_[0] == h) {
        return state_.leftPort;
    }
    if (slotHand_[1] == h) {
        return state_.rightPort;
    }
    return {};
}

int AppController::freshDeviceTimeCount() const
{
    int count = 0;
    for (int hand = 0; hand < 2; ++hand) {
        if (HandWorker* worker = sessions_.workerFor(hand); worker && worker->deviceTimeFresh()) {
            ++count;
        }
    }
    return count;
}

// Worker thread: nothing here allocates or takes a lock but the frame-timer mutex.
void AppController::onLiveFrame(std::uint64_t generation, const HandFrameSnapshot& snap)
{
    if (generation != generation_.load(std::memory_order_acquire)) {
        return;
    }
    // During playback live frames still reach the recorders, but not the store, the output streams
    // or the view.
    if (playbackActive_.load(std::memory_order_acquire)) {
        output_.forwardToRecorders(snap);
        return;
    }
    frameStore_.write(snap);
    if (perfTimingFlags.load(std::memory_order_relaxed) & kPerfTimingModulesBit) {
        const auto begin = std::chrono::steady_clock::now();
        output_.pushHandFrame(snap);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        addOutputHandOffTime(snap.hand, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    } else {
        output_.pushHandFrame(snap);
    }
    output_.forwardToRecorders(snap);
    publisher_.requestDrain();
    bool arm = false;
    {
        // The flag merges wake-ups: the first frame sets it and arms the timer, and later ones
        // find it set and post nothing until onFrameTimer clears it.
        std::lock_guard<std::mutex> lock(frameTimerMutex_);
        if (!frameTimerPending_) {
            frameTimerPending_ = true;
            arm = true;
        }
    }
    // A QTimer may only be started from its own thread, so the start is queued there.
    if (arm && frameTimer_) {
        QMetaObject::invokeMethod(frameTimer_, "start", Qt::QueuedConnection, Q_ARG(int, 0));
    }
    if (const auto sink = liveSink_.use()) {
        sink->requestRepaint();
    }
}

void AppController::onFrameTimer()
{
    // The flag is cleared even though nothing is handled; left set, it would keep live frames from
    // arming the timer once playback ends.
    if (playbackActive_.load()) {
        std::lock_guard<std::mutex> lock(frameTimerMutex_);
        frameTimerPending_ = false;
        return;
    }
    const qint64 now = clock_();
    const QString running = coreText(CoreText::Running);
    // Until frames flow and the status says so, a new frame is handled without the 50 ms wait, so
    // the state changes without delay.
    const bool needState = !(state_.framesFlowing && state_.statusText == running);
    bool deferred = false;
    for (int hand = 0; hand < 2; ++hand) {
        const HandId id = static_cast<HandId>(hand);
        if (!frameStore_.hasNew(id, lastHandledSeq_[hand])) {
            continue;
        }
        // A deferred frame is left unread and still counts as new. With the last statusFrame at
        // 1000 ms, a run at 1020 ms skips the hand and sets the timer for another 50 ms; the run
        // at about 1070 ms then emits it.
        if (!needState && now - lastStatusFrameMs_[hand] < kStatusFrameGapMs) {
            deferred = true;
            continue;
        }
        HandFrameSnapshot snap;
        if (!frameStore_.read(id, &snap, &lastHandledSeq_[hand])) {
            continue;
        }
        const bool justFlowing = !state_.framesFlowing;
        state_.framesFlowing = true;
        if (state_.statusText != running) {
            state_.statusText = running;
            emitState();
        } else if (justFlowing) {
            emitState();
        }
        const bool hint = snap.ikValid && !snap.forearmPoseValid;
        const bool hadHint = bodyIk_.forearmHint(hand == 0);
        bodyIk_.setForearmHint(hand == 0, hint);
        if (hint != hadHint) {
            emit bodyIkForearmHintChanged();
        }
        const qint64 t = clock_();
        // Tested again because needState lets a frame past the first check; it may then update the
        // state without a statusFrame.
        if (t - lastStatusFrameMs_[hand] >= kStatusFrameGapMs) {
            lastStatusFrameMs_[hand] = t;
            emit statusFrame(snap);
        }
        // lastProgressMs_ is shared by both hands, so two streaming gloves together still give at
        // most one report per 100 ms.
        if (output_.isRecording() && t - lastProgressMs_ >= kProgressGapMs) {
            lastProgressMs_ = t;
            reportRecordingProgress();
        }
    }
    bool more = deferred;
    if (!deferred) {
        for (int hand = 0; hand < 2; ++hand) {
            // Frames that came in during the loop found the flag set and did not arm the timer, so
            // they are looked for here.
            more = more || frameStore_.hasNew(static_cast<HandId>(hand), lastHandledSeq_[hand]);
        }
    }
    std::lock_guard<std::mutex> lock(frameTimerMutex_);
    // Written under the mutex that onLiveFrame tests it with. While it stays true, this method
    // restarts the timer itself: after 50 ms for a deferred frame, otherwise at once.
    frameTimerPending_ = more;
    if (more) {
        frameTimer_->start(deferred ? kFrameTimerDeferMs : 0);
    }
}

}  // namespace tav
