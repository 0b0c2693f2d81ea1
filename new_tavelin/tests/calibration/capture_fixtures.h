#pragma once

// Synthetic glove frames for the calibration tests and benchmarks: runtime frames whose every
// value tells where it came from, and still hands for the hold check.

#include "calibration/calib_capture_buffer.h"

#include <tavelin_magsensor/frame.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tav::test {

// A complete frame: every value is a function of the frame number, channel and component,
// so a stored record can be checked against its source alone. Accelerations are near 1 g.
inline tavelin_magsensor::Frame runtimeFrame(std::int32_t frameIndex)
{
    tavelin_magsensor::Frame f{};
    f.frameIndex = frameIndex;
    // Wraps for the largest frame numbers, as an unwrapped counter would.
    f.sampleCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(frameIndex) * 2u);
    const double base = 0.001 * frameIndex;
    for (int c = 0; c < 6; ++c) {
        tavelin_magsensor::FrameChannel& ch = f.channels[c];
        tavelin_magsensor::FrameImu& imu = f.imu[c];
        for (int a = 0; a < 3; ++a) {
            ch.position[a] = 10.0 * c + a + 0.25 + base;
            imu.acc[a] = a == 2 ? 1.0 - 0.01 * c : 0.001 * (a + 1) + base * 1e-3;
            imu.gyro[a] = -0.5 * c + 0.125 * a - base;
        }
        for (int q = 0; q < 4; ++q) {
            ch.quat[q] = 0.1 * (q + 1) + 0.01 * c + base;
        }
        for (int w = 0; w < 7; ++w) {
            imu.raw[w] = static_cast<std::int16_t>(-1000 * w + 37 * c + frameIndex % 1000);
        }
        ch.valid = 1;
        imu.present = 1;
    }
    for (int q = 0; q < 4; ++q) {
        f.txQuat[q] = q == 3 ? 1.0 - base : 0.2 * q + base;
    }
    f.txQuatValid = 1;
    return f;
}

// The record a buffer armed with phaseId stores for runtimeFrame(frameIndex) read at t.
inline CalibCaptureFrame capturedFrame(std::int32_t frameIndex, std::int64_t monotonicNs, std::int32_t phaseId)
{
    CalibCaptureBuffer buffer;
    buffer.arm(1, phaseId);
    buffer.append(runtimeFrame(frameIndex), monotonicNs);
    return buffer.takeAll().front();
}

// Field by field, so padding bytes do not count.
inline bool sameRecord(const CalibCaptureFrame& a, const CalibCaptureFrame& b)
{
    const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.seq, b.seq) && same(a.monotonic_ns, b.monotonic_ns) && same(a.phase_id, b.phase_id) &&
           same(a.coil_pos_mm, b.coil_pos_mm) && same(a.coil_quat_xyzw, b.coil_quat_xyzw) &&
           same(a.coil_valid, b.coil_valid) && same(a.imu_raw, b.imu_raw) && same(a.imu_acc_g, b.imu_acc_g) &&
           same(a.imu_gyro_dps, b.imu_gyro_dps) && same(a.imu_valid, b.imu_valid) &&
           same(a.tx_ahrs_quat_xyzw, b.tx_ahrs_quat_xyzw) && same(a.tx_ahrs_valid, b.tx_ahrs_valid);
}

inline std::vector<CalibCaptureFrame> capturedFrames(std::size_t n, std::int32_t phaseId = 4)
{
    std::vector<CalibCaptureFrame> frames;
    frames.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::int32_t>(1000 + 3 * i);
        frames.push_back(capturedFrame(index, 5'000'000'000'000 + static_cast<std::int64_t>(i / 2) * 16'666'667,
                                       phaseId));
    }
    return frames;
}

// A hand held perfectly still with flat fingers: thumb at the origin, finger k at
// (20 k, 80, 0) mm, gravity along +z on every sensor, no rotation.
inline std::vector<CalibCaptureFrame> stillHand(std::size_t n, std::int32_t phaseId)
{
    std::vector<CalibCaptureFrame> frames(n);
    for (std::size_t i = 0; i < n; ++i) {
        CalibCaptureFrame& f = frames[i];
        f.seq = static_cast<std::int64_t>(i);
        f.phase_id = phaseId;
        for (int c = 0; c < kCaptureChannels; ++c) {
            f.coil_pos_mm[c][0] = 20.0 * c;
            f.coil_pos_mm[c][1] = c == 0 ? 0.0 : 80.0;
            f.coil_quat_xyzw[c][3] = 1.0;
            f.coil_valid[c] = 1;
            f.imu_acc_g[c][2] = 1.0;
            f.imu_valid[c] = 1;
        }
        f.tx_ahrs_quat_xyzw[3] = 1.0;
        f.tx_ahrs_valid = 1;
    }
    return frames;
}

}  // namespace tav::test
