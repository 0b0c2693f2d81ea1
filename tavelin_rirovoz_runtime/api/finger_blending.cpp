// Finger position blending: the finger predictor is fed every packet with the finger's
// orientation, and its position (the last measurement while clean, the prediction while
// latched) becomes the finger's reference track.

#include "api/runtime_impl.h"
#include "attitude/attitude_blend.h"

#include <cmath>

namespace tavelin_magsensor {

namespace {

// Longest gap between two reference updates, in milliseconds, from which a velocity is still
// derived.
constexpr std::uint32_t kMaxVelocityGapMs = 200;

} // namespace

// Picks the orientation the predictor should see, gets a position for it, then derives the track's
// velocity. The early returns come before the writes to the track at the end, so a skipped packet
// leaves them undone.
void RuntimeImpl::blendFingerPosition(int channel, std::uint32_t timeMs, const AttitudeSourceOutput& record)
{
    if (channel < 0 || channel >= kChannelCount) {
        return;
    }
    ChannelState& state = channels_[channel];
    FingerReference& reference = reference_[channel];
    if (!state.lastOutput.valid && !reference.valid && !reference.measuredMm.allFinite()) {
        return;
    }
    if (!mlp_.enabled() || !mlp_.fingerEnabled(channel) || state.heldWhileDisturbed || record.valid != 1 ||
        !rot::isFinite(record.quat)) {
        return;
    }
    const bool latched = state.disturbanceLatch != 0;
    if (latched) {
        sampleBlindCalibration(channel, state, record, true);
    }
    // Order matters: an active rigid hold replaces the recorded attitude first, then the blend
    // offset and the fingertip correction act on whichever was chosen.
    rot::Quat q = rot::normalized(record.quat);
    if (state.rigidHoldActive && state.rigidHoldValid && rot::isFinite(state.rigidHoldQuat)) {
        q = rot::normalized(state.rigidHoldQuat);
    }
    q = applyBlendOffset(state, q);
    q = applyFingertipCorrection(channel, q);

    Eigen::Vector3d p = Eigen::Vector3d::Zero();
    bool ok = false;
    if (!latched) {
        ok = reference.measuredMm.allFinite() && mlp_.observe(channel, reference.measuredMm.data(), q.data(), p.data());
    } else {
        ok = mlp_.predict(channel, q.data(), p.data(), state.lastStationary != 0);
    }
    // If neither call delivers, the last observed position stands in; without one the track is not
    // updated.
    if (!ok && !mlp_.lastObservedPosition(channel, p.data())) {
        return;
    }
    if (!p.allFinite()) {
        return;
    }
    if (reference.valid) {
        if (timeMs >= reference.timeMs) {
            const std::uint32_t gapMs = timeMs - reference.timeMs;
            // A repeated timestamp would divide by zero, so it keeps the earlier velocity, as does
            // a gap over 200 ms. Moving 1 mm in 10 ms gives 100 mm/s.
            if (gapMs >= 1 && gapMs <= kMaxVelocityGapMs) {
                reference.velocityMmS = (p - reference.positionMm) / (gapMs * 0.001);
            }
        }
    } else {
        reference.velocityMmS.setZero();
    }
    // Stored after the velocity step, which still needs the previous position and time.
    reference.positionMm = p;
    reference.timeMs = timeMs;
    reference.valid = 1;
}

} // namespace tavelin_magsensor
