/*
 * Smooths the six channel blocks of a frame in place, with a cutoff that rises with speed so that
 * slow motion is steadied and fast motion lags less. For each usable block, apply first updates a
 * filtered speed, derives the blend factor from it and then moves the stored position and attitude
 * towards the input. The per-channel state carries the last output and time between calls, so
 * frames must arrive in time order. A gap or an unusable block starts the channel afresh.
 */
#include "attitude/output_filter.h"

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

struct LevelParameters {
    double minCutoffHz;
    double beta; // per m/s for positions, per rad/s for the attitude
};

// Indexed by level. Row 0 is a placeholder, as apply returns before using it; a cutoff of 0 would
// give a blend factor of 0 and freeze the output.
constexpr LevelParameters kLevels[] = {{0.0, 0.0}, {18.0, 0.16}, {10.0, 0.08}, {5.0, 0.04}};
constexpr double kSpeedCutoffHz = 12.0;
constexpr double kMaxStepS = 0.12;
constexpr double kSlerpLinearAbove = 0.9995;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMmToM = 0.001;

// Blend factor of a first-order low-pass for one step: at 12 Hz and 10 ms, 2 pi f dt is 0.754 and
// the factor 0.43. Both arguments must be above 0.
double smoothing(double cutoffHz, double dtS)
{
    return 1.0 / (1.0 + 1.0 / (kTwoPi * cutoffHz * dtS));
}

bool usable(const FrameChannel& block)
{
    if (block.valid == 0) {
        return false;
    }
    for (double v : block.position) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    const rot::Quat q{block.quat[0], block.quat[1], block.quat[2], block.quat[3]};
    if (!rot::isFinite(q)) {
        return false;
    }
    const double norm = std::sqrt(rot::dot(q, q));
    return std::isfinite(norm) && norm >= rot::kMinQuatNorm;
}

// Takes the block as the new filter state with zero speeds. The block itself is not written, so
// this frame leaves unsmoothed.
void restart(OutputFilterChannelState& s, const FrameChannel& block, const rot::Quat& q, std::uint32_t timeMs)
{
    s = OutputFilterChannelState{};
    s.initialised = 1;
    s.lastTimeMs = timeMs;
    for (int axis = 0; axis < 3; ++axis) {
        s.positionM[axis] = block.position[axis] * kMmToM;
    }
    s.rawQuat = q;
    s.filteredQuat = q;
}

rot::Quat interpolate(const rot::Quat& p, const rot::Quat& q, double alpha)
{
    const double c = rot::dot(p, q);
    rot::Quat r;
    // For nearly equal attitudes sin(theta) approaches 0 and the division below would blow up, so
    // a straight blend, normalised afterwards, takes its place.
    if (c > kSlerpLinearAbove) {
        for (int i = 0; i < 4; ++i) {
            r[i] = p[i] + alpha * (q[i] - p[i]);
        }
    } else {
        const double theta = std::acos(std::min(c, 1.0));
        const double a = std::sin((1.0 - alpha) * theta) / std::sin(theta);
        const double b = std::sin(alpha * theta) / std::sin(theta);
        for (int i = 0; i < 4; ++i) {
            r[i] = a * p[i] + b * q[i];
        }
    }
    return rot::normalized(r);
}

} // namespace

void OutputFilter::setLevel(std::int32_t level)
{
    // The cast turns negative levels into large values, so one comparison covers both ends.
    if (static_cast<std::uint32_t>(level) > 3u) {
        level = 0;
    }
    if (level != level_) {
        level_ = level;
        reset();
    }
}

void OutputFilter::reset()
{
    channels_.fill(OutputFilterChannelState{});
}

void OutputFilter::apply(Frame& frame, std::uint32_t timeMs)
{
    if (level_ == 0) {
        return;
    }
    const LevelParameters& params = kLevels[level_];
    for (int c = 0; c < kChannelCount; ++c) {
        FrameChannel& block = frame.channels[c];
        OutputFilterChannelState& s = channels_[c];
        if (!usable(block)) {
            s = OutputFilterChannelState{};
            continue;
        }
        const rot::Quat q = rot::normalized({block.quat[0], block.quat[1], block.quat[2], block.quat[3]});
        // Unsigned difference: a clock that goes backwards gives a huge step and a restart.
        const double dtS = static_cast<double>(timeMs - s.lastTimeMs) * kMmToM;
        if (s.initialised == 0 || dtS <= 0.0 || dtS > kMaxStepS) {
            restart(s, block, q, timeMs);
            continue;
        }
        const double alphaSpeed = smoothing(kSpeedCutoffHz, dtS);
        for (int axis = 0; axis < 3; ++axis) {
            const double v = block.position[axis] * kMmToM;
            double& filtered = s.positionM[axis];
            double& speed = s.speedMps[axis];
            // The speed is measured from the last filtered position, so it must be updated before
            // that position moves.
            speed += alphaSpeed * ((v - filtered) / dtS - speed);
            const double alpha = smoothing(params.minCutoffHz + params.beta * std::abs(speed), dtS);
            filtered += alpha * (v - filtered);
            block.position[axis] = 1000.0 * filtered;
        }

        // Unlike the position speed, this compares two raw inputs, so the lag of the filtered
        // attitude does not count as rotation.
        const double omega = rot::quatAngle(s.rawQuat, q) / dtS;
        s.angularSpeedRadS += alphaSpeed * (omega - s.angularSpeedRadS);
        s.rawQuat = q;
        const rot::Quat p = rot::normalized(s.filteredQuat);
        rot::Quat target = rot::normalized(q);
        // q and -q are the same rotation; without the flip the interpolation could go the long way
        // round.
        if (rot::dot(p, target) < 0.0) {
            target = {-target[0], -target[1], -target[2], -target[3]};
        }
        const double alpha =
            std::clamp(smoothing(params.minCutoffHz + params.beta * s.angularSpeedRadS, dtS), 0.0, 1.0);
        const rot::Quat r = interpolate(p, target, alpha);
        s.filteredQuat = r;
        std::copy(r.begin(), r.end(), block.quat);
        const rot::Euler euler = rot::eulerDegAtan2(r);
        std::copy(euler.begin(), euler.end(), block.euler);
        s.lastTimeMs = timeMs;
    }
}

} // namespace tavelin_magsensor
