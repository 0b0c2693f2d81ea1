#pragma once

#include "core/hand_frame_snapshot.h"

#include <array>

namespace tav {

// One hand's 22 joint records as the body IK takes them: joints 0-14 the finger near, mid and
// far joints (thumb, index, middle, ring, little), 15 the forearm, 16 the palm, 17-21 the tips;
// positions in metres, rotations w, x, y, z, all in the forearm frame of the hand. Copied
// unchanged into the library's hand payload and into body-IK dump records.
struct HandJointPoses {
    struct Joint {
        float positionM[3];
        float orientationWxyz[4];
    };
    Joint joints[22]{};
};

static_assert(sizeof(HandJointPoses) == 616);

// Position x, y, z then rotation w, x, y, z.
using JointPose7 = std::array<float, 7>;
using HandSkeleton7 = std::array<JointPose7, kSnapshotSkeletonPoints>;
// The builder's order: 0 the forearm, 1-21 the skeleton points in hand IK order.
using BuiltHandJoints = std::array<JointPose7, 22>;

// The skeleton (palm, then per finger near, mid, far joint and tip) and the forearm turned
// into the body IK's axes (x, y, z) -> (-x, z, y) and expressed relative to the forearm; the
// right hand is then turned 180 degrees about z.
void buildHandJointPoses(HandId hand, const HandSkeleton7& skeleton, const JointPose7& forearm,
                         BuiltHandJoints* out);

// The record of one hand frame: false (out untouched) when the frame has no fitted skeleton.
// A frame without a forearm pose is taken relative to the origin.
bool handJointPosesFromFrame(const HandFrameSnapshot& frame, HandJointPoses* out);

}  // namespace tav
