#pragma once

// Test equipment: calibration takes in the form the application records them (positions in mm,
// quaternions x, y, z, w, in the pose runtime's axes), and their capture archives.

#include "support/npz_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calibengine::test {

struct RuntimeTake {
    std::string hand = "right";
    std::vector<std::int64_t> seq;
    std::vector<std::int64_t> monotonic_ns;
    std::vector<std::int32_t> phase_id;
    std::vector<double> coil_pos_mm; // 15 per frame
    std::vector<double> coil_quat_xyzw; // 20 per frame
    std::vector<std::uint8_t> coil_valid; // 5 per frame
    std::vector<std::uint8_t> imu_valid; // 5 per frame
    std::vector<double> imu_acc_g; // 15 per frame
    std::vector<double> imu_gyro_dps; // 15 per frame
    std::vector<double> tx_ahrs_quat_xyzw; // 4 per frame
    std::vector<std::uint8_t> tx_ahrs_valid;
    std::string axmap_json; // the recorded axis-map source
    std::optional<std::string> obs_frame = std::string("runtime_rfu_mm_xyzw");

    std::size_t frames() const { return seq.size(); }
};

// A still hand: fixed coil poses with modest noise, gravity on the sensors, all flags set,
// time stamps 1/rateHz apart starting at 5 s. The recorded axis map is the built-in text.
RuntimeTake static_take(std::size_t frames, double rateHz, const std::string& hand, std::uint64_t seed = 1);

// One member per array ("name.npy"), as the application writes them, plus "schema_version" 2.
std::vector<ZipMember> take_members(const RuntimeTake& take, bool deflate);
// Replaces (or appends) the member `name` + ".npy".
void set_member(std::vector<ZipMember>* members, const std::string& name, Bytes npy);
void remove_member(std::vector<ZipMember>* members, const std::string& name);

} // namespace calibengine::test

#include <Eigen/Core>

#include <array>

namespace calibengine::test {

// A hand for the coil rotation stage, everything in the transmitter tilt frame: the up
// direction, each finger's flexion axis (unit, perpendicular to up, x > 0) and coil mounting.
// The stage reads the attitudes through R_tilt and the inertial samples through R_c (the
// built-in axis map's coil matrix): a sensor vector v reads R_c * W^T * v for coil attitude W.
struct CoilRotScene {
    std::string hand = "right";
    Eigen::Matrix3d R_tilt = Eigen::Matrix3d::Identity();
    Eigen::Vector3d up = Eigen::Vector3d::UnitY();
    std::array<Eigen::Vector3d, 5> flex_axis{};
    std::array<Eigen::Vector3d, 5> mounting_rpy_deg{}; // what the stage should report, fingers 1..4
    Eigen::Matrix<double, 5, 3> gyro_bias_dps = Eigen::Matrix<double, 5, 3>::Zero();
};

// Mountings random within +-30 degrees per angle, a small tilt, gyro biases of a few dps.
CoilRotScene coil_rot_scene(const std::string& hand, std::uint64_t seed);

// The open hand held still (1 s quiet at the start, the rest steady), with modest noise.
RuntimeTake open_static_take(const CoilRotScene& scene, std::size_t frames, double rateHz, std::uint64_t seed);

// Three fist cycles of 0.6 s starting at 4 s, quiet before and after. *aboveThreshold gets, per
// coil, the number of frames whose bias-free rate exceeds `thresholdDps`.
RuntimeTake repeated_fist_take(const CoilRotScene& scene, std::size_t frames, double rateHz, std::uint64_t seed,
                               double thresholdDps, std::array<std::int32_t, 5>* aboveThreshold);

} // namespace calibengine::test
