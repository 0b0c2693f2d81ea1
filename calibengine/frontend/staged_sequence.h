#pragma once

// The calls that move a calibration run forward on a handle. Each has already passed its
// argument and entry cancel tests; each tests the order itself, and on any failure stores one
// user text and commits nothing (stage 3 excepted: a newly loaded repeated-fist take is kept).

#include "frontend/calib_handle.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <string>

namespace calibengine {

constexpr std::int32_t kTrimMinFrames = 210;

int feed_stage12(CalibengineHandle& h, const std::string& open_static_path, const std::string& fist_static_path,
                 double open_trim_s, double fist_trim_s);
int feed_coil_rot(CalibengineHandle& h, const std::string& repeated_fist_path, double trim_s);
int feed_stage3(CalibengineHandle& h, const std::string& repeated_fist_path, double trim_s);
int feed_stage4(CalibengineHandle& h, const std::string& thumb_motion_path, double trim_s);
int feed_stage5(CalibengineHandle& h, const std::array<std::string, 4>& pinch_paths, double trim_s);
int use_completed_profile(CalibengineHandle& h);
int finalize(CalibengineHandle& h, const std::string& report_path);

// A take loaded through the handle's axis map and, for trim_s > 0, cut to its first trim_s
// seconds (at least kTrimMinFrames frames); null on failure.
std::unique_ptr<CalibSession> load_take(const std::string& path, double trim_s, const std::string& axmap_json_path,
                                        std::string* err);

// Per frame one row: P n x 15 (coil c's x, y, z at 3c..3c+2), Q n x 20 (coil c's w, x, y, z at 4c..4c+3).
void session_matrices(const CalibSession& session, Eigen::MatrixXd* P, Eigen::MatrixXd* Q);

// The steadiest window's mean coil positions (1 x 15) and mean coil attitudes (1 x 20).
bool static_window_pose(const CalibSession& session, const tv_calib::CalibIkConfig& config,
                        Eigen::MatrixXd* positions, Eigen::MatrixXd* quats, std::string* err);

} // namespace calibengine
