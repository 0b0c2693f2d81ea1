/*
 * Feeds pairs of receiver and transmitter rate vectors to the detector and checks at which
 * accepted sample its verdict changes. The signals are deterministic functions of the sample
 * index, so the transitions can be pinned to exact counts. Entering and leaving the coupled state
 * both take a run of agreeing verdicts, and samples without a usable verdict leave the state as it
 * is.
 */
#include "attitude/rigid_coupling_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelin_magsensor {
namespace {

using Vec = std::array<double, 3>;

Vec turning(int i) { return {0.0, 0.0, 40.0 + 20.0 * std::sin(0.4 * i)}; } // 20..60 deg/s
// Stays below about 0.071 deg/s in magnitude, far under the 20 deg/s minimum of the turning
// signal, and so stands for a sensor at rest.
Vec noise(int i) { return {0.05 * std::sin(1.7 * i), 0.04 * std::cos(2.3 * i), 0.03 * std::sin(0.9 * i)}; }

TEST(RigidCouplingDetector, WindowLengthIsClamped)
{
    struct Case {
        int32_t requested;
        // Requests are limited to 8..64 samples; 24 lies inside and is kept.
        int32_t expected;
    } const kCases[] = {{4, 8}, {24, 24}, {100, 64}};
    for (const Case& c : kCases) {
        RigidCouplingSettings settings;
        settings.windowLength = c.requested;
        RigidCouplingDetector d;
        d.init(settings);
        EXPECT_EQ(d.settings().windowLength, c.expected);
    }
}

TEST(RigidCouplingDetector, CouplingTimeline)
{
    struct Case {
        const char* name;
        Vec (*rx)(int);
        Vec (*tx)(int);
        int coupledAt; // 1-based accepted sample
        // The first full window comes at sample 24, so coupling at 31 is the eighth sample with a
        // full window, and strong coupling at 33 the tenth. Two resting sensors couple but never
        // strongly, as there is no rotation to confirm it.
        int stronglyCoupledAt; // 0: never
    } const kCases[] = {
        {"both at rest", noise, noise, 31, 0},
        {"identical rotation", turning, turning, 31, 33},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RigidCouplingDetector d;
        int coupledAt = 0, strongAt = 0;
        for (int i = 1; i <= 60; ++i) {
            d.update(c.rx(i), c.tx(i), true);
            if (i < 24) {
                EXPECT_TRUE(std::isnan(d.lastCorrelation()));
                EXPECT_TRUE(std::isnan(d.lastRelDiff()));
            } else if (i == 24) {
                EXPECT_FALSE(std::isnan(d.lastRelDiff()));
            }
            // Zero means not seen yet, which works because samples count from 1; only the first
            // transition is recorded.
            if (d.isCoupled() && !coupledAt) {
                coupledAt = i;
            }
            if (d.isStronglyCoupled() && !strongAt) {
                strongAt = i;
            }
        }
        EXPECT_EQ(coupledAt, c.coupledAt);
        EXPECT_EQ(strongAt, c.stronglyCoupledAt);
    }
}

TEST(RigidCouplingDetector, LeavesAfterEightDecoupledVerdicts)
{
    RigidCouplingDetector d;
    int i = 1;
    // Forty identical samples are more than the 31 needed to couple. The index runs on into the
    // next loop, so the receiver signal has no jump and only the transmitter changes.
    for (; i <= 40; ++i) {
        d.update(turning(i), turning(i), true);
    }
    ASSERT_TRUE(d.isCoupled());
    int firstDecoupledVerdict = 0, leftAt = 0;
    for (; i <= 100 && !leftAt; ++i) {
        d.update(turning(i), noise(i), true);
        // The window still holds matching samples after the switch, so the difference rises
        // gradually; the count starts at the first verdict above 0.2, not at the switch.
        if (!firstDecoupledVerdict && d.lastRelDiff() > 0.2) {
            firstDecoupledVerdict = i;
        }
        if (!d.isCoupled()) {
            leftAt = i;
        }
    }
    ASSERT_NE(firstDecoupledVerdict, 0);
    // Both ends count: the first decoupled verdict plus seven more make eight.
    EXPECT_EQ(leftAt - firstDecoupledVerdict, 7);
    EXPECT_FALSE(d.isStronglyCoupled());
}

TEST(RigidCouplingDetector, ConstantTransmitterRateHoldsTheState)
{
    // Once the window holds only a constant transmitter rate the correlation has no
    // value, so no verdict is coupled or decoupled, whatever the state was.
    for (bool startCoupled : {false, true}) {
        RigidCouplingDetector d;
        int i = 1;
        for (; startCoupled && i <= 40; ++i) {
            d.update(turning(i), turning(i), true);
        }
        ASSERT_EQ(d.isCoupled(), startCoupled);
        // Flushes the 24-sample window. The state may still change while old samples remain, so it
        // is read only afterwards and must then hold.
        for (int k = 0; k < 24; ++k, ++i) {
            d.update(turning(i), {0.0, 30.0, 0.0}, true);
        }
        const bool held = d.isCoupled();
        for (int k = 0; k < 60; ++k, ++i) {
            d.update(turning(i), {0.0, 30.0, 0.0}, true);
            EXPECT_TRUE(std::isnan(d.lastCorrelation()));
            EXPECT_EQ(d.isCoupled(), held);
        }
    }
}

TEST(RigidCouplingDetector, UnusableSampleChangesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RigidCouplingDetector d;
    // Stops one sample short of coupling, so the final update shows whether the rejected ones
    // disturbed the run of verdicts.
    for (int i = 1; i <= 30; ++i) {
        d.update(turning(i), turning(i), true);
    }
    const double rx = d.rxRateDps(), corr = d.lastCorrelation();
    d.update({nan, 0.0, 0.0}, turning(0), true);
    d.update(turning(0), {0.0, nan, 0.0}, true);
    // These values are finite, so only the false flag can cause the rejection.
    d.update({500.0, 0.0, 0.0}, turning(0), false);
    EXPECT_EQ(d.rxRateDps(), rx);
    EXPECT_EQ(d.lastCorrelation(), corr);
    d.update(turning(31), turning(31), true); // the 31st accepted sample couples
    EXPECT_TRUE(d.isCoupled());
}

} // namespace
} // namespace tavelin_magsensor
