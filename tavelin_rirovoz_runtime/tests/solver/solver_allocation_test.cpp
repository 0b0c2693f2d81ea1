// The per-sample paths of the solvers must not touch the heap: every allocation of this
// test program is counted while they run.

#include "solver/coil_fit.h"
#include "solver/coil_position_fit.h"
#include "solver/coil_solver.h"
#include "support/coupling_synth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size)
{
    ++gAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavelin_magsensor {
namespace {

TEST(SolverAllocation, PerSamplePathsAllocateNothing)
{
    CalibParams params = testing::realisticCalib();
    params.O3.fill(0.0);
    testing::CircularTrajectory circle;
    std::vector<CouplingMatrix> matrices;
    std::vector<CoilPose> poses;
    for (int i = 0; i < 130; ++i) {
        poses.push_back(circle.poseAt(i));
        matrices.push_back(testing::synthCoupling(params, poses.back()));
    }
    CoilSolver solver;
    solver.init(params, 120.0);
    CoilFit fit;
    fit.configure(params, {});
    CouplingMatrix garbage = 1e3 * Eigen::Matrix3d::Identity();

    const long before = gAllocations.load();
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        // Acquisition, tracking, misses and re-acquisition all run here.
        solver.solve(i % 40 < 3 && i > 40 ? garbage : matrices[i]);
        // 130 samples cross one direction update of the position fit.
        fit.step(matrices[i], poses[i].positionM, true, rot::toMatrix(poses[i].quat), 30.0);
    }
    fitCoilPose(matrices[0], params, {});
    EXPECT_EQ(gAllocations.load() - before, 0);
}

} // namespace
} // namespace tavelin_magsensor
