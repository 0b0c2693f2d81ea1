/*
 * Covers the fixed-capacity window of floats and the stillness decision built on two of them. Each
 * detectStillness call pushes one acceleration norm and one rate norm, then judges the newest
 * values and the spread of the window, so the tests prime the windows with nine calls and judge
 * the tenth. Until the windows are full the answer is false.
 */
#include "attitude/rolling_stats.h"
#include "attitude/stillness.h"

#include <gtest/gtest.h>

namespace tavelin_magsensor {
namespace {

TEST(RollingStats, CapacityIsClampedAndEmptyWindowReadsZero)
{
    struct Case {
        int32_t requested;
        // Capacity is limited to 1..64, so zero and negative requests still give a usable window
        // of one value.
        int32_t expected;
    } const kCases[] = {{-3, 1}, {0, 1}, {1, 1}, {10, 10}, {64, 64}, {100, 64}};
    for (const Case& c : kCases) {
        RollingStats w;
        w.init(c.requested);
        EXPECT_EQ(w.capacity, c.expected) << c.requested;
        // A head of -1 marks a window that has received nothing; latest and variance must then
        // return zero instead of reading a slot.
        EXPECT_EQ(w.head, -1);
        EXPECT_EQ(w.latest(), 0.0f);
        EXPECT_EQ(w.variance(), 0.0f);
        EXPECT_FALSE(w.isFull());
    }
}

TEST(RollingStats, OldestValueLeavesAndSumsAreRecomputedEveryThousandPushes)
{
    RollingStats w;
    w.init(10);
    // Adding and removing floats near 1000, with squares near a million, accumulates rounding
    // error. Exactly 1000 pushes end on a recomputation, the one moment when the running sums can
    // be compared for equality.
    for (int i = 0; i < 1000; ++i) {
        w.push(1000.0f + 0.37f * static_cast<float>(i % 17));
    }
    float sum = 0.0f, sumSq = 0.0f;
    // Adds in slot order, since float sums depend on the order and the comparison below is exact.
    for (int i = 0; i < w.count; ++i) {
        sum += w.values[i];
        sumSq += w.values[i] * w.values[i];
    }
    EXPECT_EQ(w.pushesSinceRecompute, 0);
    EXPECT_EQ(w.sum, sum);
    EXPECT_EQ(w.sumSq, sumSq);
    EXPECT_EQ(w.latest(), 1000.0f + 0.37f * static_cast<float>(999 % 17));

    RollingStats small;
    small.init(3);
    for (float v : {1.0f, 2.0f, 3.0f, 10.0f}) {
        small.push(v);
    }
    EXPECT_FLOAT_EQ(small.sum, 15.0f); // 1 has left
    // Mean square minus squared mean: 113 / 3 - 5 * 5 = 12.67, divided by the count and not by
    // count - 1.
    EXPECT_NEAR(small.variance(), (4.0f + 9.0f + 100.0f) / 3.0f - 25.0f, 1e-4f);
}

TEST(DetectStillness, WindowMustFillBeforeStillness)
{
    RollingStats acc, gyro;
    acc.init(10);
    gyro.init(10);
    const StillnessThresholds thresholds;
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(detectStillness(acc, gyro, 9.81f, 0.0f, thresholds)) << i;
    }
    EXPECT_TRUE(detectStillness(acc, gyro, 9.81f, 0.0f, thresholds));
}

// One outlier after nine resting samples barely widens the window: 11.8 gives a variance of 1.99^2
// * 0.09 = 0.36, below the 0.5 limit. The rejection therefore comes from the newest sample's
// deviation.
TEST(DetectStillness, NewestSampleDecidesAgainstThresholds)
{
    struct Case {
        const char* name;
        float accMps2;
        float gyroRadS;
        bool strict;
        bool still;
    } const kCases[] = {
        {"rest", 9.81f, 0.0f, false, true},
        {"rate just above the limit", 9.81f, 0.1000001f, false, false},
        {"acceleration 11.7 within the deviation", 11.7f, 0.0f, false, true},
        {"acceleration 11.8 beyond the deviation", 11.8f, 0.0f, false, false},
        {"0.05 rad/s accepted by default", 9.81f, 0.05f, false, true},
        {"0.05 rad/s rejected when strict", 9.81f, 0.05f, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const StillnessThresholds thresholds = c.strict ? StillnessThresholds::strict() : StillnessThresholds{};
        RollingStats acc, gyro;
        acc.init(10);
        gyro.init(10);
        for (int i = 0; i < 9; ++i) {
            detectStillness(acc, gyro, 9.81f, 0.0f, thresholds);
        }
        EXPECT_EQ(detectStillness(acc, gyro, c.accMps2, c.gyroRadS, thresholds), c.still);
    }
}

TEST(DetectStillness, WindowVarianceRejectsShakingWithQuietNewestSample)
{
    RollingStats acc, gyro;
    acc.init(10);
    gyro.init(10);
    const StillnessThresholds thresholds;
    for (int i = 0; i < 9; ++i) {
        // Alternates about 1.3 m/s^2 either side of gravity, inside the deviation accepted for a
        // single sample, so only the variance can reveal the shaking.
        detectStillness(acc, gyro, i % 2 ? 8.5f : 11.1f, 0.0f, thresholds);
    }
    EXPECT_FALSE(detectStillness(acc, gyro, 9.81f, 0.0f, thresholds)); // variance ~1.5 > 0.5
}

} // namespace
} // namespace tavelin_magsensor
