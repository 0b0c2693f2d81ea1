/*
 * Sets the starting values of a hand frame and mirrors an IK result between right-hand and
 * left-hand form.
 */
#include "core/hand_frame_snapshot.h"

namespace tav {
namespace {

// Writes w only: x, y and z must already be zero, as the snapshot's member initialisers leave
// them.
void setIdentity(float (*quats)[4], int count)
{
    for (int i = 0; i < count; ++i) {
        quats[i][0] = 1.0f;
    }
}

void mirrorPositions(float (*positions)[3], int count)
{
    for (int i = 0; i < count; ++i) {
        positions[i][0] = -positions[i][0];
    }
}

// A mirror across x = 0 keeps turns about x and reverses those about y and z: (0.707, 0, 0, 0.707)
// becomes (0.707, 0, 0, -0.707).
void mirrorQuats(float (*quats)[4], int count)
{
    for (int i = 0; i < count; ++i) {
        quats[i][2] = -quats[i][2];
        quats[i][3] = -quats[i][3];
    }
}

}  // namespace

HandFrameSnapshot::HandFrameSnapshot()
{
    setIdentity(channelQuat, kSnapshotChannels);
    for (float& confidence : channelConfidence) {
        confidence = 1.0f;
    }
    sourceAttitude[0] = 1.0f;
    setIdentity(skeletonQuat, kSnapshotSkeletonPoints);
    forearmQuat[0] = 1.0f;
    coilRootQuat[0] = 1.0f;
    setIdentity(modelCoilQuat, kSnapshotFingers);
    setIdentity(coilTargetQuat, kSnapshotFingers);
}

// A second call undoes the first, so call it once per result; channel and coil root poses stay as
// they were.
void mirrorLeftHandIkResult(HandFrameSnapshot* s)
{
    mirrorPositions(s->skeletonPos, kSnapshotSkeletonPoints);
    mirrorQuats(s->skeletonQuat, kSnapshotSkeletonPoints);
    mirrorPositions(&s->forearmPos, 1);
    mirrorQuats(&s->forearmQuat, 1);
    mirrorPositions(s->modelCoilPos, kSnapshotFingers);
    mirrorQuats(s->modelCoilQuat, kSnapshotFingers);
    mirrorPositions(s->coilTargetPos, kSnapshotFingers);
    mirrorQuats(s->coilTargetQuat, kSnapshotFingers);
}

}  // namespace tav
