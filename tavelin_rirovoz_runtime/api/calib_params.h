#pragma once

// One receiver channel's calibration record and the loaders of the line-oriented
// calibration text ("key,v0,v1,...") it is stored in.
//
// Matrices are column-major as in the files: element (r, c) of an n x n matrix is
// value n*c + r, which is also Eigen's default storage order, so `.data()` lists the
// values in file order.

#include "api/load_result.h"
#include "api/param_bundle.h"

#include <Eigen/Core>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin_magsensor {

struct CalibParams {
    // Transmitter model: coil moments (column i = coil i), distance exponents, coil centres
    // relative to coil 0 in metres (c_x is always zero).
    Eigen::Matrix3d M_tx = Eigen::Matrix3d::Zero();
    Eigen::Vector3d n_exp = Eigen::Vector3d::Constant(3.0);
    Eigen::Vector3d c_x = Eigen::Vector3d::Zero();
    Eigen::Vector3d c_y = Eigen::Vector3d::Zero();
    Eigen::Vector3d c_z = Eigen::Vector3d::Zero();
    // Receiver coil 1 and 2 centres relative to receiver coil 0, receiver frame, metres.
    Eigen::Vector3d d_ry = Eigen::Vector3d::Zero();
    Eigen::Vector3d d_rz = Eigen::Vector3d::Zero();
    Eigen::Vector3d bias = Eigen::Vector3d::Zero();
    Eigen::Matrix3d C_elec = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d K_rx = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d K_rx_inv = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d K_rx_aux = Eigen::Matrix3d::Identity();
    // Symmetric traceless quadrupole tensor per transmitter coil.
    std::array<Eigen::Matrix3d, 3> Q_quad{Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero(),
                                          Eigen::Matrix3d::Zero()};
    // Seven octupole coefficients per transmitter coil (values 7i .. 7i+6 for coil i).
    std::array<double, 21> O3{};
    // Output transforms; translation (values 12..14) in millimetres.
    Eigen::Matrix4d T_pos_rigid = Eigen::Matrix4d::Identity();
    Eigen::Matrix3d R_att_rigid = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d R_ortho = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t_coil = Eigen::Vector3d::Ones();
    // Frame corrections a gold file carries; they act only through a decoupled load.
    Eigen::Matrix4d dT_frame = Eigen::Matrix4d::Identity();
    Eigen::Matrix3d dR_frame = Eigen::Matrix3d::Identity();
    // Root-mean-square gain of K_rx; 0.05 until a text has been parsed.
    double K_avg = 0.05;
    double imu_rate_hz = 0.0;
    Eigen::Vector3d imu_gyro_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d imu_acc_scale = Eigen::Vector3d::Ones();
    Eigen::Vector3d imu_acc_bias = Eigen::Vector3d::Zero();
    Eigen::Matrix3d imu_R_ic = Eigen::Matrix3d::Zero();
    Eigen::Vector3d imu_ghat_tx = Eigen::Vector3d::Zero();
    Eigen::Vector3d imu_lever_mm = Eigen::Vector3d::Zero();
    double imu_ric_rms_deg = 0.0;
    // Transmitter tilt: transmitter inertial sensor relative to its coil.
    Eigen::Matrix3d Ric_tx = Eigen::Matrix3d::Identity();
    // True when the text carried a non-degenerate imu_R_ic.
    bool imu_R_ic_valid = false;

    // Parses calibration lines from the defaults. `sourceName` names the text in errors.
    // Fails on a matrix line with too few values, a singular K_rx, or a text in which no
    // line sets a value.
    static LoadResult<CalibParams> parseLines(const std::vector<std::string>& lines,
                                              std::string_view sourceName);

    // The loaders never throw: a file that cannot be read or parsed gives a failure
    // whose text names the file. A successful load prints its "[CalibParams] ..." line
    // to standard output.

    // One plain calibration text file.
    static LoadResult<CalibParams> loadFromFile(const std::string& pathUtf8);
    // A parameter bundle: the section of `channel` when the bundle has sections and
    // channel >= 0, else its whole text. A file that is not a bundle goes to loadFromFile.
    static LoadResult<CalibParams> loadForChannel(const std::string& pathUtf8, int channel,
                                                  const ParamBundleConfig& bundleConfig = {});
    // A transmitter (gold) file combined with one receiver file; each must also parse on
    // its own, so a fault is reported against the file that holds it.
    static LoadResult<CalibParams> loadDecoupled(const std::string& goldPathUtf8,
                                                 const std::string& rxPathUtf8,
                                                 const ParamBundleConfig& bundleConfig = {});

    // Keeps imu_R_ic and Ric_tx within 10 degrees of their nominal rotations.
    void validateMountings();
};

// Key and numbers of one calibration line; the key is empty when no field is left.
struct CalibLine {
    std::string key;
    std::vector<double> values;
};
CalibLine splitCalibLine(std::string_view line);

// "key,v0,v1,..." with 10 significant digits and no spaces.
std::string formatCalibLine(std::string_view key, const double* values, int count);

// The lines a decoupled load parses: per key the receiver file's last line, else the gold
// file's, with the gold frame corrections folded into the receiver's rigid transforms and
// the receiver's coil gains into the gold coil moments.
std::vector<std::string> composeDecoupledLines(const std::vector<std::string>& goldLines,
                                               const std::vector<std::string>& rxLines);

// Every line of a text file without its final carriage return, empty lines included.
LoadResult<std::vector<std::string>> readCalibTextLines(const std::string& pathUtf8);
// The descrambled lines of a parameter bundle, else the file's text lines.
LoadResult<std::vector<std::string>> readCalibLines(const std::string& pathUtf8,
                                                    const ParamBundleConfig& bundleConfig = {});

} // namespace tavelin_magsensor
