#pragma once

// Tuning of the staged calibration solve, read from a TOML document in which every key is
// required. A default-constructed record holds the embedded default's values except `w_gap`.

#include <cstdint>
#include <string>

namespace tv_calib {

struct CalibIkConfig {
    struct InnerIk {
        double w_reg = 0.01;
        double w_reg_smooth = 2.0;
        double w_pos = 200.0;
        double w_rot = 0.1;
        double w_couple = 1.0;
        double w_abd = 0.1;
        double w_roll = 0.1;
        std::int32_t max_iters = 12;
        std::int32_t warmup_frames = 3;
        std::int32_t warmup_max_iters = 40;
        double function_tolerance = 1e-7;
    } inner_ik;
    struct Outer {
        bool use_rot = true;
        double w_s = 1.0;
        double w_ratio = 8.0;
        double w_coil = 8.0;
        double w_geom = 1.0;
        double static_anchor_weight = 8.0;
        double rmse_improve_min_m = 0.0002;
        double ori_warn_delta_deg = 3.0;
    } outer;
    struct Stage3 {
        double sf_grid_step = 0.05;
        double sf_fine_step = 0.01;
        double sf_fine_half = 0.05;
        std::int32_t ratio_grid_n = 5;
        std::int32_t sf_max_rounds = 8;
        std::int32_t ratio_max_rounds = 8;
        std::int32_t max_outer_rounds = 40;
        double sf_min = 0.7;
        double sf_max = 1.3;
        double sf_fine_eps = 0.03;
        double sf_revisit_rel = 0.03;
        double duration_s = 5.0;
        std::int32_t n_bins = 5;
        std::int32_t frames_per_bin = 10;
        double extreme_bin_weight = 6.0;
    } stage3;
    struct Stage4 {
        double duration_s = 5.0;
        std::int32_t n_bins = 5;
        std::int32_t frames_per_bin = 10;
    } stage4;
    struct Stage5 {
        double tx_bias_xy_box_mm = 5.0;
        std::int32_t tx_bias_grid_n = 5;
        double rmse_budget_m = 0.0002; // the document's rmse_budget_mm
        double coil_z_max_m = 0.003;
        bool estimate_thumb_tx_bias = true;
        std::int32_t max_outer_rounds = 80;
        double d_contact_m = 0.0;
        double engage_coil_m = 0.06;
        std::int32_t pinch_iters = 20;
        double w_gap = 50.0; // the default document sets 1.0
        double duration_s = 2.0;
        double outer_hz = 20.0;
        std::int32_t outer_max_frames = 60;
    } stage5;
    struct StaticWindow {
        double duration_s = 1.5;
        double max_pos_var_m2 = 1.0e-6;
    } static_window; // the document's [static]
};

// *out is assigned whole when every key was read and left as it was otherwise.
bool load_calib_ik_config(const std::string& path, CalibIkConfig* out, std::string* err);
bool load_calib_ik_config_string(const std::string& text, CalibIkConfig* out, std::string* err);

} // namespace tv_calib
