// The attitude engine's side of the heading correction: one heading step per clean frame and
// channel, the running sum of applied yaw changes, and the index finger's heading texts.

#include "api/attitude_engine.h"
#include "api/runtime_impl.h"
#include "attitude/yaw_alignment.h"

#include <cmath>
#include <cstdio>

namespace tavelin_magsensor {

namespace {

constexpr int kReportedChannel = 1;
// Stands in when the step result carries no finite rho scale.
constexpr double kDefaultRhoScale = 0.05;
constexpr std::size_t kEventTextBytes = 256;
constexpr std::size_t kStateTextBytes = 320;

// The rotation about the vertical of the quaternion's twist about z, degrees.
double headingDeg(const rot::Quat& q)
{
    // The result is not wrapped to half a turn: (0, 0, 0.707, 0.707) gives 90 degrees, while its
    // negative, the same rotation, gives -270.
    const rot::Quat n = rot::normalized(q);
    return 2.0 * std::atan2(n[2], n[3]) * rot::kRadToDeg;
}

} // namespace

// Closes any rigid segment, runs the heading step, measures the yaw it applied and refreshes the
// channel's attitude record. A disturbed frame, or one where the interference flag has just
// changed, returns first and leaves the segment and the record as they were.
void RuntimeImpl::updateAttitudeSource(int channel, ChannelState& state, const StepResult& r)
{
    if (attitudeBank_.magInterferenceChanged(channel) || r.disturbed) {
        return;
    }
    // Done before the attitude is read below, so a yaw change made while closing the segment would
    // not be counted as part of this heading step.
    endRigidSegment(channel, state);

    AttitudeSourceInput input;
    input.refQuat = r.magneticPose.quat;
    input.refValid = magValid(r) && rot::isFinite(r.magneticPose.quat) ? 1 : 0;
    input.mag_interference = r.disturbed ? 1 : 0;
    input.rho = rho(r);
    input.rhoScale = std::isfinite(rhoScale(r)) ? rhoScale(r) : kDefaultRhoScale;
    input.frameIndex = static_cast<std::int32_t>(frameCounter_);
    // A norm cannot be negative, so -1 marks a missing rate. The rates are the stored previous
    // ones.
    input.rxGyroNormDps = prevRxGyroValid_[channel] ? prevRxGyroDps_[channel].norm() : -1.0;
    input.txGyroNormDps = prevTxGyroValid_ ? prevTxGyroDps_.norm() : -1.0;

    rot::Quat before = rot::kIdentity;
    const bool haveBefore = attitudeBank_.channelQuat6D(channel, &before);
    const std::int32_t event = attitudeBank_.correctChannelHeading(channel, input);
    double yawChangeDeg = 0.0;
    rot::Quat after;
    // The applied yaw is measured from the channel quaternion on both sides of the call, so it
    // needs both readings and event 1; otherwise the change stays 0 and the sum is untouched.
    if (haveBefore && event == 1 && attitudeBank_.channelQuat6D(channel, &after)) {
        // after x conj(before) is the rotation added on the reference side, and its twist about z
        // is the yaw change. A heading going from 10 to 12 degrees gives 2. Wrapping removes the
        // full turn that a flipped quaternion sign would add.
        const rot::Quat d = rot::multiply(rot::normalized(after), rot::conjugate(rot::normalized(before)));
        yawChangeDeg = wrapDeg(2.0 * std::atan2(d[2], d[3]) * rot::kRadToDeg);
        yawChangeSumDeg_[channel] = wrapDeg(yawChangeSumDeg_[channel] + yawChangeDeg);
    }
    if (event != 0) {
        reportHeadingEvent(channel, event, yawChangeDeg);
    }
    // Read after the heading step, so the record reflects a correction made in this frame.
    attitudeSourceRecords_[channel] = attitudeBank_.channelAttitude(channel);
}

// Ends a rigid hold: the blind calibration samples are pruned, solved if enough remain, and
// dropped either way, so none carry over into the next segment. The hold and its release blend are
// then reset.
void RuntimeImpl::endRigidSegment(int channel, ChannelState& state)
{
    if (channel >= 0 && channel < kChannelCount &&
        (!blindCalibSamples_[channel].empty() || state.rigidHoldActive)) {
        // Pruning comes before the size test, so samples it removes do not count towards the
        // required number.
        pruneBlindCalibSamples(channel);
        if (blindCalibSamples_[channel].size() >= kBlindCalibSamples) {
            solveBlindYawCalibration(channel);
        }
        blindCalibSamples_[channel].clear();
    }
    state.rigidHoldValid = 0;
    state.rigidHoldQuat = rot::kIdentity;
    state.rigidHoldActive = 0;
    state.holdReleaseFrames = 0;
    state.holdReleaseStart = rot::kIdentity;
}

void RuntimeImpl::reportHeadingEvent(int channel, std::int32_t event, double yawChangeDeg)
{
    // Other channels and other events are accepted silently; their yaw sums are still kept by the
    // caller.
    if (channel != kReportedChannel || event != 1) {
        return;
    }
    char text[kEventTextBytes];
    std::snprintf(text, sizeof text,
                  "CH%d | 自动磁航向校准已应用：Δyaw=%.2f° | 累计=%.1f° | bias=%.1f°%s | 方案A·120帧中位数", 1,
                  yawChangeDeg, yawChangeSumDeg_[kReportedChannel], attitudeBank_.headingBaseOffsetDeg(kReportedChannel),
                  attitudeBank_.hasHeadingBaseOffset(kReportedChannel) ? "(已锚定·漂移跟踪)" : "(未锚定·对齐磁)");
    postStatusMessage(text, false);
}

void RuntimeImpl::reportHeadingState(int channel, const StepResult& r)
{
    if (channel != kReportedChannel) {
        return;
    }
    // NaN is printed for a heading that cannot be computed, which keeps it distinct from a true 0
    // degrees.
    const double nan = std::nan("");
    const double magneticDeg = rot::isFinite(r.magneticPose.quat) ? headingDeg(r.magneticPose.quat) : nan;
    const AttitudeSourceOutput source = attitudeBank_.channelAttitude(kReportedChannel);
    const double vqfDeg = source.valid && rot::isFinite(source.quat) ? headingDeg(source.quat) : nan;
    char text[kStateTextBytes];
    std::snprintf(text, sizeof text,
                  "CH%d | 磁航向=%.2f VQF航向=%.2f 修正=%.3f 累计=%.3f rho=%.4f mag_interference=%d "
                  "allow_vqf_correction=%d bootstrap_mode=%d 窗=%d",
                  1, magneticDeg, vqfDeg, attitudeBank_.lastCorrectionDeg(kReportedChannel),
                  attitudeBank_.totalCorrectionDeg(kReportedChannel), rho(r), r.disturbed ? 1 : 0,
                  attitudeBank_.allowVqfCorrection(kReportedChannel) ? 1 : 0,
                  attitudeBank_.bootstrapMode(kReportedChannel) ? 1 : 0,
                  static_cast<int>(attitudeBank_.headingWindowCount(kReportedChannel)));
    postStatusMessage(text, false);
}

} // namespace tavelin_magsensor
