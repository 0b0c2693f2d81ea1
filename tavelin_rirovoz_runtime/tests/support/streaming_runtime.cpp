/*
 * Gives streaming tests a runtime that has been through both initialisation stages, and an exact
 * comparison of the frames it produces. The comparison works down from the frame to channels and
 * sensor readings, and its result names the first part that differs. There is no tolerance, so it
 * suits runs that should agree bit for bit.
 */
#include "streaming_runtime.h"

#include <cstring>

namespace tavelin_magsensor::test_support {

std::unique_ptr<RuntimeImpl> makeStreamingRuntime(double sampleRateHz, std::int32_t handSide)
{
    auto runtime = std::make_unique<RuntimeImpl>();
    runtime->beginInitialisation(sampleRateHz, handSide);
    runtime->completeInitialisation();
    return runtime;
}

namespace {

// Taking the arrays by reference keeps their length, so sizeof covers all elements and arrays of
// different lengths do not compile. Bytes are compared, not values: NaNs with identical bits
// match, whereas 0.0 and -0.0 differ.
template <typename T, std::size_t N>
bool same(const T (&a)[N], const T (&b)[N])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

bool sameImu(const FrameImu& a, const FrameImu& b)
{
    return same(a.raw, b.raw) && same(a.acc, b.acc) && same(a.gyro, b.gyro) && a.present == b.present;
}

bool sameChannel(const FrameChannel& a, const FrameChannel& b)
{
    return same(a.position, b.position) && same(a.velocity, b.velocity) && same(a.euler, b.euler) &&
           same(a.quat, b.quat) && a.valid == b.valid && a.disturbed == b.disturbed && a.confidence == b.confidence;
}

} // namespace

::testing::AssertionResult sameFrame(const Frame& a, const Frame& b)
{
    // Checked first because the later messages quote only a's frame index, which by then is known
    // to be b's as well.
    if (a.frameIndex != b.frameIndex || a.sampleCounter != b.sampleCounter) {
        return ::testing::AssertionFailure() << "frame " << a.frameIndex << "/" << b.frameIndex << ", counter "
                                             << a.sampleCounter << "/" << b.sampleCounter;
    }
    // Within each index the solved channel is compared before the receiver's readings, so if both
    // differ the message names the channel.
    for (int c = 0; c < 6; ++c) {
        if (!sameChannel(a.channels[c], b.channels[c])) {
            return ::testing::AssertionFailure() << "channel " << c << " of frame " << a.frameIndex;
        }
        if (!sameImu(a.imu[c], b.imu[c])) {
            return ::testing::AssertionFailure() << "receiver " << c << " of frame " << a.frameIndex;
        }
    }
    if (!sameImu(a.txImu, b.txImu) || !same(a.txQuat, b.txQuat) || a.txQuatValid != b.txQuatValid) {
        return ::testing::AssertionFailure() << "transmitter of frame " << a.frameIndex;
    }
    if (!same(a.rawImuWords, b.rawImuWords) || a.batteryPercent != b.batteryPercent) {
        return ::testing::AssertionFailure() << "raw words or battery of frame " << a.frameIndex;
    }
    return ::testing::AssertionSuccess();
}

} // namespace tavelin_magsensor::test_support
