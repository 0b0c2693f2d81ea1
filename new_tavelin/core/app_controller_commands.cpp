// Device commands of the controller: vibration, raw serial dumps, the forearm calibration and
// what the window reads of the newest frames.
#include "core/app_controller.h"

#include "core/app_paths.h"
#include "core/core_texts.h"
#include "glove/hand_worker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace tav {
namespace {

constexpr HandId kHands[] = {HandId::Left, HandId::Right};
constexpr char kRawDumpStampFormat[] = "yyyyMMdd_HHmm";
// The stamp stops at the minute, so two dumps started in the same minute share it and need the
// numbered suffix.
constexpr int kFirstRawDumpSuffix = 2;

// Stores the text if the caller passed a place for it and returns false, so a refusal fits in one
// return statement.
bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

// "raw_<stamp>", or with the first free suffix from 2 when that folder exists.
QString freeRawDumpName(const QDir& root, const QString& stamp)
{
    QString name = QStringLiteral("raw_") + stamp;
    // Tried names run raw_S, raw_S_2, raw_S_3 for a stamp S; a plain file of that name counts as
    // taken too.
    for (int suffix = kFirstRawDumpSuffix; root.exists(name); ++suffix) {
        name = QStringLiteral("raw_%1_%2").arg(stamp).arg(suffix);
    }
    return name;
}

}  // namespace

// --- vibration ----------------------------------------------------------------------------

bool AppController::isVibrationAvailable(HandId hand) const
{
    const int h = handSlot(hand);
    return state_.sessionRunning && state_.handDetected && streaming_[h] && sessions_.workerFor(h);
}

// Moves each hand's counter past the number its pending request holds. A queued vibration is then
// dropped by the worker, and a late outcome or timeout no longer matches and reports nothing. A
// queued stop still reaches the glove, because it does not depend on the counter.
void AppController::retireVibrationRequests()
{
    for (auto& request : vibrationRequest_) {
        request.fetch_add(1);
    }
}

// Goes through applyVibration, so the enabled flag must already be set. Hands that are not
// available are skipped here; otherwise each would report a failure nobody asked for.
void AppController::silenceAvailableGloves()
{
    for (HandId hand : kHands) {
        if (isVibrationAvailable(hand)) {
            applyVibration(hand, vibration::Levels{});
        }
    }
}

// Refusals are reported at once through vibrationFinished. An accepted request gets a number and
// is queued to the hand's worker; after that, whichever comes first of its outcome and its timeout
// closes it by moving the counter on, so it is reported at most once.
void AppController::applyVibration(HandId hand, const vibration::Levels& levels)
{
    if (!vibrationEnabled_.load()) {
        emit vibrationFinished(hand, false, coreText(CoreText::EnableVibrationFirst));
        return;
    }
    if (!isVibrationAvailable(hand)) {
        emit vibrationFinished(hand, false, coreText(CoreText::GloveNotConnectedForVibration));
        return;
    }
    if (!vibration::levelsInRange(levels)) {
        emit vibrationFinished(hand, false, coreText(CoreText::VibrationLevelOutOfRange));
        return;
    }
    const int h = handSlot(hand);
    // The new counter value is this request's number. With the counter at 4 this request is 5;
    // another one makes the counter 6, and every later comparison with 5 fails.
    const std::uint64_t request = vibrationRequest_[h].fetch_add(1) + 1;
    const std::uint64_t generation = generation_.load();
    const vibration::DeviceLevels device = vibration::toDeviceLevels(levels);
    // Judged on the converted device levels, so a request counts as a stop exactly when all the
    // values to be sent are zero.
    const bool stop = std::all_of(device.begin(), device.end(), [](std::uint8_t d) { return d == 0; });
    HandWorker* worker = sessions_.workerFor(h);
    // Runs in the worker's thread; a request superseded before it runs is dropped, a stop never.
    QMetaObject::invokeMethod(
        worker,
        [this, worker, h, request, generation, stop, device] {
            // A change of generation drops even a stop, and it is tested before the worker pointer
            // is used. A stop ignores the request number and the enabled flag.
            if (generation_.load() != generation ||
                !(stop || (vibrationRequest_[h].load() == request && vibrationEnabled_.load()))) {
                return;
            }
            QString error;
            const bool ok = worker->sendVibration(device, &error);
            // The result goes back to the controller's thread, so the outcome handler and its
            // signals run there.
            QMetaObject::invokeMethod(
                this,
                [this, h, request, generation, stop, ok, error] {
                    onVibrationOutcome(h, request, generation, stop, ok, error);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // A stop has no timeout; it is reported only when the worker answers.
    if (stop) {
        return;
    }
    // Time counts from queuing, not from the moment the worker sends. Moving the counter on here
    // also makes the worker drop the request if it is still waiting in its queue.
    QTimer::singleShot(timings_.vibrationTimeoutMs, this, [this, h, request, generation] {
        std::uint64_t expected = request;
        if (generation_.load() != generation || !vibrationRequest_[h].compare_exchange_strong(expected, request + 1)) {
            return;
        }
        emit vibrationFinished(static_cast<HandId>(h), false, coreText(CoreText::VibrationTimedOut));
    });
}

void AppController::onVibrationOutcome(int hand, std::uint64_t request, std::uint64_t generation, bool stop, bool ok,
                                       const QString& error)
{
    // A local copy is needed because a failed exchange overwrites it with the current counter.
    std::uint64_t expected = request;
    // For request 5 the exchange turns 5 into 6, so its timer later finds 6 and stays quiet. If a
    // newer request came first, this outcome is not reported, even though the glove may have
    // received the command.
    if (generation_.load() != generation || !vibrationRequest_[hand].compare_exchange_strong(expected, request + 1)) {
        return;
    }
    const QString message =
        ok ? coreText(stop ? CoreText::VibrationStopSent : CoreText::VibrationSent) : error;
    emit vibrationFinished(static_cast<HandId>(hand), ok, message);
    emit logMessage(coreText(CoreText::VibrationLog).arg(handWord(hand), message));
}

void AppController::setVibrationEnabled(bool on)
{
    // The exchange sets the flag before anything else happens and returns the old value, so
    // repeating the current setting does nothing.
    if (vibrationEnabled_.exchange(on) == on) {
        return;
    }
    if (on) {
        silenceAvailableGloves();
        return;
    }
    // Retiring comes before the stops, so earlier requests neither run late nor report. The stops
    // go straight to the workers because applyVibration refuses everything while the flag is off.
    retireVibrationRequests();
    for (HandId hand : kHands) {
        if (HandWorker* worker = sessions_.workerFor(handSlot(hand))) {
            QMetaObject::invokeMethod(worker, [worker] { worker->stopVibration(false); }, Qt::QueuedConnection);
        }
    }
}

// --- raw dumps ----------------------------------------------------------------------------

bool AppController::startRawDump(QString* folder, QString* error)
{
    // A non-empty folder means a dump is running. A second start succeeds with that folder and
    // emits no signals.
    if (!rawDumpFolder_.isEmpty()) {
        if (folder) {
            *folder = rawDumpFolder_;
        }
        return true;
    }
    if (!sessions_.isActive(0) && !sessions_.isActive(1)) {
        return fail(error, coreText(CoreText::StreamOneHandFirst));
    }
    // A storage directory of nothing but spaces counts as unset and falls back to the data root.
    QString root = outputConfig_.storageDirectory.trimmed();
    if (root.isEmpty()) {
        root = dataRootDir();
    }
    if (root.isEmpty()) {
        return fail(error, coreText(CoreText::NoStorageFolder));
    }
    const QString stamp = QDateTime::fromMSecsSinceEpoch(clock_()).toString(QLatin1String(kRawDumpStampFormat));
    const QString path = QDir(root).absoluteFilePath(freeRawDumpName(QDir(root), stamp));
    if (!QDir().mkpath(path)) {
        return fail(error, coreText(CoreText::CannotCreateFolder).arg(path));
    }
    bool started = false;
    for (HandId hand : kHands) {
        HandWorker* worker = sessions_.workerFor(handSlot(hand));
        if (!worker) {
            continue;
        }
        QString file;
        // Blocks until the worker has returned its file name, which is what lets the lambda hold
        // path and stamp by reference. The worker must live in another thread than the caller, or
        // this call deadlocks.
        QMetaObject::invokeMethod(
            worker, [worker, &path, &stamp] { return worker->startRawDump(path, stamp); },
            Qt::BlockingQueuedConnection, &file);
        // One hand that opened a file is enough for the dump to count as started.
        started = started || !file.isEmpty();
    }
    if (!started) {
        QDir().rmdir(path);  // only while empty: nothing a worker wrote is ever removed
        return fail(error, coreText(CoreText::RawDumpNotReady));
    }
    rawDumpFolder_ = path;
    if (folder) {
        *folder = path;
    }
    emit logMessage(coreText(CoreText::RawDumpStarted).arg(path));
    emit serialRawDumpChanged(true);
    return true;
}

void AppController::stopRawDump()
{
    if (rawDumpFolder_.isEmpty()) {
        return;
    }
    // Cleared before the signals go out, so a slot that calls back in already finds no dump
    // running.
    const QString folder = std::exchange(rawDumpFolder_, QString());
    for (HandId hand : kHands) {
        if (HandWorker* worker = sessions_.workerFor(handSlot(hand))) {
            // Only queued, so a worker may still be writing when serialRawDumpChanged(false) is
            // emitted.
            QMetaObject::invokeMethod(worker, "stopRawDump", Qt::QueuedConnection);
        }
    }
    emit logMessage(coreText(CoreText::RawDumpStopped).arg(folder));
    emit serialRawDumpChanged(false);
}

// --- forearm calibration and the newest frames ---------------------------------------------

void AppController::startForearmCalibration(HandId hand)
{
    const int h = handSlot(hand);
    HandWorker* worker = sessions_.workerFor(h);
    // A start that does not fit the current state is ignored without a message. The running flag
    // set below is part of this test, so a second start is refused until that flag is cleared.
    if (!state_.relativeToForearm || !state_.sessionRunning || !state_.handDetected || state_.playbackOpen ||
        state_.calibrationBusy || state_.forearmCalibRunning || state_.linkState[h] != 1 || !worker) {
        return;
    }
    // The state changes only once the call has been queued; a failed lookup of the method leaves
    // everything as it was.
    if (!QMetaObject::invokeMethod(worker, "runForearmCalibration", Qt::QueuedConnection)) {
        return;
    }
    state_.forearmCalibHand = h;
    state_.forearmCalibRunning = true;
    setHandStatusLine(hand, coreText(CoreText::ForearmCalibrating));
    emitState();
}

bool AppController::forearmDataMissing(HandId hand) const
{
    // An inactive hand or a store without a frame answers false: nothing is known to be missing
    // yet.
    if (!sessions_.isActive(handSlot(hand))) {
        return false;
    }
    HandFrameSnapshot snap;
    if (!frameStore_.read(hand, &snap)) {
        return false;
    }
    return snap.ikValid && !snap.forearmPoseValid;
}

bool AppController::coilRootPose(int hand, float* positionXyz, float* orientationWxyz) const
{
    // On false the outputs are left untouched. On true the caller's buffers must have room for the
    // full position and orientation arrays of the pose.
    if (!positionXyz || !orientationWxyz || hand < 0 || hand > 1 || !coilRoot_[hand].valid) {
        return false;
    }
    const CoilRootPose& pose = coilRoot_[hand];
    std::copy(std::begin(pose.positionXyz), std::end(pose.positionXyz), positionXyz);
    std::copy(std::begin(pose.orientationWxyz), std::end(pose.orientationWxyz), orientationWxyz);
    return true;
}

// --- forwarding ---------------------------------------------------------------------------

bool AppController::startPicoTracking(quint16 port, QString* error) { return trackers_.startPico(port, error); }

void AppController::stopPicoTracking() { releaseBodyTracking(); }

void AppController::setTrackerSource(TrackerSource source) { trackers_.setSource(source); }

void AppController::setSpatialLocate(bool on) { trackers_.setSpatialLocate(on); }

bool AppController::setOriginTracker(const QString& serial) { return trackers_.setOriginTracker(serial); }

void AppController::pollViveTrackers() { trackers_.clearOrigin(); }

QString AppController::trackerSerialForHand(HandId hand) const
{
    return trackers_.trackerSerialForHand(handSlot(hand));
}

void AppController::setTrackerSerialForHand(HandId hand, const QString& serial)
{
    trackers_.setTrackerSerialForHand(handSlot(hand), serial);
}

TrackerPoseService::Vec3Mm AppController::wristOffsetMm(HandId hand) const
{
    return trackers_.wristOffsetMm(handSlot(hand));
}

void AppController::setWristOffsetMm(HandId hand, double xMm, double yMm, double zMm)
{
    trackers_.setWristOffsetMm(handSlot(hand), {xMm, yMm, zMm});
}

void AppController::setWristOffsetEnabled(bool on) { trackers_.setWristOffsetEnabled(on); }

void AppController::applyWristOffsets() { trackers_.applyWristOffsets(); }

bool AppController::isSteamVrReady() const { return trackers_.isViveConnected(); }

void AppController::setTransportBarVisible(bool visible)
{
    if (visible == transportBarVisible_) {
        return;
    }
    // Stored before the signal, so a slot that reads the flag sees the new value.
    transportBarVisible_ = visible;
    emit transportBarVisibilityChanged(visible);
}

}  // namespace tav
