// The attitude engine's own interference criteria, on top of the solver's: a spike test on
// the last three coupling matrices (a vibration motor nearby), and a cross-check of the
// magnetic attitude against the inertial prediction after the best heading alignment.

#include "api/attitude_engine.h"
#include "api/runtime_impl.h"
#include "attitude/attitude_blend.h"
#include "attitude/yaw_alignment.h"

#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr int kLastChannel = 5;
constexpr double kSpikeSecondDifference = 1.2;
constexpr double kMinFirstDifference = 1e-9;
// Shared by three decisions: latching a spike, latching a deviation and releasing a deviation.
constexpr std::int32_t kLatchFrames = 3;        // consecutive spike or deviation frames
constexpr std::int32_t kGlitchReleaseFrames = 20; // consecutive quiet frames
constexpr double kFastRateDps = 300.0;
constexpr std::int32_t kHoldOffFrames = 5;
constexpr double kDeviationLimitDeg = 15.0;

// Root mean square over the nine elements, so a matrix with 0.6 in each place gives 0.6.
double rms(const Eigen::Matrix3d& m)
{
    return std::sqrt(m.squaredNorm() / 9.0);
}

} // namespace

// Raises r.disturbed while its latch is set but does not clear it, so a disturbance found earlier
// survives.
void RuntimeImpl::checkMotorGlitch(int channel, StepResult& r)
{
    if (channel < 0 || channel > kLastChannel) {
        return;
    }
    CriteriaState& s = criteria_[channel];
    if (!magInterfOptions_.motorGlitch) {
        // Switching the option off clears the latch and streaks, so switching it on again starts
        // afresh.
        s.spikeStreak = s.quietStreak = 0;
        s.motorGlitchActive = 0;
        return;
    }
    const CouplingHistory& history = couplingHistory_[channel];
    if (history.count < 3) {
        return;
    }
    // Steps back from the newest matrix in the ring of three, with next as the slot to be written
    // next. For next = 0, back = 0, 1, 2 reads slots 2, 1, 0. The added 3 keeps the index from
    // going negative.
    const auto at = [&history](int back) { return history.matrices[static_cast<std::size_t>((history.next + 2 - back + 3) % 3)]; };
    const Eigen::Matrix3d& a = at(0);
    const Eigen::Matrix3d& b = at(1);
    const Eigen::Matrix3d& c = at(2);
    const double first = rms(a - b);
    const double second = rms(a - 2.0 * b + c);
    // A spike has to reverse, not just move. If the elements run 0, 1, 0, the first difference is
    // 1 and the second 2, which counts. A step 0, 0, 1 gives 1 and 1 and fails first < second, and
    // a steady ramp has a second difference of 0.
    if (second > kSpikeSecondDifference && first > kMinFirstDifference && first < second) {
        s.quietStreak = 0;
        // The streak is compared before it is incremented, so the third consecutive spike frame
        // sets the latch; the release below works likewise on the twentieth quiet frame.
        if (s.spikeStreak++ >= kLatchFrames - 1) {
            s.motorGlitchActive = 1;
        }
    } else {
        s.spikeStreak = 0;
        if (s.motorGlitchActive && s.quietStreak++ >= kGlitchReleaseFrames - 1) {
            s.motorGlitchActive = 0;
        }
    }
    if (s.motorGlitchActive) {
        r.disturbed = true;
    }
}

// Judges a frame only when both sensors turn slowly and the hold-off has run out, then latches
// after three frames over the limit and releases after three under it.
void RuntimeImpl::checkAttitudeVqf(int channel, StepResult& r)
{
    if (channel < 0 || channel > kLastChannel) {
        return;
    }
    CriteriaState& s = criteria_[channel];
    if (!magInterfOptions_.attitudeVqf) {
        s.overStreak = s.underStreak = s.holdOff = 0;
        s.attitudeVqfActive = 0;
        return;
    }
    const auto low = [](std::uint8_t valid, const Eigen::Vector3d& rate) {
        return valid && rate.allFinite() && rate.norm() < kFastRateDps;
    };
    const bool rxLow = low(prevRxGyroValid_[channel], prevRxGyroDps_[channel]);
    const bool txLow = low(prevTxGyroValid_, prevTxGyroDps_);
    bool evaluable = false;
    if (!prevTxGyroValid_ || !prevTxGyroDps_.allFinite()) {
        s.holdOff = kHoldOffFrames;
    } else {
        // Tested before the hold-off is counted down. After a fast frame sets it to 5, five slow
        // frames bring it to 0 and the sixth is the first that can be judged.
        evaluable = s.holdOff <= 0 && rxLow && txLow && !rxFastRotation_[channel] && !txFastRotation_;
        if (!rxLow || !txLow) {
            s.holdOff = kHoldOffFrames;
        } else if (s.holdOff > 0) {
            --s.holdOff;
        }
    }

    // NaN means the frame gives no verdict; it stays so unless both attitudes are usable.
    double deviationDeg = std::nan("");
    rot::Quat rxQuat;
    if (evaluable && magValid(r) && rot::isFinite(r.magneticPose.quat) && attitudeBank_.channelQuat6D(channel, &rxQuat) &&
        rot::isFinite(rxQuat)) {
        const rot::Quat magnetic = rot::normalized(r.magneticPose.quat);
        const rot::Quat tx = rot::normalized(attitudeBank_.transmitterQuat());
        const ChannelMounting mounting = attitudeBank_.channelMounting(channel);
        const PredictedAttitude predicted = predictChannelAttitude(rxQuat, tx, mounting);
        if (predicted.valid) {
            deviationDeg = quatAngleDeg(predicted.quat, magnetic);
            if (deviationDeg > kDeviationLimitDeg) {
                // A heading difference alone is the heading correction's business, not interference.
                const double a = headingOffsetDeg(rxQuat, tx, magnetic, mounting) * rot::kDegToRad;
                // The inertial attitude is turned about the vertical by the best heading offset
                // and predicted again. A 40 degree deviation that is purely heading drops to about
                // 0, while a tilt error remains and counts.
                const rot::Quat turned = rot::multiply({0.0, 0.0, std::sin(a / 2.0), std::cos(a / 2.0)}, rxQuat);
                const PredictedAttitude again = predictChannelAttitude(turned, tx, mounting);
                deviationDeg = again.valid ? quatAngleDeg(again.quat, magnetic) : std::nan("");
            }
        }
    }

    // Both comparisons are false for NaN. The streaks restart, but a latch already set stays and
    // still marks the frame as disturbed below.
    if (!(deviationDeg > kDeviationLimitDeg) && !(deviationDeg < kDeviationLimitDeg)) {
        s.overStreak = s.underStreak = 0; // undefined, or exactly at the limit
    } else if (deviationDeg > kDeviationLimitDeg) {
        s.underStreak = 0;
        if (s.overStreak++ >= kLatchFrames - 1) {
            s.attitudeVqfActive = 1;
        }
    } else {
        s.overStreak = 0;
        if (s.underStreak++ >= kLatchFrames - 1) {
            s.attitudeVqfActive = 0;
        }
    }
    if (s.attitudeVqfActive) {
        r.disturbed = true;
    }
}

} // namespace tavelin_magsensor
