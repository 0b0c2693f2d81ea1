#pragma once

// A user's hand calibration as every IK handle holds it, read from a hand-calibration TOML
// document. Lengths are stored in metres, angles in degrees.

#include "kinematics/transform.h"
#include "rotation_conversions.h"

#include <Eigen/Core>
#include <toml++/toml.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tv_ik {

constexpr double kHeadingTrimLimitDeg = 15.0;
constexpr double kPalmMcpDorsalLimitM = 0.003;
constexpr std::size_t kMaxPinchNegatives = 128;

// Five unit quaternions (w, x, y, z), one per coil in finger order.
using PinchReferencePose = std::array<double, 20>;

struct OrientationPinchReferences {
    bool ready = false;
    std::array<PinchReferencePose, 4> positive{};
    std::vector<PinchReferencePose> negative;
};

struct Calibengine {
    std::optional<std::string> hand; // "left" or "right" when the document names one
    Eigen::Vector3d rot_rpy_deg = Eigen::Vector3d::Zero(); // base roll, pitch, yaw as written
    double heading_trim_deg = 0.0;
    kin::Transform base_pose; // transmitter frame -> hand model frame, trim included
    std::map<std::string, Eigen::Vector3d> bone_lengths; // mcp_to_pip, pip_to_dip, dip_to_tip
    std::map<std::string, Eigen::Vector2d> coil_geometry; // along_bone, dorsal_offset
    std::map<std::string, Eigen::Vector2d> pad_geometry; // along_bone, palm_offset
    std::array<kin::Transform, kFingerCount> coil_offsets; // physical coil in the model's coil frame
    Eigen::Matrix<double, kFingerCount, 3> coil_tx_bias = Eigen::Matrix<double, kFingerCount, 3>::Zero();
    std::map<std::string, Eigen::Vector3d> palm_mcp; // knuckle origins
    OrientationPinchReferences orientation_pinch;
};

Calibengine load_calibengine(const std::string& path);
Calibengine load_calibengine_from_string(const std::string& tomlText);
Calibengine parse_calibengine_table(const toml::table& root);

// Lower-cased, trimmed of blanks and tabs, "pinky" read as "little"; throws for other names.
std::string normalize_finger_name(const std::string& key);

// A non-finite trim counts as 0; the result lies within +-15 degrees.
double clamp_heading_trim_deg(double trimDeg);

// The base pose: the trim turns the base about its y axis (added to the pitch).
kin::Transform base_pose_from(const Eigen::Vector3d& rotRpyDeg, double headingTrimDeg,
                              const Eigen::Vector3d& translationM);

} // namespace tv_ik
