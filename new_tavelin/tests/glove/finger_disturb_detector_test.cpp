/*
 * Feeds the detector timed confidence values for five fingers and checks, step by step, when a
 * finger counts as disturbed and when it has entered that state, which is harder to leave. The
 * detector keeps its history between steps, so each sequence starts with a new one and times that
 * only grow.
 */
#include "glove/finger_disturb_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace tav {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// One finger's confidences on evenly spaced steps, and its disturbed/entered flags after each.
struct Case {
    const char* name;
    std::vector<float> confidence;
    std::int64_t stepMs;
    std::vector<int> disturbed;
    std::vector<int> entered;
};

TEST(FingerDisturbDetectorTest, EntersHoldsAndLeavesAsTuned)
{
    const Case cases[] = {
        {"low value: disturbed at once, entered on the third step", {0.5f, 0.5f, 0.5f}, 30, {1, 1, 1}, {0, 0, 1}},
        {"middling values: disturbed on the fifth in a row",
         {0.7f, 0.7f, 0.7f, 0.7f, 0.7f},
         30,
         {0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0}},
        {"a good value breaks the run", {0.7f, 0.7f, 0.7f, 0.9f, 0.7f, 0.7f}, 30, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"disturbed but not entered clears after 0.2 s",
         {0.5f, 0.9f, 0.9f, 0.9f},
         100,
         {1, 1, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FingerDisturbDetector detector;
        // With 30 ms steps, the first value of 0.04 s is not reached at 30 ms but is at 60 ms, so
        // a low finger enters on the third step.
        detector.setTuning({0.04, 0.2, 1.0, 0.6f, 0.75f, 5, 0.8f});
        // The tuning is chosen by the case's name, so renaming that case silently gives it the
        // common tuning.
        if (std::string(c.name).rfind("disturbed but", 0) == 0) {
            detector.setTuning({1.0, 0.2, 1.0, 0.6f, 0.75f, 5, 0.8f});  // entering takes longer here
        }
        for (std::size_t i = 0; i < c.confidence.size(); ++i) {
            const auto out = detector.step({c.confidence[i], 1, 1, 1, 1}, static_cast<std::int64_t>(i) * c.stepMs * kMs);
            EXPECT_EQ(out[0], c.disturbed[i]) << "step " << i;
            EXPECT_EQ(detector.entered(0), c.entered[i] != 0) << "step " << i;
            // The neighbouring finger stays at full confidence and must not be affected by the
            // first.
            EXPECT_EQ(out[1], 0);
        }
    }
}

TEST(FingerDisturbDetectorTest, AnEnteredFingerLeavesAfterOneSecondOfGoodSteps)
{
    FingerDisturbDetector detector;
    std::int64_t t = 0;
    for (int i = 0; i < 3; ++i, t += 30 * kMs) {
        detector.step({0.5f, 1, 1, 1, 1}, t);
    }
    ASSERT_TRUE(detector.entered(0));
    // Steps 300 ms apart count 0.1 s each: ten of them make the second.
    for (int i = 0; i < 9; ++i, t += 300 * kMs) {
        EXPECT_EQ(detector.step({0.9f, 1, 1, 1, 1}, t)[0], 1) << i;
    }
    EXPECT_EQ(detector.step({0.9f, 1, 1, 1, 1}, t)[0], 1);  // 0.9 s: still in
    t += 300 * kMs;
    // The first good step came only 30 ms after the last low one. The tenth therefore stands at
    // about 0.9 s, and this eleventh completes the second.
    EXPECT_EQ(detector.step({0.9f, 1, 1, 1, 1}, t)[0], 0);
    EXPECT_FALSE(detector.entered(0));
}

}  // namespace
}  // namespace tav
