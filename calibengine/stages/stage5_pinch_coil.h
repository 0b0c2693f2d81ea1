#pragma once

// The pinch-coil stage's frame selection and candidate grids, exposed for tests; the stage
// itself is run_stage5_pinch_coil in staged_calib.h.

#include "frontend/calib_ik_config.h"
#include "frontend/calib_session.h"
#include "frontend/staged_calib.h"

#include <Eigen/Core>

#include <array>
#include <string>
#include <vector>

namespace tv_calib {

// The selected frames of the four pinch takes (thumb with index, middle, ring, little), one
// take after the other: raw transmitter-frame positions (M x 15) and attitudes (M x 20).
struct PinchFrameSet {
    Eigen::MatrixXd positions;
    Eigen::MatrixXd quats_wxyz;
    std::vector<std::string> partners; // per row
};

// False with *error for a missing or empty take or one without any frame taken.
bool select_pinch_frames(const std::array<const calibengine::CalibSession*, 4>& sessions, const CalibIkConfig& config,
                         PinchFrameSet* out, std::string* error);
// The (x, y) bias candidates (metres) of a square box of half-width box_m, n per axis; (0, 0)
// alone for n < 2 or an empty box. Throws for a negative or NaN box.
std::vector<Eigen::Vector2d> tx_bias_xy_grid(double box_m, int n);
// Coil RMSE (metres) of the thumb and partner coils over the selected pinch rows, each fitted
// from the neutral pose with the state's bias table and coil offsets; throws where the stage fails.
double pinch_coil_rmse_m(const std::array<const calibengine::CalibSession*, 4>& sessions, const StagedCalibState& state,
                         const std::string& urdf_path, const CalibIkConfig& config);
// a (clamped to [lo, hi]) and its neighbours at +-d, clamped, ascending, without repeats.
std::vector<double> probe_values_around(double a, double lo, double hi, double d);

} // namespace tv_calib
