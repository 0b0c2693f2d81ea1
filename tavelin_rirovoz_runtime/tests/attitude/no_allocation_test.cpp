// The per-sample paths of the attitude sources must not allocate: count every
// heap allocation while they run.

#include "attitude/attitude_source_bank.h"
#include "attitude/stillness.h"
#include "support/imu_trajectory.h"

#include "alloc_counter/alloc_counter.h"

#include <gtest/gtest.h>

namespace tavelin_magsensor {
namespace {

TEST(AttitudeSourcesPerSample, DoNotAllocate)
{
    test_support::ImuTrajectorySettings s;
    s.durationS = 5.0;
    s.maxRateDps = 100.0;
    const auto samples = test_support::makeImuTrajectory(s);
    AttitudeSourceBank bank(0.0);
    bank.setMode(3);
    ChannelMounting m;
    m.valid = 1;
    for (int ch = 0; ch < AttitudeSourceBank::kChannelCount; ++ch) {
        bank.setChannelMounting(ch, m);
    }
    RollingStats acc, gyro;
    acc.init(10);
    gyro.init(10);

    // Constructed after the trajectory, the bank and both windows are ready, so the memory they
    // take during setup stays out of the count read after the loop.
    const tav::testing::AllocationCounter allocations;
    int32_t key = 0;
    for (const auto& sample : samples) {
        // Two unit systems run side by side here: the bank takes acceleration in g and rates in
        // deg/s, while detectStillness gets the norms in m/s^2 and rad/s straight from the sample.
        const Eigen::Vector3d accG = sample.accMps2 / test_support::kTestGravityMps2;
        const Eigen::Vector3d gyroDps = sample.gyroRadS * rot::kRadToDeg;
        detectStillness(acc, gyro, static_cast<float>(sample.accMps2.norm()),
                        static_cast<float>(sample.gyroRadS.norm()), StillnessThresholds{});
        bank.updateTransmitter(accG, gyroDps);
        for (int ch = 0; ch < AttitudeSourceBank::kChannelCount; ++ch) {
            AttitudeSourceInput in;
            in.acc = accG;
            in.gyro = gyroDps;
            // The reference is the transmitter attitude of this same sample, which is why
            // updateTransmitter runs before the channel loop.
            in.refQuat = bank.transmitterQuat();
            in.refValid = 1;
            in.rho = 0.01;
            in.rhoScale = 0.05;
            bank.updateChannel(ch, in);
            bank.setChannelMagInterference(ch, 0, key);
            bank.correctChannelHeading(ch, in);
        }
        // Advances once per sample, so all channels of one sample pass the same key to
        // setChannelMagInterference.
        ++key;
    }
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_FALSE(bank.bootstrapMode(0)); // the bootstrap median ran too
}

} // namespace
} // namespace tavelin_magsensor
