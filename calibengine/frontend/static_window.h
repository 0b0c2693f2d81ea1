#pragma once

// The steadiest stretch of a take: the window of at least a given duration in which the five
// coil positions vary least.

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace tv_calib {

struct StaticWindowResult {
    std::int32_t first = -1;
    std::int32_t last = -1; // inclusive
    Eigen::Matrix<double, 5, 3> mean_pos_m = Eigen::Matrix<double, 5, 3>::Zero(); // row = coil
};

// `values`: 15 doubles per frame (coil positions, metres). Among the shortest windows spanning
// `window_s` the earliest steadiest start wins; it is then stretched while that lowers the
// variance. Fails when the best variance (m^2) exceeds `max_var_m2`. *out is written only on success.
bool find_min_variance_window(const std::int64_t* t_ns, std::int32_t n_frames, const double* values, double window_s,
                              double max_var_m2, StaticWindowResult* out, std::string* err);

// `seconds` x 1e9 rounded half away from zero, saturated to the 64-bit range.
std::int64_t seconds_to_ns_rounded(double seconds);

// t[b] - t[a] without overflow (saturated).
std::int64_t ns_between(std::int64_t from, std::int64_t to);

} // namespace tv_calib
