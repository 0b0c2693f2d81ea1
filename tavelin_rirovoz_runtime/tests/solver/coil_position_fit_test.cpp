/*
 * Checks the stateful position fit, which takes a rotation as given and splits a coupling matrix
 * into a position and a rank-one disturbance. After configure, each usable step updates the anchor
 * position, the carried disturbance and a buffer of residual rows, and a full buffer updates the
 * disturbance direction. The hold weight decides how much of the fitted position reaches the
 * output. Measurements are built from the fit's own prediction, so the true position and
 * disturbance are known exactly.
 */
#include "solver/coil_position_fit.h"

#include "api/calib_params.h"
#include "glove_stream/coupling_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavelin_magsensor {
namespace {

// The position fit's model carries no octupole term.
CalibParams calibWithoutOctupole()
{
    CalibParams params = glove_stream::realisticCalib();
    params.O3.fill(0.0);
    return params;
}

// The shared truth for the tests here; inputs are offset from this position to see whether the fit
// moves back to it.
const Eigen::Vector3d kTruePositionM(0.09, -0.03, -0.06);
const Eigen::Matrix3d kRotation = rot::toMatrix(rot::normalized({0.1, -0.2, 0.3, 0.9}));
// Equal components of 1/sqrt(3), the direction a freshly configured fit starts with. The
// pass-through test compares it exactly, so the digits matter.
const Eigen::Vector3d kUnitDirection = Eigen::Vector3d::Constant(0.5773502691896258);

// Measurement at the true position plus the disturbance (A x) u^T.
CouplingMatrix disturbed(const CalibParams& params, const CoilFit& fit, const Eigen::Vector3d& fieldX,
                         const Eigen::Vector3d& direction)
{
    const Eigen::Matrix3d receiverMap = params.K_rx * kRotation.transpose();
    // Bias and C_elec go on top of the prediction so that the sum looks like a raw measurement.
    // The last term has rank one: each column is the same vector, receiverMap * fieldX, scaled by
    // one component of the direction.
    return fit.predictCoupling(kTruePositionM, kRotation) + params.bias.replicate<1, 3>() + params.C_elec +
           (receiverMap * fieldX) * direction.transpose();
}

CoilFit configuredFit(const CalibParams& params)
{
    // Each caller gets a new fit, so no anchor, carried field or buffered row passes from one case
    // to the next.
    CoilFit fit;
    fit.configure(params, {});
    return fit;
}

// An unusable step must hand the input through and leave no trace in the state: no buffered row,
// no anchor and the starting direction unchanged.
TEST(CoilPositionFit, UnusableInputPassesThrough)
{
    const CalibParams params = calibWithoutOctupole();
    const Eigen::Vector3d input(0.1, 0.0, -0.05);
    Eigen::Matrix3d nanRotation = kRotation;
    nanRotation(1, 1) = std::nan("");
    struct Case {
        const char* name;
        Eigen::Vector3d input;
        bool valid;
        Eigen::Matrix3d rotation;
    } const kCases[] = {
        {"input not valid", input, false, kRotation},
        {"non-finite rotation", input, true, nanRotation},
        {"non-finite input position", Eigen::Vector3d(std::nan(""), 0, 0), true, kRotation},
    };
    for (const Case& c : kCases) {
        CoilFit fit = configuredFit(params);
        const CoilFitStepResult result =
            fit.step(disturbed(params, fit, Eigen::Vector3d::Zero(), kUnitDirection), c.input, c.valid, c.rotation, 30.0);
        EXPECT_EQ(result.blend, 0.0) << c.name;
        EXPECT_EQ(result.disturbance, 0.0) << c.name;
        // NaN compares unequal to itself, so the component-wise check is waived for the non-finite
        // input.
        EXPECT_TRUE(result.positionM.cwiseEqual(c.input).all() || !c.input.allFinite()) << c.name;
        EXPECT_EQ(result.direction, kUnitDirection) << c.name;
        EXPECT_EQ(fit.residualRowCount(), 0u) << c.name;
        EXPECT_FALSE(fit.anchorValid()) << c.name;
    }
}

// The blend is max(0, 1 - 1 / holdWeight): a weight of 2 gives 0.5 and 30 gives about 0.967, while
// 0.5 would give -1 and is held at 0.
TEST(CoilPositionFit, HoldWeightBlendsTheFit)
{
    const CalibParams params = calibWithoutOctupole();
    // About 5.4 mm from the truth, so a weight of 2 leaves the output about 2.7 mm off while the
    // anchor itself is on target.
    const Eigen::Vector3d input = kTruePositionM + Eigen::Vector3d(0.004, -0.003, 0.002);
    struct Case {
        const char* name;
        double holdWeight;
        double blend;
    } const kCases[] = {
        {"filter not holding", 1.0, 0.0},
        {"below one", 0.5, 0.0},
        {"half", 2.0, 0.5},
        {"holding", 30.0, 1.0 - 1.0 / 30.0},
    };
    for (const Case& c : kCases) {
        CoilFit fit = configuredFit(params);
        const CoilFitStepResult result =
            fit.step(disturbed(params, fit, Eigen::Vector3d::Zero(), kUnitDirection), input, true, kRotation, c.holdWeight);
        EXPECT_DOUBLE_EQ(result.blend, c.blend) << c.name;
        // The fit runs and leaves its state whatever the blend.
        EXPECT_EQ(fit.residualRowCount(), 1u) << c.name;
        EXPECT_LT((fit.anchorM() - kTruePositionM).norm(), 1e-6) << c.name;
        // The expected output is built from the anchor, not the truth, so the tiny remaining fit
        // error does not count against the blend.
        const Eigen::Vector3d expected = (1.0 - c.blend) * input + c.blend * fit.anchorM();
        EXPECT_LT((result.positionM - expected).norm(), 1e-15) << c.name;
    }
}

TEST(CoilPositionFit, DisturbanceIsSeparatedFromPosition)
{
    const CalibParams params = calibWithoutOctupole();
    CoilFit fit = configuredFit(params);
    const Eigen::Vector3d fieldX(40.0, -25.0, 30.0);
    const CouplingMatrix measured = disturbed(params, fit, fieldX, kUnitDirection);
    const Eigen::Vector3d input = kTruePositionM + Eigen::Vector3d(0.006, 0.0, -0.004);
    CoilFitStepResult result;
    // The same measurement is repeated so that the carried field can settle over several steps.
    for (int i = 0; i < 20; ++i) {
        result = fit.step(measured, input, true, kRotation, 30.0);
    }
    // The prior shrinks the carried field a little (decay 0.98, weight 3); the position
    // stays within a fraction of a millimetre although the input was 7 mm off.
    EXPECT_LT((fit.anchorM() - kTruePositionM).norm(), 2e-4);
    // The disturbance is reported as the length of the field after the receiver map. The 10 %
    // tolerance scales with the result itself, so a result of zero leaves no tolerance and fails.
    EXPECT_NEAR(result.disturbance, (params.K_rx * kRotation.transpose() * fieldX).norm(), 0.1 * result.disturbance);
}

TEST(CoilPositionFit, DirectionIsLearnedEveryBufferOfRows)
{
    const CalibParams params = calibWithoutOctupole();
    CoilFit fit = configuredFit(params);
    // The first component is positive, which matches the sign the direction estimate takes; a
    // negative one would pull the blend toward the opposite vector.
    const Eigen::Vector3d trueDirection = Eigen::Vector3d(0.8, -0.2, 0.4).normalized();
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal(0.0, 30.0);
    for (int i = 1; i <= 125; ++i) {
        // A new random field each step varies the rows while the direction stays fixed, which is
        // what lets the direction be told apart from the field.
        const Eigen::Vector3d fieldX(normal(rng), normal(rng), normal(rng));
        fit.step(disturbed(params, fit, fieldX, trueDirection), kTruePositionM, true, kRotation, 30.0);
        // The count rises by one per step up to 124; the 125th row completes the buffer, triggers
        // the update and empties it.
        EXPECT_EQ(fit.residualRowCount(), i == 125 ? 0u : static_cast<std::size_t>(i));
    }
    // One blended update of 0.2 toward the new estimate.
    EXPECT_GT(fit.direction().dot(trueDirection), kUnitDirection.dot(trueDirection));
    EXPECT_NEAR(fit.direction().norm(), 1.0, 1e-12);
}

TEST(CoilPositionFit, DirectionEstimate)
{
    const Eigen::Matrix3d receiverMap = glove_stream::realisticCalib().K_rx * kRotation.transpose();
    const Eigen::Vector3d trueDirection = Eigen::Vector3d(-0.3, 0.9, 0.2).normalized();
    std::vector<CouplingVector> rows;
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int k = 0; k < 40; ++k) {
        const Eigen::Matrix3d e = (receiverMap * Eigen::Vector3d(normal(rng), normal(rng), normal(rng))) *
                                  trueDirection.transpose();
        // Eigen stores the matrix by columns, so the nine values run column after column, and
        // push_back copies them before e goes out of scope.
        rows.push_back(Eigen::Map<const CouplingVector>(e.data()));
    }
    // The estimate's first component is never negative.
    const Eigen::Vector3d estimate = estimateDisturbanceDirection(rows, receiverMap);
    // The true first component is negative, so the estimate comes out as the opposite vector and
    // the sum should vanish. A field and its direction can both change sign without changing their
    // product.
    EXPECT_LT((estimate + trueDirection).norm(), 1e-9);
    // No rows, or rows of zeros, hold no direction; the zero vector reports that instead of an
    // arbitrary unit vector.
    EXPECT_EQ(estimateDisturbanceDirection({}, receiverMap), Eigen::Vector3d::Zero());
    EXPECT_EQ(estimateDisturbanceDirection(std::vector<CouplingVector>(3, CouplingVector::Zero()), receiverMap),
              Eigen::Vector3d::Zero());
}

TEST(CoilPositionFit, ForwardDifferenceFollowsTheModel)
{
    const CalibParams params = calibWithoutOctupole();
    const CoilFit fit = configuredFit(params);
    // The fit differentiates its prediction numerically over position alone, hence three columns
    // against the leading three of the analytic Jacobian.
    const Eigen::Matrix<double, 9, 3> jacobian = fit.couplingJacobian(kTruePositionM, kRotation);
    const DipoleFieldModel model = makeDipoleFieldModel(params, kPositionFitTermRule);
    CouplingVector residual;
    CouplingJacobian analytic;
    couplingResidual(model, CouplingMatrix::Zero(), {kTruePositionM, rot::fromMatrix(kRotation)}, residual, &analytic);
    // Forward differences of 1e-5 m at ~0.1 m: first-order error of about 1e-4.
    EXPECT_LT((jacobian - analytic.leftCols<3>()).norm(), 1e-3 * analytic.leftCols<3>().norm());
}

} // namespace
} // namespace tavelin_magsensor
