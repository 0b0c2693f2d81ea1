// The per-sample paths of the attitude sources must not allocate: count every
// operator new while they run.

#include "attitude/attitude_source_bank.h"
#include "attitude/stillness.h"
#include "support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (gCounting.load()) {
        ++gAllocations;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavelin_magsensor {
namespace {

TEST(AttitudeSourcesPerSample, DoNotAllocate)
{
    testsupport::ImuTrajectorySettings s;
    s.durationS = 5.0;
    s.maxRateDps = 100.0;
    const auto samples = testsupport::makeImuTrajectory(s);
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

    gCounting = true;
    int32_t key = 0;
    for (const auto& sample : samples) {
        const Eigen::Vector3d accG = sample.accMps2 / testsupport::kTestGravityMps2;
        const Eigen::Vector3d gyroDps = sample.gyroRadS * rot::kRadToDeg;
        detectStillness(acc, gyro, static_cast<float>(sample.accMps2.norm()),
                        static_cast<float>(sample.gyroRadS.norm()), StillnessThresholds{});
        bank.updateTransmitter(accG, gyroDps);
        for (int ch = 0; ch < AttitudeSourceBank::kChannelCount; ++ch) {
            AttitudeSourceInput in;
            in.acc = accG;
            in.gyro = gyroDps;
            in.refQuat = bank.transmitterQuat();
            in.refValid = 1;
            in.rho = 0.01;
            in.rhoScale = 0.05;
            bank.updateChannel(ch, in);
            bank.setChannelMagInterference(ch, 0, key);
            bank.correctChannelHeading(ch, in);
        }
        ++key;
    }
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_FALSE(bank.bootstrapMode(0)); // the bootstrap median ran too
}

} // namespace
} // namespace tavelin_magsensor
