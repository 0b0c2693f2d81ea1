// One-Euro steps and the renderer's forearm and body smoothing.
#include "view/display_filter.h"
#include "view/hand_renderer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tav {
namespace {

// Checks the smoothing of displayed values from the single filter step up to the renderer's
// forearm and body joints. The first tests pin the One-Euro arithmetic and the parameters of each
// level; the later ones feed a HandRenderer timed samples and compare what it would draw. The
// renderer keeps filter state between calls, so the order and the timestamps of the samples decide
// whether one is passed through, primes a filter or is smoothed. Gaps, invalid samples, level
// changes and a new joint count each disturb that state in their own way.
TEST(OneEuroFilterTest, StepsMatchHandComputedValues)
{
    struct Case {
        const char* name;
        OneEuroParams params;
        OneEuroState state;
        float x;
        float dtS;
        float value;
        float derivative;
    } const cases[] = {
        {"medium from rest", {10.0f, 0.08f, 12.0f}, {true, 0.0f, 0.0f}, 1.0f, 0.01f, 0.45781655f, 42.986881f},
        {"medium second step", {10.0f, 0.08f, 12.0f}, {true, 0.45781655f, 42.986881f}, 1.0f, 0.01f, 0.70985483f,
         47.814937f},
        {"weak", {18.0f, 0.16f, 12.0f}, {true, 1.0f, 0.0f}, 2.0f, 0.005f, 1.4567341f, 54.755782f},
        {"zero dt clamps to 1 us", {2.5f, 0.02f, 12.0f}, {true, 0.25f, 1.0f}, 0.5f, 0.0f, 0.25000455f, 19.848060f},
    };
    for (const Case& c : cases) {
        OneEuroState state = c.state;
        const float out = OneEuroFilter::step(c.x, c.dtS, c.params, &state);
        EXPECT_NEAR(out, c.value, 2e-5f) << c.name;
        EXPECT_NEAR(state.value, c.value, 2e-5f) << c.name;
        // The tolerance is wider than for the value because derivatives here run to about 55,
        // where float steps are coarser.
        EXPECT_NEAR(state.derivative, c.derivative, 2e-3f) << c.name;
    }
}

TEST(OneEuroFilterTest, ApplyPrimesAnUninitialisedStateWhereStepFilters)
{
    const OneEuroParams params = displayFilterParams("medium");
    OneEuroState applied;
    // apply takes the first sample as it is, with a zero derivative, so a fresh filter does not
    // creep up from zero.
    EXPECT_EQ(OneEuroFilter::apply(1.0f, 0.01f, params, &applied), 1.0f);
    EXPECT_TRUE(applied.initialized);
    EXPECT_EQ(applied.derivative, 0.0f);
    OneEuroState stepped;
    // step does not look for a fresh state: it filters from the zeros in it and gives the same
    // 0.4578 as the first case above. Code that may meet a fresh state needs apply.
    EXPECT_NEAR(OneEuroFilter::step(1.0f, 0.01f, params, &stepped), 0.45781655f, 2e-5f);
}

TEST(DisplayFilterTest, ParametersPerLevel)
{
    struct Case {
        const char* level;
        float minCutoff;
        float beta;
    } const cases[] = {{"medium", 10.0f, 0.08f},
                       {"strong", 5.0f, 0.04f},
                       {"very_strong", 2.5f, 0.02f},
                       {"weak", 18.0f, 0.16f},
                       {"Medium", 18.0f, 0.16f}};
    for (const Case& c : cases) {
        const OneEuroParams p = displayFilterParams(c.level);
        EXPECT_EQ(p.minCutoff, c.minCutoff) << c.level;
        EXPECT_EQ(p.beta, c.beta) << c.level;
        EXPECT_EQ(p.derivativeCutoff, 12.0f) << c.level;
    }
}

constexpr std::int64_t kFrameNs = 8'333'333;  // 120 Hz

TEST(ForearmFilterTest, SignFlippedSampleDoesNotFlipTheDrawnForearm)
{
    HandRenderer renderer;
    const std::array<float, 4> q{0.5f, 0.5f, 0.5f, 0.5f};
    // q and -q stand for the same rotation. Blending them component by component without aligning
    // the signs first would pull the result towards zero.
    const std::array<float, 4> minusQ{-0.5f, -0.5f, -0.5f, -0.5f};
    const std::int64_t t0 = 1'000'000'000;
    // The first sample has nothing to be smoothed against and comes back exactly.
    EXPECT_EQ(renderer.filterForearmRotation(HandRenderer::kLeft, true, q, t0), q);
    const std::array<float, 4> second = renderer.filterForearmRotation(HandRenderer::kLeft, true, minusQ, t0 + kFrameNs);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(second[i], q[i], 1e-6f);
    }
}

TEST(ForearmFilterTest, SameFrameGapsAndInvalidSamples)
{
    HandRenderer renderer;
    const float s = std::sqrt(0.5f);
    const std::array<float, 4> a{1.0f, 0.0f, 0.0f, 0.0f};
    // A quarter turn about x, with w = 0.707 against 1 in a, so a w above 0.707 means the output
    // has not reached b.
    const std::array<float, 4> b{s, s, 0.0f, 0.0f};
    const std::int64_t t0 = 2'000'000'000;
    renderer.filterForearmRotation(HandRenderer::kRight, true, a, t0);
    const std::array<float, 4> smoothed = renderer.filterForearmRotation(HandRenderer::kRight, true, b, t0 + kFrameNs);
    EXPECT_GT(smoothed[0], b[0]);  // still lagging towards a
    // The same frame drawn again returns the cached output, whatever is passed.
    EXPECT_EQ(renderer.filterForearmRotation(HandRenderer::kRight, true, a, t0 + kFrameNs), smoothed);
    // A gap above 0.12 s starts again from the sample.
    EXPECT_EQ(renderer.filterForearmRotation(HandRenderer::kRight, true, a, t0 + 200'000'000), a);
    // Invalid: identity, state reset.
    const std::array<float, 4> identity{1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(renderer.filterForearmRotation(HandRenderer::kRight, false, b, t0 + 300'000'000), identity);
    // Without the reset, the next valid sample would be blended with a pose from before the
    // tracking was lost.
    EXPECT_FALSE(renderer.forearmFilterState(HandRenderer::kRight).initialized);
    // "none" passes valid samples through.
    renderer.setForearmFilterLevel("none");
    EXPECT_EQ(renderer.filterForearmRotation(HandRenderer::kRight, true, b, t0 + 400'000'000), b);
}

TEST(ForearmFilterTest, LevelChangesResetOnlyWhenTheNormalisedLevelChanges)
{
    HandRenderer renderer;
    const std::array<float, 4> q{1.0f, 0.0f, 0.0f, 0.0f};
    renderer.setForearmFilterLevel("weak");
    renderer.filterForearmRotation(HandRenderer::kLeft, true, q, 1);
    renderer.setForearmFilterLevel("weak");
    // Setting the level it already has must keep the state, or repeated settings would make the
    // drawing jump to the raw sample.
    EXPECT_TRUE(renderer.forearmFilterState(HandRenderer::kLeft).initialized);
    renderer.setForearmFilterLevel("strong");
    EXPECT_FALSE(renderer.forearmFilterState(HandRenderer::kLeft).initialized);
    EXPECT_EQ(renderer.forearmFilterLevel(), "strong");

    renderer.setForearmFilterLevel("none");
    // Follow is switched on before the next call so that a wrongly detected level change would
    // show.
    renderer.setForearmMode(true, true);
    renderer.setForearmFilterLevel("bogus");  // also "none": nothing changes
    EXPECT_EQ(renderer.forearmFilterLevel(), "none");
    EXPECT_TRUE(renderer.viewOptions().forearmFollow);
    renderer.setForearmMode(false, true);
    EXPECT_FALSE(renderer.viewOptions().forearmFollow);  // never without relative mode
}

// Two joints that move along different axes with x, so one number describes a whole pose and a
// mixed-up axis would show.
std::vector<std::array<float, 3>> jointsAt(float x) { return {{x, 0.0f, 0.0f}, {0.0f, x, 1.0f}}; }

TEST(BodySmoothingTest, GapsRestartAndCountChangesRePrime)
{
    HandRenderer renderer;  // "medium"
    const std::vector<int> parents{-1, 0};
    const std::vector<QString> names{"hips", "spine"};
    // Times are in milliseconds, so these updates come 10 ms apart.
    renderer.setBodyJointsAt(1000, true, jointsAt(0.0f), parents, names, {});
    EXPECT_EQ(renderer.bodyJoints().positions, jointsAt(0.0f));  // first: raw, filters not primed
    renderer.setBodyJointsAt(1010, true, jointsAt(0.1f), parents, names, {});
    EXPECT_EQ(renderer.bodyJoints().positions, jointsAt(0.1f));  // second primes
    renderer.setBodyJointsAt(1020, true, jointsAt(0.2f), parents, names, {});
    EXPECT_LT(renderer.bodyJoints().positions[0][0], 0.2f);  // third smooths
    EXPECT_GT(renderer.bodyJoints().positions[0][0], 0.1f);
    const std::array<float, 4> identity{1.0f, 0.0f, 0.0f, 0.0f};
    // The rotation list is empty, and each joint then gets the identity instead of a missing
    // entry.
    EXPECT_EQ(renderer.bodyJoints().rotations[1], identity);  // no rotation given

    renderer.setBodyJointsAt(1220, true, jointsAt(0.5f), parents, names, {});  // 0.2 s later
    EXPECT_EQ(renderer.bodyJoints().positions, jointsAt(0.5f));
    // A gap restarts the smoothing but keeps one state per joint; only going inactive, below,
    // brings the count to zero.
    EXPECT_EQ(renderer.bodyFilterStateCount(), 2u);

    // A third joint: every filter starts again, so this update passes unchanged.
    renderer.setBodyJointsAt(1230, true, jointsAt(0.5f), parents, names, {});
    // This comes just 10 ms after the last update, so it is the new joint count and not a gap that
    // lets the raw positions through.
    std::vector<std::array<float, 3>> three = jointsAt(0.7f);
    three.push_back({1.0f, 1.0f, 1.0f});
    renderer.setBodyJointsAt(1240, true, three, {-1, 0, 1}, {"a", "b", "c"}, {});
    EXPECT_EQ(renderer.bodyJoints().positions, three);

    // The empty parent and name lists do no harm to the stored pose, since an inactive update only
    // clears the flag and the filters.
    renderer.setBodyJointsAt(1250, false, three, {}, {}, {});
    EXPECT_FALSE(renderer.bodyJoints().active);
    EXPECT_EQ(renderer.bodyJoints().positions, three);  // kept while inactive
    EXPECT_EQ(renderer.bodyFilterStateCount(), 0u);
}

TEST(BodySmoothingTest, RotationSignContinuityAndNoneLevel)
{
    HandRenderer renderer;
    QuatFilterState state;
    const std::array<float, 4> q{0.0f, 1.0f, 0.0f, 0.0f};
    EXPECT_EQ(renderer.filterBodyRotation(q, &state, 0.0f), q);  // dt 0: untouched
    // A zero time step must not prime the state either, so the next call still counts as the
    // first.
    EXPECT_FALSE(state.initialized);
    EXPECT_EQ(renderer.filterBodyRotation(q, &state, 0.01f), q);  // primes
    // The sample is negated to match the stored sign before blending, hence +1 and not a value on
    // its way to -1.
    const std::array<float, 4> flipped = renderer.filterBodyRotation({0.0f, -1.0f, 0.0f, 0.0f}, &state, 0.01f);
    EXPECT_NEAR(flipped[1], 1.0f, 1e-6f);

    renderer.setBodyFilterLevel("medium");
    renderer.setBodyJointsAt(1000, true, jointsAt(0.0f), {-1, 0}, {"a", "b"}, {});
    // The first update only supplies a starting time; the second primes the filters, one for each
    // of the two joints.
    renderer.setBodyJointsAt(1010, true, jointsAt(0.0f), {-1, 0}, {"a", "b"}, {});
    EXPECT_EQ(renderer.bodyFilterStateCount(), 2u);
    renderer.setBodyFilterLevel("medium");  // same level keeps the states
    EXPECT_EQ(renderer.bodyFilterStateCount(), 2u);
    renderer.setBodyFilterLevel("Medium");  // case matters: "none"
    EXPECT_EQ(renderer.bodyFilterLevel(), "none");
    EXPECT_EQ(renderer.bodyFilterStateCount(), 0u);
    renderer.setBodyJointsAt(1020, true, jointsAt(0.3f), {-1, 0}, {"a", "b"}, {});
    // A smoothed joint would lag behind this jump of 0.3 within 10 ms, so equality shows that
    // "none" takes effect at once.
    EXPECT_EQ(renderer.bodyJoints().positions, jointsAt(0.3f));
}

}  // namespace
}  // namespace tav
