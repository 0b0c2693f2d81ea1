#include "attitude/attitude_blend.h"

#include "api/channel_state.h"
#include "tavelin_magsensor/frame.h"

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr double kMinBlendAngleDeg = 0.5;
constexpr double kNlerpCosine = 0.9995;

rot::Quat blockQuat(const FrameChannel& block)
{
    return {block.quat[0], block.quat[1], block.quat[2], block.quat[3]};
}

} // namespace

double quatAngleDeg(const rot::Quat& a, const rot::Quat& b)
{
    return rot::quatAngle(a, b) * rot::kRadToDeg;
}

rot::Quat slerpOrNlerp(const rot::Quat& a, const rot::Quat& b, double f)
{
    const double cosine = std::clamp(rot::dot(a, b), -1.0, 1.0);
    rot::Quat out;
    if (std::abs(cosine) > kNlerpCosine) {
        for (int k = 0; k < 4; ++k) {
            out[k] = a[k] + f * (b[k] - a[k]);
        }
        return rot::normalized(out);
    }
    const double theta = std::acos(cosine);
    const double s = std::sin(theta);
    const double wa = std::sin((1.0 - f) * theta) / s;
    const double wb = std::sin(f * theta) / s;
    for (int k = 0; k < 4; ++k) {
        out[k] = wa * a[k] + wb * b[k];
    }
    return rot::normalized(out);
}

bool startAttitudeBlend(ChannelState& state, const rot::Quat& target, double durationFrames)
{
    const ChannelPose& last = state.lastOutput;
    const rot::Quat from = last.valid && rot::isFinite(last.quat) ? rot::normalized(last.quat) : target;
    if (quatAngleDeg(from, target) >= kMinBlendAngleDeg && durationFrames >= 1.0) {
        state.blendStartOffset = rot::normalized(rot::multiply(from, rot::conjugate(target)));
        state.blendOffset = state.blendStartOffset;
        state.blendElapsed = 0.0;
        state.blendDuration = durationFrames;
        state.blendActive = 1;
        return true;
    }
    state.blendOffset = rot::kIdentity;
    state.blendActive = 0;
    return false;
}

double attitudeBlendWeight(double elapsedFrames, double durationFrames)
{
    const double d = std::max(1.0, durationFrames);
    const double t = std::min(1.0, elapsedFrames / d);
    const double w = d > 1.0 ? t * t * (3.0 - 2.0 * t) : t;
    return std::clamp(w, 0.0, 1.0);
}

void advanceAttitudeBlend(ChannelState& state)
{
    if (!state.blendActive) {
        return;
    }
    state.blendElapsed += 1.0;
    const double w = attitudeBlendWeight(state.blendElapsed, state.blendDuration);
    const rot::Quat start = rot::normalized(state.blendStartOffset);
    const rot::Quat identity = start[3] < 0.0 ? rot::Quat{0.0, 0.0, 0.0, -1.0} : rot::kIdentity;
    state.blendOffset = slerpOrNlerp(start, identity, w);
    if (state.blendElapsed / std::max(1.0, state.blendDuration) >= 1.0) {
        state.blendActive = 0;
        state.blendOffset = rot::kIdentity;
    }
}

rot::Quat applyBlendOffset(const ChannelState& state, const rot::Quat& q)
{
    const rot::Quat out = rot::normalized(q);
    if (state.blendActive && rot::isFinite(state.blendOffset)) {
        return rot::normalized(rot::multiply(state.blendOffset, out));
    }
    return out;
}

bool captureHoldQuaternion(ChannelState& state, const FrameChannel& block)
{
    const rot::Quat q = blockQuat(block);
    if (!block.valid || !rot::isFinite(q)) {
        return false;
    }
    state.rigidHoldQuat = rot::normalized(q);
    state.rigidHoldValid = rot::isFinite(state.rigidHoldQuat) ? 1 : 0;
    return state.rigidHoldValid != 0;
}

} // namespace tavelin_magsensor
