#pragma once

// The inertial fusion engine of one fused channel, as the runtime drives it: acquisition of a
// start pose from a batch of samples, then one step per sample (magnetic solve, fusion with
// the inertial sensors, output pose). `FusionSolverEngine` is the engine; tests substitute a
// double. A channel holds its engine through `SolverEngineSlot`, which always holds one and
// copies it deeply.

#include "api/calib_params.h"
#include "api/packet_decoder.h"
#include "attitude/output_pose.h"
#include "solver/coil_fit.h"
#include "solver/coil_position_fit.h"
#include "solver/coil_solver.h"
#include "solver/fusion_filter.h"

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tavelin_magsensor {

// Which interference criteria the engine's gate counts, one byte each (1 on, 0 off).
struct SolverInterferenceCriteria {
    // attitude IMU, still residual, persistent residual, position jump
    std::array<std::uint8_t, 4> criteria{1, 1, 1, 1};
    std::uint8_t solveFailure = 1;
};

// Settings a fused channel's engine runs with; the channel set-up writes the fused values.
struct SolverSettings {
    bool fusionFilterEnabled = true;
    bool secondFilterEnabled = false;
    bool accelAidingEnabled = true; // feed the transmitter's inertial reading
    bool zuptEnabled = true;
    bool reacquireEnabled = false;
    std::int32_t reacquireAfterFailures = 60;
    std::int32_t reacquireCooldown = 0; // failed solves to wait after a failed re-acquisition
    std::int32_t lostSolvePeriod = 0;   // while failing, solve only every n-th sample
    bool lostSolveThrottle = false;
    std::int32_t acquisitionSamples = 10; // averaged at acquisition (at least 1)
    bool acquisitionSignCheck = true;
    // Of these the engine takes maxZMm, minXMm and directionCount; its own distance bounds
    // are 30 mm and 220 mm.
    CoilFitSettings fit{20.0, -std::numeric_limits<double>::infinity(), 30.0, 250.0, 18};
    std::int32_t channelIndex = -1; // 0 thumb .. 4 little finger, 5 forearm
    bool leftHand = true;
};

// What one step reports. Default values are those of a result no step has written.
struct StepResult {
    CoilSolveResult magnetic;     // the magnetic-only solve
    FusionOutput fusion;          // the main fusion filter
    CoilFitStepResult coilFit{Eigen::Vector3d::Zero(), 0.0, 0.0, Eigen::Vector3d::Constant(1.0 / std::sqrt(3.0))};
    FusionOutput reported;        // the solution the channel reports
    OutputPose magneticPose;
    OutputPose reportedPose;
    bool magneticValid = false;
    double residualRatio = -1.0;  // sqrt(cost) / |H'| of a valid solve, -1 otherwise
    bool disturbed = false;
    std::int32_t consecutiveFailures = 0;
};

class SolverEngine {
public:
    virtual ~SolverEngine() = default;
    virtual std::unique_ptr<SolverEngine> clone() const = 0;

    // Keeps copies of the three and returns to not initialised; the tilt comes from
    // calib.Ric_tx when calibrationSource is empty, else from the tilt file beside it.
    virtual void initialize(const CalibParams& calib, const SolverSettings& settings,
                            const std::string& calibrationSource) = 0;
    // Zero-velocity updates on or off for the following steps.
    virtual void setEnableZupt(bool enable) = 0;
    virtual void setMagInterfOptions(const SolverInterferenceCriteria& criteria) = 0;
    // Start pose from buffered samples; true once the engine tracks. A rate that is not a
    // positive number keeps the stored one.
    virtual bool acquire(const std::vector<CouplingMatrix>& samples, const std::vector<ImuReading>& rx,
                         const std::vector<ImuReading>& tx, double sampleRateHz) = 0;
    // One sample of a tracking engine. Subtracts the usable gyroscope biases from `imu` in place.
    // elapsedSamples is the number of sample periods since the previous step: 1 when every
    // sample is stepped, more when the caller skipped some; values below 1 count as 1.
    virtual void solveImuSample(StepResult& out, const CouplingMatrix& coupling, ImuSample& imu,
                                std::int32_t sampleIndex, std::int32_t elapsedSamples) = 0;
    virtual void setGyroBiases(const Eigen::Vector3d& rxBiasDps, bool rxValid, const Eigen::Vector3d& txBiasDps,
                               bool txValid) = 0;
    // Output frame, mm; kept only when valid and finite.
    virtual void setReferencePosition(const Eigen::Vector3d& positionMm, bool valid) = 0;
    // Restarts the magnetic track at seedM (solver frame, m) and mirrors the fusion filters.
    virtual void resetToPose(const Eigen::Vector3d& seedM) = 0;
    // Reseeds at an output-frame position (mm); nothing before the first acquisition.
    virtual void resetToPosition(const Eigen::Vector3d& positionMm) = 0;

    virtual bool initialised() const = 0;
    // At most one channel re-acquires per emitted frame: the runtime allows it before a step
    // and reads afterwards whether the step used it.
    virtual void setReacquireAllowed(bool allowed) = 0;
    virtual bool reacquireAttempted() const = 0;
    // The last step's result (also updated by the two resets).
    virtual const StepResult& last() const = 0;
};

// Value holder of a channel's engine: constructed with a fresh `FusionSolverEngine`, copied
// (and moved) deeply, so it never holds nothing; replaceable by a test double.
class SolverEngineSlot {
public:
    SolverEngineSlot();
    SolverEngineSlot(const SolverEngineSlot& other);
    SolverEngineSlot& operator=(const SolverEngineSlot& other);
    ~SolverEngineSlot();

    // Installs another engine; a null one installs a fresh `FusionSolverEngine`.
    SolverEngineSlot& operator=(std::unique_ptr<SolverEngine> engine);

    SolverEngine* operator->() const { return engine_.get(); }
    SolverEngine& operator*() const { return *engine_; }

private:
    std::unique_ptr<SolverEngine> engine_;
};

} // namespace tavelin_magsensor
