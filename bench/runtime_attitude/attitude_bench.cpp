// Cost of the inertial attitude sources, one iteration each: one VQF step (per sample),
// one glove packet through the bank (transmitter plus six channels), one yaw search.

#include "attitude/attitude_source_bank.h"
#include "attitude/vqf.h"
#include "attitude/yaw_alignment.h"
#include "support/imu_trajectory.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace tavelin_magsensor;

// All settings except the seed are fixed, so the sensors built from it share duration, rate limit
// and gyroscope bias and differ only in what the seed changes.
std::vector<test_support::ImuTrajectorySample> trajectory(uint32_t seed)
{
    test_support::ImuTrajectorySettings s;
    s.durationS = 20.0;
    s.maxRateDps = 150.0;
    s.linearAccMps2 = 1.0;
    s.gyroBiasDps = {0.3, -0.2, 0.1};
    s.seed = seed;
    return test_support::makeImuTrajectory(s);
}

void BM_VqfUpdate(benchmark::State& state)
{
    const auto samples = trajectory(1);
    VQF filter(1.0 / 120.0);
    std::size_t i = 0;
    for (auto _ : state) {
        filter.update(samples[i].gyroRadS, samples[i].accMps2);
        benchmark::DoNotOptimize(filter.getState().gyrQuat);
        // The filter is not reset at the wrap, so the first sample follows the last one as a jump
        // in motion on an already running state.
        i = (i + 1) % samples.size();
    }
}
BENCHMARK(BM_VqfUpdate)->Unit(benchmark::kNanosecond);

void BM_AttitudeSourceBankPacket(benchmark::State& state)
{
    std::vector<std::vector<test_support::ImuTrajectorySample>> sensors;
    // Seeds 1 to 7 land at indices 0 to 6: the channels read 0 to 5 and the transmitter reads 6,
    // so no two sensors share a trajectory.
    for (uint32_t seed = 1; seed <= 7; ++seed) {
        sensors.push_back(trajectory(seed));
    }
    AttitudeSourceBank bank(1.0 / 120.0);
    bank.setMode(3);
    ChannelMounting mounting;
    mounting.valid = 1;
    for (int ch = 0; ch < AttitudeSourceBank::kChannelCount; ++ch) {
        bank.setChannelMounting(ch, mounting);
    }
    // The trajectories are in m/s² and rad/s, which the VQF step above takes directly; the bank is
    // fed g and degrees per second, hence this factor and kRadToDeg below.
    const double toG = 1.0 / test_support::kTestGravityMps2;
    std::size_t i = 0;
    for (auto _ : state) {
        bank.updateTransmitter(sensors[6][i].accMps2 * toG, sensors[6][i].gyroRadS * rot::kRadToDeg);
        for (int ch = 0; ch < AttitudeSourceBank::kChannelCount; ++ch) {
            AttitudeSourceInput in;
            in.acc = sensors[ch][i].accMps2 * toG;
            in.gyro = sensors[ch][i].gyroRadS * rot::kRadToDeg;
            in.rhoScale = 0.05;
            benchmark::DoNotOptimize(bank.updateChannel(ch, in));
        }
        // One index serves all seven trajectories and wraps on the length of the first, so they
        // must be equally long.
        i = (i + 1) % sensors[0].size();
    }
}
BENCHMARK(BM_AttitudeSourceBankPacket)->Unit(benchmark::kMicrosecond);

void BM_SearchYawAlignment(benchmark::State& state)
{
    const auto samples = trajectory(3);
    const std::size_t window = static_cast<std::size_t>(state.range(0));
    std::vector<rot::Quat> tx, rx;
    // The window indexes the trajectory without a bound check, so the largest argument registered
    // below, 240, must not exceed the number of samples.
    for (std::size_t i = 0; i < window; ++i) {
        tx.push_back(samples[i].truthQuat);
        // Each receiver attitude is the transmitter's turned by the same yaw of -20 degrees, so
        // one constant yaw relates all pairs and the search has a real solution to find.
        rx.push_back(rot::multiply(yawQuat(-20.0), samples[i].truthQuat));
    }
    ChannelMounting mounting;
    mounting.valid = 1;
    for (auto _ : state) {
        double yawDeg = 0.0;
        benchmark::DoNotOptimize(searchYawAlignment(tx, rx, mounting, &yawDeg));
    }
}
BENCHMARK(BM_SearchYawAlignment)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);

} // namespace
