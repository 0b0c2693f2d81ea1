#pragma once

// The fusion engine of one receiver channel: it owns the channel's magnetic-only solver, the
// main and the second fusion filter and the second position fit, and ties them together:
// start-up acquisition with the coupling sign test and the hemisphere rule, the per-sample
// chain solve -> fusion -> optional second fit -> output pose, throttling and re-acquisition
// while solves fail, gyroscope bias subtraction and the resets the attitude pipeline asks for.
// Storage is fixed at construction except the second fit's buffer, sized when it is configured.

#include "solver/solver_engine.h"

namespace tavelin_magsensor {

constexpr double kAcquisitionMinDistanceMm = 30.0;
constexpr double kAcquisitionMaxDistanceMm = 220.0;
constexpr double kDefaultEngineRateHz = 100.0;
constexpr CoilFitOptions kEngineCoilFitOptions{0.98, 3.0, 1e-6, 4, 125, 0.2, 50.0};

// Whether an acquired seed is moved into the opposite hemisphere, from its output-frame
// position: the thumb near the palm plane on the wrong side for its hand, a finger near that
// plane with negative y; never the forearm.
bool mirrorsAcquiredSeed(int channelIndex, bool leftHand, const Eigen::Vector3d& outputMm);

class FusionSolverEngine final : public SolverEngine {
public:
    std::unique_ptr<SolverEngine> clone() const override;

    void initialize(const CalibParams& calib, const SolverSettings& settings,
                    const std::string& calibrationSource) override;
    void setEnableZupt(bool enable) override;
    void setMagInterfOptions(const SolverInterferenceCriteria& criteria) override;
    bool acquire(const std::vector<CouplingMatrix>& samples, const std::vector<ImuReading>& rx,
                 const std::vector<ImuReading>& tx, double sampleRateHz) override;
    void solveImuSample(StepResult& out, const CouplingMatrix& coupling, ImuSample& imu,
                        std::int32_t sampleIndex, std::int32_t elapsedSamples) override;
    void setGyroBiases(const Eigen::Vector3d& rxBiasDps, bool rxValid, const Eigen::Vector3d& txBiasDps,
                       bool txValid) override;
    void setReferencePosition(const Eigen::Vector3d& positionMm, bool valid) override;
    void resetToPose(const Eigen::Vector3d& seedM) override;
    void resetToPosition(const Eigen::Vector3d& positionMm) override;

    bool initialised() const override { return initialised_; }
    void setReacquireAllowed(bool allowed) override { reacquireAllowed_ = allowed; }
    bool reacquireAttempted() const override { return reacquireAttempted_; }
    const StepResult& last() const override { return last_; }

    // One sample: tx is null when no transmitter reading is passed; a sample index below 1
    // continues the engine's own count. elapsedSamples as for solveImuSample.
    void step(StepResult& out, const CouplingMatrix& coupling, const ImuReading& rx, const ImuReading* tx,
              std::int32_t sampleIndex, std::int32_t elapsedSamples = 1);

    const SolverSettings& settings() const { return settings_; }
    const FusionSettings& fusionSettings() const { return fusionSettings_; }
    const FusionFilter& mainFilter() const { return filterA_; }
    const FusionFilter& secondFilter() const { return filterB_; }
    const CoilSolver& solver() const { return solver_; }
    double sampleRateHz() const { return sampleRateHz_; }
    int sign() const { return sign_; }
    std::int32_t consecutiveFailures() const { return consecutiveFailures_; }
    bool referenceValid() const { return referenceValid_; }

private:
    CoilFitSettings acquisitionLimits() const;
    bool fusionOn() const { return settings_.fusionFilterEnabled && calib_.imu_R_ic_valid; }
    void fillFusionSettings(double rateHz);
    int decideSign(const std::vector<CouplingMatrix>& candidates) const;
    bool reacquire(const CouplingMatrix& coupling);
    Eigen::Vector3d toSolverFrame(const Eigen::Vector3d& positionMm) const;
    void moveLastReported(const Eigen::Vector3d& positionM);

    CalibParams calib_;
    SolverSettings settings_;
    FusionSettings fusionSettings_;
    CoilSolver solver_;
    FusionFilter filterA_;
    FusionFilter filterB_;
    CoilFit coilFit_;
    bool initialised_ = false;
    StepResult last_;
    std::int32_t consecutiveFailures_ = 0;
    std::int32_t reacquireCooldown_ = 0;
    std::int32_t sampleCounter_ = 0;
    double sampleRateHz_ = 0.0;
    std::string calibrationSource_;
    Eigen::Vector3d rxGyroBiasDps_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d txGyroBiasDps_ = Eigen::Vector3d::Zero();
    bool rxGyroBiasValid_ = false;
    bool txGyroBiasValid_ = false;
    Eigen::Vector3d referencePositionMm_ = Eigen::Vector3d::Zero();
    bool referenceValid_ = false;
    bool reacquireAllowed_ = true;
    bool reacquireAttempted_ = false;
    int sign_ = 1;
};

} // namespace tavelin_magsensor
