#include "attitude/attitude_source_bank.h"

#include <cmath>

namespace tavelin_magsensor {
namespace {

// The attitude sources take g with this factor (the stillness tests use 9.81).
constexpr double kGravityMps2 = 9.806;
constexpr double kMinAccG = 1e-6;

bool usableSample(const Eigen::Vector3d& accG, const Eigen::Vector3d& gyroDps)
{
    return accG.allFinite() && gyroDps.allFinite() && accG.norm() > kMinAccG;
}

std::array<double, 3> toArray(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

} // namespace

std::unique_ptr<AttitudeSourceBank> AttitudeSourceBank::create(double samplePeriodS)
{
    return std::make_unique<AttitudeSourceBank>(samplePeriodS);
}

AttitudeSourceBank::AttitudeSourceBank(double samplePeriodS)
    : samplePeriodS_(samplePeriodS > 0.0 ? samplePeriodS : kDefaultSamplePeriodS), txFilter_(makeFilter())
{
    for (Channel& ch : channels_) {
        ch.detector.init(RigidCouplingSettings{});
    }
    reset();
}

VQF AttitudeSourceBank::makeFilter() const
{
    VQFParams params;
    params.tauAcc = settings_.tauAcc;
    params.restThGyr = settings_.restThGyr;
    params.restThAcc = settings_.restThAcc;
    params.restMinT = settings_.restMinT;
    params.biasClip = settings_.biasClip;
    params.motionBiasEstEnabled = settings_.motionBiasEstEnabled != 0;
    params.restBiasEstEnabled = settings_.restBiasEstEnabled != 0;
    return VQF(params, samplePeriodS_, samplePeriodS_);
}

void AttitudeSourceBank::reset()
{
    txFilter_ = makeFilter();
    txReady_ = false;
    txQuat_ = rot::kIdentity;
    txRateDps_ = -1.0;
    txGyroDps_ = {0.0, 0.0, 0.0};
    txGyroStored_ = false;
    for (Channel& ch : channels_) {
        ch.filter = makeFilter();
        ch.heading = HeadingCorrectionState{};
        ch.detector.reset();
    }
}

void AttitudeSourceBank::setMode(int32_t mode)
{
    if (mode == mode_) {
        return;
    }
    mode_ = mode;
    for (Channel& ch : channels_) {
        ch.heading.samples.count = 0;
        ch.heading.filter = HeadingFilter{};
    }
}

void AttitudeSourceBank::setChannelMounting(int channel, const ChannelMounting& mounting)
{
    if (validChannel(channel)) {
        channels_[channel].mounting = mounting;
    }
}

ChannelMounting AttitudeSourceBank::channelMounting(int channel) const
{
    return validChannel(channel) ? channels_[channel].mounting : ChannelMounting{};
}

void AttitudeSourceBank::updateTransmitter(const Eigen::Vector3d& accG, const Eigen::Vector3d& gyroDps)
{
    if (!usableSample(accG, gyroDps)) {
        return;
    }
    txFilter_.update(gyroDps * rot::kDegToRad, accG * kGravityMps2);
    txReady_ = true;
    txRateDps_ = gyroDps.norm();
    txGyroDps_ = toArray(gyroDps);
    txGyroStored_ = true;
    txQuat_ = txFilter_.getQuat6D();
}

AttitudeSourceOutput AttitudeSourceBank::updateChannel(int channel, const AttitudeSourceInput& input)
{
    if (!validChannel(channel) || !txReady_ || !usableSample(input.acc, input.gyro) ||
        !channels_[channel].mounting.isValid()) {
        return AttitudeSourceOutput{};
    }
    Channel& ch = channels_[channel];
    ch.filter.update(input.gyro * rot::kDegToRad, input.acc * kGravityMps2);

    const double rxRateDps = input.rxGyroNormDps >= 0.0 ? input.rxGyroNormDps : input.gyro.norm();
    const double txRateDps = input.txGyroNormDps >= 0.0 ? input.txGyroNormDps : txRateDps_;
    ch.detector.update(toArray(input.gyro), txGyroDps_, txGyroStored_);

    if (!ch.heading.magInterferenceChanged && !ch.heading.mag_interference) {
        AttitudeSourceInput withRates = input;
        withRates.rxGyroNormDps = rxRateDps;
        withRates.txGyroNormDps = txRateDps;
        headingStep(ch, withRates);
    }
    return channelAttitude(channel);
}

AttitudeSourceOutput AttitudeSourceBank::channelAttitude(int channel) const
{
    AttitudeSourceOutput out;
    if (!validChannel(channel) || !txReady_) {
        return out;
    }
    const Channel& ch = channels_[channel];
    const PredictedAttitude predicted = predictChannelAttitude(ch.filter.getQuat6D(), txQuat_, ch.mounting);
    out.quat = predicted.quat;
    out.valid = predicted.valid;
    out.rigidlyCoupled = ch.detector.isCoupled() ? 1 : 0;
    out.rxRateDps = ch.detector.rxRateDps();
    out.txRateDps = ch.detector.txRateDps();
    out.rateDiffDps = ch.detector.rateDiffDps();
    return out;
}

bool AttitudeSourceBank::channelQuat6D(int channel, rot::Quat* out) const
{
    if (!validChannel(channel) || out == nullptr || !txReady_) {
        return false;
    }
    *out = channels_[channel].filter.getQuat6D();
    return rot::isFinite(*out);
}

bool AttitudeSourceBank::isChannelCoupled(int channel) const
{
    return validChannel(channel) && channels_[channel].detector.isCoupled();
}

bool AttitudeSourceBank::isChannelStronglyCoupled(int channel) const
{
    return validChannel(channel) && channels_[channel].detector.isStronglyCoupled();
}

bool AttitudeSourceBank::applyChannelYaw(int channel, double yawDeg)
{
    if (!validChannel(channel) || !std::isfinite(yawDeg) || !txReady_) {
        return false;
    }
    Channel& ch = channels_[channel];
    if (!rotateVqfYaw(ch.filter, ch.mounting, yawDeg)) {
        return false;
    }
    ch.heading.bootstrap_mode = 0;
    return true;
}

const VQF* AttitudeSourceBank::channelFilter(int channel) const
{
    return validChannel(channel) ? &channels_[channel].filter : nullptr;
}

const HeadingCorrectionState* AttitudeSourceBank::headingState(int channel) const
{
    return validChannel(channel) ? &channels_[channel].heading : nullptr;
}

} // namespace tavelin_magsensor
