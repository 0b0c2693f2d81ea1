#pragma once

// The glove frames of one guided-calibration capture step. One writer (the glove worker's
// thread, through append) and one reader (the GUI thread) share it without a lock: the
// stored count is the only publication point, and every record below it is complete.

#include <tavelin_magsensor/frame.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace tav {

// Channels 0..4: thumb, index, middle, ring, little; the forearm is not captured.
constexpr int kCaptureChannels = 5;

// One stored frame. Only complete frames are stored, so the valid flags are always 1 there;
// a default record is all zero.
struct CalibCaptureFrame {
    std::int64_t seq = 0;           // the runtime's frame number, sign-extended
    std::int64_t monotonic_ns = 0;  // steady clock right after the serial read that delivered it
    std::int32_t phase_id = 0;
    double coil_pos_mm[kCaptureChannels][3] = {};
    double coil_quat_xyzw[kCaptureChannels][4] = {};
    std::uint8_t coil_valid[kCaptureChannels] = {};
    std::int16_t imu_raw[kCaptureChannels][7] = {};
    double imu_acc_g[kCaptureChannels][3] = {};
    double imu_gyro_dps[kCaptureChannels][3] = {};
    std::uint8_t imu_valid[kCaptureChannels] = {};
    double tx_ahrs_quat_xyzw[4] = {};
    std::uint8_t tx_ahrs_valid = 0;
};

class CalibCaptureBuffer {
public:
    // Storage for `capacity` records, allocated here once per step; accepting afterwards.
    // GUI thread, while the buffer is not installed in a worker.
    void arm(std::size_t capacity, std::int32_t phaseId);

    // Glove thread. Stores the frame when all five channels have a valid pose and valid
    // inertial data and the transmitter attitude is valid; otherwise drops it silently and
    // still returns true. False only when the buffer is full: it then stops accepting.
    // Allocates and locks nothing.
    bool append(const tavelin_magsensor::Frame& frame, std::int64_t monotonicNs);

    // GUI thread. The newest n records in stored order into *out; false (out untouched) when
    // n is 0 or fewer than n are stored. Does not reallocate *out once it holds n records.
    bool copyLast(std::size_t n, std::vector<CalibCaptureFrame>* out) const;

    void disarm();

    // GUI thread, after the buffer was removed from the worker: the stored records, sized
    // exactly; the storage is released, so nothing more is stored until the next arm.
    std::vector<CalibCaptureFrame> takeAll();

    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    std::size_t capacity() const { return frames_.size(); }
    bool accepting() const { return accepting_.load(std::memory_order_acquire) != 0; }
    bool overflowed() const { return overflowed_.load(std::memory_order_acquire) != 0; }
    std::int32_t phaseId() const { return phaseId_; }

private:
    std::vector<CalibCaptureFrame> frames_;
    std::atomic<std::uint64_t> count_{0};
    // Set by the GUI thread and read by the glove thread, so atomic like the count.
    std::atomic<std::uint8_t> accepting_{0};
    std::atomic<std::uint8_t> overflowed_{0};
    std::int32_t phaseId_ = 0;
};

}  // namespace tav
