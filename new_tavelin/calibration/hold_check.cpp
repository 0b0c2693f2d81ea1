/*
 * Decides whether a run of captured frames shows a held pose, by comparing per-channel sums with
 * fixed limits. A first pass gathers positions, turn rates and accelerations; the coverage check
 * must then pass before means are formed, and a second pass measures the spread around them.
 * Enough channels must be steady, after which a pinch is judged by distance and a hand shape by
 * finger tilt. The first failed test ends the check, and nothing is kept between calls.
 */
#include "calibration/hold_check.h"

#include <cmath>

namespace tav {
namespace {

constexpr std::size_t kMinFrames = 60;
constexpr double kStillRateBelowDps = 40.0;
constexpr double kStillAccAboveG = 0.7;
constexpr double kStillAccBelowG = 1.3;
// Shares of n, as tenths, truncated.
constexpr std::size_t kMinPoseTenths = 8;
// Shares round down: 60 frames need 48 poses and 30 IMU samples per channel, and 18 still samples
// for a finger to be judged.
constexpr std::size_t kMinImuTenths = 5;
constexpr std::size_t kJudgedStillTenths = 3;
constexpr double kMaxSpreadMm = 12.0;
constexpr double kMaxRmsRateDps = 45.0;
constexpr int kSteadyFingersNeeded = 3;   // of channels 1..4, shape phases
constexpr int kSteadyChannelsNeeded = 4;  // of channels 0..4, pinch phases
constexpr double kFlatAboveG = 0.7;
constexpr double kBentBelowG = 0.45;
constexpr int kFingersNeeded = 3;
constexpr double kMaxPinchDistanceMm = 55.0;

constexpr int kPhaseOpen = 1;
constexpr int kPhaseFist = 2;
constexpr int kFirstPinchPhase = 5;
constexpr int kLastPinchPhase = 8;
constexpr int kPinchChannelOffset = 4;  // phase 5 pinches channel 1 (index)

struct ChannelSums {
    std::size_t poseCount = 0;
    double posSumMm[3] = {};
    double spreadSumMm2 = 0.0;
    std::size_t imuCount = 0;
    double rateSqSum = 0.0;
    std::size_t stillCount = 0;
    double stillAccSumG[3] = {};
};

double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Needs the spread sum of the second pass. A channel without samples would pass here, so the
// coverage check has to come first.
bool steady(const ChannelSums& s)
{
    const bool spreadOk = s.poseCount == 0 || std::sqrt(s.spreadSumMm2 / double(s.poseCount)) <= kMaxSpreadMm;
    const bool rateOk = s.imuCount == 0 || std::sqrt(s.rateSqSum / double(s.imuCount)) <= kMaxRmsRateDps;
    return spreadOk && rateOk;
}

}  // namespace

bool checkHoldFrames(const std::vector<CalibCaptureFrame>& frames, int phaseId)
{
    const std::size_t n = frames.size();
    const bool shapePhase = phaseId == kPhaseOpen || phaseId == kPhaseFist;
    const bool pinchPhase = phaseId >= kFirstPinchPhase && phaseId <= kLastPinchPhase;
    if (n < kMinFrames || (!shapePhase && !pinchPhase)) {
        return false;
    }
    // Phases 5 to 8 give channels 1 to 4. In the shape phases the result is negative, so it may
    // index only behind pinchPhase.
    const int pinchChannel = phaseId - kPinchChannelOffset;

    ChannelSums sums[kCaptureChannels];
    std::size_t pairCount = 0;
    double pairDistanceSumMm = 0.0;
    for (const CalibCaptureFrame& f : frames) {
        for (int c = 0; c < kCaptureChannels; ++c) {
            ChannelSums& s = sums[c];
            if (f.coil_valid[c] != 0) {
                ++s.poseCount;
                for (int a = 0; a < 3; ++a) {
                    s.posSumMm[a] += f.coil_pos_mm[c][a];
                }
            }
            if (f.imu_valid[c] != 0) {
                ++s.imuCount;
                const double rateDps = norm3(f.imu_gyro_dps[c]);
                s.rateSqSum += rateDps * rateDps;
                const double accG = norm3(f.imu_acc_g[c]);
                // Near 1 g and turning slowly, the accelerometer shows mainly gravity, so only
                // such samples may tell the finger's tilt.
                if (rateDps < kStillRateBelowDps && accG > kStillAccAboveG && accG < kStillAccBelowG) {
                    ++s.stillCount;
                    for (int a = 0; a < 3; ++a) {
                        s.stillAccSumG[a] += f.imu_acc_g[c][a];
                    }
                }
            }
        }
        if (pinchPhase && f.coil_valid[0] != 0 && f.coil_valid[pinchChannel] != 0) {
            const double* t = f.coil_pos_mm[0];
            const double* p = f.coil_pos_mm[pinchChannel];
            const double d[3] = {t[0] - p[0], t[1] - p[1], t[2] - p[2]};
            ++pairCount;
            pairDistanceSumMm += norm3(d);
        }
    }

    for (const ChannelSums& s : sums) {
        // With at least 60 frames this also guarantees a nonzero poseCount for the division below.
        if (s.poseCount < kMinPoseTenths * n / 10 || s.imuCount < kMinImuTenths * n / 10) {
            return false;
        }
    }

    double meanMm[kCaptureChannels][3];
    for (int c = 0; c < kCaptureChannels; ++c) {
        for (int a = 0; a < 3; ++a) {
            meanMm[c][a] = sums[c].posSumMm[a] / double(sums[c].poseCount);
        }
    }
    for (const CalibCaptureFrame& f : frames) {
        for (int c = 0; c < kCaptureChannels; ++c) {
            if (f.coil_valid[c] != 0) {
                const double d[3] = {f.coil_pos_mm[c][0] - meanMm[c][0], f.coil_pos_mm[c][1] - meanMm[c][1],
                                     f.coil_pos_mm[c][2] - meanMm[c][2]};
                sums[c].spreadSumMm2 += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            }
        }
    }

    // The thumb's stillness counts only where it takes part in the pose.
    const int firstJudged = pinchPhase ? 0 : 1;
    int steadyCount = 0;
    for (int c = firstJudged; c < kCaptureChannels; ++c) {
        steadyCount += steady(sums[c]) ? 1 : 0;
    }
    if (steadyCount < (pinchPhase ? kSteadyChannelsNeeded : kSteadyFingersNeeded)) {
        return false;
    }

    if (pinchPhase) {
        // At least 30 pairs are needed at 60 frames, so the mean never divides by zero.
        if (pairCount < n / 2) {
            return false;
        }
        // The mean decides, not each frame: 30 pairs at 40 mm and 30 at 65 mm give 52.5 mm and
        // pass.
        return pairDistanceSumMm / double(pairCount) <= kMaxPinchDistanceMm;
    }

    int judged = 0;
    int flat = 0;
    int bent = 0;
    for (int c = 1; c < kCaptureChannels; ++c) {
        const ChannelSums& s = sums[c];
        // A finger with too few still samples is left out of the vote, not counted against the
        // pose.
        if (s.stillCount < kJudgedStillTenths * n / 10) {
            continue;
        }
        ++judged;
        const double zG = s.stillAccSumG[2] / double(s.stillCount);
        flat += zG > kFlatAboveG ? 1 : 0;
        bent += zG < kBentBelowG ? 1 : 0;
    }
    if (judged < kFingersNeeded) {
        return false;
    }
    // Values from 0.45 to 0.7 count as neither. Mean z of 0.9, 0.8, 0.75 and 0.6 gives three flat
    // fingers, so an open hand passes and a fist fails.
    return (phaseId == kPhaseOpen ? flat : bent) >= kFingersNeeded;
}

}  // namespace tav
