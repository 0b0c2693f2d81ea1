/*
 * Takes complete glove frames on one thread into storage allocated up front and hands them to
 * another without a lock. arm opens the buffer, append fills a slot and then publishes it through
 * count_, and copyLast reads only below that count. disarm keeps the records; takeAll moves them
 * out, and a new arm must follow before more are stored.
 */
#include "calibration/calib_capture_buffer.h"

#include <algorithm>
#include <iterator>

namespace tav {

void CalibCaptureBuffer::arm(std::size_t capacity, std::int32_t phaseId)
{
    // Accepting closes first and reopens last: the release store at the end lets a writer that
    // reads 1 also see the new storage, the zero count and the phase.
    accepting_.store(0, std::memory_order_release);
    frames_.assign(capacity, CalibCaptureFrame{});
    count_.store(0, std::memory_order_release);
    overflowed_.store(0, std::memory_order_release);
    phaseId_ = phaseId;
    accepting_.store(1, std::memory_order_release);
}

bool CalibCaptureBuffer::append(const tavelin_magsensor::Frame& frame, std::int64_t monotonicNs)
{
    if (accepting_.load(std::memory_order_acquire) == 0) {
        return true;
    }
    for (int c = 0; c < kCaptureChannels; ++c) {
        if (frame.channels[c].valid == 0 || frame.imu[c].present == 0) {
            return true;
        }
    }
    if (frame.txQuatValid == 0) {
        return true;
    }
    // Only this thread advances the count, so a relaxed load sees its own last store.
    const std::uint64_t index = count_.load(std::memory_order_relaxed);
    // With a capacity of 100 the 101st complete frame lands here. Later calls return true at the
    // top, so overflowed_ is what keeps the fact until the next arm.
    if (index >= frames_.size()) {
        overflowed_.store(1, std::memory_order_release);
        accepting_.store(0, std::memory_order_release);
        return false;
    }
    CalibCaptureFrame& r = frames_[index];
    r.seq = frame.frameIndex;
    r.monotonic_ns = monotonicNs;
    r.phase_id = phaseId_;
    for (int c = 0; c < kCaptureChannels; ++c) {
        const tavelin_magsensor::FrameChannel& channel = frame.channels[c];
        const tavelin_magsensor::FrameImu& imu = frame.imu[c];
        std::copy_n(channel.position, 3, r.coil_pos_mm[c]);
        std::copy_n(channel.quat, 4, r.coil_quat_xyzw[c]);
        r.coil_valid[c] = 1;
        std::copy_n(imu.raw, 7, r.imu_raw[c]);
        std::copy_n(imu.acc, 3, r.imu_acc_g[c]);
        std::copy_n(imu.gyro, 3, r.imu_gyro_dps[c]);
        r.imu_valid[c] = 1;
    }
    std::copy_n(frame.txQuat, 4, r.tx_ahrs_quat_xyzw);
    r.tx_ahrs_valid = 1;
    // Must come after the record is filled, so that copyLast's acquire load sees whole records
    // below the count.
    count_.store(index + 1, std::memory_order_release);
    return true;
}

bool CalibCaptureBuffer::copyLast(std::size_t n, std::vector<CalibCaptureFrame>* out) const
{
    const std::uint64_t stored = count_.load(std::memory_order_acquire);
    if (n == 0 || stored < n || frames_.size() < stored) {
        return false;
    }
    // With 10 stored and n = 3 this copies indices 7 to 9.
    const auto end = frames_.begin() + static_cast<std::ptrdiff_t>(stored);
    out->assign(end - static_cast<std::ptrdiff_t>(n), end);
    return true;
}

void CalibCaptureBuffer::disarm() { accepting_.store(0, std::memory_order_release); }

std::vector<CalibCaptureFrame> CalibCaptureBuffer::takeAll()
{
    accepting_.store(0, std::memory_order_release);
    const std::uint64_t stored = count_.exchange(0, std::memory_order_acq_rel);
    const auto taken = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(stored, frames_.size()));
    std::vector<CalibCaptureFrame> out(std::make_move_iterator(frames_.begin()),
                                       std::make_move_iterator(frames_.begin() + taken));
    // The swap gives up the capacity, which clear() would keep.
    std::vector<CalibCaptureFrame>().swap(frames_);
    return out;
}

}  // namespace tav
