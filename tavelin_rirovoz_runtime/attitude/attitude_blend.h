#pragma once

// The transition blend that keeps a channel's output orientation continuous when its source
// changes (the target is turned by an offset that starts at last output x conj(target) and
// moves to the identity), and the capture of the rigid-coupling hold orientation.

#include "api/rotation_math.h"

namespace tavelin_magsensor {

struct ChannelState;
struct FrameChannel;

// Angle between two unit quaternions in degrees, sign-independent.
double quatAngleDeg(const rot::Quat& a, const rot::Quat& b);

// Spherical interpolation from a to b by f in [0, 1]; normalised linear interpolation when
// the two are within 0.9995 in cosine. b is taken as given (no sign flip).
rot::Quat slerpOrNlerp(const rot::Quat& a, const rot::Quat& b, double f);

// Starts a blend toward `target` over `durationFrames` when the last output lies at least
// 0.5 degrees away; otherwise cancels any running blend. Returns whether one started.
bool startAttitudeBlend(ChannelState& state, const rot::Quat& target, double durationFrames);
// The weight of a blend after `elapsedFrames` of `durationFrames` (smoothstep beyond one frame).
double attitudeBlendWeight(double elapsedFrames, double durationFrames);
// One frame of a running blend.
void advanceAttitudeBlend(ChannelState& state);

// q normalised and, while a blend runs with a finite offset, turned by it.
rot::Quat applyBlendOffset(const ChannelState& state, const rot::Quat& q);

// rigidHoldQuat := the block's quaternion normalised, when the block is valid and finite.
bool captureHoldQuaternion(ChannelState& state, const FrameChannel& block);

} // namespace tavelin_magsensor
