/*
 * Predicts the receiver's attitude relative to the transmitter from two filter quaternions and the
 * fixed mounting rotations, and finds the yaw that reconciles the two filters' headings. The yaw
 * comes either in closed form from a reference attitude or from a grid search that minimises the
 * spread of predicted pitch and roll. Both only compute an angle; turning a filter is a separate
 * step that rewrites the state of the VQF passed in.
 */
#include "attitude/yaw_alignment.h"

#include "attitude/vqf.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavelin_magsensor {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kMinSearchSamples = 30;
constexpr double kSearchLimitDeg = 90.0;
constexpr double kCoarseStepDeg = 2.0;
constexpr double kFineHalfWidthDeg = 5.0;
constexpr double kFineStepDeg = 0.1;

} // namespace

bool ChannelMounting::isValid() const
{
    // The flag must be exactly 1; another non-zero value counts as invalid.
    return valid == 1 && imu_R_ic.allFinite() && Ric_tx.allFinite() && R_att_rigid.allFinite();
}

rot::Quat yawQuat(double yawDeg)
{
    const double half = 0.5 * yawDeg * rot::kDegToRad;
    return {0.0, 0.0, std::sin(half), std::cos(half)};
}

double wrapDeg(double angleDeg)
{
    // Subtracting 360 from infinity leaves infinity, so the loops below would never end.
    if (!std::isfinite(angleDeg)) {
        return angleDeg;
    }
    while (angleDeg > 180.0) {
        angleDeg -= 360.0;
    }
    while (angleDeg < -180.0) {
        angleDeg += 360.0;
    }
    return angleDeg;
}

rot::Quat quatTimesMatrix(const rot::Quat& q, const Eigen::Matrix3d& m)
{
    return rot::fromMatrix(rot::toMatrix(q) * m);
}

PredictedAttitude predictChannelAttitude(const rot::Quat& rxQuat, const rot::Quat& txQuat,
                                         const ChannelMounting& mounting)
{
    PredictedAttitude out;
    if (!rot::isFinite(rxQuat) || !rot::isFinite(txQuat) || !mounting.isValid()) {
        return out;
    }
    // Read from the right, the chain goes from receiver coil through its IMU into the receiver
    // filter's frame, then back out through the transmitter. A heading difference between the
    // filters sits between the two quaternion rotations, which is where a yaw turn acts.
    const Eigen::Matrix3d t = mounting.R_att_rigid * mounting.Ric_tx * rot::toMatrix(txQuat).transpose() *
                              rot::toMatrix(rxQuat) * mounting.imu_R_ic;
    out.quat = rot::normalized(rot::fromMatrix(t));
    out.valid = rot::isFinite(out.quat) ? 1 : 0;
    return out;
}

double headingOffsetDeg(const rot::Quat& rxQuat, const rot::Quat& txQuat, const rot::Quat& refQuat,
                        const ChannelMounting& mounting)
{
    if (!rot::isFinite(rxQuat) || !rot::isFinite(txQuat) || !rot::isFinite(refQuat) || !mounting.isValid()) {
        return 0.0;
    }
    const rot::Quat a = quatTimesMatrix(txQuat, mounting.Ric_tx.transpose());
    const rot::Quat c = quatTimesMatrix(rxQuat, mounting.imu_R_ic);
    const rot::Quat b =
        rot::conjugate(rot::fromMatrix(rot::toMatrix(refQuat).transpose() * mounting.R_att_rigid));
    // Receiver filter frame -> transmitter filter frame as the magnetic attitude implies.
    const rot::Quat d = rot::multiply(rot::multiply(a, b), rot::conjugate(c));
    // Keeps only the twist about z and drops any tilt. The ratio inside atan2 makes the
    // quaternion's length irrelevant, and wrapping removes its sign ambiguity: z 0.5, w 0.866
    // gives 60, while the negated pair gives -300, which wraps to 60.
    return wrapDeg(2.0 * std::atan2(d[2], d[3]) * rot::kRadToDeg);
}

bool rotateVqfHeading(VQF& filter, const rot::Quat& d)
{
    if (!rot::isFinite(d)) {
        return false;
    }
    const rot::Quat turned = rot::multiply(rot::normalized(d), filter.getQuat6D());
    if (!rot::isFinite(turned)) {
        return false;
    }
    VQFState state = filter.getState();
    // The 6D attitude is accQuat times gyrQuat, so multiplying the turned attitude by the
    // conjugate of accQuat yields the gyrQuat that reproduces it.
    state.gyrQuat = rot::normalized(rot::multiply(rot::conjugate(state.accQuat), rot::normalized(turned)));
    filter.setState(state);
    return true;
}

bool rotateVqfYaw(VQF& filter, const ChannelMounting& mounting, double yawDeg)
{
    // The mounting serves only as a gate here; it does not enter the rotation.
    if (!mounting.isValid() || !std::isfinite(yawDeg)) {
        return false;
    }
    return rotateVqfHeading(filter, yawQuat(yawDeg));
}

double yawAlignmentCost(double yawDeg, QuatSequence txQuats, QuatSequence rxQuats, const ChannelMounting& mounting)
{
    // Infinity loses every comparison in the search, so an unusable trial can never become the
    // best one.
    if (!mounting.isValid() || !std::isfinite(yawDeg) || txQuats.size == 0 || txQuats.size != rxQuats.size ||
        txQuats.data == nullptr || rxQuats.data == nullptr) {
        return kInfinity;
    }
    const rot::Quat turn = yawQuat(yawDeg);
    double sumPitch = 0.0, sumPitchSq = 0.0, sumRoll = 0.0, sumRollSq = 0.0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < txQuats.size; ++i) {
        if (!rot::isFinite(rxQuats.data[i])) {
            continue; // normalising must not turn an unusable sample into the identity
        }
        // The turn multiplies from the left, as in rotateVqfHeading, so a yaw found here can be
        // applied to the receiver filter unchanged.
        const rot::Quat rx = rot::multiply(turn, rot::normalized(rxQuats.data[i]));
        const PredictedAttitude p = predictChannelAttitude(rx, txQuats.data[i], mounting);
        if (!p.valid) {
            continue;
        }
        const rot::Euler e = rot::eulerDeg(p.quat);
        if (!std::isfinite(e[0]) || !std::isfinite(e[1]) || !std::isfinite(e[2])) {
            continue;
        }
        sumRoll += e[0];
        sumRollSq += e[0] * e[0];
        sumPitch += e[1];
        sumPitchSq += e[1] * e[1];
        ++counted;
    }
    // A single sample has zero variance and would pass for a perfect alignment.
    if (counted < 2) {
        return kInfinity;
    }
    const double n = static_cast<double>(counted);
    const double pitchMean = sumPitch / n;
    const double rollMean = sumRoll / n;
    // Only the spread counts, so a constant pitch or roll offset costs nothing.
    return std::max(sumPitchSq / n - pitchMean * pitchMean, 0.0) + std::max(sumRollSq / n - rollMean * rollMean, 0.0);
}

bool searchYawAlignment(QuatSequence txQuats, QuatSequence rxQuats, const ChannelMounting& mounting, double* yawDeg,
                        double* cost)
{
    if (yawDeg == nullptr || !mounting.isValid() || txQuats.size < kMinSearchSamples || txQuats.size != rxQuats.size) {
        return false;
    }
    double bestCost = kInfinity;
    double bestYaw = 0.0;
    // 180 degrees in steps of 2 gives 90 steps, hence 91 trials with both ends included.
    const int coarseSteps = static_cast<int>(2.0 * kSearchLimitDeg / kCoarseStepDeg);
    for (int i = 0; i <= coarseSteps; ++i) {
        const double trial = -kSearchLimitDeg + kCoarseStepDeg * i;
        const double c = yawAlignmentCost(trial, txQuats, rxQuats, mounting);
        // The strict comparison keeps the earlier, more negative yaw on a tie.
        if (c < bestCost) {
            bestCost = c;
            bestYaw = trial;
        }
    }
    if (!std::isfinite(bestCost)) {
        return false;
    }
    // The fine range is cut at the search limits: a coarse best of 88 is refined from 83 to 90.
    const double low = std::max(bestYaw - kFineHalfWidthDeg, -kSearchLimitDeg);
    const double high = std::min(bestYaw + kFineHalfWidthDeg, kSearchLimitDeg);
    for (int i = 0;; ++i) {
        const double trial = low + kFineStepDeg * i;
        // The tolerance keeps the upper end in the grid when rounding lifts the last trial
        // slightly above it.
        if (trial > high + 1e-9) {
            break;
        }
        const double c = yawAlignmentCost(trial, txQuats, rxQuats, mounting);
        // bestCost carries over from the coarse pass, so a fine trial wins only by a real
        // improvement.
        if (c < bestCost) {
            bestCost = c;
            bestYaw = trial;
        }
    }
    const double result = std::clamp(bestYaw, -kSearchLimitDeg, kSearchLimitDeg);
    if (!std::isfinite(result)) {
        return false;
    }
    *yawDeg = result;
    if (cost != nullptr) {
        *cost = bestCost;
    }
    return true;
}

} // namespace tavelin_magsensor
