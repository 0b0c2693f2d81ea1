#pragma once

namespace tav {

// One hand's 22 joint records as the body IK takes them: joints 0-14 the finger near, mid and
// far joints (thumb, index, middle, ring, little), 15 the forearm, 16 the wrist, 17-21 the tips;
// in the hand's own frame. Copied unchanged into the library's hand payload.
struct HandJointPoses {
    struct Joint {
        float positionM[3];
        float orientationWxyz[4];
    };
    Joint joints[22]{};
};

static_assert(sizeof(HandJointPoses) == 616);

}  // namespace tav
