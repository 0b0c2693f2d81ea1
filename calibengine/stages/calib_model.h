#pragma once

// The right-hand model every calibration stage solves on: the URDF hand with the user's bone
// lengths, knuckle positions and five coil frames, and the index table the IK code uses
// instead of names. Metres and radians inside the model, millimetres in bone tables and coil
// geometry. Finger rows 0 thumb .. 4 little; four-finger tables index .. little.

#include "frontend/seed_calib.h"
#include "frontend/staged_calib.h"
#include "kinematics/data.h"
#include "kinematics/model.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tv_calib {

using Model = kin::Model;
using Data = kin::Data;

constexpr const char* kEmbeddedUrdfName = "embedded://tavelin.urdf";
constexpr std::array<const char*, kFingerCount> kCalibFingerNames{"thumb", "index", "middle", "ring", "little"};

struct CalibIkLayout {
    int nq = 0;
    std::array<int, kFingerCount> coil_frame{};
    std::array<std::uint64_t, kFingerCount> abduction_joint{};
    std::array<std::uint64_t, kFingerCount> middle_joint{};
    std::array<std::uint64_t, kFingerCount> distal_joint{};
    std::array<std::uint64_t, kFingerCount> tip_joint_frame{}; // 0 where absent
    std::array<std::uint64_t, kFingerCount> tip_link_frame{};
    std::array<bool, kFingerCount> has_tip_joint_frame{};
    std::array<bool, kFingerCount> has_tip_link_frame{};
    std::array<int, 6> thumb_q{}; // abduction, proximal, roll, middle, middle_roll, distal
    std::array<int, 4> proximal_q{};
    std::array<int, 4> abduction_q{};
    std::array<int, 4> roll_q{};
    std::array<int, 4> middle_q{};
    std::array<int, 4> distal_q{};
    Eigen::VectorXd q_lower; // radians; a joint without range gets -pi..pi here
    Eigen::VectorXd q_upper;
};

// The parsed URDF of `path` ("" or kEmbeddedUrdfName: the built-in hand), parsed once per
// process and never changed; copy it before editing. A parse error propagates and caches nothing.
const Model& urdf_model_template(const std::string& path);

// A copy of the template with the seed's knuckles (where the URDF has the abduction joint) and bones.
Model build_model_with_bones(const std::string& urdf_path, const SeedCalib& seed);
void apply_bones_to_model(Model& model, const SeedCalib& seed, const FingerTriples& bones_mm);
void add_coil_frames(Model& model, const SeedCalib& seed, const FingerTriples& bones_mm,
                     std::array<int, kFingerCount>& coil_frame);
void apply_coil_wear_xyz(Model& model, const std::array<int, kFingerCount>& coil_frame, const SeedCalib& seed,
                         const FingerTriples& coil_xyz_m);

// False with *error for a null output or a URDF with other than revolute joints; bone errors throw.
bool build_calib_model(const std::string& urdf_path, const StagedCalibParams& params, Model* out_model,
                       CalibIkLayout* out_layout, std::string* error);

// Moves a model of build_calib_model to new parameters, starting from the template's placements.
// An empty list means all five fingers; an unknown name throws "unknown finger: <name>".
void apply_params_geometry(Model& model, const CalibIkLayout& layout, const StagedCalibParams& params,
                           const Model& template_model, const std::vector<std::string>& fingers);
void apply_params_geometry_fi(Model& model, const CalibIkLayout& layout, const StagedCalibParams& params,
                              int finger, const Model& template_model, bool with_palm);

Eigen::VectorXd neutral_q(const Model& model);
int idx_q(const Model& model, const std::string& joint_name);

int finger_index(const std::string& name); // "pinky" is accepted as "little"
int finger_coil_index(const std::string& name);
int four_finger_index(const std::string& name);
std::vector<int> finger_q_indices(const CalibIkLayout& layout, const std::string& finger);

// v rescaled to `length`; a (near) zero v points along +z.
Eigen::Vector3d scaled_translation(const Eigen::Vector3d& v, double length);

void frame_placement(const Model& model, Data& data, const Eigen::VectorXd& q, const std::string& frame_name,
                     Eigen::Matrix3d* rotation, Eigen::Vector3d* translation);
void distal_world_placements(const Model& model, Data& data, const Eigen::VectorXd& q,
                             std::array<Eigen::Matrix3d, kFingerCount>& R,
                             std::array<Eigen::Vector3d, kFingerCount>& t);

// Coil position on the distal bone: a back from the tip, d off the bone (dorsal when
// `dorsal` is set, else sideways), in the unit of its arguments.
Eigen::Vector3d coil_local(int dorsal, double along_a, double offset_d, double length_L);

// Normalised quaternion (w, x, y, z) of a rotation; the hand IK library's formula.
Eigen::Vector4d R_to_quat_wxyz(const Eigen::Matrix3d& R);

} // namespace tv_calib
