// Device commands of the controller: vibration, the forearm calibration, what the window reads
// of the newest frames and PICO tracking.
#include "core/controller/app_controller.h"

#include "core/core_texts.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>

namespace tav {
namespace {

constexpr HandId kHands[] = {HandId::Left, HandId::Right};

}  // namespace

// --- vibration ----------------------------------------------------------------------------

void AppController::retireVibrationRequests()
{
    // Moving the counter on makes every pending request number out of date. With request 5 pending
    // the counter becomes 6, so its outcome and its timeout both fail their compare and report
    // nothing.
    for (auto& request : vibrationRequest_) {
        request.fetch_add(1);
    }
}

void AppController::silenceAvailableGloves()
{
    // This goes through applyVibration(), which refuses while vibration is off, so the enabled
    // flag must already be set.
    for (HandId hand : kHands) {
        if (isVibrationAvailable(hand)) {
            applyVibration(hand, vibration::Levels{});
        }
    }
}

// Sends levels to one glove. A refusal is reported at once; after that the worker's outcome and
// the timeout compete for the request number, and the first to claim it makes the single report.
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
    // fetch_add returns the old value, so one is added to get this request's own number. From a
    // counter of 7 the request is 8; whoever finishes it moves the counter to 9, and the loser
    // finds 9 instead of 8.
    const std::uint64_t request = vibrationRequest_[h].fetch_add(1) + 1;
    const std::uint64_t generation = generation_.load();
    const vibration::DeviceLevels device = vibration::toDeviceLevels(levels);
    // Judged on the converted values, so levels that all convert to zero count as a stop too.
    const bool stop = std::all_of(device.begin(), device.end(), [](std::uint8_t d) { return d == 0; });
    HandWorker* worker = sessions_.workerFor(h);
    // Runs in the worker's thread; a request superseded before it runs is dropped, a stop never.
    invokeQueued(worker, [this, worker, h, request, generation, stop, device] {
        // A changed generation drops even a stop. Within the same generation a stop passes
        // although it was superseded or vibration was switched off.
        if (generation_.load() != generation ||
            !(stop || (vibrationRequest_[h].load() == request && vibrationEnabled_.load()))) {
            return;
        }
        QString error;
        const bool ok = worker->sendVibration(device, &error);
        // The result is queued back to the controller, so the signals are emitted there and not
        // from the worker's call.
        invokeQueued(this, [this, h, request, generation, stop, ok, error] {
            onVibrationOutcome(h, request, generation, stop, ok, error);
        });
    });
    // A stop arms no timeout; only its outcome can report it.
    if (stop) {
        return;
    }
    QTimer::singleShot(timings_.vibrationTimeoutMs, this, [this, h, request, generation] {
        // A failed compare writes the current counter into expected, hence the local copy.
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
    std::uint64_t expected = request;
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
    // exchange() returns the former value, so setting the same state twice does nothing.
    if (vibrationEnabled_.exchange(on) == on) {
        return;
    }
    if (on) {
        silenceAvailableGloves();
        return;
    }
    // Requests are retired first, so one still queued is dropped when its turn comes. The stop
    // then goes straight to the workers, because applyVibration() would refuse it now that the
    // flag is off.
    retireVibrationRequests();
    for (HandId hand : kHands) {
        if (HandWorker* worker = sessions_.workerFor(handSlot(hand))) {
            invokeQueued(worker, [worker] { worker->stopVibration(false); });
        }
    }
}

// --- forearm calibration and the newest frames ---------------------------------------------

void AppController::startForearmCalibration(HandId hand)
{
    const int h = handSlot(hand);
    HandWorker* worker = sessions_.workerFor(h);
    // Any unmet condition ends the call silently. The link state of this hand must be exactly 1.
    if (!state_.relativeToForearm || !state_.sessionRunning || !state_.handDetected || state_.playbackOpen ||
        state_.calibrationBusy || state_.forearmCalibRunning || state_.linkState[h] != 1 || !worker) {
        return;
    }
    // The running flag is set only once the call is queued; otherwise a failed start would leave
    // it set and block guided calibration too.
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
    if (!sessions_.isActive(handSlot(hand))) {
        return false;
    }
    HandFrameSnapshot snap;
    if (!frameStore_.read(hand, &snap)) {
        return false;
    }
    // True only when the hand is solved but its forearm pose is not. An inactive hand or one
    // without a frame counts as not missing.
    return snap.ikValid && !snap.forearmPoseValid;
}

// --- PICO tracking ------------------------------------------------------------------------

bool AppController::startPicoTracking(quint16 port, QString* error) { return trackers_.startPico(port, error); }

// Stopping goes through stopBodyTracking() so that the body solver's API is released along with
// the tracker.
void AppController::stopPicoTracking() { stopBodyTracking(); }

}  // namespace tav
