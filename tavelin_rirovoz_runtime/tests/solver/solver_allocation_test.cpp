// The per-sample paths of the solvers must not touch the heap: every allocation of this
// test program is counted while they run.

#include "solver/coil_fit.h"
#include "solver/coil_position_fit.h"
#include "solver/coil_solver.h"
#include "solver/fusion_solver_engine.h"
#include "glove_stream/coupling_synth.h"
#include "support/fused_channel_synth.h"

#include "alloc_counter/alloc_counter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tavelin_magsensor {
namespace {

// The matrices and the solver set-up share one calibration, and all of it is built before counting
// starts. The loop then runs the solver and the position fit on the same samples.
TEST(SolverAllocation, PerSamplePathsAllocateNothing)
{
    CalibParams params = glove_stream::realisticCalib();
    params.O3.fill(0.0);
    glove_stream::CircularTrajectory circle;
    std::vector<CouplingMatrix> matrices;
    std::vector<CoilPose> poses;
    for (int i = 0; i < 130; ++i) {
        poses.push_back(circle.poseAt(i));
        matrices.push_back(glove_stream::synthCoupling(params, poses.back()));
    }
    CoilSolver solver;
    solver.init(params, 120.0);
    CoilFit fit;
    fit.configure(params, {});
    CouplingMatrix garbage = 1e3 * Eigen::Matrix3d::Identity();

    // Counting starts here, so the growth of the vectors and the work of init and configure stay
    // outside it. Anything that may allocate belongs above this line.
    const tav::testing::AllocationCounter allocations;
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        // Acquisition, tracking, misses and re-acquisition all run here.
        solver.solve(i % 40 < 3 && i > 40 ? garbage : matrices[i]);
        // 130 samples cross one direction update of the position fit.
        fit.step(matrices[i], poses[i].positionM, true, rot::toMatrix(poses[i].quat), 30.0);
    }
    fitCoilPose(matrices[0], params, {});
    EXPECT_EQ(allocations.count(), 0);
}

TEST(SolverAllocation, FusionEngineStepsAllocateNothing)
{
    const CalibParams calib = test_support::fusedCalib();
    const std::vector<test_support::FusedChannelSample> samples =
        test_support::synthFusedChannel(calib, test_support::HandMotion{});
    SolverSettings settings;
    settings.secondFilterEnabled = true;
    settings.reacquireEnabled = true;
    settings.reacquireCooldown = 120;
    FusionSolverEngine engine;
    engine.initialize(calib, settings, "");
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 120.0));
    // Converted ahead of the loop because push_back would be counted there, and kept as non-const
    // objects because solveImuSample takes its reading by non-const reference.
    std::vector<ImuSample> imus;
    for (const test_support::FusedChannelSample& s : samples) {
        imus.push_back(test_support::imuSampleOf(s));
    }
    const CouplingMatrix lost = CouplingMatrix::Constant(std::numeric_limits<double>::quiet_NaN());
    StepResult out;

    int reacquisitions = 0;
    const tav::testing::AllocationCounter allocations;
    for (std::size_t i = 10; i < 440; ++i) {
        // Failed solves, a re-acquisition from the reference and tracking again.
        engine.setReferencePosition(toOutputPosition(samples[i].truth.positionM, calib.T_pos_rigid), i > 300);
        // Samples 120 to 199 and 320 to 399 are replaced by NaN. The reference is valid only from
        // sample 301, so the first gap runs without one and the second with one.
        engine.solveImuSample(out, i % 200 < 120 ? samples[i].coupling : lost, imus[i], static_cast<std::int32_t>(i), 1);
        reacquisitions += engine.reacquireAttempted() ? 1 : 0;
    }
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(reacquisitions, 2);
    // Samples 400 to 439 are good, so this checks the result of the 40th good step after the
    // second gap.
    EXPECT_TRUE(out.magneticValid);
}

} // namespace
} // namespace tavelin_magsensor
