// Per-sample cost of the coil solver's tracking step, of the one-shot acquisition fit and of
// the disturbance-aware position fit, on synthetic matrices with 1 % noise.

#include "solver/coil_fit.h"
#include "solver/coil_position_fit.h"
#include "solver/coil_solver.h"
#include "glove_stream/coupling_synth.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace tavelin_magsensor {
namespace {

// One full turn of position and attitude per period, so the sequence repeats seamlessly.
std::vector<CouplingMatrix> circleMatrices(const CalibParams& params, std::vector<CoilPose>* poses = nullptr)
{
    glove_stream::CircularTrajectory circle;
    // One period must turn exactly 360 degrees, or the attitude would jump when callers wrap to
    // index 0; a period of 8 s, for example, gives 45 degrees per second.
    circle.turnRateDps = 360.0 / circle.periodS;
    glove_stream::CouplingNoise noise(0.01, 17);
    std::vector<CouplingMatrix> matrices;
    // The cast drops a fractional sample, so the sequence closes evenly only when period times
    // rate is a whole number.
    const int samples = static_cast<int>(circle.periodS * circle.rateHz);
    for (int i = 0; i < samples; ++i) {
        const CoilPose pose = circle.poseAt(i);
        matrices.push_back(noise.apply(glove_stream::synthCoupling(params, pose)));
        // Poses stay index-aligned with the matrices and are exact, since the noise is applied to
        // the matrix alone.
        if (poses != nullptr) {
            poses->push_back(pose);
        }
    }
    return matrices;
}

void trackingSolve(benchmark::State& state)
{
    const CalibParams params = glove_stream::realisticCalib();
    const std::vector<CouplingMatrix> matrices = circleMatrices(params);
    CoilSolver solver;
    solver.init(params, 120.0);
    // One untimed turn takes the solver through acquisition, so the timed loop starts on a running
    // track. The turn ends next to where it began, so matrices[0] continues the motion without a
    // jump.
    for (const CouplingMatrix& m : matrices) {
        solver.solve(m);
    }
    std::size_t index = 0;
    std::int64_t failures = 0;
    for (auto _ : state) {
        const CoilSolveResult result = solver.solve(matrices[index]);
        // A failed solve may take a different path and time, so the counter shows whether the
        // figures really describe tracking.
        failures += result.ok ? 0 : 1;
        benchmark::DoNotOptimize(result);
        index = (index + 1) % matrices.size();
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(trackingSolve)->Unit(benchmark::kMicrosecond)->Repetitions(9)->DisplayAggregatesOnly(true);

void acquisitionFit(benchmark::State& state)
{
    const CalibParams params = glove_stream::realisticCalib();
    std::mt19937_64 rng(23);
    glove_stream::CouplingNoise noise(0.01, 29);
    std::vector<CouplingMatrix> matrices;
    // Sixteen random poses are cycled so that no single geometry decides the time. The fit
    // receives only the matrix, the calibration and the settings, with no earlier pose to start
    // from.
    for (int i = 0; i < 16; ++i) {
        matrices.push_back(noise.apply(glove_stream::synthCoupling(params, glove_stream::randomInGatePose(params, rng))));
    }
    const CoilFitSettings settings;
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fitCoilPose(matrices[index], params, settings));
        index = (index + 1) % matrices.size();
    }
}
BENCHMARK(acquisitionFit)->Unit(benchmark::kMicrosecond)->Repetitions(9)->DisplayAggregatesOnly(true);

void coilFitStep(benchmark::State& state)
{
    CalibParams params = glove_stream::realisticCalib();
    // O3 is cleared before the matrices are synthesised and the fit is configured, so both work
    // from the same calibration; clearing it between the two would make them disagree.
    params.O3.fill(0.0);
    std::vector<CoilPose> poses;
    const std::vector<CouplingMatrix> matrices = circleMatrices(params, &poses);
    CoilFit fit;
    fit.configure(params, {});
    std::size_t index = 0;
    for (auto _ : state) {
        const CoilPose& pose = poses[index];
        // Each step is given the true position and attitude of its own sample and its result is
        // discarded, so an error in one step cannot reach the next through the arguments.
        benchmark::DoNotOptimize(fit.step(matrices[index], pose.positionM, true, rot::toMatrix(pose.quat), 30.0));
        index = (index + 1) % matrices.size();
    }
}
// Each of the nine repetitions runs the function again, setup included, and only aggregates such
// as the mean, median and standard deviation are printed.
BENCHMARK(coilFitStep)->Unit(benchmark::kMicrosecond)->Repetitions(9)->DisplayAggregatesOnly(true);

} // namespace
} // namespace tavelin_magsensor
