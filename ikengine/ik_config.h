#pragma once

// Every tuning value of the real-time hand solve, read once from a TOML document (the library
// embeds its own). Nothing here is read again while solving.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv_ik {

struct JointFlexibilityConfig {
    bool enabled = false;
    std::optional<double> K;
    double eps = 1e-4;
    std::unordered_map<std::string, double> alpha; // per finger, the values sum to 1
};

struct SoftLimitsConfig {
    bool enabled = false;
    double w_neg = 0.0;
    double w_neg_abd = 0.0;
    double tau_rad = 3.0 * 3.141592653589793 / 180.0;
};

struct PinchConfig {
    bool enabled = false;
    std::vector<std::string> fingers;
    double d_far_m = 0.0;
    double d_near_m = 0.0;
    double d_contact_m = 0.0;
    double w_pinch = 0.0;
    double d_wta_margin_m = 0.0;
    double c_thumb_min = 0.0;
    double alpha_thumb = 0.0;
    double alpha_max = 0.0;
    double d_refine_m = 0.0;
    double refine_gain = 0.0;
};

struct OrientationPinchConfig {
    double alpha_max = 0.15;
    double d_contact_m = 0.0;
    double gap_reset_s = 0.05;
    double enter_deg = 20.0;
    double reacquire_deg = 28.0;
    double track_deg = 40.0;
    double margin_deg = 5.0;
    double rival_deg = 20.0;
    double dwell_s = 0.04;
    double enter_full_deg = 10.0;
    double enter_zero_deg = 28.0;
    double track_full_deg = 10.0;
    double rise_s = 0.18;
    double fall_s = 0.14;
    double anchor_m = 0.002;
    double close_speed_m_s = 0.2;
    double joint_step_rad = 0.06;
    double release_omega = 20.0;
    std::int32_t solve_iters = 3;
    double damp = 1e-6;
};

struct FistPoseConfig {
    bool enabled = false;
    double flex_start_rad = 0.0;
    double flex_full_rad = 0.0;
    double w_abd = 0.0;
    double w_roll = 0.0;
    double w_flex = 0.0;
};

struct DisturbCurlConfig {
    bool enabled = true;
    double pip_over_mcp = 1.2;
    double dip_over_mcp = 0.5;
    double w = 4.0;
    double step_enter_rad = 0.02;
    double step_rad = 0.08;
};

struct DisturbConfig {
    double immediate_enter_below = 0.6;
    double accumulated_enter_below = 0.75;
    std::int32_t accumulated_enter_frames = 5;
    double exit_above = 0.8;
    std::int32_t enter_ms = 40;
    std::int32_t enter_abort_ms = 200;
    std::int32_t exit_hold_ms = 1000;
    std::int32_t leave_ms = 350;
    std::int32_t fist_ms = 200;
    bool entry_hold_enabled = true;
    std::int32_t entry_hold_ms = 200;
    double entry_hold_w0 = 10.0;
    double entry_hold_w1 = 0.15;
    double w_pos = 1.0;
    double w_rot = 0.1; // inherited from [weights] when loaded
    double w_reg = 0.01;
    double w_reg_smooth = 0.2;
    bool pinch_enabled = false;
    bool soft_limits_enabled = false;
    FistPoseConfig fist_pose;
    DisturbCurlConfig curl;
};

struct IkConfig {
    std::int32_t max_iters_default = 2;
    std::int32_t max_iters_small_err = 2;
    std::int32_t max_iters_mid_err = 2;
    double function_tolerance = 0.0005;
    double err_mm_small = 5.0;
    double err_mm_mid = 10.0;
    double w_reg = 0.01;
    double w_reg_smooth = 0.2;
    double w_pos = 150.0;
    double w_rot = 0.1;
    JointFlexibilityConfig joint_flexibility;
    double delta_pos = 0.0;
    double delta_rot = 0.0;
    SoftLimitsConfig soft_limits;
    PinchConfig pinch;
    OrientationPinchConfig orientation_pinch;
    FistPoseConfig fist_pose;
    DisturbConfig disturb;
};

// Throws std::runtime_error ("ik_config: ...") for a syntax error or a value out of range.
IkConfig load_ik_config_string(const std::string& tomlText);

// The pinch values the controller and the pinch cost are built from: the configured ones when
// pinch is enabled, otherwise fixed run-time values (same flag and partners).
PinchConfig pinch_runtime_config(const PinchConfig& pinch);

} // namespace tv_ik
