/*
 * Checks the per-sample solver, which carries a pose from one coupling matrix to the next. After
 * init, a solve without a track acquires a pose; later solves refine the last one and pass the
 * position through a filter. Rejected refinements, jumps and mirrored acquisitions each have their
 * own rule, tested through sequences of solves in which the order of samples is part of the test.
 * The quaternion angles and the filter's matrices are checked on their own at the end.
 */
#include "solver/coil_solver.h"

#include "glove_stream/coupling_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelin_magsensor {
namespace {

using glove_stream::idealCalib;
using glove_stream::realisticCalib;
using glove_stream::synthCoupling;

// Used wherever a solver is initialised, except in the rows that test a zero or NaN rate.
constexpr double kRateHz = 120.0;

// Does not check ready() itself; a calibration the solver refuses would show up in the caller as a
// NotReady result.
CoilSolver readySolver(const CalibParams& params)
{
    CoilSolver solver;
    solver.init(params, kRateHz);
    return solver;
}

// With identity attitude the matrix is the bare dipole field, which is the same at a position and
// at its negative.
CouplingMatrix idealAt(const Eigen::Vector3d& positionM) { return synthCoupling(idealCalib(), {positionM, rot::kIdentity}); }

// A failed solve must still return a finite pose, so each refusal is checked for its exact status
// and for its numbers.
void expectCleanFailure(const CoilSolveResult& result, CoilSolveStatus status, const char* name)
{
    EXPECT_EQ(result.status, status) << name;
    EXPECT_FALSE(result.ok) << name;
    EXPECT_TRUE(result.positionM.allFinite() && rot::isFinite(result.quaternion)) << name;
}

TEST(CoilSolver, RefusesWithoutUsableModel)
{
    // Solving before init is allowed and must report NotReady with an identity attitude and an
    // infinite cost.
    CoilSolver constructed;
    const CoilSolveResult before = constructed.solve(idealAt({0.1, 0, 0}));
    expectCleanFailure(before, CoilSolveStatus::NotReady, "constructed only");
    EXPECT_EQ(before.quaternion, rot::kIdentity);
    EXPECT_EQ(before.cost, std::numeric_limits<double>::infinity());

    CalibParams zeroTransmitter = idealCalib();
    zeroTransmitter.M_tx.setZero();
    CalibParams singularTransmitter = idealCalib();
    singularTransmitter.M_tx.row(1).setZero();
    CalibParams singularReceiver = idealCalib();
    singularReceiver.K_rx.col(0) = singularReceiver.K_rx.col(1);
    CalibParams nanQuadrupole = idealCalib();
    // One NaN deep in a model term is enough to refuse the calibration, even though both matrices
    // are invertible.
    nanQuadrupole.Q_quad[1](0, 0) = std::nan("");
    struct Case {
        const char* name;
        CalibParams params;
        double rateHz;
    } const kCases[] = {
        {"default record (no transmitter moments)", CalibParams{}, kRateHz},
        {"zero transmitter matrix", zeroTransmitter, kRateHz},
        {"singular transmitter matrix", singularTransmitter, kRateHz},
        {"singular receiver matrix", singularReceiver, kRateHz},
        {"non-finite model value", nanQuadrupole, kRateHz},
        {"zero rate", idealCalib(), 0.0},
        {"NaN rate", idealCalib(), std::nan("")},
    };
    // A fresh solver per row keeps a refusal from being inherited from the row before.
    for (const Case& c : kCases) {
        CoilSolver solver;
        solver.init(c.params, c.rateHz);
        EXPECT_FALSE(solver.ready()) << c.name;
        expectCleanFailure(solver.solve(idealAt({0.1, 0, 0})), CoilSolveStatus::NotReady, c.name);
    }
}

TEST(CoilSolver, RefusesUnusableMeasurements)
{
    CoilSolver solver = readySolver(idealCalib());
    CouplingMatrix withNan = idealAt({0.1, 0, 0});
    withNan(2, 0) = std::nan("");
    // NaN and zeros have separate statuses, since a matrix of zeros is finite but holds nothing to
    // locate.
    expectCleanFailure(solver.solve(withNan), CoilSolveStatus::NotFinite, "NaN");
    expectCleanFailure(solver.solve(CouplingMatrix::Zero()), CoilSolveStatus::NoSignal, "zeros");
}

TEST(CoilSolver, IdealModelAcquiresOnTheAxis)
{
    CoilSolver solver = readySolver(idealCalib());
    const CoilSolveResult result = solver.solve(idealAt({0.1, 0, 0}));
    ASSERT_EQ(result.status, CoilSolveStatus::Solved);
    // At 0.1 m the matrix is diag(2000, -1000, -1000), so the power is 4e6 + 1e6 + 1e6 = 6e6.
    EXPECT_NEAR(result.signalPower, 6e6, 1e-3);
    EXPECT_NEAR(result.positionM.x(), 0.1, 1e-9); // candidate A, on the eigenvector's sign
    EXPECT_NEAR(result.positionM.tail<2>().norm(), 0.0, 1e-9);
    EXPECT_NEAR(rot::quatAngle(result.quaternion, rot::kIdentity), 0.0, 1e-9);
}

// A seed decides which of the two mirror-equal poses the track follows.
TEST(CoilSolver, SeedStartsTheTrack)
{
    for (const double sign : {1.0, -1.0}) {
        CoilSolver solver = readySolver(idealCalib());
        // About 6.4 mm from one of the two poses and roughly 205 mm from the other, so the
        // refinement should fall into the near one.
        const Eigen::Vector3d seed(sign * 0.105, 0.004, 0.0);
        solver.resetTrack(&seed);
        const CoilSolveResult result = solver.solve(idealAt({0.1, 0, 0}));
        ASSERT_TRUE(result.ok);
        // The first accepted pose comes out without filter lag, which is why the tolerance can be
        // this tight.
        EXPECT_NEAR(result.positionM.x(), sign * 0.1, 1e-9);
        EXPECT_LT(rot::quatAngle(result.quaternion, rot::kIdentity), 1e-9);
    }
}

TEST(CoilSolver, TracksNoisyCircleWithoutReacquiring)
{
    const CalibParams params = realisticCalib();
    CoilSolver solver = readySolver(params);
    glove_stream::CircularTrajectory circle;
    glove_stream::CouplingNoise noise(0.01, 11);
    double squaredErrorMm = 0.0;
    double worstDeg = 0.0;
    // Two seconds of motion at the trajectory's own rate.
    const int samples = static_cast<int>(2.0 * circle.rateHz);
    for (int i = 0; i < samples; ++i) {
        const CoilPose truth = circle.poseAt(i);
        const CoilSolveResult result = solver.solve(noise.apply(synthCoupling(params, truth)));
        ASSERT_TRUE(result.ok) << i;
        // A miss count of zero at every sample shows that each refinement was accepted; good
        // accuracy alone could hide a track that was lost and found again.
        ASSERT_EQ(solver.missCount(), 0) << i;
        squaredErrorMm += (1000.0 * (result.positionM - truth.positionM)).squaredNorm();
        // The quaternion is normalised first so that a length slightly off one does not distort
        // the angle.
        worstDeg = std::max(worstDeg, rot::quatAngle(rot::normalized(result.quaternion), truth.quat) * rot::kRadToDeg);
    }
    EXPECT_LT(std::sqrt(squaredErrorMm / samples), 2.0);
    EXPECT_LT(worstDeg, 5.0);
}

// Two rejected refinements keep the track; the third acquires again in the same sample.
TEST(CoilSolver, MissesKeepTheTrackTwice)
{
    const Eigen::Vector3d position(0.1, 0.02, -0.05);
    const CouplingMatrix clean = idealAt(position);
    // The garbage gets the same norm as the clean matrix, so it is rejected for its shape and not
    // for a weak or strong signal.
    const double scale = std::sqrt(clean.squaredNorm());
    struct Case {
        const char* name;
        // A dipole's singular values go as 2, 1, 1. Against equal ones the squared correlation is
        // 16 / 18, leaving 11.1 % of the power unexplained: too much for tracking at 5 %, enough
        // for acquisition at 15 %. Against a single one it is 4 / 6, leaving 33.3 %, which fails
        // both.
        CouplingMatrix garbage;
        CoilSolveStatus third;
    } const kCases[] = {
        // No dipole pose explains these within 5 %; the isotropic one comes within 15 %.
        {"acquirable garbage", scale / std::sqrt(3.0) * Eigen::Matrix3d::Identity(), CoilSolveStatus::Solved},
        {"unacquirable garbage", scale * Eigen::Vector3d::UnitX() * Eigen::Vector3d::UnitX().transpose(),
         CoilSolveStatus::NoPose},
    };
    for (const Case& c : kCases) {
        CoilSolver solver = readySolver(idealCalib());
        ASSERT_TRUE(solver.solve(clean).ok) << c.name;
        for (int miss = 1; miss <= 2; ++miss) {
            EXPECT_EQ(solver.solve(c.garbage).status, CoilSolveStatus::NoPose) << c.name;
            EXPECT_EQ(solver.missCount(), miss) << c.name;
            // The old pose survives both misses, so one or two bad samples do not force a new
            // acquisition.
            EXPECT_TRUE(solver.hasPose()) << c.name;
        }
        EXPECT_EQ(solver.solve(c.garbage).status, c.third) << c.name;
        // The third miss drops the old track whatever follows; a pose remains only if the
        // acquisition in that same call succeeds.
        EXPECT_EQ(solver.hasPose(), c.third == CoilSolveStatus::Solved) << c.name;
    }
}

// Three samples far from the filter only advance its prediction; the fourth moves it.
TEST(CoilSolver, JumpsAreTrustedOnTheFourthSample)
{
    const CalibParams params = realisticCalib();
    CoilSolver solver = readySolver(params);
    // The two poses are 120 mm apart in y and share the attitude, so the step is purely one of
    // position.
    const CoilPose here{{0.10, -0.06, -0.06}, rot::kIdentity};
    const CoilPose there{{0.10, 0.06, -0.06}, rot::kIdentity};
    // Lets the filter settle at the first pose, so that the small bound on its drift below is
    // meaningful.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(solver.solve(synthCoupling(params, here)).ok);
    }
    for (int jump = 1; jump <= 3; ++jump) {
        const CoilSolveResult result = solver.solve(synthCoupling(params, there));
        ASSERT_TRUE(result.ok) << jump;
        EXPECT_EQ(solver.jumpCount(), jump);
        // Two positions part ways during a jump: the returned one comes from the filter and stays
        // within 2 mm of the old place, while the solver's own pose already follows the
        // measurement.
        EXPECT_LT((result.positionM - here.positionM).norm(), 0.002) << jump;
        EXPECT_LT((solver.pose().positionM - there.positionM).norm(), 1e-6) << jump;
    }
    const CoilSolveResult moved = solver.solve(synthCoupling(params, there));
    // Accepting the move clears the count, so a later jump has to prove itself over four samples
    // again.
    EXPECT_EQ(solver.jumpCount(), 0);
    EXPECT_LT((moved.positionM - there.positionM).norm(), 0.005);
}

// The ideal dipole is the same at p and -p: a re-acquisition may land on the mirror, which
// is turned back toward the filter only when it is more than 60 mm away.
TEST(CoilSolver, MirroredAcquisitionIsTurnedBackWhenFar)
{
    struct Case {
        const char* name;
        double radiusM;
        bool flipped;
    } const kCases[] = {
        {"mirror 200 mm away", 0.1, true},
        {"mirror 50 mm away", 0.025, false},
    };
    for (const Case& c : kCases) {
        // Where a fresh acquisition of the on-axis matrix lands; the track is led to the
        // other one so that the re-acquisition below is mirrored.
        const Eigen::Vector3d onAxis(c.radiusM, 0, 0);
        CoilSolver fresh = readySolver(idealCalib());
        const CoilSolveResult first = fresh.solve(idealAt(onAxis));
        ASSERT_TRUE(first.ok) << c.name;
        // The mirror of where a fresh acquisition lands. Taking it from a real solve keeps the
        // test independent of which sign the eigenvector happens to have.
        const Eigen::Vector3d target = -fresh.pose().positionM;
        const double side = target.x() > 0 ? 1.0 : -1.0;

        CoilSolver solver = readySolver(idealCalib());
        for (int step = 0; step <= 45; ++step) {
            // Steps of 2 degrees carry the position through a quarter circle, from (0, 0, -r) to
            // (side * r, 0, 0). At r = 0.1 m each step is about 3.5 mm, small enough to follow
            // without acquiring again, and the path ends on the mirrored side.
            const double angle = step * M_PI / 90.0;
            const Eigen::Vector3d p = c.radiusM * Eigen::Vector3d(side * std::sin(angle), 0, -std::cos(angle));
            ASSERT_TRUE(solver.solve(idealAt(p)).ok) << c.name << " step " << step;
        }
        ASSERT_LT((solver.pose().positionM - target).norm(), 1e-6) << c.name;
        // A rank-one matrix of the same power, which no dipole pose matches closely enough for
        // tracking or acquisition.
        const CouplingMatrix garbage = std::sqrt(idealAt(onAxis).squaredNorm()) * Eigen::Vector3d::UnitY() *
                                       Eigen::Vector3d::UnitY().transpose();
        // Three misses drop the pose but not the filter's position, which the next acquisition is
        // compared with.
        for (int miss = 0; miss < 3; ++miss) {
            ASSERT_FALSE(solver.solve(garbage).ok) << c.name;
        }
        ASSERT_FALSE(solver.hasPose()) << c.name;
        ASSERT_TRUE(solver.solve(idealAt(onAxis)).ok) << c.name;
        // The new acquisition lands on -target, 2 * r from the track: 200 mm exceeds 60 and is
        // turned back, 50 mm does not and stays. The explicit Vector3d gives both branches one
        // type, since negation alone yields an Eigen expression.
        const Eigen::Vector3d expected = c.flipped ? target : Eigen::Vector3d(-target);
        EXPECT_LT((solver.pose().positionM - expected).norm(), 1e-6) << c.name;
    }
}

// A calibration read from its text form drives the solver and the one-shot fit the same way.
TEST(CoilSolver, ParsedCalibrationText)
{
    // The sixteen values of T_pos_rigid run column by column, so the translation (5, -2, 1) stands
    // in the last four.
    const LoadResult<CalibParams> parsed = CalibParams::parseLines(
        {"M_tx,0.98,0.02,0,-0.01,1.01,0.03,0,0.02,0.99", "n_exp,3.02,3.01,3.03", "c_y,0,0.004,0",
         "K_rx,2,0.1,0,0,1.9,0,0.05,0,2.1", "bias,0.3,-0.2,0.1",
         "T_pos_rigid,1,0,0,0,0,1,0,0,0,0,1,0,5,-2,1,1"},
        "inline");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const CalibParams& params = parsed.value;
    const CoilPose truth{{0.08, 0.05, -0.07}, rot::normalized({0.2, 0.1, -0.3, 0.9})};
    const CouplingMatrix measured = synthCoupling(params, truth);

    CoilSolver solver = readySolver(params);
    const CoilSolveResult result = solver.solve(measured);
    ASSERT_TRUE(result.ok);
    // The solver reports the position before the rigid transform, so it is compared with the truth
    // directly.
    EXPECT_LT((result.positionM - truth.positionM).norm(), 1e-9);
    EXPECT_LT(rot::quatAngle(result.quaternion, truth.quat), 1e-9);

    const CoilFitResult fit = fitCoilPose(measured, params, {});
    ASSERT_TRUE(fit.valid && fit.inGate);
    // The fit's output in millimetres does include the rigid transform: (80, 50, -70) becomes (85,
    // 48, -69).
    EXPECT_LT((fit.positionOutMm - (1000.0 * truth.positionM + Eigen::Vector3d(5, -2, 1))).norm(), 1e-6);
}

// The result's angles come straight from the quaternion, pitch held at +-90 beyond the pole.
TEST(CoilSolver, ResultAnglesFromQuaternion)
{
    // Sine and cosine of 45 degrees, the half angle a quaternion uses for a 90 degree turn; the
    // pitch row uses pi / 12 = 15 degrees for 30.
    const double h = std::sqrt(0.5);
    struct Case {
        const char* name;
        rot::Quat q;
        rot::Euler expected;
    } const kCases[] = {
        {"identity", {0, 0, 0, 1}, {0, 0, 0}},
        {"yaw 90", {0, 0, h, h}, {0, 0, 90}},
        {"roll -90", {-h, 0, 0, h}, {-90, 0, 0}},
        {"pitch 30", {0, std::sin(M_PI / 12), 0, std::cos(M_PI / 12)}, {0, 30, 0}},
    };
    for (const Case& c : kCases) {
        const rot::Euler e = rot::eulerDegDirect(c.q);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(e[i], c.expected[i], 1e-9) << c.name;
        }
    }
    // At and beyond the pole only pitch is defined.
    EXPECT_DOUBLE_EQ(rot::eulerDegDirect({0, h, 0, h})[1], 90.0);
    // Here 2 * 0.7072 * 0.7072 = 1.0002, slightly over one, where an arcsine would give NaN; the
    // value must be held at the limit instead.
    EXPECT_DOUBLE_EQ(rot::eulerDegDirect({0, -0.7072, 0, 0.7072})[1], -90.0);
}

TEST(CoilTrackFilter, ConfigureAndReset)
{
    CoilTrackFilter filter;
    filter.configure(0.01);
    // The state is three positions followed by three velocities, so F(0, 3) and F(2, 5) hold the
    // time step that carries velocity into position.
    EXPECT_EQ(filter.F(0, 3), 0.01);
    EXPECT_EQ(filter.F(2, 5), 0.01);
    EXPECT_EQ(filter.Q(4, 4), 8.0);
    EXPECT_EQ(filter.R(1, 1), 5.0);
    EXPECT_EQ(filter.P(5, 5), 100.0);
    filter.initialised = true;
    filter.x.head<3>() << 1, 2, 3;
    // One predict and one update change the covariance as well as the state, so the reset has
    // something to restore.
    filter.predict();
    filter.update({1, 2, 3});
    filter.reset();
    EXPECT_FALSE(filter.initialised);
    EXPECT_EQ(filter.x.norm(), 0.0);
    // A tolerance of zero asks for the starting covariance exactly, with no leftover off the
    // diagonal.
    EXPECT_TRUE((filter.P - 100.0 * Eigen::Matrix<double, 6, 6>::Identity()).isZero(0.0));
    // Reset clears the state but keeps the configured time step, so the filter can be used again
    // without another configure.
    EXPECT_EQ(filter.F(1, 4), 0.01);
}

} // namespace
} // namespace tavelin_magsensor
