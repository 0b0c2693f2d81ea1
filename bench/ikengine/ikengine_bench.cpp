// Per-sample hand fit on one thread over a smoothly moving hand at 120 Hz: target preparation,
// disturbance step, pinch controller and the Ceres solve, as the handle runs them. Reports the
// median and 99th percentile of one sample (target: median < 300 us, p99 < 1 ms), for the solver
// path and for the exported interface.

#include "ikengine/tv_ik.h"
#include "ikengine_solver.h"
#include "support/moving_hand.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Precomputes the coil poses of a moving hand, then times the fit of one pose set per iteration,
// first through the solver classes and then through the C interface. A seed hand model generates
// the motion, and measured_from_targets turns its exact poses into the input that the timed code
// has to convert back and fit. Solver state carries over from one iteration to the next, so
// samples must be fed in order. The steady_clock samples are reduced to percentiles after the
// loop.
constexpr double kSampleS = 1.0 / 120.0;
// 1200 samples at 120 Hz are 10 seconds of motion; longer runs start over at the first sample.
constexpr int kTrajectorySamples = 1200;

// Takes the vector by value because nth_element reorders it, and callers use the same samples
// again. The index is cut down to a whole number: for 1200 samples, 0.5 gives 599 and 0.99 gives
// 1187. The division turns nanoseconds into microseconds, and an empty vector gives 0.
double percentile_us(std::vector<double> ns, double fraction)
{
    if (ns.empty()) {
        return 0.0;
    }
    const auto at = ns.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(ns.size() - 1));
    std::nth_element(ns.begin(), at, ns.end());
    return *at / 1000.0;
}

void BM_SolveOneSample(benchmark::State& state)
{
    const std::uint8_t side = static_cast<std::uint8_t>(state.range(0));
    const tv_ik::Calibengine calib = tv_ik_test::seed_calibration(side);
    // truth only generates the motion; hand is the model given to the solver and the pinch
    // controller.
    tv_ik::HandModel truth = tv_ik_test::seed_hand(side);
    tv_ik::HandModel hand = tv_ik_test::seed_hand(side);
    const tv_ik::IkConfig config = tv_ik_test::embedded_config();
    tv_ik::IkengineSolver solver(hand, config);
    tv_ik::PinchController pinch(tv_ik::pinch_runtime_config(config.pinch));

    std::vector<tv_ik_test::CoilPoses> measured;
    for (int i = 0; i < kTrajectorySamples; ++i) {
        const auto exact = tv_ik_test::model_coil_poses(truth, tv_ik_test::moving_q(truth, i * kSampleS));
        measured.push_back(tv_ik_test::measured_from_targets(calib, side, exact));
    }
    // Starts at the pose of the first sample. It is declared outside the loop, so what one solve
    // leaves in it is the start of the next.
    Eigen::VectorXd q = tv_ik_test::moving_q(truth, 0.0);
    const tv_ik::CoilValid valid{1, 1, 1, 1, 1};
    std::vector<double> sampleNs, solverNs;
    sampleNs.reserve(1 << 20);
    solverNs.reserve(1 << 20);
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A copy, since prepare_target_poses changes the poses in place and the trajectory is
        // reused on the next lap.
        tv_ik_test::CoilPoses target = measured[next++ % measured.size()];
        tv_ik::prepare_target_poses(calib, side, target.positions, target.quats);
        // The order matters: the pinch update reads the disturbance blend this step advances, and
        // the solve takes the pinch result as input.
        solver.advance_disturb(kSampleS, q);
        const tv_ik::PinchSolveInput& input = pinch.update(hand, q, false, solver.disturb_blend().data());
        const tv_ik::SolveResult result = solver.solve(target.positions, target.quats, valid, q, &input);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        sampleNs.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
        // The solver's own time for the solve, so its median can be set against that of the whole
        // sample.
        solverNs.push_back(result.solve_ns);
    }
    state.counters["median_us"] = percentile_us(sampleNs, 0.5);
    state.counters["p99_us"] = percentile_us(sampleNs, 0.99);
    state.counters["solver_median_us"] = percentile_us(solverNs, 0.5);
}
BENCHMARK(BM_SolveOneSample)->Arg(tv_ik::kRightHand)->Arg(tv_ik::kLeftHand)->Unit(benchmark::kMicrosecond);

// The same workload through the exported interface, as the glove worker calls it: tv_ik_step
// followed by the skeleton poses.
void BM_HandleStep(benchmark::State& state)
{
    const std::uint8_t side = tv_ik::kRightHand;
    const tv_ik::Calibengine calib = tv_ik_test::seed_calibration(side);
    tv_ik::HandModel truth = tv_ik_test::seed_hand(side);
    std::vector<TvIkInput> inputs;
    for (int i = 0; i < kTrajectorySamples; ++i) {
        const auto exact = tv_ik_test::model_coil_poses(truth, tv_ik_test::moving_q(truth, i * kSampleS));
        const auto measured = tv_ik_test::measured_from_targets(calib, side, exact);
        TvIkInput in{};
        in.version = 1;
        in.hand = side;
        for (int c = 0; c < tv_ik::kFingerCount; ++c) {
            for (int k = 0; k < 3; ++k) {
                in.coils[c].pos_m[k] = static_cast<float>(measured.positions(c, k));
            }
            for (int k = 0; k < 4; ++k) {
                in.coils[c].quat_wxyz[k] = static_cast<float>(measured.quats(c, k));
            }
            in.coils[c].valid = 1;
        }
        inputs.push_back(in);
    }
    TvIkHandle* handle = tv_ik_create_from_toml(tv_ik_embedded_seed_toml(side), side);
    std::vector<double> sampleNs;
    sampleNs.reserve(1 << 20);
    std::int32_t frame = 0;
    TvIkResult result{};
    float pos[TV_IK_SKELETON_FRAMES * 3], quat[TV_IK_SKELETON_FRAMES * 4];
    for (auto _ : state) {
        TvIkInput& in = inputs[static_cast<std::size_t>(frame) % inputs.size()];
        // The index above uses the count before this increment, so inputs[0] goes out as frame 1.
        // After a full lap it goes out again as frame 1201: the poses repeat but the ids keep
        // rising.
        in.frame_id = ++frame;
        const auto start = std::chrono::steady_clock::now();
        tv_ik_step(handle, &in, &result);
        tv_ik_skeleton_poses(handle, pos, quat);
        sampleNs.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(pos);
    }
    tv_ik_destroy(handle);
    state.counters["median_us"] = percentile_us(sampleNs, 0.5);
    state.counters["p99_us"] = percentile_us(sampleNs, 0.99);
}
BENCHMARK(BM_HandleStep)->Unit(benchmark::kMicrosecond);

} // namespace
