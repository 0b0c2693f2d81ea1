#pragma once

// One hand's calibration as the calibration library holds it, and the hand-calibration
// document it is read from and written as. Lengths in millimetres unless a name says metres;
// angles in degrees, [roll, pitch, yaw] for Rz(yaw) Ry(pitch) Rx(roll). Fingers 0 thumb .. 4 little.

#include "frontend/orientation_pinch.h"

#include <Eigen/Core>
#include <toml++/toml.h>

#include <memory>
#include <string>

namespace tv_calib {

constexpr int kFingerCount = 5;
using FingerTriples = Eigen::Matrix<double, kFingerCount, 3>;
using FingerValues = Eigen::Matrix<double, kFingerCount, 1>;

struct SeedCalib {
    std::string hand;
    Eigen::Matrix3d base_R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d base_pos_m = Eigen::Vector3d::Zero();
    FingerTriples bone_lengths_mm = FingerTriples::Zero(); // mcp_to_pip, pip_to_dip, dip_to_tip
    FingerValues coil_along_bone_mm = FingerValues::Zero();
    FingerValues coil_dorsal_offset_mm = FingerValues::Zero();
    FingerValues pad_along_bone_mm = FingerValues::Zero();
    FingerValues pad_palm_offset_mm = FingerValues::Zero();
    FingerTriples coil_offset_rpy_deg = FingerTriples::Zero();
    FingerTriples coil_offset_pos_m = FingerTriples::Zero();
    FingerTriples coil_tx_bias_m = FingerTriples::Zero();
    bool has_palm_mcp = false;
    FingerTriples palm_mcp_m = FingerTriples::Zero(); // right-hand model frame for both hands
    std::shared_ptr<const OrientationPinchCalibration> orientation_pinch;
};

// Readers: *out is replaced whole on success and unchanged on failure.
bool load_seed_toml(const std::string& path, SeedCalib* out, std::string* err);
bool load_seed_toml_string(const std::string& text, SeedCalib* out, std::string* err);
bool seed_from_table(const toml::table& doc, SeedCalib* out, std::string* err);

// Whether both hand libraries would read `calib` back once written: every number finite and
// within its range, coils and pads on their distal bones. The text names the first field that
// is not.
bool check_hand_calibration(const SeedCalib& calib, std::string* err);
// Writes any values; stage and write below check them first. An along-bone distance that its
// precision would round beyond the written dip_to_tip is written as the largest one on the bone.
bool format_hand_calibration_toml(const SeedCalib& calib, std::string* out_text, std::string* err);
// Completes the path (".toml", working directory), refuses seed file names, and replaces the
// file through "<path>.tmp", synced before the rename; a failure leaves the old file and no .tmp.
bool write_hand_calibration_toml(const std::string& path, const SeedCalib& calib, std::string* err);

// The same write in two steps, so that another file can be written before either replaces its
// target: stage writes and syncs the ".tmp", commit renames it over the target.
struct PendingDocument {
    std::string target;
    std::string temp;
};
bool stage_hand_calibration_toml(const std::string& path, const SeedCalib& calib, PendingDocument* out,
                                 std::string* err);
bool commit_hand_calibration_toml(const PendingDocument& pending, std::string* err);

Eigen::Matrix3d rpy_deg_to_R(double roll_deg, double pitch_deg, double yaw_deg);
// The canonical decomposition: at pitch +-90 degrees the roll is 0.
Eigen::Vector3d R_to_rpy_deg(const Eigen::Matrix3d& R);

} // namespace tv_calib
