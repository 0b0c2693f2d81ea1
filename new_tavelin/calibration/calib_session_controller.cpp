// The calibration runs: the step tables, a basic or pinch run's start, the solve worker, cancel and the end of a run.
#include "calibration/calib_session_controller.h"

#include "calibration/calib_solve_worker.h"
#include "calibration/calibration_texts.h"
#include "core/app_paths.h"
#include "core/text_table.h"
#include "core/thread_handoff.h"
#include "core/users.h"
#include "glove/hand_worker.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tav {
namespace {

// Turns a step's capture seconds into frame counts, both for the buffer size and for the number of
// frames asked for.
constexpr double kCaptureRateHz = 150.0;
constexpr std::size_t kCapacityMargin = 64;
constexpr int kSaveFramesShort = 180;
constexpr int kSaveFramesLong = 210;
constexpr double kShortCaptureS = 2.5;

// The gesture names are more than labels: startPinchCalibration() looks for the basic archives
// under them, and the fingertip calibration is tied to "open_static" being the first row. Renaming
// or reordering rows has to keep both working.
const CalibStepTable kBasicSteps = {{
    {1, "open_static", QT_TRANSLATE_NOOP("Tavelin", "平放静止"), 8, 3, "open_static.png",
     QT_TRANSLATE_NOOP("Tavelin", "手掌贴紧桌面，四指伸直并拢\n拇指自然放松，手势保持平稳"), true},
    {2, "fist_static", QT_TRANSLATE_NOOP("Tavelin", "握拳静止"), 8, 3, "fist_static.png",
     QT_TRANSLATE_NOOP("Tavelin", "四指并拢深握，拇指自然放松\n保持手势平稳"), true},
    {3, "repeated_fist", QT_TRANSLATE_NOOP("Tavelin", "重复握拳"), 5, 3, "repeated_fist.gif",
     QT_TRANSLATE_NOOP("Tavelin", "四指并拢，交替进行深握与伸直（握拳需到位）\n动作舒缓、幅度拉满\n拇指自然放松"), false},
    {4, "thumb_motion", QT_TRANSLATE_NOOP("Tavelin", "拇指伸展"), 5, 3, "thumb_motion.gif",
     QT_TRANSLATE_NOOP("Tavelin", "四指伸直放松\n拇指最大幅度反复伸展\n动作舒缓、幅度拉满"), false},
}};

// Row i is saved at takePaths_[kPinchTakeOffset + i] and becomes the i-th path given to runPinch,
// so the row order index, middle, ring, pinky is part of that call.
const CalibStepTable kPinchSteps = {{
    {5, "pinch_thumb_index", QT_TRANSLATE_NOOP("Tavelin", "食指对指"), 8, 3, "pinch_thumb_index.jpg",
     QT_TRANSLATE_NOOP("Tavelin", "拇指与食指指尖（指甲）轻轻接触\n勿用力捏紧指腹，勿触碰后松开\n其他手指放松，保持手势平稳"),
     true},
    {6, "pinch_thumb_middle", QT_TRANSLATE_NOOP("Tavelin", "中指对指"), 8, 3, "pinch_thumb_middle.png",
     QT_TRANSLATE_NOOP("Tavelin", "拇指与中指指尖（指甲）轻轻接触\n勿用力捏紧指腹，勿触碰后松开\n其他手指放松，保持手势平稳"),
     true},
    {7, "pinch_thumb_ring", QT_TRANSLATE_NOOP("Tavelin", "无名指对指"), 8, 3, "pinch_thumb_ring.png",
     QT_TRANSLATE_NOOP("Tavelin", "拇指与无名指指尖（指甲）轻轻接触\n四根手指伸直并尽量并拢\n保持手掌平稳，拇指自然放松"),
     true},
    {8, "pinch_thumb_pinky", QT_TRANSLATE_NOOP("Tavelin", "小拇指对指"), 8, 3, "pinch_thumb_pinky.png",
     QT_TRANSLATE_NOOP("Tavelin", "拇指与小拇指指尖（指甲）轻轻接触\n四根手指伸直并尽量并拢\n保持手掌平稳，拇指自然放松"),
     true},
}};

QString text(CalibrationText id) { return calibrationText(id); }

// The result is false in every case, which lets a caller store the reason and return in one
// statement. A null error drops the reason.
bool fail(QString* error, const QString& reason)
{
    if (error) {
        *error = reason;
    }
    return false;
}

}  // namespace

const CalibStepTable& basicCalibSteps() { return kBasicSteps; }
const CalibStepTable& pinchCalibSteps() { return kPinchSteps; }

int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

// An 8 s step gets 8 * 150 + 64 = 1264 records and a 5 s step 814. The margin leaves room for
// frames beyond the nominal rate.
std::size_t calibStepCapacity(const CalibStep& step)
{
    return static_cast<std::size_t>(std::ceil(step.captureSeconds * kCaptureRateHz)) + kCapacityMargin;
}

// The name test must come before the hold test: "open_static" is a hold step too and would
// otherwise report 60 instead of 120. A 5 s motion step gives 750, and the lower bound of 1 covers
// a step without capture time.
int calibFramesNeeded(const CalibStep& step, bool basicFlow)
{
    if (basicFlow && step.name == std::string_view("open_static")) {
        return CalibSessionController::kFingertipFramesNeeded;
    }
    if (step.hold) {
        return CalibSessionController::kHoldFrames;
    }
    return std::max(1, roundHalfAway(step.captureSeconds * kCaptureRateHz));
}

// Far fewer than the frames asked for in a motion step: the 5 s steps are above the 2.5 s limit
// and need 210 of their nominal 750.
int calibFramesToSave(const CalibStep& step)
{
    if (step.hold) {
        return CalibSessionController::kHoldFrames;
    }
    return step.captureSeconds <= kShortCaptureS ? kSaveFramesShort : kSaveFramesLong;
}

// 2.5 s counts down from 3, and 0.4 s, which rounds to 0, from 1.
int calibCountdownSeconds(double seconds) { return std::max(1, roundHalfAway(seconds)); }

CalibSessionController::CalibSessionController(QObject* parent) : QObject(parent)
{
    holdFrames_.reserve(kHoldFrames);
}

// The order matters: cancel() ends the steps first, then the solver thread is stopped, then the
// save thread is joined. With a run active, cancel() emits signals and can call setCalibrating_,
// so the callbacks must still be valid at this point.
CalibSessionController::~CalibSessionController()
{
    cancel();
    if (solverThread_) {
        if (solver_) {
            // Called directly rather than queued, since a queued call would wait behind the solve
            // it is meant to end.
            solver_->requestCancel();
        }
        // quit() takes effect only when control is back in the thread's event loop, so a solve in
        // progress can outlast the wait below.
        solverThread_->quit();
        if (solverThread_->wait(solverStopWaitMs_)) {
            delete solverThread_;
        } else {
            // Deleting a running QThread ends the process: the thread and its worker are left
            // alive instead (a bounded leak at shut-down) and the solve ends on its own.
            qWarning("calibration solver thread did not stop within %d ms; left running", solverStopWaitMs_);
            // Without a parent the thread is not deleted as a child when this object is destroyed.
            solverThread_->setParent(nullptr);
            QObject::disconnect(solver_, nullptr, this, nullptr);
        }
        solverThread_ = nullptr;
        solver_ = nullptr;
    }
    joinSaveThread();
}

QString CalibSessionController::stepTitle() const { return tavelinText(step().title); }

QString CalibSessionController::handWord(HandId hand) const
{
    return text(handSlot(hand) != 0 ? CalibrationText::RightHand : CalibrationText::LeftHand);
}

// Pinch runs begin at step 0 as well, hence the flow test. A step table must be set, because
// step() dereferences steps_.
bool CalibSessionController::needsFingertipCalib() const
{
    return basicFlow() && stepIndex_ == 0 && step().name == std::string_view("open_static");
}

HandWorker* CalibSessionController::captureWorker() const
{
    return workerForHand_ ? workerForHand_(captureHand_) : nullptr;
}

// A scale of 0.1 turns 1000 ms into 100 ms; the floor keeps a tiny scale from giving a zero
// interval.
int CalibSessionController::intervalMs(int ms) const
{
    return std::max(1, static_cast<int>(std::lround(ms * timerScale_)));
}

bool CalibSessionController::callInWorker(HandWorker* worker, const std::function<void()>& fn)
{
    if (!worker) {
        return false;
    }
    QThread* thread = worker->thread();
    // From the worker's own thread a blocking queued call would deadlock, waiting for the thread
    // that is waiting.
    if (thread == QThread::currentThread()) {
        fn();
        return true;
    }
    // A stopped thread would not process the queued call, and the GUI thread would wait for it in
    // vain.
    if (!thread || !thread->isRunning()) {
        return false;
    }
    return invokeBlocking(worker, fn);
}

tavelin_magsensor::Mod2FtCalibState CalibSessionController::fingertipState(HandWorker** worker)
{
    *worker = captureWorker();
    // Idle is returned here as well as for a call that could not be made, so the caller has to
    // test *worker for null to learn that the run was aborted.
    if (!*worker) {
        abort(text(CalibrationText::HandStopped));
        return tavelin_magsensor::Idle;
    }
    tavelin_magsensor::Mod2FtCalibState state = tavelin_magsensor::Idle;
    HandWorker* w = *worker;
    callInWorker(w, [&] { state = w->mod2FtCalibState(); });
    return state;
}

QString CalibSessionController::fingertipFailure(HandWorker* worker) const
{
    QString reason;
    if (worker) {
        callInWorker(worker, [&] { reason = worker->mod2FtCalibStatusMessage(); });
    }
    return text(CalibrationText::FingertipFailed)
        .arg(reason.isEmpty() ? text(CalibrationText::FingertipNoReason) : reason);
}

// ---- Flows -------------------------------------------------------------------------------------

bool CalibSessionController::refuseStart(const QString& userName, QString* error) const
{
    // fail() returns false, so its negation stores the reason and reports "refused" as true in one
    // step.
    if (active_) {
        return !fail(error, text(CalibrationText::CalibrationRunning));
    }
    if (userName.isEmpty()) {
        return !fail(error, text(CalibrationText::SignInFirst));
    }
    return false;
}

bool CalibSessionController::makeSlotDir(HandId hand, const QString& userName, QString* error)
{
    const QString slotDir = calibSlotDir(hand, userName);
    // mkpath() also succeeds when the directory already exists, so repeated calibrations pass.
    return (!slotDir.isEmpty() && QDir().mkpath(slotDir)) || fail(error, text(CalibrationText::CannotCreateSlotDir));
}

// Called once the start checks have passed. liveSolveRunning_ is set for a basic run even before
// its solve is queued, because that solve spans the whole run; a pinch solve is marked later by
// startPinchSolve(). setActive() comes after the flags, so its callback sees the new run's state.
void CalibSessionController::prepareRun(HandId hand, const QString& userName, bool pinch)
{
    ensureSolver();
    userName_ = userName;
    calibHand_ = hand;
    liveSolveRunning_ = !pinch;
    pinchFlow_ = pinch;
    pinchSolveRunning_ = false;
    stopRequested_ = false;
    userCancelRequested_ = false;
    clearGuideCache();
    steps_ = pinch ? &kPinchSteps : &kBasicSteps;
    setActive(true);
    emit logMessage(text(pinch ? CalibrationText::PinchStartLog : CalibrationText::BasicStartLog).arg(handWord(hand)));
}

// The solve is queued before the first step, so it runs on the solver thread while the user is
// still capturing. Its finished signal, not the last capture, ends the run.
bool CalibSessionController::startBasicCalibration(HandId hand, const QString& userName, QString* error)
{
    if (refuseStart(userName, error)) {
        return false;
    }
    QString reason;
    if (!ensureUserDir(userName, &reason)) {
        return fail(error, reason);
    }
    if (!makeSlotDir(hand, userName, error)) {
        return false;
    }
    prepareRun(hand, userName, false);
    // The slot is looked up by name at run time, so a renamed runLive or changed argument types
    // show up only as a false result here.
    const bool queued = QMetaObject::invokeMethod(solver_, "runLive", Qt::QueuedConnection,
                                                  Q_ARG(int, handSlot(hand)),
                                                  Q_ARG(QString, handProfilePath(hand, userName)));
    if (!queued) {
        liveSolveRunning_ = false;
        setActive(false);
        return fail(error, text(CalibrationText::CannotStartCompute));
    }
    // runLive is already queued, so active_ stays true here and refuseStart() turns down a new
    // start until onSolveFinished() has run.
    if (!beginSteps(hand, error)) {
        // The worker ends with its cancel text; the finish handling resets the state.
        solver_->requestCancel();
        return false;
    }
    return true;
}

bool CalibSessionController::startPinchCalibration(HandId hand, const QString& userName, QString* error)
{
    if (refuseStart(userName, error)) {
        return false;
    }
    // A pinch solve builds on the basic result: the profile and the archives of all four basic
    // gestures must exist. One missing file makes basicDone false for good, and the later rows are
    // then no longer looked up.
    bool basicDone = QFile::exists(handProfilePath(hand, userName));
    for (const CalibStep& basic : kBasicSteps) {
        const QString path = calibCapturePath(hand, userName, QLatin1String(basic.name));
        basicDone = basicDone && !path.isEmpty() && QFile::exists(path);
    }
    if (!basicDone) {
        return fail(error, text(CalibrationText::NeedBasicCalibration));
    }
    if (!makeSlotDir(hand, userName, error)) {
        return false;
    }
    prepareRun(hand, userName, true);
    // No solve has been queued in this flow yet, so the flags can be reset here at once instead of
    // waiting for the worker.
    if (!beginSteps(hand, error)) {
        pinchFlow_ = false;
        setActive(false);
        return false;
    }
    return true;
}

// Checks the takes and the profile again before queuing the solve, as the whole capture lies
// between the start's checks and this point. A missing one aborts the run.
void CalibSessionController::startPinchSolve()
{
    if (stopRequested_ || !pinchFlow_ || !solver_) {
        return;
    }
    std::array<QString, 4> paths;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Reads entries 4 to 7; an empty path means that gesture was not saved in this run.
        paths[i] = takePaths_[kPinchTakeOffset + i];
        if (paths[i].isEmpty()) {
            abort(text(CalibrationText::PinchTakesIncomplete));
            return;
        }
    }
    if (userName_.isEmpty()) {
        abort(text(CalibrationText::SignInFirst));
        return;
    }
    const QString profile = handProfilePath(calibHand_, userName_);
    if (!QFile::exists(profile)) {
        abort(text(CalibrationText::NeedBasicCalibration));
        return;
    }
    for (const QString& path : paths) {
        if (!QFile::exists(path)) {
            abort(text(CalibrationText::PinchTakesIncomplete));
            return;
        }
    }
    // Set before the call and taken back if it was not queued. Left set, it would make cancel()
    // wait for a finished signal that never comes.
    pinchSolveRunning_ = true;
    const bool queued = QMetaObject::invokeMethod(
        solver_, "runPinch", Qt::QueuedConnection, Q_ARG(int, handSlot(calibHand_)), Q_ARG(QString, profile),
        Q_ARG(QString, paths[0]), Q_ARG(QString, paths[1]), Q_ARG(QString, paths[2]), Q_ARG(QString, paths[3]),
        Q_ARG(double, 0.0));
    if (!queued) {
        pinchSolveRunning_ = false;
        abort(text(CalibrationText::CannotStartPinchCompute));
    }
}

// While gestures are still being captured, the solver's lines go out only as calibProgress, so
// they do not overwrite the step's status in the guide. Once capture is done they take over the
// record status and the guide.
void CalibSessionController::onSolveProgress(const QString& line)
{
    if (captureDone_) {
        emit calibRecordStatus(line);
        updateGuide(stepIndex_, line, true);
    } else {
        emit calibProgress(line);
    }
}

// The common end of basic and pinch solves, whether they succeed, fail or are cancelled. The
// outcome flags are copied and reset first, so nothing carries over into the next run. The user's
// cancel takes precedence over a stored abort reason, and that reason replaces the worker's
// message only when the solve was not ok.
void CalibSessionController::onSolveFinished(bool ok, const QString& message, bool tomlWritten)
{
    // A solve that fails while the user still captures ends the run: the steps stop too.
    stopSteps();
    liveSolveRunning_ = false;
    pinchFlow_ = false;
    pinchSolveRunning_ = false;
    const bool userCancelled = userCancelRequested_;
    userCancelRequested_ = false;
    const QString abortReason = std::exchange(abortReason_, QString());
    if (!ok && !userCancelled && !abortReason.isEmpty()) {
        // The reason was shown and logged when the steps aborted, and stays what the user reads.
        // The worker's answer to that cancel adds nothing; a failure of its own still is logged.
        if (message != text(CalibrationText::Cancelled)) {
            emit logMessage(message);
        }
        hideGuide(abortReason, false);
        endRun(calibHand_, false, abortReason, false);
        return;
    }
    emit logMessage(message);
    hideGuide(message, userCancelled);
    // Only a newly written profile has to be put to use. The callback comes first, then the hand's
    // worker rebuilds its IK; with no worker for the hand, the log says the profile applies on the
    // next stream.
    if (ok && tomlWritten) {
        if (onProfileUpdated_) {
            onProfileUpdated_();
        }
        HandWorker* worker = workerForHand_ ? workerForHand_(calibHand_) : nullptr;
        if (worker) {
            bool recreated = false;
            const bool called = callInWorker(worker, [&] { recreated = worker->recreateIk(); });
            // Covers both a worker thread that could not be called and a rebuild that failed. The
            // run is then reported as failed although the profile has been written.
            if (!called || !recreated) {
                const QString failure = text(CalibrationText::IkRefreshFailed);
                emit logMessage(failure);
                endRun(calibHand_, false, failure, false);
                return;
            }
            emit logMessage(text(CalibrationText::IkRefreshed));
        } else {
            emit logMessage(text(CalibrationText::AppliedOnNextStream));
        }
    }
    endRun(calibHand_, ok, message, userCancelled);
}

// The run is inactive and the guide cache empty before calibFinished goes out, so a directly
// connected listener can start the next run from its handler.
void CalibSessionController::endRun(HandId hand, bool ok, const QString& message, bool userCancelled)
{
    setActive(false);
    clearGuideCache();
    emit calibFinished(hand, ok, message, userCancelled);
}

void CalibSessionController::cancel()
{
    if (!active_) {
        return;
    }
    // Set before the solver is asked to stop, so onSolveFinished() reports the worker's answer as
    // the user's cancel and not as a failure.
    userCancelRequested_ = true;
    stopSteps();
    const QString cancelled = text(CalibrationText::Cancelled);
    // With a solve running, this only requests the stop; active_ stays true until the worker
    // answers and onSolveFinished() ends the run.
    if ((liveSolveRunning_ || pinchSolveRunning_) && solver_) {
        solver_->requestCancel();
        emit calibRecordStatus(cancelled);
        hideGuide(cancelled, true);
        emit logMessage(text(CalibrationText::CancelRequestedLog));
        return;
    }
    // No solve will answer, so the run is ended here. Normally this is a pinch run still taking
    // gestures, since a basic run has liveSolveRunning_ set from its start.
    pinchFlow_ = false;
    setActive(false);
    emit calibRecordStatus(cancelled);
    hideGuide(cancelled, true);
    emit logMessage(text(CalibrationText::PinchCancelledLog));
    emit calibFinished(calibHand_, false, cancelled, true);
    userCancelRequested_ = false;
    clearGuideCache();
}

// hand is a slot number, compared with that of the captured hand; losing the other glove changes
// nothing.
void CalibSessionController::onGloveDisconnected(int hand)
{
    if (!active_ || hand != handSlot(captureHand_)) {
        return;
    }
    if (captureDone_ || pinchSolveRunning_ || phase_ == Saving) {
        // The takes already saved stay good: only the capture stops.
        dropBuffer();
        return;
    }
    if (phase_ == Preparing || phase_ == Capturing) {
        abort(text(CalibrationText::GloveDisconnected));
    }
}

void CalibSessionController::setLowPerformance(bool low)
{
    // Kept here as well, so that a solver created later by ensureSolver() starts with the current
    // setting.
    lowPerformance_ = low;
    if (solver_) {
        solver_->setLowPerformance(low);
    }
}

void CalibSessionController::setActive(bool on)
{
    // The callback fires on changes only, so setCalibrating_ sees alternating true and false and
    // no repeats.
    if (active_ == on) {
        return;
    }
    active_ = on;
    if (setCalibrating_) {
        setCalibrating_(on);
    }
}

// The thread and worker are created at the first run and reused by later ones until destruction.
void CalibSessionController::ensureSolver()
{
    if (solverThread_) {
        return;
    }
    solverThread_ = new QThread(this);
    // Created without a parent, because moveToThread() refuses an object that has one. The
    // finished connection below deletes it instead.
    solver_ = new CalibSolveWorker;
    solver_->setLowPerformance(lowPerformance_);
    solver_->moveToThread(solverThread_);
    connect(solverThread_, &QThread::finished, solver_, &QObject::deleteLater);
    // The worker emits from the solver thread; queued delivery runs the handlers on this object's
    // thread, where the run's state is changed without locks.
    connect(solver_, &CalibSolveWorker::progress, this, &CalibSessionController::onSolveProgress,
            Qt::QueuedConnection);
    connect(solver_, &CalibSolveWorker::finished, this, &CalibSessionController::onSolveFinished,
            Qt::QueuedConnection);
    solverThread_->start();
}

bool CalibSessionController::beginSteps(HandId hand, QString* error)
{
    // Both refusals come before the first assignment, so a failed call leaves the step state as it
    // was.
    if (!workerForHand_ || !workerForHand_(hand) || !isHandReady_ || !isHandReady_(hand)) {
        return fail(error, text(CalibrationText::StreamHandFirst));
    }
    if (!steps_) {
        return fail(error, text(CalibrationText::NoStepTable));
    }
    captureHand_ = hand;
    stepIndex_ = 0;
    retakes_ = 0;
    stopRequested_ = false;
    ++run_;
    takeHand_ = hand;
    // Takes of an earlier run must not reach the pinch solve, which treats an empty path as a
    // missing gesture.
    takePaths_.fill(QString());
    // Created once and kept for later runs, so the timeout is connected a single time. As a
    // single-shot timer it has to be started again for each tick.
    if (!countdown_) {
        countdown_ = new QTimer(this);
        countdown_->setSingleShot(true);
        connect(countdown_, &QTimer::timeout, this, &CalibSessionController::onCountdownTick);
    }
    prepareStep();
    return true;
}

}  // namespace tav
