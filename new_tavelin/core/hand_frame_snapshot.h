#pragma once

#include <QMetaType>

#include <cstdint>
#include <type_traits>

namespace tav {

// Hand index; any non-zero value selects the right hand wherever a per-hand entry is chosen.
enum class HandId : std::int32_t { Left = 0, Right = 1 };

// 0 for the left hand, 1 for any other value.
constexpr int handSlot(HandId hand) { return static_cast<std::int32_t>(hand) != 0 ? 1 : 0; }

constexpr int kSnapshotChannels = 6;        // thumb, index, middle, ring, little, forearm
constexpr int kSnapshotFingers = 5;
constexpr int kSnapshotSkeletonPoints = 21;  // palm, then four points per finger

// One hand at one instant, as the application passes it around: a flat record copied
// by value (no pointers, no heap), so every copy is one block copy. Quaternions are w, x, y, z;
// positions in metres.
struct HandFrameSnapshot {
    HandId hand = HandId::Right;
    std::int32_t runtimeSeq = 0;
    std::int64_t hostTimeNs = 0;
    std::int64_t deviceTimeUs = 0;  // 0 = none
    float channelPos[kSnapshotChannels][3]{};
    float channelQuat[kSnapshotChannels][4]{};
    float channelEulerDeg[kSnapshotChannels][3]{};
    std::uint8_t channelValid[kSnapshotChannels]{};
    float imuAccG[kSnapshotChannels][3]{};
    float imuGyroDps[kSnapshotChannels][3]{};
    std::uint8_t imuValid[kSnapshotChannels]{};
    std::uint8_t channelDisturbed[kSnapshotChannels]{};
    float channelConfidence[kSnapshotChannels]{};
    float batteryPercent = 0.0f;
    std::uint8_t sourceImuValid = 0;
    float sourceAccG[3]{};
    float sourceGyroDps[3]{};
    std::uint8_t sourceAttitudeValid = 0;
    float sourceAttitude[4]{};
    float skeletonPos[kSnapshotSkeletonPoints][3]{};
    float skeletonQuat[kSnapshotSkeletonPoints][4]{};
    std::int32_t ikStatus = 0;  // >= 0 solved, < 0 hand IK failure code, -4 no solver
    std::uint8_t ikValid = 0;
    float forearmPos[3]{};
    float forearmQuat[4]{};
    std::uint8_t forearmPoseValid = 0;
    std::uint8_t forearmSensorFitted = 0;
    std::uint8_t forearmDataLive = 1;
    float coilRootPos[3]{};
    float coilRootQuat[4]{};
    std::uint8_t coilRootValid = 0;
    float modelCoilPos[kSnapshotFingers][3]{};
    float modelCoilQuat[kSnapshotFingers][4]{};
    float coilTargetPos[kSnapshotFingers][3]{};
    float coilTargetQuat[kSnapshotFingers][4]{};
    std::uint8_t coilTargetValid[kSnapshotFingers]{};
    std::uint8_t trackPointsValid = 0;

    // Right hand, identity quaternions, confidence 1, forearm data live, all else zero.
    HandFrameSnapshot();
};

static_assert(std::is_trivially_copyable_v<HandFrameSnapshot>);
static_assert(std::is_standard_layout_v<HandFrameSnapshot>);

// The hand IK fits a left hand on the mirrored right-hand model; this turns its skeleton,
// forearm pose and track points back into the left hand: (x, y, z) -> (-x, y, z) and
// (w, x, y, z) -> (w, x, -y, -z).
void mirrorLeftHandIkResult(HandFrameSnapshot* snapshot);

}  // namespace tav

Q_DECLARE_METATYPE(tav::HandId)
Q_DECLARE_METATYPE(tav::HandFrameSnapshot)
