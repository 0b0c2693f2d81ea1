// The interference gate sample by sample: counts, the instant vote, solve failures, the gyro
// limit, recovery and the drift detector.

#include "solver/interference_gate.h"
#include "solver/rotation_ops.h"

#include "api/rotation_math.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelin_magsensor {
namespace {

// Drives the interference gate with hand-made samples and notes at which one the disturbed flag
// turns on or off. The gate keeps its counters and drift reference between updates, so a case
// needs a new gate and its samples in order. Evidence has to persist before the flag is set,
// except that two high residuals in a row set it at once, and a run of good samples clears it. The
// detectors can be switched off one by one through the gate's enables, which lets a test isolate a
// single path.
constexpr double kDt100 = 0.01;

// A calm baseline: solved, at rest, 1 g along z and a small residual. Tests change only the field
// they are about.
GateInput good(double residualRatio = 0.01)
{
    GateInput in;
    in.initialised = true;
    in.valid = true;
    in.residualRatio = residualRatio;
    in.measuredPositionM = {0.1, 0.0, 0.0};
    in.rxAccG = Eigen::Vector3d::UnitZ();
    return in;
}

// Keeps the low residual of good(), so evidence from these samples can come only from the failed
// solve.
GateInput failed()
{
    GateInput in = good();
    in.valid = false;
    return in;
}

// The sample (1-based) at which the flag first turns on; 0 when it never does.
int disturbedAt(InterferenceGate& gate, const std::vector<GateInput>& inputs, double dtS)
{
    const InterferenceGateSettings settings;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (gate.update(settings, inputs[i], dtS).disturbed) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// The expected counts fit 30 ms of samples with a minimum of three: 1000 Hz gives 30 and 200 Hz
// gives 6, 120 Hz comes to 3.6 and gives 4, and 50 Hz comes to 1.5 and is raised to 3.
TEST(InterferenceGate, CountLimitFollowsTheSampleRate)
{
    const InterferenceGateSettings s;
    struct Case {
        double rateHz;
        int count;
    } const cases[] = {{120.0, 4}, {100.0, 3}, {50.0, 3}, {1000.0, 30}, {200.0, 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(InterferenceGate::countLimit(s, 1.0 / c.rateHz), c.count) << c.rateHz;
    }
}

TEST(InterferenceGate, EvidenceTable)
{
    // The two fast inputs separate the detectors at 2300 deg/s: a high residual is disregarded at
    // that rate, while a failed solve still counts.
    const double high = 0.2; // above the threshold of 0.08 at rest
    GateInput fastHigh = good(0.5); // above even the threshold at that rate
    fastHigh.rxRateRawDps = {2300.0, 0.0, 0.0};
    fastHigh.relativeRateDps = 2300.0;
    GateInput fastFailed = failed();
    fastFailed.rxRateRawDps = {0.0, 2300.0, 0.0};
    struct Case {
        const char* name;
        GateEnables enables;
        std::vector<GateInput> inputs;
        double dtS;
        // With the vote off, two waits add up. At 100 Hz the third bad sample is the first
        // evidence and the flag needs three in a row of those, so samples 3, 4 and 5 give 5; at
        // 120 Hz the first evidence is sample 4, which gives 6. Solve failures follow the same
        // sum.
        int disturbedAt;
    } const cases[] = {
        {"two high residuals in a row: at once", kAllGatesOn, {good(), good(high), good(high)}, kDt100, 3},
        {"one high residual between good ones", kAllGatesOn, {good(high), good(), good(high), good()}, kDt100, 0},
        {"vote off: still residual counts N = 3, then onset 3", {1, 1, 0, 1, 1},
         std::vector<GateInput>(8, good(high)), kDt100, 5},
        {"vote off at 120 Hz: N = 4", {1, 1, 0, 1, 1}, std::vector<GateInput>(8, good(high)), 1.0 / 120.0, 6},
        {"solve failures at 100 Hz: evidence from the 3rd", kAllGatesOn, std::vector<GateInput>(6, failed()),
         kDt100, 5},
        {"solve failures at 120 Hz", kAllGatesOn, std::vector<GateInput>(8, failed()), 1.0 / 120.0, 6},
        {"solve failures at 2300 deg/s still count", kAllGatesOn, std::vector<GateInput>(6, fastFailed), kDt100, 5},
        {"solve failure detector off", {1, 1, 1, 1, 0}, std::vector<GateInput>(10, failed()), kDt100, 0},
        {"high residuals at 2300 deg/s count nothing", kAllGatesOn, std::vector<GateInput>(10, fastHigh), kDt100, 0},
        {"all detectors off", {0, 0, 0, 0, 0}, std::vector<GateInput>(10, good(high)), kDt100, 0},
        {"second filter's residual of -1", kAllGatesOn, std::vector<GateInput>(10, good(-1.0)), kDt100, 0},
    };
    for (const Case& c : cases) {
        InterferenceGate gate;
        gate.enables = c.enables;
        EXPECT_EQ(disturbedAt(gate, c.inputs, c.dtS), c.disturbedAt) << c.name;
    }
}

// The same residual of 0.2 would set the flag at the second sample of an initialised filter. Here
// the drift threshold is infinite, so no drift can exceed it, and the residual is returned without
// the still offset taken off.
TEST(InterferenceGate, NotInitialisedCountsAsNotDisturbed)
{
    InterferenceGate gate;
    GateInput in = good(0.2);
    in.initialised = false;
    const InterferenceGateSettings s;
    for (int i = 0; i < 5; ++i) {
        const GateOutput out = gate.update(s, in, kDt100);
        EXPECT_FALSE(out.disturbed);
        EXPECT_TRUE(std::isinf(out.driftThresholdDps));
        EXPECT_EQ(out.compensatedResidual, 0.2);
    }
}

TEST(InterferenceGate, TwentyGoodSamplesClearTheFlag)
{
    struct Case {
        const char* name;
        GateEnables enablesAfterOnset;
        double goodResidual;
        // The last row shows the gap between setting and clearing: 0.8 of the threshold of 0.08 is
        // 0.064, so 0.07 is too low to be evidence but too high to count as good, and the flag
        // holds for all 40 samples. Clearing does not depend on the enables, so switching
        // detectors off cannot leave the flag stuck.
        int clearedAt; // good samples until the flag clears; 0 when it stays
    } const cases[] = {
        {"good samples", kAllGatesOn, 0.01, 20},
        {"all detectors switched off meanwhile", {0, 0, 0, 0, 0}, 0.01, 20},
        {"second filter's residual counts as good", kAllGatesOn, -1.0, 20},
        {"residual above 0.8 of the threshold is not good", kAllGatesOn, 0.07, 0},
    };
    const InterferenceGateSettings s;
    for (const Case& c : cases) {
        InterferenceGate gate;
        // One high residual is not enough; the second in a row sets the flag.
        gate.update(s, good(0.2), kDt100);
        ASSERT_TRUE(gate.update(s, good(0.2), kDt100).disturbed) << c.name;
        gate.enables = c.enablesAfterOnset;
        int clearedAt = 0;
        for (int i = 1; i <= 40 && clearedAt == 0; ++i) {
            if (!gate.update(s, good(c.goodResidual), kDt100).disturbed) {
                clearedAt = i;
            }
        }
        EXPECT_EQ(clearedAt, c.clearedAt) << c.name;
    }
}

TEST(InterferenceGate, MagneticOrientationDriftingAgainstTheGyroscopeIsEvidence)
{
    const InterferenceGateSettings s;
    struct Case {
        const char* name;
        double residualRatio; // compensated: minus the still offset of 0.036
        bool evidence;
    } const cases[] = {{"poor fit: the drift reference stays", 0.15, true},
                       {"good fit: re-anchored every sample", 0.05, false}};
    for (const Case& c : cases) {
        InterferenceGate gate;
        // Only the drift detector stays on, so the residual of 0.15 cannot set the flag by itself
        // and serves only to keep the reference from moving.
        gate.enables = {1, 0, 0, 0, 0};
        GateOutput out;
        bool disturbed = false;
        for (int i = 0; i < 12; ++i) {
            GateInput in = good(c.residualRatio);
            // The solve turns 0.25 degrees per sample about z while the gyroscope reports no
            // rotation, so the whole 25 deg/s is drift and exceeds the threshold of 20.
            in.measuredOrientation = rotationExp(Eigen::Vector3d(0.0, 0.0, 25.0 * rot::kDegToRad * kDt100 * i));
            out = gate.update(s, in, kDt100);
            disturbed = disturbed || out.disturbed;
        }
        EXPECT_EQ(out.driftThresholdDps, 20.0) << c.name;
        if (c.evidence) {
            EXPECT_NEAR(out.driftRateDps, 25.0, 0.5) << c.name;
        } else {
            EXPECT_EQ(out.driftRateDps, 0.0) << c.name;
        }
        // Drift evidence also has to persist, so the turn goes on for four more samples before the
        // flag is judged.
        for (int i = 12; i < 16; ++i) {
            GateInput in = good(c.residualRatio);
            in.measuredOrientation = rotationExp(Eigen::Vector3d(0.0, 0.0, 25.0 * rot::kDegToRad * kDt100 * i));
            disturbed = disturbed || gate.update(s, in, kDt100).disturbed;
        }
        EXPECT_EQ(disturbed, c.evidence) << c.name;
    }
}

// Updates that each cover several samples (the runtime skipped some) integrate the gyroscope
// over the whole time and measure the drift per second, not per update.
TEST(InterferenceGate, DriftRateHoldsWhenUpdatesCoverSeveralSamples)
{
    const InterferenceGateSettings s;
    struct Case {
        const char* name;
        double gyroDps;     // what the inertial sensors say the receiver turns
        double measuredDps; // what the magnetic solve says
        double driftDps;    // expected drift rate; evidence above 20 + 0.6 x gyro
    } const cases[] = {{"solve follows the gyroscope", 40.0, 40.0, 0.0},
                       {"solve drifts away from the gyroscope", 10.0, 40.0, 30.0}};
    for (const Case& c : cases) {
        // At three samples per update the second case turns 1.2 degrees by the solve and 0.3 by
        // the gyroscope. The difference of 0.9 degrees over 0.03 s is 30 deg/s, above its
        // threshold of 20 + 0.6 x 10 = 26. Taking each update for one sample would triple the
        // rate.
        for (const std::int32_t elapsed : {1, 3, 5}) {
            InterferenceGate gate;
            gate.enables = {1, 0, 0, 0, 0};
            GateOutput out;
            bool disturbed = false;
            for (int i = 0; i < 16; ++i) {
                GateInput in = good(0.15); // a poor fit: the drift reference is not re-anchored
                in.elapsedSamples = elapsed;
                in.driftRateRadS = Eigen::Vector3d(0.0, 0.0, c.gyroDps * rot::kDegToRad);
                in.measuredOrientation =
                    rotationExp(Eigen::Vector3d(0.0, 0.0, c.measuredDps * rot::kDegToRad * kDt100 * elapsed * i));
                out = gate.update(s, in, kDt100);
                disturbed = disturbed || out.disturbed;
                // Read after eleven intervals, when the drift estimate is expected to have
                // settled; the remaining updates give the flag time to turn on.
                if (i == 11) {
                    EXPECT_NEAR(out.driftRateDps, c.driftDps, 0.5) << c.name << ", " << elapsed << " samples per update";
                }
            }
            EXPECT_EQ(disturbed, c.driftDps > 0.0) << c.name << ", " << elapsed << " samples per update";
        }
    }
}

} // namespace
} // namespace tavelin_magsensor
