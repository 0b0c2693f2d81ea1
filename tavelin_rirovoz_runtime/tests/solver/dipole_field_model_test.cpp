/*
 * Checks the forward model that turns a receiver pose into a 3x3 coupling matrix, from the inside
 * out. The inverse power of distance is tested first, then the field of one coil with its dipole,
 * quadrupole and octupole terms, then the whole model with its residual and analytic Jacobian, and
 * last the guarded matrix inversion. Coefficients are built once from a moment, an exponent and a
 * term rule, and field evaluation then reads the switches stored in them. The tests share no
 * state; expected values are worked by hand or derived from the model's own symmetries.
 */
#include "solver/dipole_field_model.h"

#include "glove_stream/coupling_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavelin_magsensor {
namespace {

using glove_stream::realisticCalib;

// Zero quadrupole and octupole inputs leave the dipole as the sole contribution, so expected
// fields can be worked out by hand.
CoilFieldCoefficients dipoleOnly(const Eigen::Vector3d& moment, double n, const FieldTermRule& rule = kCoilFieldRule)
{
    const double noOctupole[7] = {};
    return makeCoilFieldCoefficients(moment, n, Eigen::Matrix3d::Zero(), noOctupole, rule);
}

void expectVectorNear(const Eigen::Vector3d& actual, const Eigen::Vector3d& expected, double relTol)
{
    // The tolerance is relative for expected vectors longer than 1 and absolute for shorter ones.
    // An expected length of 2000 with relTol 1e-12 allows 2e-9 per component, and relTol 0 demands
    // exact equality.
    const double tol = relTol * std::max(1.0, expected.norm());
    EXPECT_NEAR(actual.x(), expected.x(), tol);
    EXPECT_NEAR(actual.y(), expected.y(), tol);
    EXPECT_NEAR(actual.z(), expected.z(), tol);
}

TEST(InversePower, IntegerCodesSpecialExponentsAndCorrection)
{
    // Code 0 means the real exponent n is used, while a nonzero code replaces it: r = 2 with code
    // 4 gives 1/16 even though n is 3.5. Distances of zero or below must give 0, not infinity or a
    // signed power.
    struct Case {
        const char* name;
        double r, n;
        std::uint8_t code;
        double expected;
    } const kCases[] = {
        {"cube", 2.0, 3.0, 0, 0.125},
        {"half exponent", 2.0, 3.5, 0, std::pow(2.0, -3.5)},
        {"code wins over exponent", 2.0, 3.5, 4, 0.0625},
        {"negative half", 4.0, -0.5, 0, 2.0},
        {"negative one", 3.0, -1.0, 0, 3.0},
        {"negative quarter", 16.0, -0.25, 0, 2.0},
        {"zero distance", 0.0, 3.0, 0, 0.0},
        {"negative distance", -1.0, 3.0, 3, 0.0},
        {"calibrated exponent", 0.083, 3.026, 0, std::pow(0.083, -3.026)},
        {"far from any integer", 0.5, 7.3, 0, std::pow(0.5, -7.3)},
    };
    for (const Case& c : kCases) {
        EXPECT_NEAR(inversePower(c.r, c.n, c.code), c.expected, 1e-13 * std::max(1.0, c.expected)) << c.name;
    }
    EXPECT_EQ(exponentCode(3.0), 3);
    EXPECT_EQ(exponentCode(3.026), 0);
    // 7 is an integer but still gets code 0, so the integer codes cover a limited range and larger
    // exponents take the general power path.
    EXPECT_EQ(exponentCode(7.0), 0);
    EXPECT_EQ(exponentCode(2.5), 0);
}

TEST(CoilField, DipoleAndQuadrupoleExamples)
{
    const Eigen::Vector3d ez = Eigen::Vector3d::UnitZ();
    // Both models' worked examples: the per-coil rule (integer code) and the position
    // fit's rule (general powers, quadrupole from 1e-12 on) give the same dipole.
    for (const FieldTermRule* rule : {&kCoilFieldRule, &kPositionFitTermRule}) {
        const CoilFieldCoefficients coil = dipoleOnly(ez, 3.0, *rule);
        // On the moment's axis the field is 2/r^3, which is 2000 at r = 0.1. Beside the coil it is
        // -1/r^3, which is -1000.
        expectVectorNear(coilFieldTerms({0, 0, 0.1}, coil), {0, 0, 2000}, 1e-12);
        expectVectorNear(coilFieldTerms({0.1, 0, 0}, coil), {0, 0, -1000}, 1e-12);
        expectVectorNear(coilFieldTerms({0, 0, 1}, coil), {0, 0, 2}, 1e-12);
        expectVectorNear(coilFieldTerms({1, 0, 0}, coil), {0, 0, -1}, 1e-12);
        // Without a cutoff near the coil centre, 2/r^3 would be about 2e21 here. The zero
        // tolerance demands an exactly zero field.
        expectVectorNear(coilFieldTerms({0, 0, 1e-7}, coil), {0, 0, 0}, 0.0);
    }
    const double noOctupole[7] = {};
    // At (1, 0, 0) this quadrupole adds 1.5 along x, and the dipole alone gives (0, 0, -1), so the
    // two terms show up in separate components.
    const Eigen::Matrix3d quad = Eigen::Vector3d(1, -1, 0).asDiagonal();
    const CoilFieldCoefficients withQuad = makeCoilFieldCoefficients(ez, 3.0, quad, noOctupole, kPositionFitTermRule);
    expectVectorNear(coilFieldTerms({1, 0, 0}, withQuad), {1.5, 0, -1}, 1e-12);
    // The largest entry is 0.9e-12, but the Frobenius norm is about 1.27e-12. The term must stay
    // off, so a switch that compared that norm with 1e-12 would fail here.
    const CoilFieldCoefficients tinyQuad =
        makeCoilFieldCoefficients(ez, 3.0, 0.9e-12 * quad, noOctupole, kPositionFitTermRule);
    EXPECT_FALSE(tinyQuad.quadrupoleOn);
    expectVectorNear(coilFieldTerms({1, 0, 0}, tinyQuad), {0, 0, -1}, 1e-12);
}

TEST(CoilField, TermSwitchesFollowEachRule)
{
    // Both terms are given the same tiny size, 5e-10, which lies between the thresholds of the
    // different rules. The four rules therefore produce all four on/off combinations, and swapping
    // two rules or two thresholds shows up.
    const double octupole[7] = {5e-10, 0, 0, 0, 0, 0, 0};
    const Eigen::Matrix3d quad = 5e-10 * Eigen::Matrix3d::Identity();
    struct Case {
        const char* name;
        const FieldTermRule& rule;
        bool quadrupoleOn, octupoleOn;
    } const kCases[] = {
        {"per-coil field", kCoilFieldRule, true, true},
        {"one-shot fit", kFitTermRule, false, true},
        {"tracking solver", kTrackTermRule, false, false},
        {"position fit", kPositionFitTermRule, true, false},
    };
    for (const Case& c : kCases) {
        const CoilFieldCoefficients coil = makeCoilFieldCoefficients(Eigen::Vector3d::UnitX(), 3.0, quad, octupole, c.rule);
        EXPECT_EQ(coil.quadrupoleOn, c.quadrupoleOn) << c.name;
        EXPECT_EQ(coil.octupoleOn, c.octupoleOn) << c.name;
    }
}

// The dipole is linear in the moment, but the octupole follows the moment's length and so ignores
// its sign. Scaling the moment by -2 must give -2 times the dipole part plus 2 times the octupole
// part.
TEST(CoilField, OctupoleScalesWithMomentLength)
{
    const double octupole[7] = {0.3, -0.2, 0.1, 0.4, -0.5, 0.25, 0.15};
    const double none[7] = {};
    const Eigen::Vector3d moment(0.2, -0.5, 0.9);
    const Eigen::Vector3d r(0.04, -0.07, 0.05);
    const auto field = [&](double scale, const double* o) {
        return coilFieldTerms(r, makeCoilFieldCoefficients(scale * moment, 3.0, Eigen::Matrix3d::Zero(), o, kCoilFieldRule));
    };
    const Eigen::Vector3d dipole = field(1.0, none);
    // The terms add up, so subtracting the field without an octupole isolates the octupole part.
    const Eigen::Vector3d oct = field(1.0, octupole) - dipole;
    // If the octupole were switched off, oct would be zero and the scaling check below would pass
    // without testing anything.
    ASSERT_GT(oct.norm(), 1e-6 * dipole.norm());
    expectVectorNear(field(-2.0, octupole), -2.0 * dipole + 2.0 * oct, 1e-12);
    expectVectorNear(field(0.0, octupole), Eigen::Vector3d::Zero(), 0.0);
}

TEST(CouplingModel, IdealModelIsRotatedFieldAndDegenerateQuaternionsAreIdentity)
{
    const DipoleFieldModel model = makeDipoleFieldModel(glove_stream::idealCalib(), kCoilFieldRule);
    const Eigen::Vector3d p(0.07, -0.04, 0.03);
    const rot::Quat q = rot::normalized({0.2, -0.3, 0.5, 0.8});
    // The transpose brings the field from the transmitter's axes into those of the turned
    // receiver.
    const Eigen::Matrix3d expected = rot::toMatrix(q).transpose() * fieldMatrix(model, p);
    CouplingVector residual;
    // With a zero measurement the residual is the prediction itself, so it can be mapped back to a
    // matrix and compared directly.
    couplingResidual(model, CouplingMatrix::Zero(), {p, q}, residual, nullptr);
    EXPECT_LT((Eigen::Map<CouplingMatrix>(residual.data()) - expected).norm(), 1e-12 * expected.norm());

    const CouplingMatrix atIdentity = predictCoupling(model, p, Eigen::Matrix3d::Identity());
    // The scalar part comes last. {0, 0, 0, 2} normalises to identity, while the all-zero
    // quaternion has no direction and is treated as identity by convention. In that second case
    // the four quaternion columns of the Jacobian must be zero.
    for (const rot::Quat& degenerate : {rot::Quat{0, 0, 0, 2}, rot::Quat{0, 0, 0, 0}}) {
        CouplingJacobian jacobian;
        couplingResidual(model, atIdentity, {p, degenerate}, residual, &jacobian);
        EXPECT_LT(residual.norm(), 1e-12 * atIdentity.norm());
        if (degenerate[3] == 0.0) {
            EXPECT_EQ(jacobian.rightCols<4>().norm(), 0.0);
        }
    }
    // A broken quaternion is no rotation at all: the residual says so instead of posing as identity.
    CouplingJacobian jacobian;
    // Both call forms are tried, because the NaN has to reach the residual whether or not a
    // Jacobian is requested.
    for (CouplingJacobian* asked : {static_cast<CouplingJacobian*>(nullptr), &jacobian}) {
        couplingResidual(model, atIdentity, {p, {std::nan(""), 0, 0, 1}}, residual, asked);
        EXPECT_FALSE(residual.allFinite());
    }
}

TEST(CouplingModel, ReceiverAtCoilCentreGivesZeroCoupling)
{
    CalibParams params = realisticCalib();
    DipoleFieldModel model = makeDipoleFieldModel(params, kCoilFieldRule);
    // With an identity mix each row stays the reading of one receiver coil. A real mix could blend
    // the nonzero rows into row 0 and hide the exact zero.
    model.rxMix.setIdentity();
    // Receiver coil 0 exactly on transmitter coil 1's centre: that column's row 0 is zero.
    const Eigen::Matrix3d raw = predictCoupling(model, params.c_y, Eigen::Matrix3d::Identity());
    EXPECT_EQ(raw(0, 1), 0.0);
    EXPECT_TRUE(raw.allFinite());
}

// Central differences of the residual against the analytic Jacobian, every term switched
// on, non-unit quaternions included.
TEST(CouplingModel, AnalyticJacobianMatchesCentralDifferences)
{
    const CalibParams params = realisticCalib();
    const DipoleFieldModel model = makeDipoleFieldModel(params, kTrackTermRule);
    for (const CoilFieldCoefficients& coil : model.coils) {
        // A term that is switched off, or an integer exponent, would leave its branch of the
        // derivative untested, so the test stops here instead of passing on less.
        ASSERT_TRUE(coil.quadrupoleOn && coil.octupoleOn && coil.exponentCode == 0);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> scale(0.5, 2.0);
    // The measured value cancels in the difference of two residuals, so any constant will do.
    const CouplingMatrix measured = CouplingMatrix::Constant(3.0);
    double worst = 0.0;
    for (int poseIndex = 0; poseIndex < 100; ++poseIndex) {
        CoilPose pose = glove_stream::randomInGatePose(params, rng, 40.0, 200.0, 200.0);
        const double s = scale(rng);
        // Stretching the quaternion by 0.5 to 2 makes the normalisation part of what is
        // differentiated. A Jacobian that assumed unit length would be off by that factor.
        for (double& v : pose.quat) {
            v *= s;
        }
        CouplingVector residual;
        CouplingJacobian analytic;
        couplingResidual(model, measured, pose, residual, &analytic);
        CouplingJacobian numeric;
        for (int j = 0; j < 7; ++j) {
            // The step is a compromise: truncation error grows with h squared, while rounding
            // error grows as h shrinks.
            const double h = 1e-6;
            CoilPose plus = pose, minus = pose;
            if (j < 3) {
                plus.positionM(j) += h;
                minus.positionM(j) -= h;
            } else {
                plus.quat[j - 3] += h;
                minus.quat[j - 3] -= h;
            }
            CouplingVector rp, rm;
            couplingResidual(model, measured, plus, rp, nullptr);
            couplingResidual(model, measured, minus, rm, nullptr);
            numeric.col(j) = (rp - rm) / (2.0 * h);
        }
        worst = std::max(worst, (analytic - numeric).norm() / analytic.norm());
        // Derivatives along q itself vanish: the model only sees the normalised quaternion.
        const Eigen::Vector4d q(pose.quat[0], pose.quat[1], pose.quat[2], pose.quat[3]);
        EXPECT_LT((analytic.rightCols<4>() * q).norm(), 1e-9 * analytic.norm());
    }
    EXPECT_LE(worst, 1e-6);
}

TEST(InvertChecked, RefusesSingularAndNonFinite)
{
    Eigen::Matrix3d inverse;
    EXPECT_FALSE(invertChecked(Eigen::Matrix3d::Zero(), inverse));
    Eigen::Matrix3d rankTwo;
    // The second row is twice the first, so the determinant is zero although no row or column is.
    rankTwo << 1, 2, 3, 2, 4, 6, 0, 1, 1;
    EXPECT_FALSE(invertChecked(rankTwo, inverse));
    EXPECT_FALSE(invertChecked(Eigen::Matrix3d::Constant(std::nan("")), inverse));
    // Scaling by 1e-4 shrinks the determinant by 1e-12 but leaves the conditioning alone. A small
    // yet regular matrix must still be accepted.
    Eigen::Matrix3d regular = 1e-4 * realisticCalib().K_rx;
    ASSERT_TRUE(invertChecked(regular, inverse));
    EXPECT_LT((inverse * regular - Eigen::Matrix3d::Identity()).norm(), 1e-12);
}

} // namespace
} // namespace tavelin_magsensor
