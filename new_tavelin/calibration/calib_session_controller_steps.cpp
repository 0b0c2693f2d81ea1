// The step machine of a calibration run: countdown, capture, hold check, saving each take, the next step.
#include "calibration/calib_session_controller.h"

#include "calibration/calib_capture_archive.h"
#include "calibration/calib_solve_worker.h"
#include "calibration/calibration_texts.h"
#include "calibration/hold_check.h"
#include "core/app_paths.h"
#include "core/text_table.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>

namespace tav {
namespace {

QString text(CalibrationText id) { return calibrationText(id); }

// The take-set slot of a gesture; -1 for an unknown name.
int takeSlot(const QString& gesture)
{
    // One index walks both step tables, so the pinch table must have at least as many entries as
    // the basic one. A pinch name found at index 2 gives kPinchTakeOffset + 2, which keeps the two
    // groups apart in takePaths_.
    for (std::size_t i = 0; i < basicCalibSteps().size(); ++i) {
        if (gesture == QLatin1String(basicCalibSteps()[i].name)) {
            return static_cast<int>(i);
        }
        if (gesture == QLatin1String(pinchCalibSteps()[i].name)) {
            return CalibSessionController::kPinchTakeOffset + static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// The clock and the tick count are reset together, since startCountdown measures the next due time
// from both. Resetting one alone would make the first tick of the new phase far too early or too
// late.
void CalibSessionController::restartCountdownClock()
{
    countdownClock_.start();
    countdownTicks_ = 0;
}

// Each tick is due a whole interval after the phase began, not after the previous tick ran: a late
// tick on a busy GUI thread must not stretch a timed capture past what its buffer holds.
void CalibSessionController::startCountdown()
{
    // Suppose the interval is 1000 ms, two ticks are done and the clock reads 3120. The third tick
    // was due at 3000, so the wait is clamped to 0. The fourth is still due at 4000, and the delay
    // is made up.
    const qint64 due = static_cast<qint64>(countdownTicks_ + 1) * intervalMs(kCountdownMs);
    countdown_->start(static_cast<int>(std::max<qint64>(0, due - countdownClock_.elapsed())));
}

void CalibSessionController::prepareStep()
{
    // Set before updateGuide, which chooses the instruction text by phase.
    phase_ = Preparing;
    restartCountdownClock();
    prepLeft_ = roundHalfAway(step().prepSeconds);
    const QString status = text(CalibrationText::PrepStarting).arg(stepTitle()).arg(prepLeft_);
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    startCountdown();
}

// Refreshes the guide for one step and then runs onGuideTick directly. That call can finish a hold
// or abort the run before this method returns, so a caller in the Capturing phase has to expect a
// changed phase afterwards.
void CalibSessionController::updateGuide(int stepIndex, const QString& status, bool active)
{
    if (!steps_ || stepIndex < 0 || stepIndex >= static_cast<int>(steps_->size())) {
        return;
    }
    const CalibStep& shown = (*steps_)[static_cast<std::size_t>(stepIndex)];
    const QString instruction = phase_ == Preparing && shown.name == std::string_view("repeated_fist")
                                    ? text(CalibrationText::RepeatedFistPrepInstruction)
                                    : tavelinText(shown.instruction);
    const QString media = factoryMediaPath(QLatin1String(shown.media));
    // The cached texts are rebuilt when the step, instruction or media differ. The signal below
    // goes out regardless, because the status changes on nearly every countdown tick.
    if (stepIndex != guideStep_ || instruction != guideInstruction_ || media != guideMedia_) {
        guideStep_ = stepIndex;
        guideGesture_ = QLatin1String(shown.name);
        guideTitle_ = text(CalibrationText::GuideTitle)
                          .arg(stepIndex + 1)
                          .arg(static_cast<int>(steps_->size()))
                          .arg(tavelinText(shown.title));
        guideInstruction_ = instruction;
        guideMedia_ = media;
    }
    emit calibGuideChanged(guideGesture_, guideTitle_, guideInstruction_, guideMedia_, status, active, false);
    // Must be set before onGuideTick below, which caps and reports the frame count with it.
    framesNeeded_ = calibFramesNeeded(shown, basicFlow());
    if (!guideTimer_) {
        guideTimer_ = new QTimer(this);
        connect(guideTimer_, &QTimer::timeout, this, &CalibSessionController::onGuideTick);
    }
    // A running timer is left alone: starting it again on each countdown tick would keep pushing
    // its next timeout back.
    if (!guideTimer_->isActive()) {
        guideTimer_->start(intervalMs(kGuideTickMs));
    }
    onGuideTick();
}

void CalibSessionController::hideGuide(const QString& status, bool userCancelled)
{
    if (guideTimer_) {
        guideTimer_->stop();
    }
    // A frame count is at least 0, so -1 makes the next onGuideTick report its count even when
    // that count is 0.
    lastGot_ = -1;
    lastNeed_ = -1;
    emit calibGuideChanged(QString(), QString(), QString(), QString(), status, false, userCancelled);
}

void CalibSessionController::clearGuideCache()
{
    // No valid step has index -1, so the next updateGuide rebuilds all the cached texts.
    guideStep_ = -1;
    guideGesture_.clear();
    guideTitle_.clear();
    guideInstruction_.clear();
    guideMedia_.clear();
}

// Handles one countdown second and arms the next tick only at the end. The branches that leave
// early hand control to another method or let the countdown stop.
void CalibSessionController::onCountdownTick()
{
    if (stopRequested_ || !steps_) {
        return;
    }
    ++countdownTicks_;
    QString status;
    if (phase_ == Preparing) {
        // Decremented before the test: with prepLeft_ at 3 the first two ticks show 2 and 1, and
        // the third starts the capture.
        if (--prepLeft_ <= 0) {
            startCapture();
            return;
        }
        status = text(CalibrationText::PrepLeft).arg(stepTitle()).arg(prepLeft_);
    } else if (phase_ == Capturing) {
        --captureLeft_;
        // For a hold the countdown is a deadline, and success comes from onGuideTick. For a timed
        // step running out is the normal end, and the whole buffer becomes the take.
        if (step().hold) {
            if (captureLeft_ <= 0) {
                onHoldTimeout();
                return;
            }
            status = text(CalibrationText::CapturingHold).arg(stepTitle());
        } else {
            if (captureLeft_ <= 0) {
                finishCapture(nullptr);
                return;
            }
            status = text(CalibrationText::CapturingTimed).arg(stepTitle()).arg(captureLeft_);
        }
    } else {
        // Saving or Idle. When updateGuide below finishes a hold, startCountdown still arms one
        // more tick; it ends here and arms no other.
        return;
    }
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    startCountdown();
}

// Puts a fresh buffer on the hand's worker, starts the fingertip calibration where the step needs
// it, and then opens the Capturing phase.
void CalibSessionController::startCapture()
{
    if (stopRequested_ || !workerForHand_) {
        return;
    }
    HandWorker* worker = captureWorker();
    if (!worker) {
        abort(text(CalibrationText::HandStopped));
        return;
    }
    const bool fingertip = needsFingertipCalib();
    // The previous buffer has to be taken off its worker before buffer_ is overwritten, or the
    // worker would keep a pointer to freed memory.
    dropBuffer();
    buffer_ = std::make_unique<CalibCaptureBuffer>();
    // Armed before the worker gets the pointer, so the worker thread does not see a buffer without
    // capacity or phase.
    buffer_->arm(calibStepCapacity(step()), step().phaseId);
    CalibCaptureBuffer* buffer = buffer_.get();
    bool started = true;
    tavelin_magsensor::Mod2FtCalibState state = tavelin_magsensor::Idle;
    bool installed = false;
    // The lambda writes started, state and installed by reference and they are read right below,
    // so this relies on callInWorker not returning while the lambda can still run.
    const bool called = callInWorker(worker, [&] {
        if (fingertip) {
            started = worker->startMod2FtCalib();
            state = worker->mod2FtCalibState();
            // A refused start is accepted while the state is Collecting, and the capture then goes
            // on with that collection.
            if (!started && state != tavelin_magsensor::Collecting) {
                return;
            }
        }
        worker->setCaptureBuffer(buffer);
        installed = true;
    });
    // Recorded before the aborts below, so that stopSteps can find the worker and detach the
    // buffer from it.
    if (installed) {
        bufferWorker_ = worker;
    }
    if (!called) {
        abort(text(CalibrationText::CannotStartCapture));
        return;
    }
    if (fingertip && !started && state != tavelin_magsensor::Collecting) {
        abort(fingertipFailure(worker));
        return;
    }
    // The phase and its clock start once the buffer is in place, so time spent waiting for the
    // worker is not taken from the capture.
    phase_ = Capturing;
    restartCountdownClock();
    captureLeft_ = calibCountdownSeconds(step().captureSeconds);
    const QString status = step().hold ? text(CalibrationText::CapturingHold).arg(stepTitle())
                                       : text(CalibrationText::CapturingTimed).arg(stepTitle()).arg(captureLeft_);
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    if (stopRequested_ || phase_ != Capturing) {
        return;  // the guide tick above already ended the step
    }
    if (fingertip) {
        emit logMessage(text(CalibrationText::CaptureStartFingertip).arg(stepTitle()).arg(kFingertipFramesNeeded));
    } else if (step().hold) {
        emit logMessage(text(CalibrationText::CaptureStartHold).arg(stepTitle()));
    } else {
        emit logMessage(text(CalibrationText::CaptureStartTimed).arg(stepTitle()).arg(captureLeft_));
    }
    startCountdown();
}

// Runs from guideTimer_ and directly from updateGuide. It reports the frame count and decides when
// a hold is good. Outside Preparing and Capturing it stops its own timer, even one that
// updateGuide has just started.
void CalibSessionController::onGuideTick()
{
    if (phase_ != Preparing && phase_ != Capturing) {
        if (guideTimer_) {
            guideTimer_->stop();
        }
        return;
    }
    int got = 0;
    if (phase_ == Capturing && buffer_) {
        // The 64-bit count is clamped before it is narrowed to int. With 100 frames needed and 130
        // captured the guide shows 100; a need of 0 or less means no cap.
        const auto count = static_cast<int>(std::min<std::uint64_t>(buffer_->count(), INT32_MAX));
        got = framesNeeded_ > 0 ? std::min(count, framesNeeded_) : count;
    }
    if (phase_ == Capturing && buffer_ && steps_ && step().hold &&
        buffer_->copyLast(kHoldFrames, &holdFrames_) && checkHoldFrames(holdFrames_, step().phaseId)) {
        bool finished = true;
        // A steady hand is not enough for a fingertip step: until the worker reports Finished, the
        // capture goes on and a later tick checks the newest frames again.
        if (needsFingertipCalib()) {
            HandWorker* worker = nullptr;
            const tavelin_magsensor::Mod2FtCalibState state = fingertipState(&worker);
            if (!worker) {
                return;
            }
            if (state == tavelin_magsensor::Failed) {
                abort(fingertipFailure(worker));
                return;
            }
            finished = state == tavelin_magsensor::Finished;
        }
        if (finished) {
            if (countdown_) {
                countdown_->stop();
            }
            // Passed on as a local copy, so nothing that finishCapture sets off can alter the
            // frames through holdFrames_.
            const std::vector<CalibCaptureFrame> held = holdFrames_;
            finishCapture(&held);
            if (stopRequested_) {
                return;  // refused: the run has ended
            }
        }
    }
    if (got != lastGot_ || framesNeeded_ != lastNeed_) {
        lastGot_ = got;
        lastNeed_ = framesNeeded_;
        emit calibCaptureCount(got, framesNeeded_);
    }
}

// Prepares the same step again until kMaxRetakes is used up, then aborts. With a limit of 2 a step
// gets three captures in all; advance resets the count for the next step.
void CalibSessionController::onHoldTimeout()
{
    dropBuffer();
    if (retakes_ < kMaxRetakes) {
        ++retakes_;
        phase_ = Preparing;
        restartCountdownClock();
        prepLeft_ = roundHalfAway(step().prepSeconds);
        const QString status = text(CalibrationText::RetakePrep).arg(stepTitle()).arg(prepLeft_);
        emit calibRecordStatus(status);
        updateGuide(stepIndex_, status, true);
        emit logMessage(text(CalibrationText::RetakeLog).arg(stepTitle()));
        startCountdown();
        return;
    }
    abort(text(CalibrationText::HoldTimeout).arg(stepTitle()));
}

// With given set, exactly those frames are saved and the rest of the buffer is discarded. With
// null the whole buffer is the take.
void CalibSessionController::finishCapture(const std::vector<CalibCaptureFrame>* given)
{
    if (stopRequested_) {
        return;
    }
    // Set first, so that countdown and guide ticks arriving from here on do nothing to this step.
    phase_ = Saving;
    std::vector<CalibCaptureFrame> frames;
    bool overflowed = false;
    // Detaches the buffer from the worker before it is read, so takeAll does not race with new
    // frames.
    const std::unique_ptr<CalibCaptureBuffer> buffer = releaseBuffer();
    if (given) {
        frames = *given;
    } else if (buffer) {
        frames = buffer->takeAll();
        overflowed = buffer->overflowed();
    }
    if (overflowed) {
        abort(text(CalibrationText::CaptureOverflow));
        return;
    }
    if (needsFingertipCalib()) {
        HandWorker* worker = nullptr;
        const tavelin_magsensor::Mod2FtCalibState state = fingertipState(&worker);
        if (!worker) {
            return;
        }
        if (state != tavelin_magsensor::Finished) {
            abort(fingertipFailure(worker));
            return;
        }
    }
    // Checked before anything touches the disk, so a short take leaves no archive behind.
    if (static_cast<int>(frames.size()) < calibFramesToSave(step())) {
        abort(text(CalibrationText::TooFewFrames).arg(stepTitle()));
        return;
    }
    QDir().mkpath(calibSlotDir(captureHand_, userName_));
    const QString path = calibCapturePath(captureHand_, userName_, QLatin1String(step().name));
    const QString handText = handSlot(captureHand_) != 0 ? QStringLiteral("right") : QStringLiteral("left");
    const QString title = stepTitle();
    const QString status = text(CalibrationText::SavingTake).arg(title);
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // save has to be joined first.
    joinSaveThread();
    const QString gesture = QLatin1String(step().name);
    const std::uint64_t run = run_;
    // The thread works on its own copies of the path and names, and the frames are moved in. The
    // run number travels along so that onTakeSaved can recognise a result from an earlier run.
    saveThread_ = std::thread([this, run, frames = std::move(frames), path, handText, gesture, title] {
        QString error;
        const bool ok = writeCalibCaptureArchive(path, handText, gesture, frames, &error);
        // Queued to the GUI thread; dropped when the controller is gone by then.
        invokeQueued(this, [this, run, ok, path, error, gesture, title] {
            onTakeSaved(run, ok, path, error, gesture, title);
        });
    });
}

void CalibSessionController::onTakeSaved(std::uint64_t run, bool ok, const QString& path, const QString& error,
                                         const QString& gesture, const QString& title)
{
    // Joining the save thread does not remove a call it has already queued, so one may arrive
    // after a stop or during a later run. It must not advance the steps.
    if (stopRequested_ || run != run_) {
        return;
    }
    if (!ok) {
        abort(error.isEmpty() ? text(CalibrationText::TakeSaveFailed) : error);
        return;
    }
    const int slot = takeSlot(gesture);
    if (slot >= 0) {
        takePaths_[static_cast<std::size_t>(slot)] = path;
    }
    // In the basic flow each take goes to the solver as soon as it is saved, so solving can
    // overlap with recording. Pinch takes are solved together once advance has passed the last
    // step.
    if (basicFlow() && solver_) {
        solver_->notifyTake(gesture, path);
    }
    emit logMessage(text(CalibrationText::StepDone).arg(title));
    advance();
}

void CalibSessionController::advance()
{
    if (stopRequested_) {
        return;
    }
    if (!steps_) {
        hideGuide(text(CalibrationText::NoSteps), false);
        return;
    }
    ++stepIndex_;
    retakes_ = 0;
    if (stepIndex_ < static_cast<int>(steps_->size())) {
        prepareStep();
        return;
    }
    stepIndex_ = static_cast<int>(steps_->size()) - 1;  // the guide stays on the last step
    // Idle before updateGuide, whose guide tick then stops the timer instead of checking frames.
    phase_ = Idle;
    captureDone_ = true;
    if (basicFlow()) {
        const QString status = text(CalibrationText::BasicCapturesDone);
        emit calibRecordStatus(status);
        updateGuide(stepIndex_, status, true);
        emit logMessage(text(CalibrationText::BasicCapturesDoneLog));
        return;
    }
    const QString status = text(CalibrationText::PinchCapturesDone);
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    emit logMessage(text(CalibrationText::PinchCapturesDoneLog));
    startPinchSolve();
}

// Stops the steps before telling anyone. If a solve is running, the run is not ended here: the
// reason is kept in abortReason_ and the solver is asked to cancel. Otherwise endRun is called at
// once.
void CalibSessionController::abort(const QString& reason)
{
    stopSteps();
    emit calibRecordStatus(reason);
    hideGuide(reason, false);
    emit logMessage(reason);
    if ((liveSolveRunning_ || pinchSolveRunning_) && solver_) {
        abortReason_ = reason;
        solver_->requestCancel();
        return;
    }
    pinchFlow_ = false;
    endRun(captureHand_, false, reason, false);
}

// Takes the buffer off the worker first and then passes ownership to the caller, leaving buffer_
// null. In the other order the caller could free memory the worker still writes to.
std::unique_ptr<CalibCaptureBuffer> CalibSessionController::releaseBuffer()
{
    if (HandWorker* installed = bufferWorker_.data()) {
        // A worker whose thread has ended reads nothing more, so it is told directly.
        if (!callInWorker(installed, [installed] { installed->setCaptureBuffer(nullptr); })) {
            installed->setCaptureBuffer(nullptr);
        }
    }
    bufferWorker_.clear();
    return std::move(buffer_);
}

// The returned pointer is discarded, which frees the buffer after the worker has let go of it.
void CalibSessionController::dropBuffer() { releaseBuffer(); }

void CalibSessionController::stopSteps()
{
    // Raised first, since the step methods test it on entry. The join further down blocks until a
    // running save is done, and the onTakeSaved call it queued then returns without effect.
    stopRequested_ = true;
    if (countdown_) {
        countdown_->stop();
    }
    dropBuffer();
    joinSaveThread();
    phase_ = Idle;
    captureDone_ = false;
}

void CalibSessionController::joinSaveThread()
{
    // join throws on a thread that was not started or is already joined.
    if (saveThread_.joinable()) {
        saveThread_.join();
    }
}

}  // namespace tav
