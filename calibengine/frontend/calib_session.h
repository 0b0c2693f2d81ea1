#pragma once

// One recorded calibration take, in the hand model's frame: the loader reads a capture archive,
// maps the coil poses through the axis map and checks the whole take before handing it out.
// Per-frame vectors are flat and frame-major; coils are 0 thumb .. 4 little.

#include <cstdint>
#include <string>
#include <vector>

namespace calibengine {

struct CalibSession {
    std::int32_t n_frames = 0;
    std::int32_t schema_version = 0;
    std::string hand; // "left" or "right"
    std::string axmap_json; // the axis-map source applied, as taken
    std::vector<std::int64_t> seq;
    std::vector<std::int64_t> monotonic_ns;
    std::vector<std::int32_t> phase_id;
    std::vector<double> coil_pos_m; // 15 per frame
    std::vector<double> coil_quat_wxyz; // 20 per frame
    std::vector<std::uint8_t> coil_valid; // 5 per frame
    std::vector<std::uint8_t> imu_valid; // 5 per frame
    std::vector<double> imu_acc_g; // 15 per frame, sensor axes
    std::vector<double> imu_gyro_dps; // 15 per frame, sensor axes
    std::vector<double> tx_ahrs_quat_wxyz; // 4 per frame, not axis-mapped
    std::vector<std::uint8_t> tx_ahrs_valid; // 1 per frame

    CalibSession() = default;
    ~CalibSession() = default;
    CalibSession(CalibSession&&) noexcept = default;
    CalibSession& operator=(CalibSession&&) noexcept = default;
    // Takes are large: they are moved, never copied.
    CalibSession(const CalibSession&) = delete;
    CalibSession& operator=(const CalibSession&) = delete;
};

// `axmap_json_path`: JSON text, a file path, or empty for the source recorded in the archive
// (JSON text or a plain file name in the working directory). *out is unchanged on failure.
bool load_calib_session_v2(const std::string& path, const std::string& axmap_json_path, CalibSession* out,
                           std::string* err);

// Keeps the first `duration_s` seconds, but at least min(n, min_frames) frames. A duration
// beyond the 64-bit nanosecond range keeps the whole take.
bool trim_prefix_duration_s(CalibSession* session, double duration_s, std::int32_t min_frames, std::string* err);

} // namespace calibengine
