// Texts of the frame-rate and timing badges.
#include "view/hand_gl_view.h"
#include "view/hand_gl_window.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(BadgeTextTest, ShownFpsSnapsToRefreshThenToCommonRates)
{
    // Snapping to the refresh rate has an upper limit too: 99.4 on a 60 Hz display shows 100, not
    // 60. 64.8 still reads 60 but 65.0 stays 65, and with a refresh rate of 0 the value 59.0 still
    // becomes 60.
    struct Case {
        double smoothed;
        double refreshHz;
        int shown;
    } const cases[] = {
        {130.0, 144.0, 144},  // 130 >= 0.88 * 144
        {126.0, 144.0, 120},  // below 126.72: the 120 band
        {99.4, 60.0, 100},    {121.6, 60.0, 120}, {59.0, 0.0, 60},   {64.8, 60.0, 60},
        {65.0, 60.0, 65},     {45.4, 60.0, 45},   {95.0, 10.0, 100}, {59.94, 59.94, 60},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownFps(c.smoothed, c.refreshHz), c.shown) << c.smoothed << " @ " << c.refreshHz;
    }
}

TEST(BadgeTextTest, DataRateFollowsDeviceFrameAdvances)
{
    // Only hands that advanced count towards the mean: 118 and 100 frames in 1000 ms give 109,
    // while 118 and 0 give 118, shown as 120. A negative advance is left out too.
    struct Case {
        std::int32_t left, right;
        qint64 elapsedMs;
        int rate;
    } const cases[] = {
        {118, 0, 1000, 120}, {118, 100, 1000, 109}, {2, 0, 1000, 2},
        {0, 0, 1000, 0},     {60, 60, 500, 120},    {50, 0, 0, 0},
        {-5, 30, 1000, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dataRateHz(c.left, c.right, c.elapsedMs), c.rate) << c.left << "/" << c.right;
    }
}

TEST(BadgeTextTest, HandTimingTexts)
{
    FrameTimingAverages a;
    a.valid = true;
    a.totalMs = 1.26;
    a.decodeMs = 0.04;
    a.outputMs = 0.3;
    struct Case {
        bool total, modules, ik;
        QString text;
    } const cases[] = {
        {true, false, false, QStringLiteral("总耗时1.3ms")},
        {false, true, false, QStringLiteral("Rirovoz 0ms · IK -- · UDP 0.3ms")},
        {true, true, true, QStringLiteral("总耗时1.3ms · Rirovoz 0ms · IK 2.5ms · UDP 0.3ms")},
        {false, false, true, QString()},
    };
    for (const Case& c : cases) {
        FrameTimingAverages averages = a;
        // ikMs is filled in even when ikValid is false, so the "--" shows that the flag decides,
        // not the value.
        averages.ikValid = c.ik;
        averages.ikMs = 2.5;
        EXPECT_EQ(formatHandTiming(c.total, c.modules, averages), c.text);
    }
    EXPECT_EQ(formatHandTiming(true, true, FrameTimingAverages{}), "--");
    // The step from 0ms to 0.1ms lies just above 0.05.
    EXPECT_EQ(formatMs(0.05), "0ms");
    EXPECT_EQ(formatMs(0.051), "0.1ms");
}

}  // namespace
}  // namespace tav
