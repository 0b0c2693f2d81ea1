#pragma once

// The guided calibration of one hand, on the GUI thread: walks the user through a fixed table of
// gesture steps (countdown, capture, checks), saves each finished step as a capture archive on a
// save thread and hands the takes to the solve worker on the solver thread, which finally writes
// the user's hand profile. The glove worker is reached only through blocking queued calls into
// its own thread.

#include "calibration/calib_capture_buffer.h"
#include "core/hand_frame_snapshot.h"

#include <tavelin_magsensor/runtime.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QThread;
class QTimer;

namespace tav {

class CalibSolveWorker;
class HandWorker;

// One row of a step table. Title and instruction are source texts, translated when shown.
struct CalibStep {
    int phaseId;
    const char* name;  // gesture name, also the archive's file stem
    const char* title;
    double captureSeconds;
    double prepSeconds;
    const char* media;  // guide picture or animation
    const char* instruction;  // lines separated by "\n"
    bool hold;  // ends as soon as the hand is held still in the right shape
};

using CalibStepTable = std::array<CalibStep, 4>;
const CalibStepTable& basicCalibSteps();
const CalibStepTable& pinchCalibSteps();

// Rounds half away from zero.
int roundHalfAway(double value);
// Records the step's capture buffer holds.
std::size_t calibStepCapacity(const CalibStep& step);
// Frames shown as "needed" while capturing; the basic flow's flat-hand step needs 120 for the
// fingertip calibration.
int calibFramesNeeded(const CalibStep& step, bool basicFlow);
// Frames a finished capture must hold to be saved.
int calibFramesToSave(const CalibStep& step);
// Whole seconds of a countdown, at least 1.
int calibCountdownSeconds(double seconds);

class CalibSessionController : public QObject {
    Q_OBJECT

public:
    using WorkerForHand = std::function<HandWorker*(HandId)>;
    using IsHandReady = std::function<bool(HandId)>;
    using SetCalibrating = std::function<void(bool)>;
    using OnProfileUpdated = std::function<void()>;

    static constexpr int kCountdownMs = 1000;
    static constexpr int kGuideTickMs = 100;
    static constexpr int kHoldFrames = 60;
    static constexpr int kMaxRetakes = 2;
    static constexpr int kSolverStopWaitMs = 5000;
    static constexpr int kFingertipFramesNeeded = 120;  // the basic flow's flat-hand step
    static constexpr int kPinchTakeOffset = 4;  // pinch gestures follow the basic ones in the take set

    explicit CalibSessionController(QObject* parent = nullptr);
    // Cancels, stops the solver thread (waiting a bounded time) and joins the save thread.
    ~CalibSessionController() override;

    // Each may be empty; all are called on the GUI thread.
    void setWorkerForHand(WorkerForHand fn) { workerForHand_ = std::move(fn); }
    void setIsHandReady(IsHandReady fn) { isHandReady_ = std::move(fn); }
    void setCalibratingCallback(SetCalibrating fn) { setCalibrating_ = std::move(fn); }
    void setOnProfileUpdated(OnProfileUpdated fn) { onProfileUpdated_ = std::move(fn); }

    // False with the reason in *error (when set); the state changes only on success.
    bool startBasicCalibration(HandId hand, const QString& userName, QString* error = nullptr);
    bool startPinchCalibration(HandId hand, const QString& userName, QString* error = nullptr);
    // The user's cancel; nothing when no calibration is active.
    void cancel();
    // Aborts a run whose glove of that hand went away while preparing or capturing.
    void onGloveDisconnected(int hand);
    void setLowPerformance(bool low);
    bool lowPerformance() const { return lowPerformance_; }

    bool isActive() const { return active_; }
    int phase() const { return phase_; }
    // Tests shorten the countdown and guide intervals by this factor; the product keeps 1.
    void setTimerScaleForTesting(double scale) { timerScale_ = scale; }
    // Tests bound the solver-thread wait at destruction; the product keeps kSolverStopWaitMs.
    void setSolverStopWaitForTesting(int ms) { solverStopWaitMs_ = ms; }

signals:
    void calibProgress(QString line);
    void calibFinished(tav::HandId hand, bool ok, QString message, bool user_cancelled);
    void calibRecordStatus(QString line);
    void calibGuideChanged(QString gesture_name, QString title_cn, QString instruction_cn, QString media_path,
                           QString status_line, bool active, bool user_cancelled);
    void calibCaptureCount(int got, int need);
    void logMessage(QString line);

private:
    enum Phase { Idle = 0, Preparing = 1, Capturing = 2, Saving = 3 };

    const CalibStep& step() const { return (*steps_)[static_cast<std::size_t>(stepIndex_)]; }
    QString stepTitle() const;
    QString handWord(HandId hand) const;
    bool basicFlow() const { return !pinchFlow_; }
    bool needsFingertipCalib() const;
    HandWorker* captureWorker() const;
    int intervalMs(int ms) const;

    // The refusals both starts share (true: refused, reason in *error).
    bool refuseStart(const QString& userName, QString* error) const;
    static bool makeSlotDir(HandId hand, const QString& userName, QString* error);
    // The run's flags, table and solver at a start that passed its checks.
    void prepareRun(HandId hand, const QString& userName, bool pinch);
    bool beginSteps(HandId hand, QString* error);
    void updateGuide(int stepIndex, const QString& status, bool active);
    void hideGuide(const QString& status, bool userCancelled);
    void clearGuideCache();
    // A phase's countdown ticks whole intervals from when the phase began.
    void restartCountdownClock();
    void startCountdown();
    // The current step's preparation countdown, from its start.
    void prepareStep();
    void onCountdownTick();
    void startCapture();
    void onGuideTick();
    void onHoldTimeout();
    void finishCapture(const std::vector<CalibCaptureFrame>* given);
    void onTakeSaved(std::uint64_t run, bool ok, const QString& path, const QString& error, const QString& gesture,
                     const QString& title);
    void advance();
    void abort(const QString& reason);
    void startPinchSolve();
    void onSolveProgress(const QString& line);
    void onSolveFinished(bool ok, const QString& message, bool tomlWritten);
    void endRun(HandId hand, bool ok, const QString& message, bool userCancelled);
    void setActive(bool on);
    void ensureSolver();
    // Takes the buffer out of the glove worker it was installed in; dropBuffer also deletes it.
    std::unique_ptr<CalibCaptureBuffer> releaseBuffer();
    void dropBuffer();
    void joinSaveThread();
    // Stops the step machine: late ticks and saved takes are ignored from here on.
    void stopSteps();
    // Runs fn in the worker's thread and waits; false when the call cannot be made (the
    // worker's thread is not running).
    static bool callInWorker(HandWorker* worker, const std::function<void()>& fn);
    QString fingertipFailure(HandWorker* worker) const;
    // The capture worker's fingertip-calibration state; without a worker (*worker null) the run
    // is aborted.
    tavelin_magsensor::Mod2FtCalibState fingertipState(HandWorker** worker);

    WorkerForHand workerForHand_;
    IsHandReady isHandReady_;
    SetCalibrating setCalibrating_;
    OnProfileUpdated onProfileUpdated_;

    bool active_ = false;
    HandId calibHand_ = HandId::Right;
    HandId captureHand_ = HandId::Right;
    QString userName_;
    bool liveSolveRunning_ = false;
    bool pinchFlow_ = false;
    bool pinchSolveRunning_ = false;
    bool captureDone_ = false;
    bool stopRequested_ = false;
    bool userCancelRequested_ = false;
    // Why the steps aborted while a solve still ran: the run ends with it, not with the
    // worker's own "cancelled".
    QString abortReason_;
    bool lowPerformance_ = false;

    const CalibStepTable* steps_ = nullptr;
    int stepIndex_ = 0;
    int phase_ = Idle;
    int prepLeft_ = 0;
    int captureLeft_ = 0;
    int retakes_ = 0;
    // Saved archive path per gesture, in basic then pinch table order.
    HandId takeHand_ = HandId::Right;
    std::array<QString, 8> takePaths_;
    std::uint64_t run_ = 0;  // tells a late saved take of an earlier run apart

    std::unique_ptr<CalibCaptureBuffer> buffer_;
    QPointer<HandWorker> bufferWorker_;  // where the buffer is installed
    std::vector<CalibCaptureFrame> holdFrames_;
    int framesNeeded_ = 0;
    int lastGot_ = -1;
    int lastNeed_ = -1;

    int guideStep_ = -1;
    QString guideGesture_;
    QString guideTitle_;
    QString guideInstruction_;
    QString guideMedia_;

    QTimer* countdown_ = nullptr;
    QElapsedTimer countdownClock_;
    int countdownTicks_ = 0;  // ticks since the phase began
    QTimer* guideTimer_ = nullptr;
    double timerScale_ = 1.0;
    std::thread saveThread_;

    QThread* solverThread_ = nullptr;
    CalibSolveWorker* solver_ = nullptr;
    int solverStopWaitMs_ = kSolverStopWaitMs;
};

}  // namespace tav
