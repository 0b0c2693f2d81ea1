#pragma once

#include "core/hand_frame_snapshot.h"

#include <cstdint>
#include <type_traits>

namespace tav {

constexpr int kExportChannels = 6;        // thumb, index, middle, ring, pinky, forearm
constexpr int kExportHandJoints = 21;     // wrist, then four joints per finger
constexpr int kExportForearmJoints = 22;  // forearm, then the 21 hand joints

// One joint pose as every output writes it: position x, y, z then orientation w, x, y, z.
struct ExportJoint {
    float pos[3]{};
    float quat[4]{};
};
static_assert(sizeof(ExportJoint) == 28);

// The export form of one hand snapshot, shared by the datagrams and the recorders.
// Default: everything zero (quaternions included) except hand = 1.
struct ExportHandFrame {
    std::int32_t hand = 1;  // 0 left, 1 right
    std::int32_t frameCounter = 0;
    std::uint64_t hostTimeNs = 0;
    std::uint64_t deviceTimeUs = 0;  // 0 = unknown
    float channelPosMm[kExportChannels][3]{};
    float channelQuat[kExportChannels][4]{};  // unit
    std::uint8_t channelValid[kExportChannels]{};
    float channelConfidence[kExportChannels]{};
    float jointPosMm[kExportHandJoints][3]{};
    float jointQuat[kExportHandJoints][4]{};  // as the snapshot holds them
    // Positions in metres relative to the wrist, unit quaternions, in the export axes.
    ExportJoint wristJoints[kExportHandJoints]{};
    // Positions in metres in the forearm's frame; record 0 is the forearm itself.
    ExportJoint forearmJoints[kExportForearmJoints]{};
    std::uint8_t forearmRelativeValid = 0;
    float sourceAccMps2[3]{};
    float sourceGyroRadS[3]{};
    std::uint8_t sourceImuValid = 0;
    float channelAccMps2[kExportChannels][3]{};
    float channelGyroRadS[kExportChannels][3]{};
    std::uint8_t channelImuValid[kExportChannels]{};
    std::int32_t ikStatus = 0;
    std::uint8_t ikValid = 0;  // 1 when wristJoints were filled
};
static_assert(std::is_trivially_copyable_v<ExportHandFrame>);

// Export axis option: 1 turns the wrist-relative joints into the per-hand export axes,
// any other value leaves them in the measurement frame.
constexpr int kCoordFrameExportAxes = 1;

// Everything but the wrist-relative joints: millimetres, SI inertial units, unit channel
// quaternions; ikValid 0. Pure: any thread may call it.
ExportHandFrame makeExportFrame(const HandFrameSnapshot& snapshot);
// makeExportFrame plus the absolute joints and, when the snapshot holds an IK result,
// the wrist-relative joints under coordFrame.
ExportHandFrame makeJointExportFrame(const HandFrameSnapshot& snapshot, int coordFrame);

// Row-major 3 x 3 axis change of a hand's export axes (hand 0 left, any other right).
const float* exportAxisMatrix(std::int32_t hand);
// v = M * v.
void applyAxisMatrix(const float* m, float v[3]);
// Row-major rotation matrix R(q) of a unit quaternion.
void quaternionToMatrix(float w, float x, float y, float z, float r[9]);
// q becomes the quaternion of M * R(q) * M^T (single precision).
void remapQuaternion(float& w, float& x, float& y, float& z, const float* m);
// Unit length; a length <= 1e-12 or a non-finite one gives (1, 0, 0, 0).
void normalizeQuaternion(float& w, float& x, float& y, float& z);

}  // namespace tav
