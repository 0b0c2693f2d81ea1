#pragma once

// The session controller on a real event loop: a scripted glove worker in its own thread streams a
// synthetic calibration hand's frames into the controller's capture buffer, while the real archive
// writer, solve worker and calibration library do the rest. Timers run at a fraction of their
// product intervals and the glove streams 120 frames per (scaled) second.

#include "calibration/calib_session_controller.h"
#include "core/app_paths.h"
#include "glove/hand_worker.h"

#include "../core/core_test_support.h"
#include "support/synthetic_run.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace tav::test {

using Frames = std::vector<tavelin_magsensor::Frame>;

constexpr double kTimerScale = 0.1;
constexpr double kStreamRateHz = 120.0;

// The runtime frame that the buffer stores as record i of the take.
inline tavelin_magsensor::Frame frameOf(const calibengine::test::RuntimeTake& take, std::size_t i)
{
    tavelin_magsensor::Frame f{};
    f.frameIndex = static_cast<std::int32_t>(take.seq[i]);
    for (int c = 0; c < kCaptureChannels; ++c) {
        for (int a = 0; a < 3; ++a) {
            f.channels[c].position[a] = take.coil_pos_mm[15 * i + 3 * c + a];
            f.imu[c].acc[a] = take.imu_acc_g[15 * i + 3 * c + a];
            f.imu[c].gyro[a] = take.imu_gyro_dps[15 * i + 3 * c + a];
        }
        for (int q = 0; q < 4; ++q) {
            f.channels[c].quat[q] = take.coil_quat_xyzw[20 * i + 4 * c + q];
        }
        f.channels[c].valid = 1;
        f.imu[c].present = 1;
    }
    for (int q = 0; q < 4; ++q) {
        f.txQuat[q] = take.tx_ahrs_quat_xyzw[4 * i + q];
    }
    f.txQuatValid = 1;
    return f;
}

inline Frames framesOf(const calibengine::CalibSession& session)
{
    const calibengine::test::RuntimeTake take = calibengine::test::to_runtime_take(session);
    Frames frames;
    for (std::size_t i = 0; i < take.frames(); ++i) {
        frames.push_back(frameOf(take, i));
    }
    return frames;
}

// One synthetic right hand's takes per phase id (1..8), made once per program.
inline const std::map<int, Frames>& syntheticTakes()
{
    static const std::map<int, Frames> takes = [] {
        using namespace calibengine::test;
        constexpr std::size_t kStillFrames = 360;
        constexpr std::size_t kMotionFrames = 720;
        SyntheticCalibHand truth = synthetic_calib_hand("right", 77);
        set_knuckles_from_model(truth, 0.0);
        std::map<int, Frames> out;
        out[1] = framesOf(synthetic_session(truth, open_hand_poses(truth, kStillFrames), kStreamRateHz, 1));
        out[2] = framesOf(synthetic_session(truth, flexion_fist_poses(truth, kStillFrames), kStreamRateHz, 2));
        // The synthetic sensors all read gravity along z; in a real fist the finger sensors
        // point down, so their gravity leaves the z axis.
        for (auto& frame : out[2]) {
            for (int c = 1; c < kCaptureChannels; ++c) {
                frame.imu[c].acc[0] = 0.0;
                frame.imu[c].acc[1] = 0.9;
                frame.imu[c].acc[2] = 0.436;
            }
        }
        calibengine::CalibSession fists =
            synthetic_session(truth, repeated_fist_poses(truth, kMotionFrames, kStreamRateHz, 1.5), kStreamRateHz, 3);
        add_body_rates(truth, &fists);
        out[3] = framesOf(fists);
        out[4] = framesOf(synthetic_session(truth, thumb_sweep_poses(truth, kMotionFrames, kStreamRateHz),
                                            kStreamRateHz, 4));
        double reachM = 0.0;
        const std::vector<calibengine::CalibSession> pinches = pinch_sessions(truth, 2.0, kStreamRateHz, &reachM);
        for (int k = 0; k < 4; ++k) {
            out[5 + k] = framesOf(pinches[static_cast<std::size_t>(k)]);
        }
        return out;
    }();
    return takes;
}

// Frames that never pass a hold check: the fingers sweep 40 mm back and forth.
inline Frames restlessFrames(std::size_t n)
{
    Frames frames = syntheticTakes().at(1);
    frames.resize(std::min(n, frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (int c = 0; c < kCaptureChannels; ++c) {
            frames[i].channels[c].position[0] += (i % 20 < 10 ? 40.0 : -40.0);
        }
    }
    return frames;
}

// A glove worker whose calibration calls are scripted. Once a buffer is installed it streams the
// frames of the buffer's phase (looping), or appends a burst of them at once when one is set for
// that phase.
class ScriptedGlove : public HandWorker {
    Q_OBJECT

public:
    explicit ScriptedGlove(HandId hand) : HandWorker(hand) {}

    // Set before the run; read in the worker thread.
    std::map<int, Frames> stream = syntheticTakes();
    std::map<int, std::size_t> burst;  // phase id -> frames appended at once, no streaming
    std::atomic<bool> startResult{true};
    std::atomic<int> stateAfterStart{tavelin_magsensor::Finished};
    mutable std::mutex messageMutex;
    QString message;
    std::atomic<bool> recreateResult{true};

    std::atomic<int> recreateCalls{0};
    std::atomic<int> callsOffThread{0};
    std::atomic<int> fingertipStarts{0};
    std::atomic<int> installs{0};
    std::atomic<bool> holdsBuffer{false};

    void setCaptureBuffer(CalibCaptureBuffer* buffer) override
    {
        note();
        buffer_ = buffer;
        holdsBuffer = buffer != nullptr;
        if (!timer_) {
            timer_ = new QTimer(this);
            timer_->setInterval(2);
            connect(timer_, &QTimer::timeout, this, &ScriptedGlove::pump);
        }
        timer_->stop();
        if (!buffer) {
            return;
        }
        ++installs;
        const int phase = buffer->phaseId();
        const auto b = burst.find(phase);
        if (b != burst.end()) {
            const Frames& source = stream.at(phase);
            for (std::size_t i = 0; i < b->second; ++i) {
                buffer->append(source[i % source.size()], static_cast<std::int64_t>(i) * 8'333'333);
            }
            return;
        }
        pushed_ = 0;
        clock_.start();
        timer_->start();
    }
    tavelin_magsensor::Mod2FtCalibState mod2FtCalibState() const override
    {
        note();
        return static_cast<tavelin_magsensor::Mod2FtCalibState>(state_.load());
    }
    QString mod2FtCalibStatusMessage() const override
    {
        note();
        std::lock_guard<std::mutex> lock(messageMutex);
        return message;
    }
    bool startMod2FtCalib() override
    {
        note();
        ++fingertipStarts;
        state_ = startResult ? stateAfterStart.load() : static_cast<int>(tavelin_magsensor::Idle);
        return startResult;
    }
    bool recreateIk() override
    {
        note();
        ++recreateCalls;
        return recreateResult;
    }

private:
    void note() const
    {
        if (QThread::currentThread() != thread()) {
            ++const_cast<ScriptedGlove*>(this)->callsOffThread;
        }
    }
    void pump()
    {
        if (!buffer_) {
            return;
        }
        const Frames& source = stream.at(buffer_->phaseId());
        const auto due = static_cast<std::size_t>(clock_.nsecsElapsed() * 1e-9 / kTimerScale * kStreamRateHz);
        for (; pushed_ < due; ++pushed_) {
            buffer_->append(source[pushed_ % source.size()], static_cast<std::int64_t>(pushed_) * 8'333'333);
        }
    }

    CalibCaptureBuffer* buffer_ = nullptr;
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;
    std::size_t pushed_ = 0;
    std::atomic<int> state_{tavelin_magsensor::Idle};
};

// Every emission of the controller, a scripted glove per hand in its own thread and a signed-in
// user's data folder.
class SessionRig {
public:
    static constexpr HandId kHand = HandId::Right;

    SessionRig()
    {
        controller.setTimerScaleForTesting(kTimerScale);
        for (int h = 0; h < 2; ++h) {
            gloves[h] = new ScriptedGlove(static_cast<HandId>(h));
            gloves[h]->moveToThread(&threads[h]);
            QObject::connect(&threads[h], &QThread::finished, gloves[h], &QObject::deleteLater);
            threads[h].start();
        }
        controller.setWorkerForHand([this](HandId hand) -> HandWorker* {
            return streaming[handSlot(hand)] ? gloves[handSlot(hand)] : nullptr;
        });
        controller.setIsHandReady([this](HandId hand) { return streaming[handSlot(hand)]; });
        controller.setCalibratingCallback([this](bool on) { calibratingCalls << on; });
        controller.setOnProfileUpdated([this] { ++profileUpdates; });
    }
    ~SessionRig()
    {
        for (int h = 0; h < 2; ++h) {
            threads[h].quit();
            threads[h].wait();
        }
    }

    ScriptedGlove& glove() { return *gloves[handSlot(kHand)]; }
    QString archive(const char* gesture) const { return calibCapturePath(kHand, user, QLatin1String(gesture)); }
    QString profile() const { return handProfilePath(kHand, user); }
    bool finished(int timeoutMs = 60000) { return waitFor([this] { return finishedSpy.size() > 0; }, timeoutMs); }
    QList<QVariant> result() const { return finishedSpy.isEmpty() ? QList<QVariant>{} : finishedSpy.first(); }
    QStringList logs() const { return texts(logSpy); }
    QStringList statuses() const { return texts(statusSpy); }

    TempAppEnv env;
    const QString user = QStringLiteral("tester");
    std::array<bool, 2> streaming{true, true};
    std::array<QThread, 2> threads;
    std::array<ScriptedGlove*, 2> gloves{};
    QList<bool> calibratingCalls;
    int profileUpdates = 0;
    CalibSessionController controller;
    QSignalSpy finishedSpy{&controller, &CalibSessionController::calibFinished};
    QSignalSpy logSpy{&controller, &CalibSessionController::logMessage};
    QSignalSpy statusSpy{&controller, &CalibSessionController::calibRecordStatus};
    QSignalSpy guideSpy{&controller, &CalibSessionController::calibGuideChanged};
    QSignalSpy countSpy{&controller, &CalibSessionController::calibCaptureCount};
    QSignalSpy progressSpy{&controller, &CalibSessionController::calibProgress};
};

}  // namespace tav::test
