// Attitude safeguards of the fused channels: the protection state machine that lets the
// output orientation follow the inertial source while the magnetic attitude is not to be
// trusted, the rigid-coupling hold and its release, and the diagnostics samples.

#include "api/attitude_engine.h"
#include "api/runtime_impl.h"
#include "attitude/attitude_blend.h"
#include "attitude/output_pose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavelin_magsensor {

namespace {

// Only this channel posts status messages. The message calls here print a literal 1 as the channel
// number, so the two must change together.
constexpr int kReportedChannel = 1;
// Leaving needs a confidence above 0.92, a rho under about 0.029, while entering on deviation
// needs one below 0.9, a rho over about 0.033. The gap keeps a rho near one limit from toggling
// protection.
constexpr double kExitConfidence = 0.92;
constexpr double kExitFrames = 60.0;
constexpr double kEnterFrames = 3.0;
constexpr double kEnterConfidence = 0.9;
constexpr double kEnterDeviationDeg = 5.0;
constexpr double kMinMagneticMotionDeg = 0.3;
constexpr double kSlowRateDps = 30.0;
constexpr double kReferenceConfidence = 0.9;
constexpr double kReferenceDeviationDeg = 3.0;
constexpr double kEnterBlendFrames = 1.0;
constexpr double kExitBlendFrames = 4.0;
constexpr double kNlerpCosine = 0.9995;
constexpr std::size_t kProtectionTextBytes = 180;

void copyQuat(double (&out)[4], const rot::Quat& q)
{
    std::copy(q.begin(), q.end(), out);
}

} // namespace

const AttitudeSourceOutput& RuntimeImpl::sourceRecord(int channel) const
{
    // While a queued set is present it replaces the live records, so every reader in this file
    // must fetch the source through here.
    return queuedAttitudeSources_ ? (*queuedAttitudeSources_)[channel] : attitudeSourceRecords_[channel];
}

// Runs the exit test, the entry test, the pair and reference updates and then the blend, in that
// order. The tests therefore compare against values from earlier frames. A frame cannot leave and
// re-enter: the confidence that permits the exit rules out both ways in.
void RuntimeImpl::updateAttitudeProtection(int channel, ChannelState& state, const rot::Quat& magQuat, bool magValid,
                                           const rot::Quat& sourceQuat, bool sourceValid, bool disturbed, double rho)
{
    const bool wasActive = state.protectionActive != 0;
    const double e = confidenceFromRho(rho, disturbed);
    // Identity is only a placeholder for an invalid input. Each later use of m or s is guarded by
    // the matching valid flag.
    const rot::Quat m = magValid ? rot::normalized(magQuat) : rot::kIdentity;
    const rot::Quat s = sourceValid ? rot::normalized(sourceQuat) : rot::kIdentity;

    bool deviationDefined = false;
    double deviationDeg = 0.0;
    if (sourceValid && magValid && state.protectionReference.valid) {
        const AttitudePair& ref = state.protectionReference;
        // The reference pair fixes the rotation between the source's frame and the magnetic one,
        // and applying it to the current source predicts the magnetic attitude. With turns about
        // one axis, a reference of magnetic 10° and source 30° and a source now at 50° predict
        // 30°; a measured 36° deviates by 6°, over the entry limit.
        const rot::Quat predicted = rot::normalized(rot::multiply(rot::multiply(ref.magnetic, rot::conjugate(ref.source)), s));
        deviationDeg = quatAngleDeg(predicted, m);
        deviationDefined = true;
    }

    bool blendStarted = false;
    if (state.protectionActive) {
        double exitCount = disturbed ? 0.0 : state.protectionExitCount + 1.0;
        // One frame of low confidence or without a magnetic attitude restarts the count, so
        // protection ends only on the 60th good frame in a row.
        if (!(e > kExitConfidence && magValid)) {
            exitCount = 0.0;
        }
        state.protectionExitCount = exitCount;
        if (exitCount >= kExitFrames) {
            state.protectionActive = 0;
            state.protectionExitCount = 0.0;
            startAttitudeBlend(state, m, kExitBlendFrames);
        }
    }
    // Judged on the state the exit test left: a frame that has just left protection without a
    // blend runs the entry counter too.
    if (!state.protectionActive && !state.blendActive) {
        bool movesMagnetically = false;
        if (sourceValid && magValid && state.protectionLastPair.valid) {
            const double a = quatAngleDeg(state.protectionLastPair.magnetic, m);
            const double b = quatAngleDeg(state.protectionLastPair.source, s);
            // Counts only when the magnetic attitude turned by at least 0.3° and by more than the
            // source did since the last valid pair: 0.5° against 0.1° counts, 0.5° against 0.6°
            // does not.
            movesMagnetically = b < a && a >= kMinMagneticMotionDeg;
        }
        // A NaN rate compares false here, which counts as not slow and resets the entry counter.
        const bool slow = prevRxGyroDps_[channel].norm() < kSlowRateDps;
        double enterCount = movesMagnetically ? state.protectionEnterCount + 1.0 : 0.0;
        if (!(deviationDefined && slow && e < kEnterConfidence && deviationDeg > kEnterDeviationDeg)) {
            enterCount = 0.0;
        }
        state.protectionEnterCount = enterCount;
        // A disturbance enters at once, the deviation path only after three matching frames in a
        // row. Neither enters without a reference pair and a valid source, since the output is
        // then to follow that source.
        if (state.protectionReference.valid && sourceValid && (disturbed || enterCount >= kEnterFrames)) {
            state.protectionActive = 1;
            state.protectionEnterCount = 0.0;
            state.protectionExitCount = 0.0;
            startAttitudeBlend(state, s, kEnterBlendFrames);
            blendStarted = true;
        }
    }
    // Stored after the entry test, which needs the previous pair, and also during protection, so
    // that the first test afterwards does not compare with a pair from before it.
    if (magValid && sourceValid) {
        state.protectionLastPair = {1, m, s};
    }
    if (!state.protectionActive && e >= kReferenceConfidence && sourceValid && magValid && !disturbed &&
        !state.blendActive) {
        // The first reference is taken as it comes; later ones must lie within 3° of the
        // prediction. Slow drift is thus followed, while a deviation between 3° and 5° neither
        // moves the reference nor counts towards entry.
        if ((deviationDefined && deviationDeg <= kReferenceDeviationDeg) || !state.protectionReference.valid) {
            state.protectionReference = {1, m, s};
        }
    }
    // An entry blend keeps its starting state for this frame. An exit blend does not set the flag
    // and is advanced in the frame that starts it.
    if (!blendStarted) {
        advanceAttitudeBlend(state);
    }
    if (channel == kReportedChannel && wasActive != (state.protectionActive != 0)) {
        char text[kProtectionTextBytes];
        // A deviation of -1.0 in the text means that none could be computed in this frame.
        std::snprintf(text, sizeof text, "CH%d | 姿态保护%s | 置信度=%.0f%% 磁偏差=%.1f°", 1,
                      state.protectionActive ? "开始" : "结束", e * 100.0, deviationDefined ? deviationDeg : -1.0);
        postStatusMessage(text, false);
    }
}

// The hold goes first because its sampling step is what ends a hold and arms the release. When the
// coupling ends, the release can therefore supply the attitude in the same frame, without a gap.
bool RuntimeImpl::applyHeldAttitude(int channel, ChannelState& state, FrameChannel& block, bool disturbed)
{
    return applyRigidHold(channel, state, block, disturbed) || applyHoldRelease(channel, state, block);
}

bool RuntimeImpl::applyRigidHold(int channel, ChannelState& state, FrameChannel& block, bool disturbed)
{
    sampleBlindCalibration(channel, state, sourceRecord(channel), disturbed);
    const bool coupled = attitudeBank_.isChannelCoupled(channel);
    // Coupling has come back during a release. Sampling left the old hold quaternion alone in that
    // case, so a new one is captured here, and the release is cancelled only if that succeeds.
    if (coupled && state.rigidHoldActive && state.holdReleaseFrames > 0 && captureHoldQuaternion(state, block)) {
        state.holdReleaseFrames = 0;
        state.holdReleaseStart = rot::kIdentity;
    }
    const auto holding = [&state] {
        return state.rigidHoldActive && state.rigidHoldValid && rot::isFinite(state.rigidHoldQuat);
    };
    if (!holding()) {
        // Covers a hold that began without a usable source record: the first valid block supplies
        // the quaternion instead.
        if (coupled && block.valid && !state.rigidHoldValid && captureHoldQuaternion(state, block)) {
            state.rigidHoldActive = 1;
        }
        if (!holding()) {
            return false;
        }
    }
    setBlockAttitudeFromSource(state, state.rigidHoldQuat, block);
    return true;
}

bool RuntimeImpl::applyHoldRelease(int channel, ChannelState& state, FrameChannel& block)
{
    const AttitudeSourceOutput& source = sourceRecord(channel);
    const rot::Quat start = state.holdReleaseStart;
    // A source that becomes invalid ends the release for good instead of pausing it, and the
    // caller sees that no attitude was applied.
    if (state.holdReleaseFrames <= 0 || !source.valid || !rot::isFinite(source.quat) || !rot::isFinite(start)) {
        state.holdReleaseFrames = 0;
        state.holdReleaseStart = rot::kIdentity;
        return false;
    }
    // The count runs from 20 down to 1, so f goes from 0.05 to 1.0 in steps of 0.05 and the last
    // frame lands exactly on the source.
    const double f = std::clamp((21.0 - state.holdReleaseFrames) / 20.0, 0.0, 1.0);
    rot::Quat q = rot::normalized(source.quat);
    // q and -q are the same rotation; taking the sign nearer to the start makes the blend go the
    // short way round.
    if (rot::dot(q, start) < 0.0) {
        q = {-q[0], -q[1], -q[2], -q[3]};
    }
    rot::Quat blended;
    // For unit quaternions a dot product above 0.9995 means less than about 3.6° of rotation,
    // where linear interpolation followed by normalisation is accurate enough.
    if (rot::dot(q, start) > kNlerpCosine) {
        for (int k = 0; k < 4; ++k) {
            blended[k] = start[k] + f * (q[k] - start[k]);
        }
        blended = rot::normalized(blended);
    } else {
        blended = slerpOrNlerp(start, q, f);
    }
    setBlockAttitudeFromSource(state, blended, block);
    if (state.holdReleaseFrames-- <= 1) {
        state.holdReleaseFrames = 0;
        state.holdReleaseStart = rot::kIdentity;
    }
    return true;
}

bool RuntimeImpl::applySourceAttitude(int channel, FrameChannel& block)
{
    // The range test must precede sourceRecord, which indexes by channel unchecked. On every false
    // return the block is left as it was.
    if (channel < 0 || channel >= kChannelCount) {
        return false;
    }
    const AttitudeSourceOutput& source = sourceRecord(channel);
    if (!source.valid || !rot::isFinite(source.quat)) {
        return false;
    }
    setBlockAttitudeFromSource(channels_[channel], source.quat, block);
    return true;
}

// Invalid quaternions are stored as identity, so a reader has to consult the valid flags to tell
// them from a real identity attitude.
void RuntimeImpl::recordAttitudeSourceSample(int channel, const DecodedPacket& packet, const ChannelState& state,
                                             const StepResult& r, const rot::Quat& sourceQuat, bool sourceValid,
                                             std::uint8_t sourceCode, std::uint8_t transition, const FrameChannel& block)
{
    if (channel < 0 || channel >= kChannelCount) {
        return;
    }
    AttitudeSourceSample s{};
    s.sampleCounter = packet.sampleCounter;
    s.packetTimeMs = static_cast<std::int32_t>(packet.timeMs);
    s.channel = channel;
    s.frameIndex = static_cast<std::int32_t>(frameCounter_);
    const bool magQuatValid = magValid(r) && rot::isFinite(r.magneticPose.quat);
    const bool rawValid = magValid(r) && rot::isFinite(r.magnetic.quaternion);
    s.magQuatValid = magQuatValid ? 1 : 0;
    s.refQuatValid = sourceValid ? 1 : 0;
    s.rawMagQuatValid = rawValid ? 1 : 0;
    s.disturbed = r.disturbed ? 1 : 0;
    s.protectionActive = state.protectionActive;
    s.sourceCode = sourceCode;
    // The old code must be read before the next line overwrites it.
    s.previousSourceCode = previousSourceCode_[channel];
    previousSourceCode_[channel] = sourceCode;
    s.protectionTransition = transition;
    const bool started = transition == 1 || transition == 2;
    s.steadyMode = started && (!state.blendActive || state.blendDuration <= 1.0) ? 1 : 0;
    s.blendActive = state.blendActive;
    s.attitudeVqfActive = criteria_[channel].attitudeVqfActive;
    s.outputFilterLevel = 0;
    s.residualWeight = confidenceFromRho(rho(r), r.disturbed);
    s.confidence = block.confidence;
    s.rho = rho(r);
    s.blendElapsed = state.blendElapsed;
    // A blend that is already over may no longer hold the duration that belongs to the transition,
    // so the nominal one is reported: 1 frame for codes 1 and 2, 4 frames for code 3.
    if (state.blendActive) {
        s.blendDuration = state.blendDuration;
    } else if (started) {
        s.blendDuration = kEnterBlendFrames;
    } else if (transition == 3) {
        s.blendDuration = kExitBlendFrames;
    } else {
        s.blendDuration = state.blendDuration;
    }
    s.blendFactor = state.blendActive ? attitudeBlendWeight(state.blendElapsed, state.blendDuration) : 1.0;
    s.protectionCounters[0] = state.protectionEnterCount;
    s.protectionCounters[1] = state.protectionExitCount;
    s.vqfCheckEnterStreak = criteria_[channel].overStreak;
    s.vqfCheckExitStreak = criteria_[channel].underStreak;
    rot::Quat vqf = rot::kIdentity;
    if (!attitudeBank_.channelQuat6D(channel, &vqf)) {
        vqf = rot::kIdentity;
    }
    copyQuat(s.vqfQuat, vqf);
    copyQuat(s.refQuat, sourceValid ? sourceQuat : rot::kIdentity);
    copyQuat(s.rawMagQuat, rawValid ? r.magnetic.quaternion : rot::kIdentity);
    const rot::Quat magQuat = magQuatValid ? r.magneticPose.quat : rot::kIdentity;
    copyQuat(s.magQuat, magQuat);
    copyQuat(s.lastOutputQuat, state.lastOutput.valid ? state.lastOutput.quat : rot::kIdentity);
    // Protection selects the source only while that is valid; otherwise the magnetic attitude is
    // chosen, then identity.
    copyQuat(s.selectedQuat, state.protectionActive && sourceValid ? sourceQuat
                             : magQuatValid                        ? magQuat
                                                                   : rot::kIdentity);
    std::copy(std::begin(block.quat), std::end(block.quat), s.solvedQuat);
    std::copy(std::begin(block.quat), std::end(block.quat), s.finalQuat);
    copyQuat(s.blendOffsetQuat, state.blendOffset);
    s.totalHeadingCorrectionDeg = attitudeBank_.totalCorrectionDeg(channel);
    s.headingBaseOffsetDeg = attitudeBank_.headingBaseOffsetDeg(channel);
    sampleRing_.push(s);
}

} // namespace tavelin_magsensor
