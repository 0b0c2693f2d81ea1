// Per-sample cost of the fusion engine on a tracked channel (magnetic solve, fusion filter,
// output pose) and of the fusion filter's step alone, on the 10 s synthetic hand motion with
// realistic noise.

#include "solver/fusion_solver_engine.h"
#include "support/fused_channel_synth.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace tavelin_magsensor {
namespace {

// Both benchmarks below take their samples from here, so the engine and the lone filter are timed
// on the same motion and noise levels.
std::vector<test_support::FusedChannelSample> handMotion(const CalibParams& calib)
{
    test_support::HandMotion motion;
    motion.gyroNoiseDps = 0.1;
    motion.accNoiseG = 0.002;
    motion.couplingNoise = 0.002;
    return test_support::synthFusedChannel(calib, motion);
}

void trackedSample(benchmark::State& state)
{
    const CalibParams calib = test_support::fusedCalib();
    const std::vector<test_support::FusedChannelSample> samples = handMotion(calib);
    std::vector<ImuSample> imus;
    for (const test_support::FusedChannelSample& s : samples) {
        imus.push_back(test_support::imuSampleOf(s));
    }
    SolverSettings settings = test_support::fusedChannelSettings(1);
    // The argument selects the run: 0 leaves the second filter off, 1 turns it on, and the
    // difference between the two times is its cost.
    settings.secondFilterEnabled = state.range(0) != 0;
    FusionSolverEngine engine;
    engine.initialize(calib, settings, "");
    // Acquisition happens before timing starts. If it fails the run is skipped with an error,
    // because the loop would otherwise time an engine that has no track.
    if (!test_support::acquireOn(engine, samples, 10, 120.0)) {
        state.SkipWithError("acquisition failed");
        return;
    }
    // The timed loop starts at 10, the same number handed to acquireOn, so the two must be changed
    // together.
    std::size_t index = 10;
    std::int64_t invalid = 0;
    StepResult out;
    for (auto _ : state) {
        // The engine gets a fresh copy, so the prepared samples stay the same on every pass
        // whatever it does with its argument.
        ImuSample imu = imus[index];
        engine.solveImuSample(out, samples[index].coupling, imu, static_cast<std::int32_t>(index), 1);
        // Counts the outputs not reported as initialised; a high count means the times do not
        // describe a tracked channel.
        invalid += out.reported.initialised ? 0 : 1;
        benchmark::DoNotOptimize(out);
        // The wrap goes back to 10 rather than 0, skipping the acquisition samples. With 1200
        // samples, index 1199 is followed by 10, and the engine sees the hand and the sample index
        // jump back without a reset.
        index = index + 1 < samples.size() ? index + 1 : 10;
    }
    state.counters["invalid"] = static_cast<double>(invalid);
}
BENCHMARK(trackedSample)->ArgName("secondSolver")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(9)
    ->DisplayAggregatesOnly(true);

void fusionFilterStep(benchmark::State& state)
{
    const CalibParams calib = test_support::fusedCalib();
    const std::vector<test_support::FusedChannelSample> samples = handMotion(calib);
    FusionSettings settings;
    settings.rxAxes = calib.imu_R_ic;
    settings.txAxes = calib.Ric_tx;
    settings.upDirection = calib.imu_ghat_tx;
    settings.coilToFilter = calib.R_att_rigid;
    settings.sampleRateHz = 120.0;
    FusionFilter filter;
    filter.reset(settings);
    std::size_t index = 0;
    FusionOutput out;
    for (auto _ : state) {
        const test_support::FusedChannelSample& s = samples[index];
        // The measurement is the true pose, marked valid with a small constant residual, so no
        // magnetic solve enters the time; noise reaches the filter only through the inertial
        // samples.
        MagMeasurement m;
        m.positionM = s.truth.positionM;
        m.orientation = s.truth.quat;
        m.valid = true;
        m.residualRatio = 0.001;
        filter.step(out, m, s.rx, &s.tx);
        benchmark::DoNotOptimize(out);
        // The wrap does not reset the filter, so once per pass it takes the jump from the last
        // sample to the first.
        index = (index + 1) % samples.size();
    }
}
BENCHMARK(fusionFilterStep)->Unit(benchmark::kMicrosecond)->Repetitions(9)->DisplayAggregatesOnly(true);

} // namespace
} // namespace tavelin_magsensor
