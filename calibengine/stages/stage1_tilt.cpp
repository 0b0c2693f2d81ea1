/*
 * Finds the roll, pitch and yaw that turn transmitter coordinates into the hand's frame. Roll and
 * yaw come from the mean attitude over the steady part of the open-hand take. Pitch comes from a
 * scan for the angle at which the fingers' movement from open hand to fist has the least sideways
 * x component. The same open-hand window then yields the mean gyroscope reading of each receiver.
 * The order matters, since the pitch scan needs roll and yaw first.
 */
#include "stages/stage1_tilt.h"

#include "frontend/failure.h"
#include "kinematics/rotation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kRollOffsetDeg = 5.0;
constexpr double kMinCurlChordM = 0.03;
// 2401 steps of 0.05 degrees from -60 reach +60 with both ends included: 2400 * 0.05 - 60 = 60.
constexpr int kPitchCandidates = 2401;
constexpr double kPitchStepDeg = 0.05;
constexpr double kPitchFirstDeg = -60.0;
constexpr double kDefaultWindowS = 1.5;
constexpr double kDefaultMaxVarM2 = 1e-6;


} // namespace

bool static_window_of(const calibengine::CalibSession& session, const CalibIkConfig* config, StaticWindowResult* out,
                      std::string* error)
{
    return find_min_variance_window(session.monotonic_ns.data(), session.n_frames, session.coil_pos_m.data(),
                                    config != nullptr ? config->static_window.duration_s : kDefaultWindowS,
                                    config != nullptr ? config->static_window.max_pos_var_m2 : kDefaultMaxVarM2, out,
                                    error);
}

Eigen::Vector3d ahrs_e1_rfu_abc_deg(const Eigen::Vector4d& q_xyzw)
{
    // A quaternion of almost no length, or a NaN one, fails the test below and keeps the identity,
    // giving zero angles instead of a division by zero.
    const double norm = q_xyzw.norm();
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    if (norm >= 1e-12) {
        const Eigen::Vector4d u = q_xyzw / norm;
        R = kin::rotationFromUnitQuatWxyz(u[3], u[0], u[1], u[2]);
    }
    // s is the size of cos(b), taken from R(2,0) = -sin(b); the max keeps rounding from putting a
    // negative number under the root. With R(2,0) = -0.5, s is 0.866 and b is 30 degrees.
    const double s = std::sqrt(std::max(0.0, 1.0 - R(2, 0) * R(2, 0)));
    double a, b, c;
    if (s > 1e-8) {
        b = std::atan2(-R(2, 0), s);
        a = std::atan2(R(2, 1), R(2, 2));
        c = std::atan2(R(1, 0), R(0, 0));
    } else {
        // Near b = +-90 degrees a and c turn about the same axis and cannot be told apart. The
        // whole turn is given to c and a is set to 0.
        b = std::asin(std::clamp(-R(2, 0), -1.0, 1.0));
        a = 0.0;
        c = std::atan2(-R(0, 1), R(1, 1));
    }
    return Eigen::Vector3d(a, b, c) * kRadToDeg;
}

Eigen::Matrix3d R_tilt_from_ahrs_ab_deg(double a_deg, double b_deg) { return rpy_deg_to_R(-a_deg, 0.0, b_deg); }

// Fails without a usable window, valid attitude samples, a finger that curled, or gyroscope
// samples for all five receivers. The seed, the model path and the extra take are not used.
bool run_stage1(const calibengine::CalibSession& open, const calibengine::CalibSession& fist, const SeedCalib& /*seed*/,
                const std::string& /*urdf_path*/, const CalibIkConfig* config, Stage1Result* out, std::string* error,
                const calibengine::CalibSession* /*extra*/)
{
    if (out == nullptr) {
        return fail(error, "calib: null out");
    }
    StaticWindowResult openWindow;
    if (!static_window_of(open, config, &openWindow, error)) {
        return false;
    }
    if (open.tx_ahrs_quat_wxyz.empty() || open.tx_ahrs_valid.empty()) {
        return fail(error, "Stage1 requires tx_ahrs_quat_wxyz + tx_ahrs_valid (schema v2 hardware take)");
    }
    std::vector<Eigen::Vector4d> attitudes;
    // The window's last frame is part of it, hence the <=.
    for (std::int32_t f = openWindow.first; f <= openWindow.last; ++f) {
        const auto i = static_cast<std::size_t>(f);
        // A frame the arrays do not reach counts as invalid.
        if (i < open.tx_ahrs_valid.size() && open.tx_ahrs_valid[i] != 0 && 4 * i + 4 <= open.tx_ahrs_quat_wxyz.size()) {
            attitudes.emplace_back(&open.tx_ahrs_quat_wxyz[4 * i]);
        }
    }
    if (attitudes.empty()) {
        return fail(error, "Stage1: no valid TX AHRS samples in open_static S2 window");
    }
    const Eigen::Vector4d mean = mean_quat_wxyz(attitudes.data(), static_cast<int>(attitudes.size()));
    // The mean has w first while the conversion expects w last, so the components are reordered
    // here. Of the three angles the heading c is left out: roll is -a less 5 degrees and yaw is b.
    // For example, a = 12 gives a roll of -17.
    const Eigen::Vector3d abc = ahrs_e1_rfu_abc_deg(Eigen::Vector4d(mean[1], mean[2], mean[3], mean[0]));
    const double rollDeg = -abc[0] - kRollOffsetDeg;
    const double yawDeg = abc[1];

    StaticWindowResult fistWindow;
    if (!static_window_of(fist, config, &fistWindow, error)) {
        return false;
    }

    const Eigen::Matrix3d R0 = rpy_deg_to_R(rollDeg, 0.0, yawDeg);
    std::vector<Eigen::Vector3d> curls;
    // Starts at 1 to leave out the thumb. The chord is measured with pitch still at 0: 20 mm in y
    // and 30 mm in z make 36 mm and count, while 20 and 20 make 28 mm and do not.
    for (int k = 1; k < kFingerCount; ++k) {
        const Eigen::Vector3d delta =
            R0 * (fistWindow.mean_pos_m.row(k) - openWindow.mean_pos_m.row(k)).transpose();
        if (std::hypot(delta.y(), delta.z()) >= kMinCurlChordM) {
            // Stored unrotated, because each candidate below applies its own full rotation.
            curls.push_back((fistWindow.mean_pos_m.row(k) - openWindow.mean_pos_m.row(k)).transpose());
        }
    }
    if (curls.empty()) {
        return fail(error, "Stage1 c': no finger curled far enough (YZ chord < 30 mm)");
    }
    double bestCost = 1e300;
    double bestPitchDeg = 0.0;
    for (int j = 0; j < kPitchCandidates; ++j) {
        const double pitchDeg = j * kPitchStepDeg + kPitchFirstDeg;
        // Only the first row is needed, as it alone produces the x component. Squaring keeps
        // opposite signs from cancelling: 2 mm and -4 mm cost (4 + 16) / 2 = 10 mm^2.
        const Eigen::RowVector3d xRow = rpy_deg_to_R(rollDeg, pitchDeg, yawDeg).row(0);
        double cost = 0.0;
        for (const Eigen::Vector3d& d : curls) {
            const double x = xRow * d;
            cost += x * x;
        }
        cost /= static_cast<double>(curls.size());
        // The strict comparison keeps the lower pitch when two candidates tie.
        if (cost < bestCost) {
            bestCost = cost;
            bestPitchDeg = pitchDeg;
        }
    }

    out->R_tilt = rpy_deg_to_R(rollDeg, bestPitchDeg, yawDeg);
    out->tilt_rpy_deg = Eigen::Vector3d(rollDeg, bestPitchDeg, yawDeg);
    out->stage2_finger_inputs.setZero();
    out->tilt_pitch_deg = bestPitchDeg;
    out->tilt_flag = false;
    out->open_window_first = openWindow.first;
    out->open_window_last = openWindow.last;
    out->open_window_mean_pos_m = openWindow.mean_pos_m;

    // Gyroscope bias: FingerTriples is column-major, so its storage is the x of the five
    // receivers, then the y, then the z.
    out->gyro_bias_dps.setZero();
    // The tilt fields are already written at this point, so after a false return the contents of
    // out must not be used.
    if (open.imu_gyro_dps.empty()) {
        return fail(error, "Stage1 requires imu_gyro_dps for gyro_bias (open_static S2)");
    }
    // A take without validity flags counts all its samples as valid. When flags exist, a sample
    // beyond their end counts as invalid.
    const bool useValid = !open.imu_valid.empty();
    for (int k = 0; k < kFingerCount; ++k) {
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        int count = 0;
        for (std::int32_t f = openWindow.first; f <= openWindow.last; ++f) {
            const auto i = static_cast<std::size_t>(f);
            // Each frame holds five receivers of three values: frame 2, finger 3 starts at 30 + 9
            // = 39, and its flag is at 10 + 3 = 13.
            const std::size_t at = 15 * i + 3 * static_cast<std::size_t>(k);
            const bool valid = !useValid || (5 * i + static_cast<std::size_t>(k) < open.imu_valid.size() &&
                                             open.imu_valid[5 * i + static_cast<std::size_t>(k)] != 0);
            if (valid && at + 3 <= open.imu_gyro_dps.size()) {
                sum += Eigen::Vector3d(&open.imu_gyro_dps[at]);
                ++count;
            }
        }
        if (count == 0) {
            return fail(error, "Stage1: no valid imu_gyro samples for finger " + std::to_string(k) +
                                   " in open S2 window");
        }
        out->gyro_bias_dps.row(k) = (sum / count).transpose();
    }
    return true;
}

} // namespace tv_calib
