#pragma once

#include "tavelin_magsensor/frame.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace tav {

// One captured calibration frame: the five finger channels and the transmitter.
struct CalibCaptureFrame {
    std::int64_t seq = 0;
    std::int64_t monotonic_ns = 0;
    std::int32_t phase_id = 0;
    double coil_pos_mm[5][3]{};
    double coil_quat_xyzw[5][4]{};
    std::uint8_t coil_valid[5]{};
    std::int16_t imu_raw[5][7]{};
    double imu_acc_g[5][3]{};
    double imu_gyro_dps[5][3]{};
    std::uint8_t imu_valid[5]{};
    double tx_ahrs_quat_xyzw[4]{};
    std::uint8_t tx_ahrs_valid = 0;
};

// The frames of one capture step. The controller arms it on its thread; a glove
// worker appends on its own thread while it is installed there.
class CalibCaptureBuffer {
public:
    // Room for capacity records; accepting from then on.
    void arm(std::size_t capacity, std::int32_t phaseId);
    // Stores a frame whose five fingers and transmitter attitude are all valid.
    // False only when the buffer was full (it then stops accepting).
    bool append(const tavelin_magsensor::Frame& frame, std::int64_t monotonicNs);

    std::uint64_t count() const { return count_.load(); }
    bool overflowed() const { return overflowed_.load() != 0; }
    const CalibCaptureFrame& frame(std::size_t index) const { return frames_[index]; }

private:
    std::vector<CalibCaptureFrame> frames_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint8_t> accepting_{0};
    std::atomic<std::uint8_t> overflowed_{0};
    std::int32_t phaseId_ = 0;
};

}  // namespace tav
