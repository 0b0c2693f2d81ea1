/*
 * Turns a receiver's orientation filter about yaw until its heading agrees with the one the
 * magnetic reference implies. Each frame, setChannelMagInterference has to run first: it clears
 * the per-frame results and stores the interference flags that correctChannelHeading then tests. A
 * channel starts in bootstrap, where headingStep gathers 80 weighted offsets and makes one bounded
 * turn from their median. After that the same entry point feeds a scalar Kalman filter, which
 * corrects in small steps. Both stages share the channel's HeadingCorrectionState and turn the
 * filter through rotateVqfYaw.
 */
#include "attitude/heading_correction.h"

#include "attitude/attitude_source_bank.h"

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {
namespace {

constexpr double kMaxGyroNormDps = 40.0; // measurements only during moderate motion
constexpr double kRhoQualityScale = 0.1;
constexpr double kWindowRhoFraction = 0.5; // of rhoScale
constexpr double kMinRhoScale = 1e-9;
constexpr double kMinFilterQuality = 0.8;
constexpr double kBootstrapDeadbandDeg = 1.5;
constexpr double kBootstrapLargeOffsetDeg = 15.0;
constexpr double kBootstrapLargeLimitDeg = 90.0;
constexpr double kBootstrapSmallLimitDeg = 2.0;
constexpr double kOutlierGate = 6.63; // chi-square, one degree of freedom, 99 %
constexpr double kFilterDeadbandDeg = 0.1;
constexpr double kFilterStepLimitDeg = 6.0;

// Quality of a magnetic solution from its relative residual; 0 when unknown.
double measurementQuality(double rho)
{
    // The negated comparison also catches NaN, so an unknown residual gets quality 0 and fails
    // each later threshold.
    if (!(rho >= 0.0) || !std::isfinite(rho)) {
        return 0.0;
    }
    const double r = rho / kRhoQualityScale;
    // Falls smoothly from 1 as the residual grows: rho 0.02 gives 1 / 1.04 = 0.96, rho 0.05 gives
    // 1 / 1.25 = 0.8 and rho 0.1 gives 0.5.
    return 1.0 / (1.0 + r * r);
}

// Vote of a sample in the bootstrap median. Below quality 0.8 the weight is 0, which
// pushHeadingSample refuses, so such a sample does not fill the window either.
double windowWeight(double quality)
{
    if (quality >= 0.95) {
        return 25.0;
    }
    if (quality >= 0.9) {
        return 6.0;
    }
    return quality >= 0.8 ? 1.0 : 0.0;
}

// Measurement noise for the Kalman step: a standard deviation of 1, 2 or 5 degrees as quality
// drops. The last tier is met only down to kMinFilterQuality, because runHeadingFilter returns
// earlier below it.
double measurementVarianceDeg2(double quality)
{
    if (quality >= 0.95) {
        return 1.0;
    }
    return quality >= 0.9 ? 4.0 : 25.0;
}

// Both norms negative means the rates are unknown, and the test is skipped.
bool moderateMotion(const AttitudeSourceInput& input)
{
    if (input.rxGyroNormDps < 0.0 && input.txGyroNormDps < 0.0) {
        return true;
    }
    // With one rate unknown (negative), the other decides alone.
    return std::max({input.rxGyroNormDps, input.txGyroNormDps, 0.0}) <= kMaxGyroNormDps;
}

} // namespace

bool pushHeadingSample(HeadingSampleList& list, double offsetDeg, double weight)
{
    // Written as a negation so that a NaN weight is refused along with zero and negative ones.
    if (!std::isfinite(offsetDeg) || !(weight > 0.0) || list.count >= HeadingSampleList::kCapacity) {
        return false;
    }
    list.samples[static_cast<std::size_t>(list.count++)] = {wrapDeg(offsetDeg), weight};
    return true;
}

double weightedMedianDeg(const HeadingSampleList& list)
{
    if (list.count <= 0) {
        return 0.0;
    }
    // Sorts a copy, so the caller's list keeps its order of arrival. Only the first count entries
    // take part; the rest may be left over from an earlier window.
    std::array<HeadingSample, HeadingSampleList::kCapacity> sorted = list.samples;
    const auto end = sorted.begin() + list.count;
    std::sort(sorted.begin(), end, [](const HeadingSample& a, const HeadingSample& b) {
        return a.offsetDeg < b.offsetDeg || (a.offsetDeg == b.offsetDeg && a.weight < b.weight);
    });
    double total = 0.0;
    for (auto it = sorted.begin(); it != end; ++it) {
        total += it->weight;
    }
    double running = 0.0;
    for (auto it = sorted.begin(); it != end; ++it) {
        running += it->weight;
        // Offsets 1, 2 and 10 with weights 1, 6 and 1 total 8; the running sum is 1, then 7, which
        // passes 4, so the result is 2 and the stray 10 has no pull.
        if (running > 0.5 * total) {
            return it->offsetDeg;
        }
    }
    // Reached when no running sum passes half, as when all weights are 0.
    return (end - 1)->offsetDeg;
}

bool AttitudeSourceBank::setChannelMagInterference(int channel, uint8_t interference, int32_t frameKey)
{
    if (!validChannel(channel)) {
        return false;
    }
    HeadingCorrectionState& h = channels_[channel].heading;
    // A repeated call within one frame returns the first answer and ignores its interference
    // argument. Without this the variance would grow twice and a change already reported would be
    // lost.
    if (frameKey == h.frameKey) {
        return h.magInterferenceChanged != 0;
    }
    const uint8_t previous = h.mag_interference;
    h.mag_interference = interference;
    h.frameKey = frameKey;
    h.allow_vqf_correction = 0;
    h.lastCorrectionDeg = 0.0;
    h.magInterferenceChanged = interference != previous ? 1 : 0;
    if (!h.bootstrap_mode) {
        // The remaining-offset estimate grows less certain by 1 deg^2 per second of frames.
        if (h.filter.initialised) {
            h.filter.varianceDeg2 += samplePeriodS_;
        } else {
            // The first frame after the bootstrap only marks the filter as started, so it begins
            // with its initial variance and no growth added.
            h.filter.initialised = 1;
        }
    }
    if (!h.magInterferenceChanged) {
        return false;
    }
    h.samples.count = 0; // what was gathered belongs to the other interference state
    return true;
}

bool AttitudeSourceBank::magInterferenceChanged(int channel) const
{
    return validChannel(channel) && channels_[channel].heading.magInterferenceChanged;
}

bool AttitudeSourceBank::bootstrapMode(int channel) const
{
    return validChannel(channel) && channels_[channel].heading.bootstrap_mode;
}

// Only the bootstrap strategy keeps samples, and it reports no window count.
int32_t AttitudeSourceBank::headingWindowCount(int) const { return 0; }

bool AttitudeSourceBank::allowVqfCorrection(int channel) const
{
    return validChannel(channel) && channels_[channel].heading.allow_vqf_correction;
}

double AttitudeSourceBank::lastCorrectionDeg(int channel) const
{
    return validChannel(channel) ? channels_[channel].heading.lastCorrectionDeg : 0.0;
}

double AttitudeSourceBank::totalCorrectionDeg(int channel) const
{
    return validChannel(channel) ? channels_[channel].heading.totalCorrectionDeg : 0.0;
}

double AttitudeSourceBank::headingBaseOffsetDeg(int channel) const
{
    return validChannel(channel) ? channels_[channel].heading.headingBaseOffsetDeg : 0.0;
}

bool AttitudeSourceBank::hasHeadingBaseOffset(int channel) const
{
    return validChannel(channel) && channels_[channel].heading.hasHeadingBaseOffset;
}

int32_t AttitudeSourceBank::correctChannelHeading(int channel, const AttitudeSourceInput& input)
{
    if (!validChannel(channel) || !txReady_) {
        return 0;
    }
    Channel& ch = channels_[channel];
    // The frame in which interference ends is skipped too, since the change flag is still set;
    // correction resumes with the next frame key.
    if (ch.heading.magInterferenceChanged || ch.heading.mag_interference) {
        return 0;
    }
    return headingStep(ch, input);
}

int32_t AttitudeSourceBank::headingStep(Channel& ch, const AttitudeSourceInput& input)
{
    if (!ch.heading.bootstrap_mode) {
        return runHeadingFilter(ch, input);
    }
    const int32_t applied = runHeadingWindow(ch, input);
    // True only when this very call ended the bootstrap. The Kalman filter then starts from a zero
    // estimate and its wide initial variance, so it can quickly take up whatever the bounded turn
    // left over.
    if (!ch.heading.bootstrap_mode) {
        ch.heading.filter = HeadingFilter{};
    }
    return applied;
}

int32_t AttitudeSourceBank::runHeadingWindow(Channel& ch, const AttitudeSourceInput& input)
{
    HeadingCorrectionState& h = ch.heading;
    // headingOffsetDeg reads an unusable reference as 0, which must not count as a measurement.
    const bool usable = input.refValid == 1 && rot::isFinite(input.refQuat) && input.mag_interference == 0 &&
                        std::isfinite(input.rho) &&
                        std::isfinite(input.rhoScale) && input.rhoScale > kMinRhoScale &&
                        input.rho < kWindowRhoFraction * input.rhoScale && moderateMotion(input) &&
                        ch.mounting.isValid();
    if (!usable) {
        return 0;
    }
    const double delta = wrapDeg(headingOffsetDeg(ch.filter.getQuat6D(), txQuat_, input.refQuat, ch.mounting) -
                                 h.headingBaseOffsetDeg);
    if (!std::isfinite(delta)) {
        return 0;
    }
    // The result is not needed: a refused sample leaves the count as it was, and the window waits
    // for 80 accepted ones.
    pushHeadingSample(h.samples, delta, windowWeight(measurementQuality(input.rho)));
    if (h.samples.count < HeadingSampleList::kCapacity) {
        return 0;
    }
    const double median = weightedMedianDeg(h.samples);
    h.samples.count = 0;
    return applyBoundedYawCorrection(ch, median);
}

// Takes the single bootstrap decision. Under 1.5 degrees nothing is turned, from 1.5 up to 15 the
// turn is at most 2, and from 15 it is at most 90. So a median of 1 gives 0, 10 gives 2, 20 gives
// 20 and 120 gives 90.
int32_t AttitudeSourceBank::applyBoundedYawCorrection(Channel& ch, double offsetDeg)
{
    HeadingCorrectionState& h = ch.heading;
    const double x = wrapDeg(offsetDeg);
    double applied = 0.0;
    bool didApply = false;
    if (std::isfinite(x) && h.bootstrap_mode) {
        if (std::fabs(x) >= kBootstrapDeadbandDeg) {
            const double limit =
                std::fabs(x) >= kBootstrapLargeOffsetDeg ? kBootstrapLargeLimitDeg : kBootstrapSmallLimitDeg;
            const double c = std::clamp(x, -limit, limit);
            if (rotateVqfYaw(ch.filter, ch.mounting, c)) {
                applied = c;
                didApply = true;
            }
        }
    }
    // The first decision ends the bootstrap whether or not it turned the filter.
    if (h.bootstrap_mode) {
        h.bootstrap_mode = 0;
        h.headingBaseOffsetDeg = 0.0;
        h.hasHeadingBaseOffset = 1;
    }
    // Set even when no turn was made, unlike in runHeadingFilter, where it follows a successful
    // turn only.
    h.allow_vqf_correction = 1;
    h.lastCorrectionDeg = applied;
    if (didApply) {
        h.totalCorrectionDeg += applied;
    }
    return didApply ? 1 : 0;
}

// One Kalman step on the offset still to be removed, then a turn of at most 6 degrees. With
// variance 25, noise 1 and a measured 10 from a zero estimate, s is 26 and the gain 0.96, so the
// estimate becomes 9.6; 6 is applied and about 3.6 stays for later frames.
int32_t AttitudeSourceBank::runHeadingFilter(Channel& ch, const AttitudeSourceInput& input)
{
    HeadingCorrectionState& h = ch.heading;
    const double quality = measurementQuality(input.rho);
    if (!moderateMotion(input) || !ch.mounting.isValid() || input.refValid != 1 || !rot::isFinite(input.refQuat) ||
        quality < kMinFilterQuality) {
        return 0;
    }
    const double delta = wrapDeg(headingOffsetDeg(ch.filter.getQuat6D(), txQuat_, input.refQuat, ch.mounting) -
                                 h.headingBaseOffsetDeg);
    if (!std::isfinite(delta)) {
        return 0;
    }
    double r = measurementVarianceDeg2(quality);
    const double v = wrapDeg(delta - h.filter.offsetEstDeg);
    double s = r + h.filter.varianceDeg2;
    if (!(s > 0.0) || !std::isfinite(s)) {
        return 0;
    }
    // An outlier is de-weighted down to the gate rather than dropped.
    if (v * v / s > kOutlierGate) {
        // Inflates s until the squared innovation sits exactly on the gate. With variance 25,
        // noise 1 and an innovation of 30, s goes from 26 to about 135.7, so the gain drops from
        // 0.96 to 0.18 and the estimate moves by about 5.5 instead of 29.
        s = v * v / kOutlierGate;
        r = s - h.filter.varianceDeg2;
    }
    if (!(s > 0.0) || !(r > 0.0)) {
        return 0;
    }
    const double k = h.filter.varianceDeg2 / s;
    h.filter.offsetEstDeg = wrapDeg(h.filter.offsetEstDeg + k * v);
    // This form of the variance update is a sum of squares times variances, so rounding cannot
    // make it negative. It must use the r raised by the gate, not the original one.
    h.filter.varianceDeg2 = (1.0 - k) * (1.0 - k) * h.filter.varianceDeg2 + k * k * r;
    if (std::fabs(h.filter.offsetEstDeg) < kFilterDeadbandDeg) {
        return 0;
    }
    const double c = std::clamp(h.filter.offsetEstDeg, -kFilterStepLimitDeg, kFilterStepLimitDeg);
    if (!rotateVqfYaw(ch.filter, ch.mounting, c)) {
        return 0;
    }
    // The estimate describes what remains, so the part just turned is taken off. On a failed turn
    // the code has already returned, and the whole estimate is kept for the next attempt.
    h.filter.offsetEstDeg = wrapDeg(h.filter.offsetEstDeg - c);
    h.allow_vqf_correction = 1;
    h.lastCorrectionDeg = c;
    h.totalCorrectionDeg += c;
    return 1;
}

} // namespace tavelin_magsensor
