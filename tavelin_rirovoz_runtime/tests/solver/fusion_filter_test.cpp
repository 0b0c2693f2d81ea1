// The fusion filter on hand-made samples: rotation helpers, reset, initialisation,
// zero-velocity holds, the position clamp, freshness and the forced acceptance.

#include "solver/fusion_filter.h"
#include "solver/rotation_ops.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelin_magsensor {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rate fixes the time step, so it also decides how many steps make up a time limit. At 100 Hz,
// ten seconds are 1000 steps.
FusionSettings settingsAt(double rateHz, bool zupt)
{
    FusionSettings s;
    s.sampleRateHz = rateHz;
    s.enableZupt = zupt;
    return s;
}

// A reading at rest: unit acceleration along z and no rotation rate.
ImuReading still() { return {Eigen::Vector3d::UnitZ(), Eigen::Vector3d::Zero()}; }

// Keeps the acceleration of still(), so the rate is the sole difference between the two readings.
ImuReading turning(const Eigen::Vector3d& rateDps) { return {Eigen::Vector3d::UnitZ(), rateDps}; }

// The default residual ratio of 0.001 is low enough for the orientation to be used as well. The
// valid flag is set explicitly because a default-constructed measurement serves as an invalid one
// in these tests.
MagMeasurement measured(const Eigen::Vector3d& positionM, double residualRatio = 0.001,
                        const rot::Quat& q = rot::kIdentity)
{
    MagMeasurement m;
    m.positionM = positionM;
    m.orientation = q;
    m.valid = true;
    m.residualRatio = residualRatio;
    return m;
}

rot::Quat quatOf(const Eigen::Matrix3d& r)
{
    const Eigen::Quaterniond q(r);
    // Eigen's constructor takes w first, whereas rot::Quat stores it last, so the components are
    // copied by name.
    return {q.x(), q.y(), q.z(), q.w()};
}

TEST(RotationOps, ExponentialLogarithmAndProjection)
{
    EXPECT_TRUE(rotationExp(Eigen::Vector3d::Zero()).isApprox(Eigen::Matrix3d::Identity(), 1e-15));
    // A quarter turn about z takes x to y, which pins down the sign convention of the exponential.
    EXPECT_TRUE((rotationExp(Eigen::Vector3d(0.0, 0.0, kPi / 2)) * Eigen::Vector3d::UnitX())
                    .isApprox(Eigen::Vector3d::UnitY(), 1e-12));

    // The vectors cover the near-zero range, an ordinary turn and large turns. All are shorter
    // than pi, the longest being 2.5, because beyond pi the logarithm would return a different
    // vector for the same rotation.
    const Eigen::Vector3d vectors[] = {{1e-12, -2e-12, 0.0}, {0.3, -0.2, 0.1}, {0.0, 2.5, 0.0}, {-1.0, 1.0, 1.5}};
    for (const Eigen::Vector3d& v : vectors) {
        const Eigen::Matrix3d r = rotationExp(v);
        EXPECT_NEAR((r.transpose() * r - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
        // isApprox is relative, and a vector of length 2e-12 drowns in the rounding of matrix
        // entries near 1. The length test exempts that one.
        EXPECT_TRUE(rotationLog(r).isApprox(v, 1e-9) || v.norm() < 1e-9) << v.transpose();
        EXPECT_NEAR(rotationAngle(r), v.norm(), 1e-9);
    }

    // Flipping one axis gives determinant -1. Making the matrix orthogonal is not enough then: the
    // projection must also restore the determinant to +1.
    const Eigen::Matrix3d reflection = Eigen::Vector3d(1.0, 1.0, -1.0).asDiagonal() * rotationExp({0.2, 0.1, -0.3});
    const Eigen::Matrix3d projected = projectToRotation(reflection);
    EXPECT_NEAR(projected.determinant(), 1.0, 1e-12);
    EXPECT_NEAR((projected.transpose() * projected - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
    // The disturbance has a Frobenius norm of 3e-3, so the projection has to land within 5e-3 of
    // the rotation it started from.
    const Eigen::Matrix3d nearRotation = rotationExp({0.4, 0.0, 0.2}) + 1e-3 * Eigen::Matrix3d::Ones();
    EXPECT_LT((projectToRotation(nearRotation) - rotationExp({0.4, 0.0, 0.2})).norm(), 5e-3);
}

TEST(FusionFilter, ResetNormalisesUpAndSetsTheStartCovariance)
{
    FusionSettings s;
    // A zero up vector cannot be normalised, so reset() must fall back to z instead of dividing by
    // zero.
    s.upDirection.setZero();
    s.initialOrientationSigmaDeg = 2.0;
    FusionFilter f;
    f.reset(s);
    EXPECT_EQ(f.upEstimate(), Eigen::Vector3d::UnitZ());
    // Variances are in squared radians: 2 degrees is about 0.0349 rad, or 1.22e-3 squared. The
    // 0.05 and 0.5 degrees below are the defaults, as this test changes no other sigma.
    EXPECT_NEAR(f.covariance()(0, 0), std::pow(2.0 * rot::kDegToRad, 2), 1e-18);
    EXPECT_NEAR(f.covariance()(4, 4), std::pow(0.05 * rot::kDegToRad, 2), 1e-18);
    EXPECT_NEAR(f.covariance()(8, 8), std::pow(0.5 * rot::kDegToRad, 2), 1e-18);
    EXPECT_EQ(f.covariance()(0, 1), 0.0);

    // The length is 5, so the direction becomes (0, 0.6, 0.8). Calling reset() on the same filter
    // also shows that it takes up the new settings.
    s.upDirection = {0.0, 3.0, 4.0};
    f.reset(s);
    EXPECT_TRUE(f.upEstimate().isApprox(Eigen::Vector3d(0.0, 0.6, 0.8)));
}

// Options the user switched off stay off when the engine re-acquires the channel.
TEST(FusionFilter, ResetKeepsTheGateEnablesTheCallerSet)
{
    FusionFilter f;
    // A mixed pattern, so that neither all switches on nor all switches off could pass for it.
    const GateEnables someOff{0, 1, 0, 1, 0};
    f.setGateEnables(someOff);
    f.reset(FusionSettings{});
    EXPECT_EQ(f.gateEnables(), someOff);
    FusionFilter copy;
    copy = f;
    EXPECT_EQ(copy.gateEnables(), someOff);
}

// Any valid measurement starts the pose, whatever its residual ratio. The orientation variance
// shrinks only for ratios from 0 up to a limit between 0.0249 and 0.03; a negative or NaN ratio
// brings no update.
TEST(FusionFilter, FirstValidMeasurementInitialisesAndUpdatesOnlyBelowTheGoodResidual)
{
    struct Case {
        const char* name;
        double residualRatio;
        bool updated;
    } const cases[] = {
        {"perfect fit", 0.0, true},     {"just below half the good residual", 0.0249, true},
        {"position only", 0.03, false}, {"second filter", -1.0, false},
        {"not a number", kNaN, false},
    };
    // A coil-to-filter rotation other than identity makes a forgotten or doubled factor visible:
    // rotation() includes it, while the reported orientation has it removed again.
    const Eigen::Matrix3d c = rotationExp({0.1, 0.0, 0.0});
    const rot::Quat q = quatOf(rotationExp({0.2, -0.4, 0.3}));
    for (const Case& k : cases) {
        FusionSettings s = settingsAt(120.0, false);
        s.coilToFilter = c;
        FusionFilter f;
        f.reset(s);
        // Taken after reset() and before the first step. A drop below this value is the sign that
        // an orientation update ran.
        const double startVariance = f.covariance()(0, 0);
        FusionOutput out;
        f.step(out, measured({0.05, 0.02, -0.01}, k.residualRatio, q), still(), nullptr);
        EXPECT_TRUE(out.initialised) << k.name;
        EXPECT_TRUE(f.rotation().isApprox(c * rot::toMatrix(q), 1e-12)) << k.name;
        EXPECT_TRUE(out.positionM.isApprox(Eigen::Vector3d(0.05, 0.02, -0.01))) << k.name;
        EXPECT_EQ(f.covariance()(0, 0) < startVariance, k.updated) << k.name;
        // The reported orientation is that of the coil, in the solve's own convention.
        EXPECT_NEAR(rot::quatAngle(rot::normalized(out.orientation), q), 0.0, 1e-9) << k.name;
        EXPECT_EQ(out.poseValid, 1.0) << k.name;
    }
}

// R maps the receiver frame into the transmitter frame, so a transmitter turning at w_tx (its
// own axes) turns R by -R^T w_tx in the receiver's axes. Far from identity, taking w_tx in the
// wrong frame turns R about another axis. No measurement is valid after the first and the holds
// are off, so propagation alone moves R.
TEST(FusionFilter, TransmitterTurnPropagatesInTheReceiversFrame)
{
    constexpr double kRateHz = 120.0;
    constexpr int kSteps = 120; // one second
    // A quarter turn about x maps the receiver's y onto the transmitter's z. The transmitter's 30
    // degrees per second about z must therefore appear as a turn about -y in the receiver's axes.
    const Eigen::Matrix3d start = rotationExp({kPi / 2, 0.0, 0.0});
    const Eigen::Vector3d txRateDps(0.0, 0.0, 30.0);
    FusionFilter f;
    f.reset(settingsAt(kRateHz, false));
    FusionOutput out;
    const ImuReading txStill = still();
    // This step sets the pose from the measurement while both sensors are still, so the start
    // rotation is known exactly.
    f.step(out, measured({0.1, 0.0, -0.03}, 0.001, quatOf(start)), still(), &txStill);
    ASSERT_TRUE(f.rotation().isApprox(start, 1e-12));

    const ImuReading txTurning = turning(txRateDps);
    for (int i = 0; i < kSteps; ++i) {
        f.step(out, MagMeasurement{}, still(), &txTurning);
    }
    // 120 steps at 120 Hz make one second, hence 30 degrees. One exponential can stand for all
    // steps because the axis stays fixed in the receiver's frame throughout the turn.
    const Eigen::Vector3d txTurnRad = txRateDps * rot::kDegToRad * (kSteps / kRateHz);
    const Eigen::Matrix3d expected = start * rotationExp(-start.transpose() * txTurnRad);
    EXPECT_LT(rotationAngle(expected.transpose() * f.rotation()) * rot::kRadToDeg, 0.1)
        << "turned by " << (rotationLog(start.transpose() * f.rotation()) * rot::kRadToDeg).transpose()
        << " deg in the receiver's axes, expected " << (-start.transpose() * txRateDps).transpose();
}

// The correction of a magnetic update is a rotation vector in the receiver's axes: R moves to
// R Exp(c), towards the measurement, about the axis the measurement differs by in the body.
TEST(FusionFilter, MagneticUpdateTurnsAboutTheBodyAxisTowardsTheMeasurement)
{
    const Eigen::Matrix3d start = rotationExp({0.0, 0.0, kPi / 2});
    // Five degrees about the body's x axis. With this start rotation, a correction applied on the
    // transmitter's side would show up about y, which the checks on y and z would catch.
    const Eigen::Vector3d offsetRad(5.0 * rot::kDegToRad, 0.0, 0.0);
    FusionFilter f;
    f.reset(settingsAt(120.0, false));
    FusionOutput out;
    f.step(out, measured({0.1, 0.0, -0.03}, 0.001, quatOf(start)), still(), nullptr);
    ASSERT_TRUE(f.rotation().isApprox(start, 1e-12));

    f.step(out, measured({0.1, 0.0, -0.03}, 0.001, quatOf(start * rotationExp(offsetRad))), still(), nullptr);
    const Eigen::Vector3d turnDeg = rotationLog(start.transpose() * f.rotation()) * rot::kRadToDeg;
    // The update must move towards the measurement without reaching or passing it, so the turn
    // lies strictly between 0.5 and 5 degrees.
    EXPECT_GT(turnDeg.x(), 0.5) << turnDeg.transpose();
    EXPECT_LT(turnDeg.x(), 5.0) << turnDeg.transpose();
    EXPECT_NEAR(turnDeg.y(), 0.0, 1e-6) << turnDeg.transpose();
    EXPECT_NEAR(turnDeg.z(), 0.0, 1e-6) << turnDeg.transpose();
}

TEST(FusionFilter, ReportsAZeroPoseUntilAValidMeasurement)
{
    FusionFilter f;
    f.reset(settingsAt(120.0, true));
    FusionOutput out;
    // Everything but the flag is usable, so a filter that ignored the flag would report 0.1 here
    // instead of zero.
    MagMeasurement invalid = measured({0.1, 0.0, 0.0});
    invalid.valid = false;
    f.step(out, invalid, still(), nullptr);
    EXPECT_FALSE(out.initialised);
    EXPECT_EQ(out.poseValid, 0.0);
    EXPECT_EQ(out.positionM, Eigen::Vector3d::Zero());
    // All four components are zero, which is no rotation, so an unset pose cannot be mistaken for
    // identity.
    EXPECT_EQ(out.orientation, (rot::Quat{0.0, 0.0, 0.0, 0.0}));
    EXPECT_TRUE(std::isinf(out.driftThresholdDps));
}

TEST(FusionFilter, StillnessHoldsPositionAndOrientation)
{
    // Absent transmitter data does not prevent a hold: the receiver's stillness is then enough.
    // With the holds switched off, still sensors change nothing.
    struct Case {
        const char* name;
        bool zupt;
        bool withTx;
        bool held;
    } const cases[] = {
        {"both sensors still", true, true, true},
        {"receiver still, no transmitter data", true, false, true},
        {"holds switched off", false, true, false},
    };
    for (const Case& k : cases) {
        FusionFilter f;
        f.reset(settingsAt(120.0, k.zupt));
        FusionOutput out;
        const ImuReading tx = still();
        // Repeats one pose with still sensors, so that the filter has settled before the
        // measurement moves.
        for (int i = 0; i < 20; ++i) {
            f.step(out, measured({0.1, 0.0, -0.03}), still(), k.withTx ? &tx : nullptr);
        }
        const Eigen::Matrix3d before = f.rotation();
        // The measurement moves and turns while the sensors stay still.
        f.step(out, measured({0.1, 0.01, -0.03}, 0.001, quatOf(rotationExp({0.0, 0.0, 0.05}))), still(),
               k.withTx ? &tx : nullptr);
        EXPECT_EQ(out.bothStill, k.held) << k.name;
        EXPECT_EQ(out.holdWeight, k.held ? 30.0 : 1.0) << k.name;
        // The measurement jumped by 10 mm. A hold keeps the old position, while without one the
        // output takes the measured position in the same step, unsmoothed.
        EXPECT_NEAR(out.positionM.y(), k.held ? 0.0 : 0.01, 1e-12) << k.name;
        EXPECT_EQ(f.rotation().isApprox(before, 1e-15), k.held) << k.name;
    }
}

// A receiver reading with a non-finite value counts as an absent one: it must not turn the
// pose into NaN while the pose is reported valid.
TEST(FusionFilter, NonFiniteReceiverReadingLeavesThePoseFinite)
{
    FusionFilter f;
    f.reset(settingsAt(120.0, true));
    FusionOutput out;
    const ImuReading tx = still();
    // One good reading first, so that a valid pose exists for the broken ones to spoil.
    f.step(out, measured({0.1, 0.0, -0.03}), still(), &tx);
    // One bad component in each vector is enough to make the whole reading unusable.
    const ImuReading broken{{0.0, kNaN, 1.0}, {kNaN, 0.0, 0.0}};
    for (int i = 0; i < 30; ++i) {
        f.step(out, measured({0.1, 0.0, -0.03}), broken, &tx);
    }
    EXPECT_EQ(out.poseValid, 1.0);
    EXPECT_TRUE(out.positionM.allFinite());
    EXPECT_TRUE(rot::isFinite(out.orientation));
    EXPECT_TRUE(f.rotation().allFinite());
    // A NaN in the covariance would spread into the state at the next update, so it is checked
    // even though the pose does not show it.
    EXPECT_TRUE(f.covariance().allFinite());
}

TEST(FusionFilter, PositionIsClampedToTheLimitAlongItsDirection)
{
    FusionFilter f;
    f.reset(settingsAt(120.0, false));
    FusionOutput out;
    // The length is 0.5 and the limit 0.22, so the vector is scaled by 0.44 to (0.132, 0.176, 0).
    // Limiting each axis by itself would give (0.22, 0.22, 0) and change the direction.
    f.step(out, measured({0.3, 0.4, 0.0}), still(), nullptr);
    EXPECT_TRUE(out.positionM.isApprox(Eigen::Vector3d(0.132, 0.176, 0.0), 1e-12));
}

TEST(FusionFilter, FreshnessFallsOverTheForcedAcceptTime)
{
    FusionFilter f;
    f.reset(settingsAt(100.0, false));
    FusionOutput out;
    f.step(out, measured({0.1, 0.0, 0.0}), still(), nullptr);
    EXPECT_EQ(out.magFreshness, 1.0);
    MagMeasurement invalid;
    // 500 steps at 100 Hz are 5 s, half of the 10 s forced-accept time, so freshness falls from 1
    // to 0.5. Another 500 bring it to 0, and meanwhile the last position is held.
    for (int i = 0; i < 500; ++i) {
        f.step(out, invalid, still(), nullptr);
    }
    EXPECT_NEAR(out.magFreshness, 0.5, 1e-9);
    EXPECT_TRUE(out.positionM.isApprox(Eigen::Vector3d(0.1, 0.0, 0.0)));
    for (int i = 0; i < 500; ++i) {
        f.step(out, invalid, still(), nullptr);
    }
    EXPECT_NEAR(out.magFreshness, 0.0, 1e-9);
}

TEST(FusionFilter, HemisphereFlipTwiceIsExactAndResetPositionIgnoresNaN)
{
    FusionFilter f;
    f.reset(settingsAt(120.0, false));
    FusionOutput out;
    for (int i = 0; i < 5; ++i) {
        // Uneven positions and a turning receiver give the filter a state in which a rounding
        // error or a forgotten member would be noticed.
        f.step(out, measured({0.1234567, -0.0456789, 0.0312345}), turning({5.0, 1.0, 0.0}), nullptr);
    }
    // A full copy of the filter serves as the snapshot for the exact comparisons below.
    const FusionFilter before = f;
    f.flipHemisphere();
    EXPECT_EQ(f.positionM(), -before.positionM());
    // The gate's reference has to flip along with the position. If it stayed behind, it would lie
    // twice the position's distance away from the flipped one.
    EXPECT_EQ(f.gate().referencePositionM(), -before.gate().referencePositionM());
    f.flipHemisphere();
    // Negating a double loses nothing, so two flips must restore every compared value bit for bit,
    // and exact equality is right.
    EXPECT_EQ(f.positionM(), before.positionM());
    EXPECT_EQ(f.previousOutputM(), before.previousOutputM());
    EXPECT_EQ(f.gate().referencePositionM(), before.gate().referencePositionM());
    EXPECT_EQ(f.rotation(), before.rotation());
    EXPECT_EQ(f.covariance(), before.covariance());

    // A single NaN component rejects the whole vector: the finite 0.05 must not be taken over
    // either.
    f.resetPosition({0.05, kNaN, 0.0});
    EXPECT_EQ(f.positionM(), before.positionM());
    f.resetPosition({0.05, 0.06, 0.07});
    EXPECT_EQ(f.positionM(), Eigen::Vector3d(0.05, 0.06, 0.07));
    EXPECT_EQ(f.gate().referencePositionM(), Eigen::Vector3d(0.05, 0.06, 0.07));
}

// While disturbed the magnetic orientation is refused, except one sample after every
// round(10 s / dt) refused ones. The position jumps a quarter circle every sample while the
// hand turns, so the position-jump detector keeps the channel disturbed.
TEST(FusionFilter, DisturbedChannelAcceptsOneMeasurementAfterTheForcedAcceptTime)
{
    struct Case {
        double rateHz;
        int acceptedAfter;
    } const cases[] = {{100.0, 1000}, {120.0, 1200}};
    // Two rates show that the wait is a time turned into a sample count: 10 s is 1000 samples at
    // 100 Hz and 1200 at 120 Hz.
    for (const Case& c : cases) {
        const double dtS = 1.0 / c.rateHz;
        FusionFilter f;
        f.reset(settingsAt(c.rateHz, false));
        const Eigen::Vector3d rateDps(0.0, 0.0, 30.0);
        FusionOutput out;
        int firstDisturbed = -1;
        int accepted = -1;
        double previousVariance = 0.0;
        // 1500 samples leave room for the longer wait of 1200 plus the samples before the channel
        // counts as disturbed.
        for (int i = 0; i < 1500 && accepted < 0; ++i) {
            // The measured orientation turns at the same rate the gyroscope reports, so the two
            // agree and the position jumps are the only disturbance.
            const rot::Quat q = quatOf(rotationExp(rateDps * rot::kDegToRad * dtS * i));
            // Quarter steps on a circle of radius 0.04 m move the position by about 57 mm each
            // time. Around the centre at 0.1 m the distance stays between 0.06 and 0.14 m, below
            // the 0.22 m clamp.
            const Eigen::Vector3d jumpM(0.04 * std::cos(i * kPi / 2), 0.04 * std::sin(i * kPi / 2), 0.0);
            f.step(out, measured(Eigen::Vector3d(0.1, 0.0, 0.0) + jumpM, 0.001, q), turning(rateDps), nullptr);
            if (out.disturbed && firstDisturbed < 0) {
                firstDisturbed = i;
            } else if (firstDisturbed >= 0 && f.covariance()(0, 0) < previousVariance) {
                accepted = i;
            }
            previousVariance = f.covariance()(0, 0);
        }
        ASSERT_GE(firstDisturbed, 0) << c.rateHz;
        // The first disturbed sample counts as refused. At 100 Hz samples k to k + 999 are refused
        // and k + 1000 is accepted. If none were accepted, the -1 would make the difference
        // negative and fail.
        EXPECT_EQ(accepted - firstDisturbed, c.acceptedAfter) << c.rateHz;
        // Read at the accepted sample: the forced acceptance does not end the disturbed state, so
        // the factor is still 100.
        EXPECT_EQ(out.headingFactor, 100.0) << c.rateHz;
    }
}

} // namespace
} // namespace tavelin_magsensor
