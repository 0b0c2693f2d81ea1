#pragma once

// Records passed between the calibration front end and the solver stages, the small
// functions on them, and the solver stages' entry points. Fingers 0 thumb .. 4 pinky; bone
// lengths per finger proximal, middle, distal in millimetres; angles in degrees.

#include "frontend/calib_ik_config.h"
#include "frontend/calib_session.h"
#include "frontend/seed_calib.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tv_calib {

using FingerPairs = Eigen::Matrix<double, kFingerCount, 2>;

struct StagedCalibParams;

struct StagedCalibState {
    SeedCalib seed;
    Eigen::Matrix3d base_R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d base_pos_m = Eigen::Vector3d::Zero();
    FingerTriples bone_lengths_mm = FingerTriples::Zero();
    FingerTriples coil_offset_rpy_deg = FingerTriples::Zero();
    FingerTriples coil_offset_pos_m = FingerTriples::Zero();
    FingerTriples coil_tx_bias_m = FingerTriples::Zero();
    bool tilt_flag = false;
    double tilt_pitch_deg = 0.0;
    FingerTriples gyro_bias_dps = FingerTriples::Zero();

    static StagedCalibState from_seed(const SeedCalib& seed);
    // The stage-3 start: the seed with this state's base and coil offsets, and every finger's
    // bones in scale-and-ratio form against the seed's. Throws what collapse_s_ratio throws.
    StagedCalibParams to_stage3_params() const;
    // Scale and (r_pp, r_mp) of finger row 0..4 (not checked) against the seed's bones.
    double finger_scale_of(int finger) const;
    std::array<double, 2> finger_ratio_of(int finger) const;
};

struct StagedCalibParams {
    SeedCalib seed;
    Eigen::Matrix3d base_R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d base_pos_m = Eigen::Vector3d::Zero();
    FingerValues finger_scale = FingerValues::Zero();
    FingerPairs finger_ratio = FingerPairs::Zero(); // r_pp, r_mp
    FingerTriples finger_vectors = FingerTriples::Zero(); // extra coil position per finger, metres
    std::array<bool, kFingerCount> finger_flags{};

    // Scales 1, the anatomical ratios, no coil offsets; the flags of fingers 1..4 cleared
    // (the thumb's is stage 4's). The seed and base are not touched.
    void init_defaults();
    // Per finger the seed's bones rescaled by finger_scale and split by finger_ratio. Throws
    // std::runtime_error for a non-positive seed total or ratio; rows before it stay filled.
    void bone_lengths_mm(FingerTriples& out) const;
};

struct Stage1Result {
    Eigen::Matrix3d R_tilt = Eigen::Matrix3d::Identity();
    Eigen::Vector3d tilt_rpy_deg = Eigen::Vector3d::Zero();
    FingerTriples stage2_finger_inputs = FingerTriples::Zero();
    double tilt_pitch_deg = 0.0;
    bool tilt_flag = false;
    // Column-major: the five x values, then the five y, then the five z.
    FingerTriples gyro_bias_dps = FingerTriples::Zero();
    std::int32_t open_window_first = -1;
    std::int32_t open_window_last = -1;
    FingerTriples open_window_mean_pos_m = FingerTriples::Zero(); // stored like gyro_bias_dps
};

struct Stage2Result {
    Eigen::Matrix3d R_tilt = Eigen::Matrix3d::Identity();
    Eigen::Vector3d base_pos_m = Eigen::Vector3d::Zero();
    FingerTriples bone_lengths_mm = FingerTriples::Zero();
    FingerTriples finger_inputs = FingerTriples::Zero();
    std::array<double, 4> scales{1.0, 1.0, 1.0, 1.0};
    double fit_error = 0.0;
    double fit_cost = 0.0;
    bool has_palm_mcp = false;
    FingerTriples palm_mcp_m = FingerTriples::Zero();
};

struct Stage4ThumbResult {
    double thumb_s = 1.0;
    double thumb_ratio_pp = 1.4;
    std::int32_t keyframe_count = 0;
    std::int32_t rounds = 0;
    double pos_rmse_m = 0.0;
    double ori_rmse_rad = 0.0;
};

struct BcdRoundLog {
    std::int32_t round = 0;
    double pos_rmse_m = 0.0;
    double ori_rmse_rad = 0.0;
    double extra_error = 0.0;
    bool round_flag = false;
    FingerValues finger_scale = FingerValues::Zero();
    FingerPairs finger_ratio = FingerPairs::Zero();
    Eigen::Vector3d base_pos_m = Eigen::Vector3d::Zero();
    std::string phase;
    bool coil_phase = false;
    std::array<double, 4> finger_values{}; // index .. pinky
    std::array<std::string, 4> finger_phases;
    std::array<bool, 4> finger_flags{};
};

struct BcdStage3Result {
    StagedCalibParams params;
    std::vector<std::int64_t> keyframes;
    Eigen::MatrixXd keyframe_solution;
    std::vector<BcdRoundLog> rounds;
    std::int32_t final_count = 0;
    bool final_flag = false;
};

// (s, r_pp, r_mp) of three bones (mcp_to_pip, pip_to_dip, dip_to_tip) against the seed's three;
// a distal bone of 0 gives the anatomical defaults. Throws for a seed total not positive.
std::array<double, 3> collapse_s_ratio(const double bones[3], const double seed_bones[3], bool is_thumb);
void coil_xyz_of(const StagedCalibParams& params, int finger, double out[3]);
// A member-wise copy (the seed's orientation pinch references shared).
StagedCalibParams copy_params(const StagedCalibParams& params);

// Sets every finger's bone lengths from the anatomical table (each sums to the finger's total).
// Throws std::runtime_error when a table value would not give positive lengths.
void apply_bone_prior(SeedCalib* seed);
// The anatomical (r_pp, r_mp) of finger 0..4; (0, 0) for any other index.
std::array<double, 2> anatomy_ratio_center(int finger);
// Bone lengths from the scale-and-ratio form relative to the seed's three lengths. Throws
// std::runtime_error for a non-positive seed total or ratio.
std::array<double, 3> expand_s_ratio(const double* seed_bones, double s, double r_pp, double r_mp, bool thumb);
void copy_stage2_palm_mcp_to_seed(const Stage2Result& result, SeedCalib* seed);
// Sum of the quaternions, each negated when its w is negative, normalised; (1, 0, 0, 0) when
// n is 0 or the sum is shorter than 1e-12.
Eigen::Vector4d mean_quat_wxyz(const Eigen::Vector4d* quaternions, int n);

// Solver stages (calibengine/stages/). URDF source: a URDF file path, or "" /
// "embedded://tavelin.urdf" for the built-in hand model.
bool run_stage1(const calibengine::CalibSession& open, const calibengine::CalibSession& fist, const SeedCalib& seed,
                const std::string& urdf_path, const CalibIkConfig* config, Stage1Result* out, std::string* error,
                const calibengine::CalibSession* extra);
bool run_stage2(const calibengine::CalibSession& open, const calibengine::CalibSession& fist, const SeedCalib& seed,
                const std::string& urdf_path, const Eigen::Matrix3d& R_tilt, const double coil_rot_rpy_deg[5][3],
                const CalibIkConfig* config, Stage2Result* out, std::string* error);
// The static anchors are one-row matrices: positions 1 x 15, quaternions 1 x 20 (each may be null).
bool run_bcd_stage3_session(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                            const std::int64_t* timestamps, int n, StagedCalibState* state,
                            const std::string& urdf_path, const CalibIkConfig& config,
                            const Eigen::MatrixXd* open_positions, const Eigen::MatrixXd* open_orientations,
                            const Eigen::MatrixXd* fist_positions, const Eigen::MatrixXd* fist_orientations,
                            BcdStage3Result* out, std::string* error, std::atomic<bool>* cancel);
bool run_stage4_thumb(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                      const std::int64_t* timestamps, int n, StagedCalibState* state, const std::string& urdf_path,
                      const CalibIkConfig& config, Stage4ThumbResult* result, std::string* error,
                      std::atomic<bool>* cancel);
bool run_stage5_pinch_coil(const std::array<const calibengine::CalibSession*, 4>& sessions, StagedCalibState* state,
                           const std::string& urdf_path, const CalibIkConfig& config, int reserved,
                           std::atomic<bool>* cancel, std::string* error);

namespace pinch_cmd {
// Coils this close (metres) count as a pinch; a negative, infinite or NaN distance never does.
bool engaged(double coil_distance_m, const CalibIkConfig& config);
} // namespace pinch_cmd

} // namespace tv_calib
