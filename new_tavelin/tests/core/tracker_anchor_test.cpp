// Tracker anchors as the view receives them.
#include "core/controller/tracker_anchor.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

// Baseline input that yields a valid anchor. Rotation, source, offsets and the hand-back fields
// keep their defaults, so a test changes just the fields it is about.
TrackerAnchorInputs trackedVive()
{
    TrackerAnchorInputs in;
    in.spatialOn = true;
    in.sessionActive = true;
    in.rowFound = true;
    in.rowTracked = true;
    in.positionMm = {100, 200, 300};
    return in;
}

void expectVec(const std::array<float, 3>& a, const std::array<float, 3>& b, const char* what)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-6f) << what << " " << i;
    }
}

TEST(TrackerAnchorTest, ViveTrackerTurnsIntoTheViewFrame)
{
    TrackerAnchorInputs in = trackedVive();
    in.wristOffsetOn = true;
    in.appliedOffsetMm = {10, 0, 0};
    in.editedOffsetMm = {0, 20, 0};
    const TrackerAnchorPose pose = computeTrackerAnchor(in);
    EXPECT_TRUE(pose.valid && pose.spatialOn && pose.fallback);
    // Millimetres become metres and x and z change sign: {100, 200, 300} gives {-0.1, 0.2, -0.3}.
    expectVec(pose.wristPos, {-0.1f, 0.2f, -0.3f}, "P");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(pose.rotation[i], (std::array<float, 4>{0, 0, 0, -1})[i], 1e-6f);  // 180 deg about z
    }
    // The half turn about z makes {10, 0, 0} mm into {-10, 0, 0}, so x goes from -0.1 to -0.11 m;
    // likewise the edited {0, 20, 0} takes y from 0.2 down to 0.18.
    expectVec(pose.trackerPos, {-0.11f, 0.2f, -0.3f}, "A: applied offset turned by q");
    expectVec(pose.offsetPos, {-0.1f, 0.18f, -0.3f}, "E: edited offset turned by q");

    in.useHandBack = true;
    in.handBack = {0.7071067811865476, 0, 0, 0.7071067811865476};  // 90 deg about z
    // A quarter turn about z sends {10, 0, 0} mm to {0, 10, 0}, so y becomes 0.2 + 0.01 = 0.21 and
    // x stays at -0.1.
    expectVec(computeTrackerAnchor(in).trackerPos, {-0.1f, 0.21f, -0.3f}, "hand-back orientation replaces q");
}

TEST(TrackerAnchorTest, AnchorsThatCannotBeFilledAreInvalidZeroIdentity)
{
    struct Case {
        const char* name;
        void (*change)(TrackerAnchorInputs*);
        // An invalid anchor still reports the switch as it was set, except that the Pico source
        // clears it too.
        bool spatialOn;
    } const cases[] = {
        {"PICO clears everything", [](TrackerAnchorInputs* in) { in->source = TrackerSource::Pico; }, false},
        {"no session", [](TrackerAnchorInputs* in) { in->sessionActive = false; }, true},
        {"no row", [](TrackerAnchorInputs* in) { in->rowFound = false; }, true},
        {"untracked", [](TrackerAnchorInputs* in) { in->rowTracked = false; }, true},
        {"spatial location off", [](TrackerAnchorInputs* in) { in->spatialOn = false; }, false},
    };
    for (const Case& c : cases) {
        TrackerAnchorInputs in = trackedVive();
        in.wristOffsetOn = true;
        c.change(&in);
        const TrackerAnchorPose pose = computeTrackerAnchor(in);
        EXPECT_FALSE(pose.valid) << c.name;
        EXPECT_EQ(pose.spatialOn, c.spatialOn) << c.name;
        EXPECT_EQ(pose.fallback, in.source == TrackerSource::Vive) << c.name;
        EXPECT_EQ(pose.wristPos, (std::array<float, 3>{})) << c.name;
        EXPECT_EQ(pose.trackerPos, (std::array<float, 3>{})) << c.name;
        EXPECT_EQ(pose.rotation, (std::array<float, 4>{1, 0, 0, 0})) << c.name;
    }
    TrackerAnchorInputs degenerate = trackedVive();
    // A zero quaternion has no direction to normalise, so the result is plain identity, not the
    // half turn that the default rotation gives in the test above.
    degenerate.rotation = {0, 0, 0, 0};
    EXPECT_EQ(computeTrackerAnchor(degenerate).rotation, (std::array<float, 4>{1, 0, 0, 0}));
}

}  // namespace
}  // namespace tav
