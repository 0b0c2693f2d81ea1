#include "calibration/calib_session_controller.h"

#include "calibration/calib_capture_archive.h"
#include "calibration/calib_solve_worker.h"
#include "calibration/calibration_texts.h"
#include "calibration/hold_check.h"
#include "core/app_paths.h"
#include "core/text_table.h"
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

constexpr double kCaptureRateHz = 150.0;
constexpr std::size_t kCapacityMargin = 64;
constexpr int kFingertipFramesNeeded = 120;
constexpr int kSaveFramesShort = 180;
constexpr int kSaveFramesLong = 210;
constexpr double kShortCaptureS = 2.5;
constexpr int kPinchTakeOffset = 4;  // pinch gestures follow the basic ones in the take set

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

bool fail(QString* error, const QString& reason)
{
    if (error) {
        *error = reason;
    }
    return false;
}

// The take-set slot of a gesture; -1 for an unknown name.
int takeSlot(const QString& gesture)
{
    for (std::size_t i = 0; i < kBasicSteps.size(); ++i) {
        if (gesture == QLatin1String(kBasicSteps[i].name)) {
            return static_cast<int>(i);
        }
        if (gesture == QLatin1String(kPinchSteps[i].name)) {
            return kPinchTakeOffset + static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

const CalibStepTable& basicCalibSteps() { return kBasicSteps; }
const CalibStepTable& pinchCalibSteps() { return kPinchSteps; }

int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

std::size_t calibStepCapacity(const CalibStep& step)
{
    return static_cast<std::size_t>(std::ceil(step.captureSeconds * kCaptureRateHz)) + kCapacityMargin;
}

int calibFramesNeeded(const CalibStep& step, bool basicFlow)
{
    if (basicFlow && step.name == std::string_view("open_static")) {
        return kFingertipFramesNeeded;
    }
    if (step.hold) {
        return CalibSessionController::kHoldFrames;
    }
    return std::max(1, roundHalfAway(step.captureSeconds * kCaptureRateHz));
}

int calibFramesToSave(const CalibStep& step)
{
    if (step.hold) {
        return CalibSessionController::kHoldFrames;
    }
    return step.captureSeconds <= kShortCaptureS ? kSaveFramesShort : kSaveFramesLong;
}

int calibCountdownSeconds(double seconds) { return std::max(1, roundHalfAway(seconds)); }

CalibSessionController::CalibSessionController(QObject* parent) : QObject(parent)
{
    holdFrames_.reserve(kHoldFrames);
}

CalibSessionController::~CalibSessionController()
{
    cancel();
    if (solverThread_) {
        if (solver_) {
            solver_->requestCancel();
        }
        solverThread_->quit();
        if (solverThread_->wait(solverStopWaitMs_)) {
            delete solverThread_;
        } else {
            // Deleting a running QThread ends the process: the thread and its worker are left
            // alive instead (a bounded leak at shut-down) and the solve ends on its own.
            qWarning("calibration solver thread did not stop within %d ms; left running", solverStopWaitMs_);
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

bool CalibSessionController::needsFingertipCalib() const
{
    return basicFlow() && stepIndex_ == 0 && step().name == std::string_view("open_static");
}

HandWorker* CalibSessionController::captureWorker() const
{
    return workerForHand_ ? workerForHand_(captureHand_) : nullptr;
}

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
    if (thread == QThread::currentThread()) {
        fn();
        return true;
    }
    if (!thread || !thread->isRunning()) {
        return false;
    }
    return QMetaObject::invokeMethod(worker, fn, Qt::BlockingQueuedConnection);
}

tavelin_magsensor::Mod2FtCalibState CalibSessionController::fingertipState(HandWorker** worker)
{
    *worker = captureWorker();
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
    return (!slotDir.isEmpty() && QDir().mkpath(slotDir)) || fail(error, text(CalibrationText::CannotCreateSlotDir));
}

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
    const bool queued = QMetaObject::invokeMethod(solver_, "runLive", Qt::QueuedConnection,
                                                  Q_ARG(int, handSlot(hand)),
                                                  Q_ARG(QString, handProfilePath(hand, userName)));
    if (!queued) {
        liveSolveRunning_ = false;
        setActive(false);
        return fail(error, text(CalibrationText::CannotStartCompute));
    }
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
    if (!beginSteps(hand, error)) {
        pinchFlow_ = false;
        setActive(false);
        return false;
    }
    return true;
}

void CalibSessionController::startPinchSolve()
{
    if (stopRequested_ || !pinchFlow_ || !solver_) {
        return;
    }
    std::array<QString, 4> paths;
    for (std::size_t i = 0; i < paths.size(); ++i) {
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

void CalibSessionController::onSolveProgress(const QString& line)
{
    if (captureDone_) {
        emit calibRecordStatus(line);
        updateGuide(stepIndex_, line, true);
    } else {
        emit calibProgress(line);
    }
}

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
        // The reason was shown and logged when the steps aborted.
        hideGuide(abortReason, false);
        endRun(calibHand_, false, abortReason, false);
        return;
    }
    emit logMessage(message);
    hideGuide(message, userCancelled);
    if (ok && tomlWritten) {
        if (onProfileUpdated_) {
            onProfileUpdated_();
        }
        HandWorker* worker = workerForHand_ ? workerForHand_(calibHand_) : nullptr;
        if (worker) {
            bool recreated = false;
            QThread* thread = worker->thread();
            bool called = false;
            if (thread == QThread::currentThread()) {
                called = QMetaObject::invokeMethod(worker, "recreateIk", Qt::DirectConnection,
                                                   Q_RETURN_ARG(bool, recreated));
            } else if (thread && thread->isRunning()) {
                called = QMetaObject::invokeMethod(worker, "recreateIk", Qt::BlockingQueuedConnection,
                                                   Q_RETURN_ARG(bool, recreated));
            }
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
    userCancelRequested_ = true;
    stopSteps();
    const QString cancelled = text(CalibrationText::Cancelled);
    if ((liveSolveRunning_ || pinchSolveRunning_) && solver_) {
        solver_->requestCancel();
        emit calibRecordStatus(cancelled);
        hideGuide(cancelled, true);
        emit logMessage(text(CalibrationText::CancelRequestedLog));
        return;
    }
    pinchFlow_ = false;
    setActive(false);
    emit calibRecordStatus(cancelled);
    hideGuide(cancelled, true);
    emit logMessage(text(CalibrationText::PinchCancelledLog));
    emit calibFinished(calibHand_, false, cancelled, true);
    userCancelRequested_ = false;
    clearGuideCache();
}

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
    lowPerformance_ = low;
    if (solver_) {
        solver_->setLowPerformance(low);
    }
}

void CalibSessionController::setActive(bool on)
{
    if (active_ == on) {
        return;
    }
    active_ = on;
    if (setCalibrating_) {
        setCalibrating_(on);
    }
}

void CalibSessionController::ensureSolver()
{
    if (solverThread_) {
        return;
    }
    solverThread_ = new QThread(this);
    solver_ = new CalibSolveWorker;
    solver_->setLowPerformance(lowPerformance_);
    solver_->moveToThread(solverThread_);
    connect(solverThread_, &QThread::finished, solver_, &QObject::deleteLater);
    connect(solver_, &CalibSolveWorker::progress, this, &CalibSessionController::onSolveProgress,
            Qt::QueuedConnection);
    connect(solver_, &CalibSolveWorker::finished, this, &CalibSessionController::onSolveFinished,
            Qt::QueuedConnection);
    solverThread_->start();
}

// ---- Step machine ------------------------------------------------------------------------------

bool CalibSessionController::beginSteps(HandId hand, QString* error)
{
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
    takePaths_.fill(QString());
    if (!countdown_) {
        countdown_ = new QTimer(this);
        countdown_->setSingleShot(true);
        connect(countdown_, &QTimer::timeout, this, &CalibSessionController::onCountdownTick);
    }
    phase_ = Preparing;
    prepLeft_ = roundHalfAway(step().prepSeconds);
    const QString status = text(CalibrationText::PrepStarting).arg(stepTitle()).arg(prepLeft_);
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    startCountdown();
    return true;
}

void CalibSessionController::startCountdown() { countdown_->start(intervalMs(kCountdownMs)); }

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
    framesNeeded_ = calibFramesNeeded(shown, basicFlow());
    if (!guideTimer_) {
        guideTimer_ = new QTimer(this);
        connect(guideTimer_, &QTimer::timeout, this, &CalibSessionController::onGuideTick);
    }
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
    lastGot_ = -1;
    lastNeed_ = -1;
    emit calibGuideChanged(QString(), QString(), QString(), QString(), status, false, userCancelled);
}

void CalibSessionController::clearGuideCache()
{
    guideStep_ = -1;
    guideGesture_.clear();
    guideTitle_.clear();
    guideInstruction_.clear();
    guideMedia_.clear();
}

void CalibSessionController::onCountdownTick()
{
    if (stopRequested_ || !steps_) {
        return;
    }
    QString status;
    if (phase_ == Preparing) {
        if (--prepLeft_ <= 0) {
            startCapture();
            return;
        }
        status = text(CalibrationText::PrepLeft).arg(stepTitle()).arg(prepLeft_);
    } else if (phase_ == Capturing) {
        --captureLeft_;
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
        return;
    }
    emit calibRecordStatus(status);
    updateGuide(stepIndex_, status, true);
    startCountdown();
}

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
    dropBuffer();
    buffer_ = std::make_unique<CalibCaptureBuffer>();
    buffer_->arm(calibStepCapacity(step()), step().phaseId);
    CalibCaptureBuffer* buffer = buffer_.get();
    bool started = true;
    tavelin_magsensor::Mod2FtCalibState state = tavelin_magsensor::Idle;
    bool installed = false;
    const bool called = callInWorker(worker, [&] {
        if (fingertip) {
            started = worker->startMod2FtCalib();
            state = worker->mod2FtCalibState();
            if (!started && state != tavelin_magsensor::Collecting) {
                return;
            }
        }
        worker->setCaptureBuffer(buffer);
        installed = true;
    });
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
    phase_ = Capturing;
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
        const auto count = static_cast<int>(std::min<std::uint64_t>(buffer_->count(), INT32_MAX));
        got = framesNeeded_ > 0 ? std::min(count, framesNeeded_) : count;
    }
    if (phase_ == Capturing && buffer_ && steps_ && step().hold &&
        buffer_->copyLast(kHoldFrames, &holdFrames_) && checkHoldFrames(holdFrames_, step().phaseId)) {
        bool finished = true;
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
            const std::vector<CalibCaptureFrame> held = holdFrames_;
            finishCapture(&held);
            return;
        }
    }
    if (got != lastGot_ || framesNeeded_ != lastNeed_) {
        lastGot_ = got;
        lastNeed_ = framesNeeded_;
        emit calibCaptureCount(got, framesNeeded_);
    }
}

void CalibSessionController::onHoldTimeout()
{
    dropBuffer();
    if (retakes_ < kMaxRetakes) {
        ++retakes_;
        phase_ = Preparing;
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

void CalibSessionController::finishCapture(const std::vector<CalibCaptureFrame>* given)
{
    if (stopRequested_) {
        return;
    }
    phase_ = Saving;
    std::vector<CalibCaptureFrame> frames;
    bool overflowed = false;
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
    joinSaveThread();
    const QString gesture = QLatin1String(step().name);
    const std::uint64_t run = run_;
    saveThread_ = std::thread([this, run, frames = std::move(frames), path, handText, gesture, title] {
        QString error;
        const bool ok = writeCalibCaptureArchive(path, handText, gesture, frames, &error);
        // Queued to the GUI thread; dropped when the controller is gone by then.
        QMetaObject::invokeMethod(
            this, [this, run, ok, path, error, gesture, title] { onTakeSaved(run, ok, path, error, gesture, title); },
            Qt::QueuedConnection);
    });
}

void CalibSessionController::onTakeSaved(std::uint64_t run, bool ok, const QString& path, const QString& error,
                                         const QString& gesture, const QString& title)
{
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
        phase_ = Preparing;
        prepLeft_ = roundHalfAway(step().prepSeconds);
        const QString status = text(CalibrationText::PrepStarting).arg(stepTitle()).arg(prepLeft_);
        emit calibRecordStatus(status);
        updateGuide(stepIndex_, status, true);
        startCountdown();
        return;
    }
    stepIndex_ = static_cast<int>(steps_->size()) - 1;  // the guide stays on the last step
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

void CalibSessionController::dropBuffer() { releaseBuffer(); }

void CalibSessionController::stopSteps()
{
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
    if (saveThread_.joinable()) {
        saveThread_.join();
    }
}

}  // namespace tav
