// Module-to-fingertip calibration: with the hand laid flat, the mean magnetic attitude of each
// finger (index to little) and of the forearm over 120 frames gives the fixed rotation that
// carries it onto the flat-hand attitude (0, 0, 1, 0). The corrections turn the forearm's
// output attitude and the finger attitudes the predictor sees.

#include "api/runtime_impl.h"

#include <cmath>
#include <cstdio>

namespace tavelin_magsensor {

namespace {

constexpr std::int32_t kTargetFrames = 120;
constexpr int kForearm = 5;
// Indexed by channel number, so the order must follow the channel numbering.
constexpr const char* kNames[kChannelCount] = {"拇指", "食指", "中指", "无名指", "小指", "小臂"};
// Start value of the sums. Its zero norm is how the sampling and finishing steps recognise a sum
// that holds nothing yet.
constexpr rot::Quat kZero{0.0, 0.0, 0.0, 0.0};

} // namespace

// Ends the run and publishes the reason. Corrections and calibrated flags from an earlier run are
// not touched, so they stay in force after a failure.
void RuntimeImpl::failMod2FtCalib(const std::string& reason)
{
    mod2Ft_.running = 0;
    mod2Ft_.state = Failed;
    mod2Ft_.statusText = "模块→指尖标定失败：" + reason;
    postStatusMessage(mod2Ft_.statusText, false);
}

bool RuntimeImpl::startMod2FtCalib()
{
    if (!initialised_) {
        failMod2FtCalib("runtime 未初始化。");
        return false;
    }
    // A second start during a run is refused without a message and without disturbing the samples
    // collected so far.
    if (mod2Ft_.running) {
        return false;
    }
    if (frameCounter_ == 0) {
        failMod2FtCalib("暂无有效帧。");
        return false;
    }
    // Set before the channels are checked; a failure further down goes through failMod2FtCalib,
    // which clears it again.
    mod2Ft_.running = 1;
    mod2Ft_.state = Collecting;
    mod2Ft_.targetFrames = kTargetFrames;
    mod2Ft_.collectedFrames = 0;
    mod2Ft_.selected.fill(0);
    mod2Ft_.accumulator.fill(kZero);
    mod2Ft_.statusText.clear();
    std::string names;
    for (int c = 1; c < kChannelCount; ++c) {
        if (!channels_[c].enabled) {
            continue;
        }
        // One enabled channel without a valid magnetic attitude rejects the whole start, while
        // disabled channels are merely left out.
        if (!magneticAttitude_[c].valid) {
            failMod2FtCalib(std::string(kNames[c]) + " 磁相对姿态无效。");
            return false;
        }
        mod2Ft_.selected[c] = 1;
        names += (names.empty() ? "" : ", ") + std::string(kNames[c]);
    }
    if (names.empty()) {
        failMod2FtCalib("无启用的食/中/无名/小指/小臂。");
        return false;
    }
    char text[256];
    std::snprintf(text, sizeof text, "模块→指尖标定开始：手平放，目标相对姿(0,0,180°)，采 %d 帧磁姿态，目标=[%s]。",
                  mod2Ft_.targetFrames, names.c_str());
    mod2Ft_.statusText = text;
    postStatusMessage(text, false);
    return true;
}

// Adds one attitude per selected channel and counts the call as one frame, so the selected
// channels end up with the same number of samples. The call that reaches the target also finishes
// the run.
void RuntimeImpl::sampleMod2FtCalib()
{
    if (!mod2Ft_.running) {
        return;
    }
    for (int c = 1; c < kChannelCount; ++c) {
        if (!mod2Ft_.selected[c]) {
            continue;
        }
        // An invalid attitude aborts the run for every channel. Sums already extended in this call
        // may stay uneven, which does no harm because the next start zeroes them.
        if (!magneticAttitude_[c].valid) {
            char text[160];
            std::snprintf(text, sizeof text, "采集中断：%s 磁相对姿态无效（已采 %d/%d 帧）。", kNames[c],
                          mod2Ft_.collectedFrames, mod2Ft_.targetFrames);
            failMod2FtCalib(text);
            return;
        }
        rot::Quat& sum = mod2Ft_.accumulator[c];
        rot::Quat q = magneticAttitude_[c].quat;
        // q and -q are the same rotation, so a sample in the opposite hemisphere is negated before
        // adding; otherwise the two would cancel. With a sum of (0, 0, 0, 5), a sample (0, 0, 0,
        // -1) has dot product -5 and is added as (0, 0, 0, 1). The first sample has no sum to
        // compare with and is taken as it is.
        if (std::sqrt(rot::dot(sum, sum)) > rot::kMinQuatNorm && rot::dot(sum, q) < 0.0) {
            q = {-q[0], -q[1], -q[2], -q[3]};
        }
        for (int k = 0; k < 4; ++k) {
            sum[k] += q[k];
        }
    }
    ++mod2Ft_.collectedFrames;
    char text[96];
    std::snprintf(text, sizeof text, "模块→指尖标定: 采集中 %d/%d", mod2Ft_.collectedFrames, mod2Ft_.targetFrames);
    mod2Ft_.statusText = text;
    if (mod2Ft_.collectedFrames >= mod2Ft_.targetFrames) {
        finishMod2FtCalib();
    }
}

// Turns each selected sum into a correction. A channel that fails here is skipped and keeps its
// earlier correction, and the run counts as finished if at least one channel succeeds.
void RuntimeImpl::finishMod2FtCalib()
{
    int successes = 0;
    for (int c = 1; c < kChannelCount; ++c) {
        if (!mod2Ft_.selected[c]) {
            continue;
        }
        const rot::Quat& sum = mod2Ft_.accumulator[c];
        const double n = std::sqrt(rot::dot(sum, sum));
        // Guards the division below against a sum of nearly zero length.
        if (n < rot::kMinQuatNorm) {
            postStatusMessage(std::string(kNames[c]) + " | 模块→指尖标定失败：磁姿态累加为空。", false);
            continue;
        }
        // Normalising the sum gives the mean attitude, so the number of frames is not needed. A
        // mean of (0, 0, 1, 0) is already flat and yields the identity (0, 0, 0, 1) as correction.
        const rot::Quat m{sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n};
        // conj(m) x (0, 0, 1, 0): the rotation that carries the mean onto the flat-hand attitude.
        const rot::Quat c4 = rot::normalized({-m[1], m[0], m[3], m[2]});
        if (!rot::isFinite(c4)) {
            postStatusMessage(std::string(kNames[c]) + " | 模块→指尖标定失败：外参非有限。", false);
            continue;
        }
        mod2Ft_.correction[c] = c4;
        mod2Ft_.calibrated[c] = 1;
        ++successes;
    }
    // The run is closed before the success check, so both outcomes leave no selection or sums
    // behind.
    mod2Ft_.running = 0;
    mod2Ft_.selected.fill(0);
    mod2Ft_.accumulator.fill(kZero);
    if (successes == 0) {
        failMod2FtCalib("没有手指写出有效外参。");
        return;
    }
    mod2Ft_.state = Finished;
    char text[192];
    std::snprintf(text, sizeof text, "模块→指尖标定结束：成功 %d 指，采样 %d 帧。RX绝对欧拉角不受影响。", successes,
                  mod2Ft_.collectedFrames);
    mod2Ft_.statusText = text;
    postStatusMessage(text, false);
}

Mod2FtCalibState RuntimeImpl::mod2FtCalibState() const
{
    return static_cast<Mod2FtCalibState>(mod2Ft_.state);
}

bool RuntimeImpl::mod2FtCalibrated() const
{
    // One calibrated channel is enough for true; it does not mean that the others are calibrated.
    for (int c = 1; c < kChannelCount; ++c) {
        if (mod2Ft_.calibrated[c]) {
            return true;
        }
    }
    return false;
}

std::string RuntimeImpl::mod2FtCalibStatusMessage() const
{
    // The text of the last run takes precedence, so after a failed run this reports the failure
    // even if older corrections still apply.
    if (!mod2Ft_.statusText.empty()) {
        return mod2Ft_.statusText;
    }
    return mod2FtCalibrated() ? "模块→指尖标定: 已标定" : "模块→指尖标定: 未标定";
}

// The correction is multiplied on the right, which turns the attitude about the module's own axes,
// matching how it was derived from the mean. Without a calibration q is returned unchanged, not
// even normalised.
rot::Quat RuntimeImpl::applyFingertipCorrection(int channel, const rot::Quat& q) const
{
    if (channel < 0 || channel >= kChannelCount || !mod2Ft_.calibrated[channel]) {
        return q;
    }
    return rot::normalized(rot::multiply(q, mod2Ft_.correction[channel]));
}

void RuntimeImpl::applyForearmCorrection(FrameChannel& block) const
{
    const rot::Quat q{block.quat[0], block.quat[1], block.quat[2], block.quat[3]};
    if (!mod2Ft_.calibrated[kForearm] || !block.valid || !rot::isFinite(q)) {
        return;
    }
    const rot::Quat r = applyFingertipCorrection(kForearm, q);
    std::copy(r.begin(), r.end(), block.quat);
    // The Euler angles are recomputed from the corrected quaternion so that both forms in the
    // block describe the same attitude.
    const rot::Euler e = rot::eulerDegAtan2(r);
    std::copy(e.begin(), e.end(), block.euler);
}

} // namespace tavelin_magsensor
