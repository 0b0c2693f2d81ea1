#pragma once

// The output operations every channel path shares: velocity from consecutive outputs, the
// channel's memory of its last output and last magnetic pose, the holds that repeat them and
// the plausibility tests of an output position.

#include <Eigen/Core>

#include <cstdint>

namespace tavelin_magsensor {

struct ChannelState;
struct FrameChannel;

// 0.35 of the new difference quotient plus 0.65 of the last velocity (mm/s), when the last
// output is valid, 0 < t - its time <= 200 ms and both positions are finite; else zero.
Eigen::Vector3d estimateVelocity(const Eigen::Vector3d& positionMm, std::uint32_t timeMs, const ChannelState& state);

// lastOutput := the block at time t, valid.
void rememberOutput(const FrameChannel& block, std::uint32_t timeMs, ChannelState& state);
// lastSolvePose := a valid block with a finite position (valid only with a finite quaternion).
void rememberSolvePose(const FrameChannel& block, ChannelState& state);

// Repeats the last output (velocity 0) when it is valid with a finite position; marking makes
// the block disturbed with confidence 0. Returns false, changing nothing, otherwise.
bool holdLastOutput(FrameChannel& block, ChannelState& state, std::uint32_t timeMs, bool mark);
// The last magnetic pose when valid and finite (it also becomes the last output), else the
// last output as above.
bool holdLastPose(FrameChannel& block, ChannelState& state, std::uint32_t timeMs, bool mark);

// A thumb output position (mm) the hand can reach: finite, y >= -70, and z <= 10 unless x is
// on the palm's side (x >= 0 on a left hand, x <= 0 on a right one).
bool thumbPositionPlausible(const Eigen::Vector3d& positionMm, bool leftHand);

// The output position (mm) of a magnetic-only solution lies outside its channel's half-space
// of the hand: the solver found the mirror image of the receiver.
bool wrongHalfSpace(int channel, const Eigen::Vector3d& positionMm, bool leftHand);

} // namespace tavelin_magsensor
