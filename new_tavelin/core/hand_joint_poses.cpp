/*
 * Re-expresses a hand's 21 skeleton points relative to the forearm, in the body IK's axes, and
 * puts them in record order. handJointPosesFromFrame gathers the poses from a solved frame and
 * passes them to buildHandJointPoses, which changes axes first, then takes the forearm pose out,
 * then gives the right hand its extra half turn. Axis changes go through rotation matrices, and
 * the results return to normalised quaternions ordered w, x, y, z.
 */
#include "core/hand_joint_poses.h"

#include "core/quat_math.h"

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

using Quat = std::array<float, 4>;
using Vec3 = std::array<float, 3>;
using Mat3 = std::array<std::array<float, 3>, 3>;

constexpr float kNormFloor = 1e-12f;
// Record entry k is built entry kRecordFromBuilt[k]: finger joints first, then forearm, palm, tips.
constexpr int kRecordFromBuilt[22] = {2,  3,  4,  6,  7,  8,  10, 11, 12, 14, 15,
                                      16, 18, 19, 20, 0,  1,  5,  9,  13, 17, 21};
// The body IK's axes: 180 degrees about (0, 1, 1)/sqrt(2).
constexpr Mat3 kBasisChange = {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
// The right hand: 180 degrees about z.
constexpr Mat3 kRightHandTurn = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};

Quat normalised(const Quat& q)
{
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negation so that a NaN length also takes the identity branch.
    if (!(n > kNormFloor)) {
        return {1.0f, 0.0f, 0.0f, 0.0f};
    }
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

// Assumes a unit quaternion: with another length the matrix is in general no rotation.
Mat3 matrixOf(const Quat& q)
{
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// Picks the case whose divisor is four times a component of size 1/2 or more, so for a rotation s
// stays at about 2 or above and the divisions keep their precision. A half turn about z has
// diagonal (-1, -1, 1) and trace -1, reaches the last case with s = 4 and gives (0, 0, 0, 1).
Quat quaternionOf(const Mat3& n)
{
    const float trace = n[0][0] + n[1][1] + n[2][2];
    if (trace > 0) {
        const float s = 2 * std::sqrt(1 + trace);
        return {s / 4, (n[2][1] - n[1][2]) / s, (n[0][2] - n[2][0]) / s, (n[1][0] - n[0][1]) / s};
    }
    if (n[0][0] > n[1][1] && n[0][0] > n[2][2]) {
        const float s = 2 * std::sqrt(1 + n[0][0] - n[1][1] - n[2][2]);
        return {(n[2][1] - n[1][2]) / s, s / 4, (n[1][0] + n[0][1]) / s, (n[0][2] + n[2][0]) / s};
    }
    if (n[1][1] > n[2][2]) {
        const float s = 2 * std::sqrt(1 + n[1][1] - n[0][0] - n[2][2]);
        return {(n[0][2] - n[2][0]) / s, (n[1][0] + n[0][1]) / s, s / 4, (n[2][1] + n[1][2]) / s};
    }
    const float s = 2 * std::sqrt(1 + n[2][2] - n[0][0] - n[1][1]);
    return {(n[1][0] - n[0][1]) / s, (n[0][2] + n[2][0]) / s, (n[2][1] + n[1][2]) / s, s / 4};
}

// The quaternion of B R(q) B^T for a signed permutation B (B^T = B^-1).
Quat conjugatedBy(const Mat3& b, const Quat& q)
{
    // The angle stays and the axis moves: under kBasisChange a turn about z becomes the same turn
    // about y. The sign of q is not kept, so (-1, 0, 0, 0) comes back as (1, 0, 0, 0), the same
    // rotation.
    const Mat3 r = matrixOf(q);
    Mat3 br{}, out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                br[i][j] += b[i][k] * r[k][j];
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                out[i][j] += br[i][k] * b[j][k];
            }
        }
    }
    return normalised(quaternionOf(out));
}

Vec3 multiplied(const Mat3& b, const float* v)
{
    return {b[0][0] * v[0] + b[0][1] * v[1] + b[0][2] * v[2], b[1][0] * v[0] + b[1][1] * v[1] + b[1][2] * v[2],
            b[2][0] * v[0] + b[2][1] * v[1] + b[2][2] * v[2]};
}

// A pose in the body IK's axes.
void changeBasis(const Mat3& b, const JointPose7& in, Vec3* position, Quat* rotation)
{
    *position = multiplied(b, in.data());
    *rotation = conjugatedBy(b, {in[3], in[4], in[5], in[6]});
}

JointPose7 poseOf(const Vec3& p, const Quat& q) { return {p[0], p[1], p[2], q[0], q[1], q[2], q[3]}; }

}  // namespace

void buildHandJointPoses(HandId hand, const HandSkeleton7& skeleton, const JointPose7& forearm, BuiltHandJoints* out)
{
    Vec3 forearmPos;
    Quat forearmRot;
    changeBasis(kBasisChange, forearm, &forearmPos, &forearmRot);
    // For a unit quaternion the conjugate is the inverse. Each point becomes inverse * (p -
    // forearmPos), split so that the constant part t is worked out once. With an unturned forearm
    // at (0.1, 0, 0), t is (0.1, 0, 0), and a skeleton point at (0.3, 0, 0) ends at x = -0.2
    // before the hand turn.
    const Quat inverse = normalised(conjugate(forearmRot));
    const Vec3 turned = rotateVector(inverse, forearmPos);
    const Vec3 t = {-turned[0], -turned[1], -turned[2]};

    (*out)[0] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    // Entry 0 is the forearm itself, so skeleton point i goes to entry i + 1.
    for (int i = 0; i < kSnapshotSkeletonPoints; ++i) {
        Vec3 p;
        Quat q;
        changeBasis(kBasisChange, skeleton[i], &p, &q);
        const Vec3 local = rotateVector(inverse, p);
        (*out)[i + 1] = poseOf({local[0] + t[0], local[1] + t[1], local[2] + t[2]},
                               normalised(hamiltonProduct(inverse, q)));
    }
    // Comes last because it turns the finished forearm-relative poses: (x, y, z) becomes (-x, -y,
    // z), and entry 0 keeps its identity rotation.
    if (handSlot(hand) == 1) {
        for (JointPose7& joint : *out) {
            Vec3 p;
            Quat q;
            changeBasis(kRightHandTurn, joint, &p, &q);
            joint = poseOf(p, q);
        }
    }
}

bool handJointPosesFromFrame(const HandFrameSnapshot& frame, HandJointPoses* out)
{
    // *out is left as it was when the frame has no valid IK result.
    if (!frame.ikValid) {
        return false;
    }
    HandSkeleton7 skeleton;
    for (int i = 0; i < kSnapshotSkeletonPoints; ++i) {
        const float* p = frame.skeletonPos[i];
        const float* q = frame.skeletonQuat[i];
        skeleton[i] = {p[0], p[1], p[2], q[0], q[1], q[2], q[3]};
    }
    // Without a valid forearm pose the identity stays, so the points remain relative to the
    // skeleton's own origin.
    JointPose7 forearm = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    if (frame.forearmPoseValid) {
        const float* p = frame.forearmPos;
        const float* q = frame.forearmQuat;
        forearm = {p[0], p[1], p[2], q[0], q[1], q[2], q[3]};
    }
    BuiltHandJoints built;
    buildHandJointPoses(frame.hand, skeleton, forearm, &built);
    for (int k = 0; k < 22; ++k) {
        // For k = 0 this takes built entry 2, which is skeleton point 1; k = 15 takes the forearm
        // and k = 16 the palm.
        const JointPose7& from = built[kRecordFromBuilt[k]];
        HandJointPoses::Joint& to = out->joints[k];
        std::copy(from.begin(), from.begin() + 3, to.positionM);
        std::copy(from.begin() + 3, from.end(), to.orientationWxyz);
    }
    return true;
}

}  // namespace tav
