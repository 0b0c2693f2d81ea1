// How the controller hears a glove worker and what a new worker is told before its thread runs.

#include "core/controller/app_controller.h"

#include "core/controller/tracker_anchor.h"
#include "glove/hand_worker.h"
#include "view/hand_viz_sink.h"

#include <algorithm>

namespace tav {

// Connects one worker's signals to this controller. The generation is captured by value, so each
// handler compares the session it was wired for with the one that is current when the queued call
// arrives.
void AppController::wireWorkerReports(HandWorker* worker, int slot, std::uint64_t generation)
{
    // Queued even when the worker lives on this thread, so that a signal of an older session's
    // worker finds another generation on arrival and is dropped.
    constexpr Qt::ConnectionType kQueued = Qt::QueuedConnection;
    // Copied into the handlers below. If a worker was wired under generation 4 and generation_ is
    // 5 by delivery, this returns false and the report is dropped.
    const auto current = [this, generation] { return generation_.load() == generation; };
    connect(
        worker, &HandWorker::statusMessage, this,
        [this, current](const QString& text) {
            if (current()) {
                emit logMessage(text);
            }
        },
        kQueued);
    connect(
        worker, &HandWorker::forearmCalibFinished, this,
        [this, current](HandId hand, const QString& message) {
            // A result counts only while a forearm calibration is running for this same hand; a
            // late or repeated one must not overwrite the status line.
            if (!current() || !state_.forearmCalibRunning || state_.forearmCalibHand != handSlot(hand)) {
                return;
            }
            state_.forearmCalibRunning = false;
            setHandStatusLine(hand, message);
            emitState();
        },
        kQueued);
    connect(
        worker, &HandWorker::dataLinkChanged, this,
        [this, slot, current](bool connected) {
            // The hand is looked up at delivery, not at wiring, so a changed slot assignment is
            // honoured. A negative entry means the slot has no hand and must not be used as an
            // index below.
            const int hand = slotHand_[slot];
            if (!current() || !state_.sessionRunning || hand < 0) {
                return;
            }
            // Here 1 stands for connected and 2 for a lost link. State is emitted only when the
            // value changes, so repeated reports cause no updates.
            const std::int32_t link = connected ? 1 : 2;
            if (state_.linkState[hand] != link) {
                state_.linkState[hand] = link;
                emitState();
            }
        },
        kQueued);
    connect(
        worker, &HandWorker::streamQuiet, this,
        [this, current](HandId hand) {
            if (current() && state_.sessionRunning) {
                calib_.onGloveDisconnected(handSlot(hand));
            }
        },
        kQueued);
    // Kept even from an ended session: the pose comes from the user's calibration.
    connect(
        worker, &HandWorker::coilRootPoseReady, this,
        [this](int hand, float x, float y, float z, float qw, float qx, float qy, float qz) {
            // The hand arrives as a plain int and indexes coilRootPoses_, so anything but 0 or 1
            // is dropped first.
            if (hand != 0 && hand != 1) {
                return;
            }
            // The valid flag is set together with the pose, and coilRootPose relies on it. The
            // quaternion is stored with w first.
            coilRootPoses_[hand] = {true, {x, y, z}, {qw, qx, qy, qz}};
            emit coilRootPoseChanged();
        },
        kQueued);
}

// Passes the calibration controller's signals on as the controller's own and gives it callbacks
// into sessions and state.
void AppController::connectServices()
{
    connect(&calib_, &CalibSessionController::calibProgress, this, &AppController::calibProgress);
    connect(&calib_, &CalibSessionController::calibFinished, this, &AppController::calibFinished);
    connect(&calib_, &CalibSessionController::calibRecordStatus, this, &AppController::calibRecordStatus);
    connect(&calib_, &CalibSessionController::calibGuideChanged, this, &AppController::calibGuideChanged);
    connect(&calib_, &CalibSessionController::calibCaptureCount, this, &AppController::calibCaptureCount);
    connect(&calib_, &CalibSessionController::logMessage, this, &AppController::logMessage);
    // Lookups instead of stored pointers: workers are replaced from session to session, so the
    // calibration asks for the current one each time and must cope with null.
    calib_.setWorkerForHand([this](HandId hand) { return sessions_.workerFor(handSlot(hand)); });
    calib_.setIsHandReady([this](HandId hand) { return sessions_.isActive(handSlot(hand)); });
    // Emits only on a real change of the busy flag, so repeated notifications stay silent.
    calib_.setCalibratingCallback([this](bool busy) {
        if (busy != state_.calibrationBusy) {
            state_.calibrationBusy = busy;
            emitState();
        }
    });
    // The baseline is reloaded before the state goes out, so listeners that react to the signal
    // already find the new bone lengths.
    calib_.setOnProfileUpdated([this] {
        reloadBoneLengthBaseline();
        emitState();
    });
}

// Copies the current options into the worker by direct calls on the caller's thread. An option
// added to the state needs a line here too, or a new worker starts with its own default.
void AppController::pushWorkerOptions(HandWorker* worker) const
{
    worker->setEnableZupt(state_.enableZupt);
    worker->setEnablePureMag(state_.enablePureMag);
    worker->setOutputFilterLevel(workerFilterLevel());
    worker->setMagInterfOptions(magInterfOptions_);
    worker->setPinchEnabled(state_.pinchEnabled);
    worker->setIterationCap(workerIterationCap());
    worker->setMagDisturbEnabled(state_.magDisturbEnabled);
    worker->showTrackPoints.store(state_.showTrackPoints ? 1 : 0);
    worker->showTxAxes.store(state_.showSourceAxes ? 1 : 0);
}

tavelin_magsensor::OutputFilterLevel AppController::workerFilterLevel() const
{
    // Only the exact text "none" turns the filter off; any other value, an empty one included,
    // gives Medium.
    return state_.outputFilterLevel == QLatin1String("none") ? tavelin_magsensor::Off : tavelin_magsensor::Medium;
}

int AppController::workerIterationCap() const
{
    // Low performance mode passes a cap of 3, otherwise the worker receives 0.
    constexpr int kIterationCapLow = 3;
    return performanceLow_ ? kIterationCapLow : 0;
}

// Copies the stored pose into the caller's arrays, three floats for the position and four for the
// orientation. On false, neither array has been touched.
bool AppController::coilRootPose(int hand, float* position, float* orientationWxyz) const
{
    if (!position || !orientationWxyz || (hand != 0 && hand != 1) || !coilRootPoses_[hand].valid) {
        return false;
    }
    const CoilRootPose& pose = coilRootPoses_[hand];
    std::copy(pose.positionM.begin(), pose.positionM.end(), position);
    std::copy(pose.orientationWxyz.begin(), pose.orientationWxyz.end(), orientationWxyz);
    return true;
}

}  // namespace tav
