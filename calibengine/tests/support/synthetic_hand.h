#pragma once

// Test equipment: a known hand on the calibration model (bones, knuckles, coil mounting,
// base transform, transmitter bias, gyro bias, transmitter attitude) and the takes it would
// record: coil observations in the transmitter's frame, made by running the observation
// transforms backwards from the model's coil poses, so that the forward transforms recover them.

#include "frontend/calib_ik_config.h"
#include "frontend/calib_session.h"
#include "support/synthetic_take.h"
#include "stages/calib_model.h"
#include "stages/coil_prediction.h"

#include <Eigen/Core>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace calibengine::test {

struct SyntheticCalibHand {
    std::string hand = "right";
    tv_calib::StagedCalibParams params; // seed (with knuckles and coil geometry), scales, ratios
    Eigen::Matrix3d base_R = Eigen::Matrix3d::Identity(); // transmitter -> model
    Eigen::Vector3d base_t = Eigen::Vector3d::Zero();
    tv_calib::FingerTriples coil_rot_rpy_deg = tv_calib::FingerTriples::Zero();
    tv_calib::FingerTriples tx_bias_m = tv_calib::FingerTriples::Zero();
    tv_calib::FingerTriples gyro_bias_dps = tv_calib::FingerTriples::Zero(); // sensor axes
    Eigen::Vector4d tx_attitude_wxyz{1.0, 0.0, 0.0, 0.0};
    double noise_pos_m = 0.0;
    double noise_rot_rad = 0.0;
    double noise_gyro_dps = 0.0;

    tv_calib::Model model;
    tv_calib::CalibIkLayout layout;
};

// The embedded seed of `hand` with its knuckles, bones scaled a few per cent, a tilted base
// 60-80 mm behind the knuckles, coil mountings within +-10 degrees, biases of a few mm / dps.
SyntheticCalibHand synthetic_calib_hand(const std::string& hand, std::uint64_t seed);
// Rebuilds hand.model and hand.layout after hand.params changed.
// Gives the seed a knuckle table: the model's knuckle positions, the four fingers' moved by dz_m along z.
void set_knuckles_from_model(SyntheticCalibHand& hand, double dz_m);
void rebuild_model(SyntheticCalibHand& hand);

// Tilts the transmitter: base rotation rpy_deg_to_R(roll, pitch, yaw) and a transmitter
// attitude whose roll a and pitch b satisfy roll = -a - 5, yaw = b (its yaw is arbitrary).
void set_transmitter_tilt(SyntheticCalibHand& hand, double roll_deg, double pitch_deg, double yaw_deg);

// The open hand (all joints 0) and a fist of pure flexion (no abduction or roll), `n` frames each.
std::vector<Eigen::VectorXd> open_hand_poses(const SyntheticCalibHand& hand, std::size_t n);
std::vector<Eigen::VectorXd> flexion_fist_poses(const SyntheticCalibHand& hand, std::size_t n);

// Fists made and opened at `period_s`: per finger the proximal joint follows one cycle and the
// middle joint (with the distal at 0.67 of it) a shorter one, each finger a little out of phase
// with the others, so that the bones' lengths can be told apart. n frames at rate_hz.
std::vector<Eigen::VectorXd> repeated_fist_poses(const SyntheticCalibHand& hand, std::size_t n, double rate_hz,
                                                 double period_s);
// A stage-3 take in the IK frame: the open-hand and fist anchors, then motion_s of
// repeated_fist_poses (period 1.5 s); stamps cover the motion frames only.
struct IkFistTake {
    std::vector<Eigen::VectorXd> poses;
    Eigen::MatrixXd positions;
    Eigen::MatrixXd quats_wxyz;
    std::vector<std::int64_t> stamps_ns;
};
IkFistTake ik_fist_take(SyntheticCalibHand& hand, double motion_s, double rate_hz);

// The thumb alone moving: each of its joints on its own slow wave within -0.5..0.8 rad (the two
// roll joints within +-0.15 rad) and its limits, the four fingers open. n frames at rate_hz.
std::vector<Eigen::VectorXd> thumb_sweep_poses(const SyntheticCalibHand& hand, std::size_t n, double rate_hz);

// The IK configuration with every joint prior off (regularisation, abduction, roll, smoothing),
// under which a synthetic hand's truth is the exact optimum.
tv_calib::CalibIkConfig ik_config_without_priors();

// A fist take as the stage-3 session receives it: transmitter-frame anchor rows (open hand,
// fist) and motion rows.
struct TxFistSession {
    Eigen::MatrixXd open_positions, open_quats, fist_positions, fist_quats;
    Eigen::MatrixXd positions, quats;
    std::vector<std::int64_t> stamps_ns;
    int frames() const { return static_cast<int>(stamps_ns.size()); }
};
TxFistSession tx_fist_session(const SyntheticCalibHand& hand, const IkFistTake& take);

// A pose inside the limits with the distal joints at 0.67 of the middle ones (as the IK's
// coupling expects); abduction and roll within +-`side_rad` (clamped to the limits).
Eigen::VectorXd random_pose(const SyntheticCalibHand& hand, std::mt19937_64& rng, double side_rad);

// Model-frame coil poses of q: what the IK sees once the transforms have run.
void model_coil_poses(SyntheticCalibHand& hand, const Eigen::VectorXd& q, tv_calib::CoilPositions* pos,
                      tv_calib::CoilQuats* quats);
// Model-frame IK observations of the poses: positions N x 15 and quaternions w, x, y, z N x 20.
void model_frame_observations(SyntheticCalibHand& hand, const std::vector<Eigen::VectorXd>& poses,
                              Eigen::MatrixXd* positions, Eigen::MatrixXd* quats_wxyz);
// The same observations as the transmitter saw them (each row through to_transmitter_frame).
void transmitter_observations(const SyntheticCalibHand& hand, const Eigen::MatrixXd& positions,
                              const Eigen::MatrixXd& quats_wxyz, Eigen::MatrixXd* tx_positions,
                              Eigen::MatrixXd* tx_quats_wxyz);
// The transmitter-frame observation of model-frame poses (15 and 20 values, noise-free).
void to_transmitter_frame(const SyntheticCalibHand& hand, const tv_calib::CoilPositions& pos,
                          const tv_calib::CoilQuats& quats, double* pos15, double* quat20);

// One frame per pose at `rate_hz` (time from 5 s): coil observations with the hand's noise,
// gyro readings of its bias (plus noise), every flag set, the transmitter attitude.
CalibSession synthetic_session(SyntheticCalibHand& hand, const std::vector<Eigen::VectorXd>& poses, double rate_hz,
                               std::uint64_t noise_seed);

// The four pinch takes (thumb onto index, middle, ring, little), `seconds` each at rate_hz: the
// partner's knuckle bends and straightens a little while the thumb's and the partner's other
// joints keep the two tips together as far as they can; *reach_m gets the largest tip distance left.
std::vector<CalibSession> pinch_sessions(SyntheticCalibHand& hand, double seconds, double rate_hz, double* reach_m);

// The take as the application records it (millimetres, x, y, z, w quaternions, the pose
// runtime's axes through the inverse of the built-in axis map), for capture archives.
RuntimeTake to_runtime_take(const CalibSession& session);

} // namespace calibengine::test
