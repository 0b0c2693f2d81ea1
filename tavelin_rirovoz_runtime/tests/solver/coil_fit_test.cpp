/*
 * Checks the one-shot pose fit by synthesising 3x3 coupling matrices from known poses and asking
 * for those poses back. prepareCoilFit turns a matrix into a problem with a start distance and
 * candidate positions, closedFormAttitude gives a rotation for a position, refineCoilPose improves
 * a pose, and fitCoilPose returns the final pose with its gate verdict. The ideal dipole serves
 * where numbers can be worked out by hand, the realistic calibration where recovery of the true
 * pose is the measure. The tests share constants but no mutable state.
 */
#include "solver/coil_fit.h"

#include "api/calib_params.h"
#include "glove_stream/coupling_synth.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <random>

namespace tavelin_magsensor {
namespace {

using glove_stream::idealCalib;
using glove_stream::realisticCalib;
using glove_stream::synthCoupling;

// Doubles as the cost of a refused input and, negated, as an x limit that lets every finite
// position through.
constexpr double kInf = std::numeric_limits<double>::infinity();

// On the x axis at 0.1 m the ideal coupling is diag(2, -1, -1) / 0.1^3 = diag(2000, -1000, -1000),
// the source of the hand-checked numbers below.
const CoilPose kIdealPose{{0.1, 0.0, 0.0}, rot::kIdentity};

// Each refusal has to show in all entry points alike: a problem that is not ready, infinite seed
// costs and an invalid fit with no candidates.
TEST(CoilFit, UnusableInputIsNotReady)
{
    CalibParams noTransmitter = idealCalib();
    noTransmitter.M_tx.setZero();
    CalibParams flatTransmitter = idealCalib();
    // Two equal columns make the matrix singular although none of its entries is zero or
    // non-finite, so a check for zeros would not catch it.
    flatTransmitter.M_tx.col(2) = flatTransmitter.M_tx.col(0);
    CouplingMatrix withNan = synthCoupling(idealCalib(), kIdealPose);
    withNan(1, 2) = std::nan("");
    CoilFitSettings negativeDirections;
    negativeDirections.directionCount = -1;
    struct Case {
        const char* name;
        CouplingMatrix measured;
        CalibParams params;
        CoilFitSettings settings;
    } const kCases[] = {
        {"zero measurement", CouplingMatrix::Zero(), idealCalib(), {}},
        {"zero transmitter matrix", synthCoupling(idealCalib(), kIdealPose), noTransmitter, {}},
        {"singular transmitter matrix", synthCoupling(idealCalib(), kIdealPose), flatTransmitter, {}},
        {"NaN in the measurement", withNan, idealCalib(), {}},
        {"negative direction count", synthCoupling(idealCalib(), kIdealPose), idealCalib(), negativeDirections},
    };
    for (const Case& c : kCases) {
        EXPECT_FALSE(prepareCoilFit(c.measured, c.params, c.settings).ready()) << c.name;
        EXPECT_EQ(seedCost(c.measured, c.params, c.settings), kInf) << c.name;
        EXPECT_EQ(refinedSeedCost(c.measured, c.params, c.settings), kInf) << c.name;
        const CoilFitResult fit = fitCoilPose(c.measured, c.params, c.settings);
        EXPECT_FALSE(fit.valid) << c.name;
        EXPECT_EQ(fit.candidateCount, 0) << c.name;
        // Even a refused fit must hand back finite numbers, so a NaN in the measurement may not
        // leak into the pose.
        EXPECT_TRUE(fit.positionM.allFinite() && rot::isFinite(fit.quaternion)) << c.name;
    }
}

TEST(CoilFit, IdealModelStartsAndCandidates)
{
    const CouplingMatrix measured = synthCoupling(idealCalib(), kIdealPose);
    CoilFitSettings settings;
    const CoilFitProblem problem = prepareCoilFit(measured, idealCalib(), settings);
    ASSERT_TRUE(problem.ready());
    // 2000^2 + 1000^2 + 1000^2 = 6e6.
    EXPECT_NEAR(problem.measuredNormalised().squaredNorm(), 6e6, 1e-3);
    EXPECT_NEAR(problem.startDistanceM(), 0.1, 1e-12);
    // An eigenvector's sign is arbitrary, so just its alignment with the x axis is checked.
    EXPECT_NEAR(std::abs(problem.direction().x()), 1.0, 1e-12);
    // Two principal starts plus three shells of 18 spiral directions: 2 + 3 * 18 = 56.
    ASSERT_EQ(problem.candidateCount(), 56);
    const Eigen::Vector3d firstSpiral = problem.candidate(2) / problem.startDistanceM();
    // The first of 18 spiral directions has z = 1 - 1/18 = 0.9444 and x = sqrt(1 - z^2) = 0.3287.
    // Dividing by the start distance also proves that the first shell lies at that distance, 0.1
    // m.
    EXPECT_NEAR(firstSpiral.x(), 0.3286710990610898, 1e-12);
    EXPECT_NEAR(firstSpiral.y(), 0.0, 1e-12);
    EXPECT_NEAR(firstSpiral.z(), 0.9444444444444444, 1e-12);
    // Index 20 opens the second shell and index 38 the third, both closer in than the start
    // distance.
    EXPECT_NEAR(problem.candidate(2 + 18).norm(), 0.06, 1e-12);
    EXPECT_NEAR(problem.candidate(2 + 36).norm(), 0.035, 1e-12);

    settings.directionCount = 0;
    // Zero directions is a valid setting, unlike -1: the spiral shells vanish and the two
    // principal starts remain.
    EXPECT_EQ(prepareCoilFit(measured, idealCalib(), settings).candidateCount(), 2);

    // Either principal start already has the exact attitude.
    for (int index : {0, 1}) {
        // The attitude is solved from the field matrix at the candidate itself, so a start on the
        // true axis and distance needs no refinement.
        const CoilPose start{problem.candidate(index),
                             closedFormAttitude(problem.measuredNormalised(),
                                                fieldMatrix(makeDipoleFieldModel(idealCalib(), kCoilFieldRule),
                                                            problem.candidate(index)))};
        EXPECT_NEAR(rot::quatAngle(start.quat, rot::kIdentity), 0.0, 1e-9);
        EXPECT_LT(coilPoseCost(problem, idealCalib(), start), 1e-12);
    }
}

// The range follows (6 / power)^(1/6) for unit strength, held to 0.01..2 m. A power of 6e6 gives
// (1e-6)^(1/6) = 0.1 m; 1e-12 would give about 135 m and is cut to 2; 1e30 would give about
// 0.00001 m and is raised to 0.01. Zero strength also ends at the lower bound.
TEST(CoilFit, StartDistanceIsClamped)
{
    EXPECT_DOUBLE_EQ(startRangeM(1.0, 1e-12, 1.0 / 6.0), 2.0);
    EXPECT_DOUBLE_EQ(startRangeM(1.0, 1e30, 1.0 / 6.0), 0.01);
    EXPECT_DOUBLE_EQ(startRangeM(0.0, 1.0, 1.0 / 6.0), 0.01);
    EXPECT_NEAR(startRangeM(1.0, 6e6, 1.0 / 6.0), 0.1, 1e-15);
}

// The gate judges a finished fit and does not steer it: every row must give the same valid pose at
// (100, 0, 0) mm, and only inGate may differ. For example, a maximum distance of 50 mm rejects the
// 100 mm pose but leaves valid set.
TEST(CoilFit, IdealModelFitAndGate)
{
    const CouplingMatrix measured = synthCoupling(idealCalib(), kIdealPose);
    struct Case {
        const char* name;
        double maxZMm, minXMm, maxDistanceMm;
        bool inGate;
    } const kCases[] = {
        {"default gate", 20.0, -kInf, 220.0, true},
        {"z above the limit", -1.0, -kInf, 220.0, false},
        {"too far for the gate", 20.0, -kInf, 50.0, false},
        {"x below the limit", 20.0, 150.0, 220.0, false},
    };
    for (const Case& c : kCases) {
        CoilFitSettings settings;
        settings.maxZMm = c.maxZMm;
        settings.minXMm = c.minXMm;
        settings.maxDistanceMm = c.maxDistanceMm;
        const CoilFitResult fit = fitCoilPose(measured, idealCalib(), settings);
        ASSERT_TRUE(fit.valid) << c.name;
        EXPECT_EQ(fit.inGate, c.inGate) << c.name;
        EXPECT_EQ(fit.candidateCount, 56) << c.name;
        // The pure dipole is the same at p and -p; the first principal start, on the
        // eigenvector's own sign, wins the tie.
        EXPECT_NEAR(fit.positionM.x(), 0.1, 1e-9) << c.name;
        EXPECT_NEAR(fit.positionM.y(), 0.0, 1e-9) << c.name;
        EXPECT_NEAR(fit.positionM.z(), 0.0, 1e-9) << c.name;
        EXPECT_NEAR(rot::quatAngle(fit.quaternion, rot::kIdentity), 0.0, 1e-9) << c.name;
        EXPECT_LT(fit.cost, 1e-12) << c.name;
        // The ideal calibration moves nothing between the two outputs, so they differ just by the
        // factor from metres to millimetres.
        EXPECT_TRUE(fit.positionOutMm.isApprox(1000.0 * fit.positionM)) << c.name;
    }
}

// A value equal to a limit fails, so z = 20 is out while 19.999 is in; the x limit below follows
// the same rule.
TEST(CoilFit, GateLimitsAreExclusive)
{
    const CoilFitSettings settings; // z < 20, 30 < distance < 220
    struct Case {
        const char* name;
        Eigen::Vector3d outMm;
        bool passes;
    } const kCases[] = {
        {"inside", {100, 0, 0}, true},
        {"z at the limit", {100, 0, 20}, false},
        {"z just below", {100, 0, 19.999}, true},
        {"at the minimum distance", {30, 0, 0}, false},
        {"at the maximum distance", {0, 220, 0}, false},
        {"just inside the maximum", {0, 219.999, 0}, true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(passesCoilFitGate(c.outMm, settings), c.passes) << c.name;
    }
    CoilFitSettings xLimited;
    xLimited.minXMm = 50.0;
    EXPECT_FALSE(passesCoilFitGate({50, 0, 0}, xLimited));
    EXPECT_TRUE(passesCoilFitGate({50.001, 0, 0}, xLimited));
}

// Starting on the solution must count as convergence after one iteration, although there is no
// cost left to reduce.
TEST(CoilFit, ExactStartConvergesAtOnce)
{
    const CalibParams params = realisticCalib();
    const CoilPose truth{{0.08, 0.03, -0.06}, rot::normalized({0.1, 0.2, -0.3, 0.9})};
    const CoilFitProblem problem = prepareCoilFit(synthCoupling(params, truth), params, {});
    const CoilPoseRefinement refined = refineCoilPose(problem, params, truth);
    EXPECT_TRUE(refined.converged);
    EXPECT_EQ(refined.iterations, 1);
    EXPECT_LT(refined.cost, 1e-12);
}

TEST(CoilFit, ClosestRotationRemovesScaleAndReflection)
{
    const rot::Quat q = rot::normalized({0.3, -0.4, 0.2, 0.6});
    const Eigen::Matrix3d r = rot::toMatrix(q);
    // The factor before the last r is symmetric and positive, a pure stretch, so the polar
    // decomposition must return r itself whatever the scale 2.5 and the uneven 1, 2, 3.
    EXPECT_NEAR(rot::quatAngle(closestRotation(2.5 * r * Eigen::Vector3d(1.0, 2.0, 3.0).asDiagonal() * r.transpose() * r), q), 0.0, 1e-12);
    const rot::Quat halfTurn = closestRotation(Eigen::Vector3d(-1.0, -1.0, 1.0).asDiagonal());
    // Quaternions are stored x, y, z, w, so {0, 0, 1, 0} is the half turn about z that diag(-1,
    // -1, 1) describes.
    EXPECT_NEAR(rot::quatAngle(halfTurn, {0, 0, 1, 0}), 0.0, 1e-12);
    // A reflection is turned into the nearest proper rotation.
    const Eigen::Matrix3d reflected = Eigen::Vector3d(3.0, 2.0, -1.0).asDiagonal();
    EXPECT_NEAR(rot::toMatrix(closestRotation(reflected)).determinant(), 1.0, 1e-12);
}

TEST(CoilFit, SignProbesPreferTheTrueSign)
{
    const CalibParams params = realisticCalib();
    const CoilPose truth{{0.09, -0.02, -0.07}, rot::normalized({-0.2, 0.1, 0.4, 0.85})};
    const CouplingMatrix measured = synthCoupling(params, truth);
    // Flips the field part alone. With measured = field + offset, -measured + 2 * offset = -field
    // + offset; a plain minus would flip the bias and C_elec too and test a different error.
    const CouplingMatrix negated = -measured + 2.0 * (params.bias.replicate<1, 3>() + params.C_elec);
    // The coarse seed cost must separate the signs by at least a factor of two; after refinement
    // the gap widens from below 1e-12 to above 1.
    EXPECT_LT(seedCost(measured, params, {}), 0.5 * seedCost(negated, params, {}));
    EXPECT_LT(refinedSeedCost(measured, params, {}), 1e-12);
    EXPECT_GT(refinedSeedCost(negated, params, {}), 1.0);
}

// Noise-free matrices of random in-gate poses under a calibration with every term on.
TEST(CoilFit, RealisticRandomPosesAreRecovered)
{
    const CalibParams params = realisticCalib();
    // The fixed seed repeats the same poses on each run with the same library, so a failing index
    // can be looked up again.
    std::mt19937_64 rng(42);
    double worstMm = 0.0, worstDeg = 0.0;
    for (int i = 0; i < 200; ++i) {
        const CoilPose truth = glove_stream::randomInGatePose(params, rng);
        const CoilFitResult fit = fitCoilPose(synthCoupling(params, truth), params, {});
        ASSERT_TRUE(fit.valid && fit.inGate) << i;
        worstMm = std::max(worstMm, 1000.0 * (fit.positionM - truth.positionM).norm());
        worstDeg = std::max(worstDeg, rot::quatAngle(fit.quaternion, truth.quat) * rot::kRadToDeg);
    }
    // The bounds hold for the worst of the 200 poses, in millimetres and degrees, not for an
    // average that could hide one wrong minimum.
    EXPECT_LE(worstMm, 0.1);
    EXPECT_LE(worstDeg, 0.1);
}

} // namespace
} // namespace tavelin_magsensor
