#pragma once

// Which observation rows the outer searches solve and score: a native window (the static
// anchor rows plus the first seconds of motion) and, per finger, keyframes spread over the
// range of that finger's coil coordinate along one model axis, with the static rows and the
// two extreme bins weighted up. Observation rows are N x 15, coil c's x, y, z in 3c..3c+2.

#include "frontend/calib_ik_config.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv_calib {

struct BcdKeyframePlan {
    std::vector<std::int64_t> frames; // rows the inner IK runs on
    std::unordered_map<std::string, std::vector<std::int64_t>> finger_frames; // static rows first
    std::unordered_map<std::string, std::vector<double>> finger_weights; // one per finger frame

    BcdKeyframePlan() = default;
    BcdKeyframePlan(BcdKeyframePlan&&) = default;
    BcdKeyframePlan& operator=(BcdKeyframePlan&&) = default;
};

// Hz from the upper median of the stamp intervals; 120 without a usable interval.
double capture_hz(const std::int64_t* timestamps_ns, int n);
// k elements spread evenly over v, the first and last always among them.
std::vector<std::int64_t> even_pick(const std::vector<std::int64_t>& v, int k);
// The static rows, then at least one and at most duration_s of motion rows at the capture rate.
std::vector<std::int64_t> select_native_window_indices(int n_rows, int n_static, double duration_s,
                                                       const std::int64_t* timestamps_ns, int n_timestamps);
// Throws std::runtime_error for fewer than 15 columns, an axis outside 0..2 or an unknown finger.
BcdKeyframePlan select_urdf_axis_keyframe_plan(const Eigen::MatrixXd& coil_pos, int n_static, int n_bins,
                                               int frames_per_bin, double extreme_bin_weight,
                                               double static_anchor_weight, const std::vector<std::string>& fingers,
                                               int axis, bool from_max, const std::vector<std::int64_t>* candidates,
                                               const std::vector<std::int64_t>* window);
// The plan over the native window: its frames are the whole window.
BcdKeyframePlan select_bcd_keyframe_plan(const Eigen::MatrixXd& coil_pos, const CalibIkConfig& config, int n_static,
                                         const std::vector<std::string>& fingers, int axis, bool from_max,
                                         double duration_s, int n_bins, int frames_per_bin, double extreme_bin_weight,
                                         const std::int64_t* timestamps_ns, int n_timestamps);

} // namespace tv_calib
