#include "calibration/calib_capture_buffer.h"

#include <algorithm>

namespace tav {

namespace {
constexpr int kCapturedChannels = 5;
}

void CalibCaptureBuffer::arm(std::size_t capacity, std::int32_t phaseId)
{
    accepting_ = 0;
    frames_.assign(capacity, CalibCaptureFrame{});
    count_ = 0;
    overflowed_ = 0;
    phaseId_ = phaseId;
    accepting_ = 1;
}

bool CalibCaptureBuffer::append(const tavelin_magsensor::Frame& frame, std::int64_t monotonicNs)
{
    if (!accepting_.load()) {
        return true;
    }
    for (int c = 0; c < kCapturedChannels; ++c) {
        if (!frame.channels[c].valid || !frame.imu[c].present) {
            return true;
        }
    }
    if (!frame.txQuatValid) {
        return true;
    }
    const std::uint64_t index = count_.load();
    if (index >= frames_.size()) {
        overflowed_ = 1;
        accepting_ = 0;
        return false;
    }
    CalibCaptureFrame& out = frames_[index];
    out.seq = frame.frameIndex;
    out.monotonic_ns = monotonicNs;
    out.phase_id = phaseId_;
    for (int c = 0; c < kCapturedChannels; ++c) {
        std::copy_n(frame.channels[c].position, 3, out.coil_pos_mm[c]);
        std::copy_n(frame.channels[c].quat, 4, out.coil_quat_xyzw[c]);
        out.coil_valid[c] = 1;
        std::copy_n(frame.imu[c].raw, 7, out.imu_raw[c]);
        std::copy_n(frame.imu[c].acc, 3, out.imu_acc_g[c]);
        std::copy_n(frame.imu[c].gyro, 3, out.imu_gyro_dps[c]);
        out.imu_valid[c] = 1;
    }
    std::copy_n(frame.txQuat, 4, out.tx_ahrs_quat_xyzw);
    out.tx_ahrs_valid = 1;
    count_.store(index + 1);
    return true;
}

}  // namespace tav
