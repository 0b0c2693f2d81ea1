/*
 * Stands in for a real solver engine, so that a test can steer what the runtime gets back and then
 * inspect what it asked for. Steps, resets and acquisitions append their arguments to public
 * vectors in call order, while a few script fields decide the answers. No solving takes place: the
 * coupling matrices are ignored apart from how many of them acquire receives. The records are
 * never cleared here, so they span repeated initialisations.
 */
#pragma once

// A SolverEngine that records what the runtime asks of it and answers from scripted values.

#include "solver/solver_engine.h"

#include <vector>

namespace tavelin_magsensor::test_support {

class FakeSolverEngine : public SolverEngine {
public:
    // The copy takes the script, the state and the calls recorded so far. From then on the two
    // record separately, so a test holding the original does not see calls made on the clone.
    std::unique_ptr<SolverEngine> clone() const override { return std::make_unique<FakeSolverEngine>(*this); }

    void initialize(const CalibParams&, const SolverSettings& settings, const std::string& source) override
    {
        initializeCalls.push_back(settings);
        sources.push_back(source);
        // A new initialisation drops readiness, so initialised() stays false until an acquire
        // succeeds again.
        ready = false;
    }
    void setEnableZupt(bool enable) override { zuptCalls.push_back(enable); }
    void setMagInterfOptions(const SolverInterferenceCriteria& criteria) override
    {
        criteriaCalls.push_back(criteria);
    }
    bool acquire(const std::vector<CouplingMatrix>& samples, const std::vector<ImuReading>&,
                 const std::vector<ImuReading>&, double sampleRateHz) override
    {
        acquireCalls.push_back({samples.size(), sampleRateHz});
        // Readiness is sticky: a failed acquire returns false but leaves an engine that was
        // already ready in that state. An empty sample list fails whatever the script says.
        ready = ready || (acquireSucceeds && !samples.empty());
        return acquireSucceeds && !samples.empty();
    }
    void solveImuSample(StepResult& out, const CouplingMatrix&, ImuSample& imu, std::int32_t sampleIndex,
                        std::int32_t elapsedSamples) override
    {
        samples.push_back(imu);
        sampleIndices.push_back(sampleIndex);
        elapsedSampleCounts.push_back(elapsedSamples);
        // Worked out afresh on each step from the permission in force at that moment. The script
        // flag is not consumed, so with permission given each step reports an attempt until the
        // test clears it.
        reacquireUsed = reacquireAllowed && reacquireOnNextStep;
        out = scriptedResult;
        // Kept as a copy, so last() still returns what this step answered if the test edits
        // scriptedResult afterwards.
        stored = scriptedResult;
    }
    void setGyroBiases(const Eigen::Vector3d& rxBiasDps, bool rxValid, const Eigen::Vector3d& txBiasDps,
                       bool txValid) override
    {
        gyroBiasCalls.push_back({rxBiasDps, rxValid, txBiasDps, txValid});
    }
    void setReferencePosition(const Eigen::Vector3d& positionMm, bool valid) override
    {
        referenceCalls.push_back({positionMm, valid});
    }
    void resetToPose(const Eigen::Vector3d& seedM) override { poseResets.push_back(seedM); }
    void resetToPosition(const Eigen::Vector3d& positionMm) override { positionResets.push_back(positionMm); }
    bool initialised() const override { return ready; }
    void setReacquireAllowed(bool allowed) override { reacquireAllowed = allowed; }
    bool reacquireAttempted() const override { return reacquireUsed; }
    const StepResult& last() const override { return stored; }

    struct AcquireCall {
        std::size_t sampleCount;
        double sampleRateHz;
    };
    struct GyroBiasCall {
        Eigen::Vector3d rxBiasDps;
        bool rxValid;
        Eigen::Vector3d txBiasDps;
        bool txValid;
    };
    struct ReferenceCall {
        Eigen::Vector3d positionMm;
        bool valid;
    };

    // Script.
    bool acquireSucceeds = true;
    bool reacquireOnNextStep = false;
    StepResult scriptedResult;

    // State and record.
    bool ready = false;
    bool reacquireAllowed = true;
    bool reacquireUsed = false;
    StepResult stored;
    std::vector<SolverSettings> initializeCalls;
    std::vector<std::string> sources;
    std::vector<bool> zuptCalls;
    std::vector<SolverInterferenceCriteria> criteriaCalls;
    std::vector<AcquireCall> acquireCalls;
    // This vector and the next two grow together in solveImuSample, so entry k of each belongs to
    // the same step.
    std::vector<ImuSample> samples;
    std::vector<std::int32_t> sampleIndices;
    std::vector<std::int32_t> elapsedSampleCounts;
    std::vector<GyroBiasCall> gyroBiasCalls;
    std::vector<ReferenceCall> referenceCalls;
    std::vector<Eigen::Vector3d> poseResets;
    std::vector<Eigen::Vector3d> positionResets;
};

} // namespace tavelin_magsensor::test_support
