#include "attitude/channel_output.h"

#include "api/channel_state.h"
#include "tavelin_magsensor/frame.h"

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr std::uint32_t kMaxVelocityGapMs = 200;
constexpr double kVelocityNewWeight = 0.35;
constexpr double kThumbMinYMm = -70.0;
constexpr double kThumbMaxZMm = 10.0;
constexpr double kFingerMinYMm = 10.0;
constexpr int kForearm = 5;

Eigen::Vector3d vec(const double (&v)[3]) { return {v[0], v[1], v[2]}; }

bool finite3(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void copyPoseToBlock(const ChannelPose& pose, FrameChannel& block, bool mark)
{
    std::copy(std::begin(pose.positionMm), std::end(pose.positionMm), block.position);
    std::fill(std::begin(block.velocity), std::end(block.velocity), 0.0);
    std::copy(pose.eulerDeg.begin(), pose.eulerDeg.end(), block.euler);
    std::copy(pose.quat.begin(), pose.quat.end(), block.quat);
    block.valid = 1;
    if (mark) {
        block.disturbed = 1;
        block.confidence = 0.0f;
    }
}

void copyBlockToPose(const FrameChannel& block, ChannelPose& pose)
{
    std::copy(std::begin(block.position), std::end(block.position), pose.positionMm);
    std::copy(std::begin(block.velocity), std::end(block.velocity), pose.velocityMmS);
    std::copy(std::begin(block.euler), std::end(block.euler), pose.eulerDeg.begin());
    std::copy(std::begin(block.quat), std::end(block.quat), pose.quat.begin());
}

} // namespace

Eigen::Vector3d estimateVelocity(const Eigen::Vector3d& positionMm, std::uint32_t timeMs, const ChannelState& state)
{
    const ChannelPose& last = state.lastOutput;
    if (!last.valid) {
        return Eigen::Vector3d::Zero();
    }
    const std::uint32_t dtMs = timeMs > last.timeMs ? timeMs - last.timeMs : 0;
    const Eigen::Vector3d lastPosition = vec(last.positionMm);
    if (dtMs == 0 || dtMs > kMaxVelocityGapMs || !positionMm.allFinite() || !lastPosition.allFinite()) {
        return Eigen::Vector3d::Zero();
    }
    return kVelocityNewWeight * (positionMm - lastPosition) / (dtMs * 0.001) +
           (1.0 - kVelocityNewWeight) * vec(last.velocityMmS);
}

void rememberOutput(const FrameChannel& block, std::uint32_t timeMs, ChannelState& state)
{
    copyBlockToPose(block, state.lastOutput);
    state.lastOutput.timeMs = timeMs;
    state.lastOutput.valid = 1;
}

void rememberSolvePose(const FrameChannel& block, ChannelState& state)
{
    if (!block.valid || !finite3(block.position)) {
        return;
    }
    copyBlockToPose(block, state.lastSolvePose);
    state.lastSolvePose.valid = rot::isFinite(state.lastSolvePose.quat) ? 1 : 0;
}

bool holdLastOutput(FrameChannel& block, ChannelState& state, std::uint32_t timeMs, bool mark)
{
    if (!state.lastOutput.valid || !finite3(state.lastOutput.positionMm)) {
        return false;
    }
    copyPoseToBlock(state.lastOutput, block, mark);
    state.lastOutput.timeMs = timeMs;
    return true;
}

bool holdLastPose(FrameChannel& block, ChannelState& state, std::uint32_t timeMs, bool mark)
{
    const ChannelPose& solved = state.lastSolvePose;
    if (solved.valid && finite3(solved.positionMm) && rot::isFinite(solved.quat)) {
        copyPoseToBlock(solved, block, mark);
        state.lastOutput = solved;
        state.lastOutput.timeMs = timeMs;
        state.lastOutput.valid = 1;
        return true;
    }
    return holdLastOutput(block, state, timeMs, mark);
}

bool thumbPositionPlausible(const Eigen::Vector3d& p, bool leftHand)
{
    if (!p.allFinite() || p.y() < kThumbMinYMm) {
        return false;
    }
    return p.z() <= kThumbMaxZMm || (leftHand ? p.x() >= 0.0 : p.x() <= 0.0);
}

bool wrongHalfSpace(int channel, const Eigen::Vector3d& p, bool leftHand)
{
    if (channel == 0) {
        return p.y() < kThumbMinYMm || (p.z() > kThumbMaxZMm && (leftHand ? p.x() < 0.0 : p.x() > 0.0));
    }
    if (channel == kForearm) {
        return p.y() >= 0.0;
    }
    return (p.y() < kFingerMinYMm && p.z() > 0.0) || p.y() < kThumbMinYMm;
}

} // namespace tavelin_magsensor
