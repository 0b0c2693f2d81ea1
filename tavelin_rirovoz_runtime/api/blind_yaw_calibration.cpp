// Blind rigid-body yaw calibration: while a disturbed finger moves rigidly with the
// transmitter, pairs of both inertial attitudes are collected; 200 pairs with enough rotation
// give the heading offset of the finger's attitude source without any magnetic reference.

#include "api/runtime_impl.h"
#include "attitude/yaw_alignment.h"

#include <cmath>
#include <cstdio>

namespace tavelin_magsensor {

namespace {

constexpr int kReportedChannel = 1;
constexpr double kMinRateDps = 30.0;
// The status text gives this window as 20 s, which corresponds to 120 frames a second.
constexpr std::int64_t kMaxAgeFrames = 2400;
constexpr double kMinTxPathDeg = 25.0;
constexpr int kMinAxisSamples = 50;
constexpr double kMinYawDeg = 0.05;
constexpr double kMaxCost = 40.0;
// applyHoldRelease computes its blend factor from a count that starts at 20, so its constants must
// change along with this one.
constexpr std::int32_t kReleaseFrames = 20;

} // namespace

void RuntimeImpl::pruneBlindCalibSamples(int channel)
{
    std::vector<BlindCalibSample>& samples = blindCalibSamples_[channel];
    const std::int64_t oldest = static_cast<std::int64_t>(frameCounter_) - kMaxAgeFrames;
    std::size_t drop = 0;
    // Samples are appended in frame order, so the scan can stop at the first one young enough. At
    // frame 5000 those before 2600 go and 2600 itself stays.
    while (drop < samples.size() && samples[drop].frameNumber < oldest) {
        ++drop;
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Works on the edges of the coupling: the first coupled frame starts a hold, later ones may add
// sample pairs, and the first uncoupled frame tries to solve and arms the release.
void RuntimeImpl::sampleBlindCalibration(int channel, ChannelState& state, const AttitudeSourceOutput& record,
                                         bool disturbed)
{
    if (channel < 0 || channel >= kChannelCount) {
        return;
    }
    if (attitudeBank_.isChannelCoupled(channel)) {
        if (!state.rigidHoldActive) {
            state.rigidHoldActive = 1;
            // During a running release the hold quaternion is not taken from the record;
            // applyRigidHold captures it instead.
            if (state.holdReleaseFrames <= 0 && record.valid && rot::isFinite(record.quat)) {
                state.rigidHoldQuat = rot::normalized(record.quat);
                state.rigidHoldValid = 1;
            }
        }
        // The hold needs only coupling, while samples also need a disturbance and strong coupling.
        if (!disturbed || !attitudeBank_.isChannelStronglyCoupled(channel)) {
            return;
        }
        const Eigen::Vector3d& rx = prevRxGyroDps_[channel];
        const Eigen::Vector3d& tx = prevTxGyroDps_;
        // Both bodies must turn faster than 30 dps.
        if (!rx.allFinite() || !tx.allFinite() || !(rx.norm() > kMinRateDps) || !(tx.norm() > kMinRateDps)) {
            return;
        }
        pruneBlindCalibSamples(channel);
        rot::Quat rxQuat;
        if (!attitudeBank_.channelQuat6D(channel, &rxQuat) || !rot::isFinite(rxQuat) || !attitudeBank_.transmitterReady()) {
            return;
        }
        const rot::Quat txQuat = rot::normalized(attitudeBank_.transmitterQuat());
        if (!rot::isFinite(txQuat)) {
            return;
        }
        std::vector<BlindCalibSample>& samples = blindCalibSamples_[channel];
        samples.push_back({txQuat, rot::normalized(rxQuat), rx, tx, static_cast<std::int32_t>(frameCounter_)});
        // Only the newest 200 pairs are kept, which also matches the fixed arrays of the solver.
        while (samples.size() > kBlindCalibSamples) {
            samples.erase(samples.begin());
        }
        return;
    }
    if (!state.rigidHoldActive) {
        return;
    }
    // Pairs too few to solve stay stored, so several coupled segments can fill the set together as
    // long as the pairs do not age out.
    if (disturbed) {
        pruneBlindCalibSamples(channel);
        const std::size_t k = blindCalibSamples_[channel].size();
        if (k >= kBlindCalibSamples) {
            solveBlindYawCalibration(channel);
        } else if (channel == kReportedChannel && k > 0) {
            char text[192];
            std::snprintf(text, sizeof text, "CH%d | 刚体段结束，盲标定累计 %d/%d（跨段凑满，窗≤20s）", 1,
                          static_cast<int>(k), static_cast<int>(kBlindCalibSamples));
            postStatusMessage(text, false);
        }
    }
    if (state.rigidHoldValid && rot::isFinite(state.rigidHoldQuat)) {
        state.holdReleaseStart = rot::normalized(state.rigidHoldQuat);
        state.holdReleaseFrames = kReleaseFrames;
    } else {
        state.holdReleaseFrames = 0;
        state.holdReleaseStart = rot::kIdentity;
    }
    // Clearing the flag makes the steps above run once per segment; later uncoupled frames return
    // early.
    state.rigidHoldActive = 0;
}

// Too little motion keeps the samples, so that further segments can add to them. An unusable
// result or a high cost discards them, and so does success, because the stored finger attitudes
// predate the applied yaw.
void RuntimeImpl::solveBlindYawCalibration(int channel)
{
    if (channel < 0 || channel >= kChannelCount) {
        return;
    }
    pruneBlindCalibSamples(channel);
    std::vector<BlindCalibSample>& samples = blindCalibSamples_[channel];
    const int k = static_cast<int>(samples.size());
    if (samples.size() < kBlindCalibSamples) {
        return;
    }
    std::array<rot::Quat, kBlindCalibSamples> txQuats;
    std::array<rot::Quat, kBlindCalibSamples> rxQuats;
    const std::size_t used = std::min(samples.size(), kBlindCalibSamples);
    double pathDeg = 0.0;
    std::array<int, 6> axisCounts{};
    for (std::size_t i = 0; i < used; ++i) {
        txQuats[i] = samples[i].txQuat;
        rxQuats[i] = samples[i].rxQuat;
        // This sums the steps between neighbouring samples rather than the net turn: 10° out and
        // 10° back count as 20°.
        if (i > 0) {
            pathDeg += rot::quatAngle(txQuats[i], txQuats[i - 1]) * rot::kRadToDeg;
        }
        for (int a = 0; a < 3; ++a) {
            // Entries 0 to 2 count the finger's axes and 3 to 5 the transmitter's; a sample may
            // count for several axes.
            axisCounts[a] += std::abs(samples[i].rxRateDps[a]) > kMinRateDps ? 1 : 0;
            axisCounts[3 + a] += std::abs(samples[i].txRateDps[a]) > kMinRateDps ? 1 : 0;
        }
    }
    const bool reported = channel == kReportedChannel;
    char text[320];
    if (pathDeg < kMinTxPathDeg) {
        if (reported) {
            std::snprintf(text, 256, "CH%d | 刚体盲标定暂缓：样本已满%d，但 TX 路径=%.1f°（需≥%.0f°），继续累计", 1, k,
                          pathDeg, kMinTxPathDeg);
            postStatusMessage(text, true);
        }
        return;
    }
    // The weakest of the six axes decides: five counts of 120 and one of 49 still postpone the
    // solution.
    if (*std::min_element(axisCounts.begin(), axisCounts.end()) < kMinAxisSamples) {
        if (reported) {
            std::snprintf(text, 320,
                          "CH%d | 刚体盲标定暂缓：分轴激励不足 RX[x,y,z]=%d/%d/%d TX[x,y,z]=%d/%d/%d（每轴需≥%d帧 "
                          "|ω|>%.0fdps）",
                          1, axisCounts[0], axisCounts[1], axisCounts[2], axisCounts[3], axisCounts[4], axisCounts[5],
                          kMinAxisSamples, kMinRateDps);
            postStatusMessage(text, true);
        }
        return;
    }
    double yawDeg = 0.0;
    // Starting at infinity makes a cost that the search never set fail the finite test below.
    double cost = std::numeric_limits<double>::infinity();
    const bool found = searchYawAlignment(QuatSequence(txQuats.data(), used), QuatSequence(rxQuats.data(), used),
                                          attitudeBank_.channelMounting(channel), &yawDeg, &cost);
    // A yaw under 0.05° is handled like a failed search: nothing is applied and collection starts
    // afresh.
    if (!found || !std::isfinite(yawDeg) || !std::isfinite(cost) || std::abs(yawDeg) < kMinYawDeg) {
        if (reported) {
            std::snprintf(text, 192, "CH%d | 刚体盲标定无效：样本=%d TX路径=%.1f°（清空重采）", 1, k, pathDeg);
            postStatusMessage(text, true);
        }
        samples.clear();
        return;
    }
    if (cost > kMaxCost) {
        if (reported) {
            std::snprintf(text, 192, "CH%d | 刚体盲标定暂缓：代价过大 cost=%.1f（需≤%.0f），清空重采", 1, cost, kMaxCost);
            postStatusMessage(text, true);
        }
        samples.clear();
        return;
    }
    // When the yaw is refused the samples stay, so the end of a later hold can try again.
    if (!attitudeBank_.applyChannelYaw(channel, yawDeg)) {
        return;
    }
    yawChangeSumDeg_[channel] = wrapDeg(yawChangeSumDeg_[channel] + yawDeg);
    // Refreshed at once because applyHoldRelease may read this record later in the same frame and
    // should blend towards the corrected attitude.
    attitudeSourceRecords_[channel] = attitudeBank_.channelAttitude(channel);
    samples.clear();
    if (reported) {
        std::snprintf(text, 256, "CH%d | 刚体盲标定写回 Δyaw=%.2f° cost=%.1f（累计样本=%d TX路径=%.1f°，窗≤%d帧）", 1,
                      yawDeg, cost, k, pathDeg, static_cast<int>(kMaxAgeFrames));
        postStatusMessage(text, false);
    }
}

} // namespace tavelin_magsensor
