/*
 * Works out, for fingers 1 to 4, how each coil sits at rest and the axis about which the finger
 * bends. run_coil_rot first picks a resting window in the open take and the fastest window in the
 * fist take, both shared by the four fingers. Each finger then gets a mean attitude and a gravity
 * direction from the first window and bias-corrected rates from the second. The main direction of
 * those rates, made perpendicular to gravity, fixes the frame for the output angles. Attitude
 * steps from the same fast frames give a second axis that serves as a check. No state is kept
 * between calls.
 */
#include "frontend/coil_rot.h"

#include "frontend/axis_map.h"
#include "frontend/failure.h"
#include "frontend/seed_calib.h"
#include "frontend/staged_calib.h"
#include "frontend/static_window.h"
#include "kinematics/rotation.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr double kOpenWindowS = 1.5;
// As a variance in square metres, this corresponds to a standard deviation of 1 mm.
constexpr double kOpenMaxVarM2 = 1.0e-6;
// Applied to results of unit_or_zero, whose length is 0 or about 1, so it merely tells these two
// cases apart.
constexpr double kMinAxisNorm = 1e-9;
// About 0.06 degrees; the axis of a smaller step would be mostly noise.
constexpr double kMinStepRad = 0.001;
constexpr double kPoseAxisLimitDeg = 25.0;
constexpr double kPi = 3.141592653589793;

Eigen::Vector3d unit_or_zero(const Eigen::Vector3d& v)
{
    const double norm = v.norm();
    // Zero stands for "no direction" and is tested by the callers; dividing by a vanishing norm
    // would give huge or undefined values.
    return norm < 1e-12 ? Eigen::Vector3d::Zero() : Eigen::Vector3d(v / norm);
}

// The direction of largest spread of the centred vectors; (1, 0, 0) for none.
Eigen::Vector3d principal_axis(const std::vector<Eigen::Vector3d>& vectors)
{
    if (vectors.empty()) {
        return Eigen::Vector3d::UnitX();
    }
    Eigen::MatrixXd m(static_cast<Eigen::Index>(vectors.size()), 3);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        m.row(static_cast<Eigen::Index>(i)) = vectors[i].transpose();
    }
    // Centring makes the result the direction in which the vectors vary, not their average. Equal
    // vectors all become zero rows and leave no direction to find.
    m.rowwise() -= m.colwise().mean();
    // Singular values come in decreasing order, so column 0 of V belongs to the largest spread.
    // Its sign is arbitrary: callers must fix it or ignore it.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinV);
    return unit_or_zero(svd.matrixV().col(0));
}

// The axis of the attitude steps between consecutive kept attitudes, weighted by step angle.
Eigen::Vector3d attitude_change_axis(const std::vector<Eigen::Matrix3d>& attitudes)
{
    if (attitudes.size() < 2) {
        return Eigen::Vector3d::Zero();
    }
    std::vector<Eigen::Vector3d> steps;
    for (std::size_t k = 1; k < attitudes.size(); ++k) {
        // The step expressed in the earlier attitude's own axes. Its trace is 1 + 2 cos(theta): a
        // quarter turn has trace 1, so acos(0) gives 90 degrees. The clamp keeps rounding, such as
        // a trace slightly above 3, from making acos return NaN.
        const Eigen::Matrix3d D = attitudes[k - 1].transpose() * attitudes[k];
        const double theta = std::acos(std::clamp((D.trace() - 1.0) / 2.0, -1.0, 1.0));
        if (theta < kMinStepRad) {
            continue;
        }
        // The differences across the diagonal form the step's axis times 2 sin(theta). Multiplying
        // by the earlier attitude turns it into the frame shared by all steps.
        Eigen::Vector3d v =
            unit_or_zero(attitudes[k - 1] * Eigen::Vector3d(D(2, 1) - D(1, 2), D(0, 2) - D(2, 0), D(1, 0) - D(0, 1)));
        // Opening and closing turn about opposite axes; the flip makes (-1, 0, 0) and (1, 0, 0)
        // count as one direction.
        if (v.x() < 0.0) {
            v = -v;
        }
        // The angle as length makes the steps differ along their axis, which survives the
        // centring: 0.01 and 0.03 rad about x become -0.01 and +0.01 along x.
        steps.push_back(theta * v);
    }
    return steps.empty() ? Eigen::Vector3d::Zero() : principal_axis(steps);
}

// Angle in degrees between two axes, opposite directions counting as one; +inf when undefined.
double axis_angle_deg(const Eigen::Vector3d& u, const Eigen::Vector3d& p)
{
    const Eigen::Vector3d a = unit_or_zero(u);
    const Eigen::Vector3d b = unit_or_zero(p);
    if (a.norm() < kMinAxisNorm || b.norm() < kMinAxisNorm) {
        // Infinity exceeds the limit in run_coil_rot, so a missing axis counts as a failed check.
        return std::numeric_limits<double>::infinity();
    }
    return std::acos(std::min(std::abs(a.dot(b)), 1.0)) * 180.0 / kPi;
}

// Frames usable from a take: the frame count, limited to what every read array holds.
std::int32_t frames_held(const calibengine::CalibSession& s, std::size_t perFrameOf15)
{
    const std::size_t n = static_cast<std::size_t>(std::max(s.n_frames, 0));
    // Integer division drops an incomplete last frame: 44 values at 15 per frame hold 2 frames.
    const std::size_t held = std::min({n, s.monotonic_ns.size(), s.coil_pos_m.size() / 15,
                                       s.coil_quat_wxyz.size() / 20, perFrameOf15 / 15});
    return static_cast<std::int32_t>(held);
}

// The window of the repeated-fist take with the highest mean finger angular speed.
std::pair<std::int32_t, std::int32_t> motion_window(const calibengine::CalibSession& fist, std::int32_t n,
                                                    double motion_window_s)
{
    if (n < 2) {
        return {0, std::max(n - 1, 0)};
    }
    std::vector<double> speed(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        double sum = 0.0;
        // Starts at 1 to leave out the thumb. The gyro bias is still included here; run_coil_rot
        // subtracts it before its own threshold.
        for (int c = 1; c <= 4; ++c) {
            sum += Eigen::Map<const Eigen::Vector3d>(&fist.imu_gyro_dps[15 * static_cast<std::size_t>(i) + 3 * c]).norm();
        }
        speed[static_cast<std::size_t>(i)] = sum / 4.0;
    }
    const std::int64_t W = seconds_to_ns_rounded(motion_window_s);
    const std::int64_t H = W / 2;
    const std::int64_t* t = fist.monotonic_ns.data();
    // The whole take remains the answer when no start frame qualifies below.
    std::pair<std::int32_t, std::int32_t> window{0, n - 1};
    double best = -1.0;
    std::int32_t j = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        // j is not reset for each k: with rising time stamps the end can only move forward, so
        // finding the ends takes one pass over the take.
        while (j < n && ns_between(t[k], t[j]) < W) {
            ++j;
        }
        const std::int32_t e = j < n ? j : n - 1;
        // Windows cut short by the end of the take are accepted down to half length. For a take
        // from 0 to 10 s and a 4 s window, starts up to 6 s get the full length, those up to 8 s a
        // shorter one, and later ones are skipped.
        if (e < k || ns_between(t[k], t[e]) < H) {
            continue;
        }
        double sum = 0.0;
        for (std::int32_t i = k; i <= e; ++i) {
            sum += speed[static_cast<std::size_t>(i)];
        }
        const double mean = sum / (e - k + 1);
        // The strict comparison keeps the earliest of equally fast windows.
        if (mean > best) {
            best = mean;
            window = {k, e};
        }
    }
    return window;
}

} // namespace

Eigen::Matrix3d quat_wxyz_to_R(const Eigen::Vector4d& q_wxyz)
{
    const double norm = q_wxyz.norm();
    if (norm < 1e-12) {
        return Eigen::Matrix3d::Identity();
    }
    const Eigen::Vector4d u = q_wxyz / norm;
    return kin::rotationFromUnitQuatWxyz(u[0], u[1], u[2], u[3]);
}

Eigen::Matrix3d quat_xyzw_to_R(const Eigen::Vector4d& q_xyzw)
{
    // The scalar moves from last to first place: (0, 0, 0, 1) becomes (1, 0, 0, 0), the identity.
    return quat_wxyz_to_R(Eigen::Vector4d(q_xyzw[3], q_xyzw[0], q_xyzw[1], q_xyzw[2]));
}

bool run_coil_rot(const calibengine::CalibSession& open_static, const calibengine::CalibSession& repeated_fist,
                  const Eigen::Matrix3d& R_tilt, const Eigen::Matrix<double, 5, 3>& gyro_bias_dps,
                  const std::string& hand, CoilRotResult* out, std::string* err, double omega_thresh_dps,
                  double motion_window_s, std::int32_t min_active_frames, bool strict_pose_axis, const double* R_coil,
                  const std::string& axmap_json_path)
{
    if (out == nullptr) {
        return fail(err, "run_coil_rot: null out");
    }
    if (open_static.imu_acc_g.empty() || repeated_fist.imu_gyro_dps.empty()) {
        return fail(err, "CoilRot requires imu_acc_g (open) and imu_gyro_dps (repeated_fist)");
    }
    Eigen::Matrix3d Rc;
    if (R_coil != nullptr) {
        // Eigen stores matrices by column unless told otherwise; without RowMajor the nine values
        // would be read as the transpose, which is the inverse rotation.
        Rc = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R_coil);
    } else if (axmap_json_path.empty()) {
        return fail(err, "run_coil_rot: need R_coil or axmap_json_path");
    } else {
        calibengine::AxisMap map;
        if (!calibengine::AxisMap::from_json(axmap_json_path, &map, err)) {
            return false;
        }
        Rc = map.R_coil_body_hw_to_urdf;
    }

    // Takes built by hand may hold fewer values than their frame count says: use what is there.
    const std::int32_t nOpen = frames_held(open_static, open_static.imu_acc_g.size());
    const std::int32_t nFist = frames_held(repeated_fist, repeated_fist.imu_gyro_dps.size());
    StaticWindowResult still;
    if (!find_min_variance_window(open_static.monotonic_ns.data(), nOpen, open_static.coil_pos_m.data(), kOpenWindowS,
                                  kOpenMaxVarM2, &still, err)) {
        return false;
    }
    const auto [m0, m1] = motion_window(repeated_fist, nFist, motion_window_s);

    std::string lowered = hand;
    for (char& c : lowered) {
        // Changes ASCII letters without using the locale, so "Left" counts as left. Any text other
        // than "left" takes the unmirrored path.
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const bool left = lowered == "left";
    const Eigen::Matrix3d S = Eigen::Vector3d(-1.0, 1.0, 1.0).asDiagonal();
    const bool haveImuValid = !open_static.imu_valid.empty();

    *out = CoilRotResult();
    for (int f = 1; f <= 4; ++f) {
        std::vector<Eigen::Vector4d> resting;
        Eigen::Vector3d accSum = Eigen::Vector3d::Zero();
        int accCount = 0;
        for (std::int32_t i = still.first; i <= still.last; ++i) {
            const auto frame = static_cast<std::size_t>(i);
            resting.emplace_back(&open_static.coil_quat_wxyz[20 * frame + 4 * f]);
            // Without a validity array every sample counts; with one that is too short, samples
            // beyond its end count as invalid.
            const bool valid = !haveImuValid || (5 * frame + f < open_static.imu_valid.size() &&
                                                 open_static.imu_valid[5 * frame + f] != 0);
            if (valid) {
                accSum += Eigen::Map<const Eigen::Vector3d>(&open_static.imu_acc_g[15 * frame + 3 * f]);
                ++accCount;
            }
        }
        const Eigen::Matrix3d Rbar =
            quat_wxyz_to_R(mean_quat_wxyz(resting.data(), static_cast<int>(resting.size())));
        Eigen::Matrix3d B = R_tilt * Rbar;
        const Eigen::Vector3d accMean = accCount > 0 ? Eigen::Vector3d(accSum / accCount) : Eigen::Vector3d::Zero();
        const Eigen::Vector3d g = unit_or_zero(R_tilt * Rbar * Rc.transpose() * accMean);
        // Also reached when no sample was valid, since the mean acceleration is then zero.
        if (g.norm() < kMinAxisNorm) {
            return fail(err, "CoilRot: zero gravity on finger " + std::to_string(f));
        }

        std::vector<Eigen::Matrix3d> keptAttitudes;
        std::vector<Eigen::Vector3d> keptRates;
        // The second bound matters for an empty take, whose window is {0, 0} although frame 0 does
        // not exist.
        for (std::int32_t i = m0; i <= m1 && i < nFist; ++i) {
            const auto frame = static_cast<std::size_t>(i);
            const Eigen::Vector3d omega =
                Eigen::Map<const Eigen::Vector3d>(&repeated_fist.imu_gyro_dps[15 * frame + 3 * f]) -
                gyro_bias_dps.row(f).transpose();
            if (omega.norm() > omega_thresh_dps) {
                const Eigen::Matrix3d W =
                    R_tilt * quat_wxyz_to_R(Eigen::Vector4d(&repeated_fist.coil_quat_wxyz[20 * frame + 4 * f]));
                keptAttitudes.push_back(W);
                keptRates.push_back(W * Rc.transpose() * omega);
            }
        }
        const auto kept = static_cast<std::int32_t>(keptRates.size());
        // Stored before the test, so the count can be read for the failing finger too.
        out->n_above_omega[f] = kept;
        if (kept < min_active_frames) {
            return fail(err, "CoilRot: finger " + std::to_string(f) + " only " + std::to_string(kept) +
                                 " frames above omega thresh");
        }

        const Eigen::Vector3d a = principal_axis(keptRates);
        // Removes the part along gravity: with g = (0, 0, 1), a = (0.8, 0, 0.6) becomes (0.8, 0,
        // 0) and then (1, 0, 0).
        Eigen::Vector3d u = unit_or_zero(a - a.dot(g) * g);
        if (u.norm() < kMinAxisNorm) {
            // When the motion axis runs along gravity nothing is left of it; this substitute is
            // perpendicular to g because its two products with g cancel.
            u = unit_or_zero(Eigen::Vector3d(g.y(), -g.x(), 0.0));
        }
        // Settles the arbitrary sign from the SVD; otherwise y below could point either way for
        // the same motion.
        if (u.x() < 0.0) {
            u = -u;
        }
        out->flex_axis.row(f) = u.transpose();
        // As u is perpendicular to g, x comes out equal to u. The columns x, g, y are
        // right-handed, so F is a proper rotation.
        const Eigen::Vector3d y = unit_or_zero(u.cross(g));
        const Eigen::Vector3d x = unit_or_zero(g.cross(y));
        Eigen::Matrix3d F;
        F << x, g, y;
        // Mirroring on both sides keeps the determinant at +1: a turn of 30 degrees about z
        // becomes -30, while one about x is unchanged. flex_axis was stored earlier and stays
        // unmirrored.
        if (left) {
            B = S * B * S;
            F = S * F * S;
        }
        // Index and middle are expressed in their flexion frame, ring and little in the tilt frame.
        const Eigen::Matrix3d C = f <= 2 ? F : Eigen::Matrix3d::Identity();
        out->finger_frame[f] = C;
        out->rpy_deg.row(f) = R_to_rpy_deg(C.transpose() * B).transpose();

        // Both axes are still in the unmirrored tilt frame, so they can be compared for either
        // hand.
        const double e = axis_angle_deg(u, attitude_change_axis(keptAttitudes));
        out->pose_axis_err_deg[f] = e;
        out->pose_axis_failed[f] = e > kPoseAxisLimitDeg;
        // Without strict_pose_axis a failed check is just recorded and the next finger follows.
        if (out->pose_axis_failed[f] && strict_pose_axis) {
            return fail(err, "CoilRot: finger " + std::to_string(f) + " pose-axis check failed");
        }
    }
    return true;
}

} // namespace tv_calib
