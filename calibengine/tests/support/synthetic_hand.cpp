/*
 * Builds a hand with known calibration values, poses it, and turns the model's coil poses into
 * what the sensors would have recorded. Poses are joint vectors indexed through the hand's layout;
 * forward kinematics gives coil poses in the model frame, and to_transmitter_frame carries them
 * back to the transmitter using the hand's base, bias and mounting values. The results are packed
 * as matrices for the IK, as sessions, or as runtime takes in hardware axes. The model and layout
 * derive from the parameters, so rebuild_model must run after a parameter change and before new
 * poses are made.
 */
#include "support/synthetic_hand.h"

#include "frontend/axis_map.h"
#include "frontend/coil_rot.h"
#include "frontend/embedded_documents.h"
#include "kinematics/algorithms.h"
#include "stages/observation_transforms.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace calibengine::test {

using tv_calib::kFingerCount;

// One generator feeds all the draws, so adding, removing or moving one changes the values that
// follow it for the same seed. Tests tuned to a particular seed would then see another hand.
SyntheticCalibHand synthetic_calib_hand(const std::string& hand, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    SyntheticCalibHand h;
    h.hand = hand;
    std::string err;
    const std::string_view text = hand == "left" ? embedded::seed_toml_left() : embedded::seed_toml_right();
    if (!tv_calib::load_seed_toml_string(std::string(text), &h.params.seed, &err)) {
        throw std::runtime_error(err);
    }
    // The defaults go in before the finger scales are drawn, so they cannot overwrite the drawn
    // values.
    h.params.init_defaults();
    for (int f = 0; f < kFingerCount; ++f) {
        h.params.finger_scale[f] = 1.0 + 0.05 * unit(rng);
        h.coil_rot_rpy_deg.row(f) << 10.0 * unit(rng), 10.0 * unit(rng), 10.0 * unit(rng);
        h.tx_bias_m.row(f) << 0.002 * unit(rng), 0.002 * unit(rng), 0.001 * unit(rng);
        h.gyro_bias_dps.row(f) << 2.0 * unit(rng), 2.0 * unit(rng), 2.0 * unit(rng);
    }
    h.base_R = tv_calib::rpy_deg_to_R(8.0 * unit(rng), 8.0 * unit(rng), 8.0 * unit(rng));
    // In metres: x within 0.005 of zero, y from 0.020 to 0.030 and z from 0.06 to 0.08.
    h.base_t << 0.005 * unit(rng), 0.025 + 0.005 * unit(rng), 0.07 + 0.01 * unit(rng);
    // With w at 1 and each other part at most 0.1, the vector part is at most 0.173 long, so the
    // attitude stays within 2 * atan(0.173), just under 20 degrees, of the identity.
    h.tx_attitude_wxyz = Eigen::Vector4d(1.0, 0.1 * unit(rng), 0.1 * unit(rng), 0.1 * unit(rng)).normalized();
    rebuild_model(h);
    return h;
}

// Model and layout are derived together from params, and joint indices taken from an earlier
// layout should not be kept across this call. A failed build throws with the builder's message.
void rebuild_model(SyntheticCalibHand& hand)
{
    std::string err;
    if (!tv_calib::build_calib_model("", hand.params, &hand.model, &hand.layout, &err)) {
        throw std::runtime_error(err);
    }
}

// The positions are read from the current model before the rebuild replaces it, so the model must
// match params on entry. Row 0, the thumb, keeps its z.
void set_knuckles_from_model(SyntheticCalibHand& hand, double dz_m)
{
    hand.params.seed.has_palm_mcp = true;
    for (int f = 0; f < kFingerCount; ++f) {
        hand.params.seed.palm_mcp_m.row(f) =
            hand.model.jointPlacements[hand.layout.abduction_joint[static_cast<std::size_t>(f)]].translation.transpose();
        hand.params.seed.palm_mcp_m(f, 2) += f > 0 ? dz_m : 0.0;
    }
    rebuild_model(hand);
}

void set_transmitter_tilt(SyntheticCalibHand& hand, double roll_deg, double pitch_deg, double yaw_deg)
{
    hand.base_R = tv_calib::rpy_deg_to_R(roll_deg, pitch_deg, yaw_deg);
    // For a base roll of 10 and yaw of 4 degrees the attitude has roll -15 and pitch 4, and -(-15)
    // - 5 gives the 10 back. The base pitch has no counterpart in the attitude.
    const Eigen::Matrix3d attitude = tv_calib::rpy_deg_to_R(-roll_deg - 5.0, yaw_deg, 17.0);
    hand.tx_attitude_wxyz = tv_calib::R_to_quat_wxyz(attitude);
}

std::vector<Eigen::VectorXd> open_hand_poses(const SyntheticCalibHand& hand, std::size_t n)
{
    return std::vector<Eigen::VectorXd>(n, Eigen::VectorXd::Zero(hand.layout.nq));
}

std::vector<Eigen::VectorXd> flexion_fist_poses(const SyntheticCalibHand& hand, std::size_t n)
{
    const tv_calib::CalibIkLayout& l = hand.layout;
    Eigen::VectorXd q = Eigen::VectorXd::Zero(l.nq);
    for (int k = 0; k < 4; ++k) {
        q[l.proximal_q[k]] = 1.3;
        q[l.middle_q[k]] = 1.4;
        // The distal joint is 0.67 * 1.4 = 0.938 rad, the same coupling as in the moving poses.
        q[l.distal_q[k]] = 0.67 * 1.4;
    }
    q[l.thumb_q[3]] = 0.8;
    return std::vector<Eigen::VectorXd>(n, q);
}

std::vector<Eigen::VectorXd> repeated_fist_poses(const SyntheticCalibHand& hand, std::size_t n, double rate_hz,
                                                 double period_s)
{
    const tv_calib::CalibIkLayout& l = hand.layout;
    // Runs from 0 at phase 0 to 1 at phase pi and back, so joint angles never go below zero and
    // the motion has no jumps.
    const auto wave = [](double phase) { return 0.5 - 0.5 * std::cos(phase); };
    std::vector<Eigen::VectorXd> poses;
    poses.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 2.0 * M_PI * static_cast<double>(i) / rate_hz / period_s;
        Eigen::VectorXd q = Eigen::VectorXd::Zero(l.nq);
        for (int k = 0; k < 4; ++k) {
            q[l.proximal_q[k]] = 1.3 * wave(w + 0.4 * k);
            // Dividing by 0.7 shortens the middle joint's cycle to 0.7 of the period, 1.05 s for
            // 1.5 s. The offsets of 0.9 * k mean that only finger 0 starts fully open: finger 1
            // starts at 1.4 * 0.189, about 0.26 rad.
            q[l.middle_q[k]] = 1.4 * wave(w / 0.7 + 0.9 * k);
            q[l.distal_q[k]] = 0.67 * q[l.middle_q[k]];
        }
        q[l.thumb_q[3]] = 0.8 * wave(w);
        poses.push_back(q);
    }
    return poses;
}

// Row 0 is the open hand, row 1 the fist and motion frame i is row i + 2, an order tx_fist_session
// relies on. Two seconds at 120 Hz give 242 poses but 240 stamps. A fractional frame count is cut
// down to a whole number.
IkFistTake ik_fist_take(SyntheticCalibHand& hand, double motion_s, double rate_hz)
{
    IkFistTake take;
    take.poses = open_hand_poses(hand, 1);
    take.poses.push_back(flexion_fist_poses(hand, 1).front());
    const auto motion = static_cast<std::size_t>(motion_s * rate_hz);
    for (const Eigen::VectorXd& q : repeated_fist_poses(hand, motion, rate_hz, 1.5)) {
        take.poses.push_back(q);
    }
    model_frame_observations(hand, take.poses, &take.positions, &take.quats_wxyz);
    for (std::size_t i = 0; i < motion; ++i) {
        take.stamps_ns.push_back(static_cast<std::int64_t>(5e9 + static_cast<double>(i) * 1e9 / rate_hz));
    }
    return take;
}

std::vector<Eigen::VectorXd> thumb_sweep_poses(const SyntheticCalibHand& hand, std::size_t n, double rate_hz)
{
    const tv_calib::CalibIkLayout& l = hand.layout;
    std::vector<Eigen::VectorXd> poses;
    poses.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        Eigen::VectorXd q = Eigen::VectorXd::Zero(l.nq);
        for (std::size_t j = 0; j < l.thumb_q.size(); ++j) {
            const int k = l.thumb_q[j];
            const bool roll = j == 2 || j == 4; // thumb_q: abduction, proximal, roll, middle, middle_roll, distal
            // The wanted range is cut to the joint's limits before the wave is scaled into it, so
            // the wave spans the allowed range instead of flattening out at a limit.
            const double lo = std::max(roll ? -0.15 : 0.0, l.q_lower[k]);
            const double hi = std::min(roll ? 0.15 : 0.7, l.q_upper[k]);
            // Joint j has a period of 1.1 + 0.37 * j seconds and starts j radians into its wave,
            // so the joints do not move in step. Joint 0 takes 1.1 s and joint 5 takes 2.95 s.
            const double wave = 0.5 - 0.5 * std::cos(2.0 * M_PI * t / (1.1 + 0.37 * static_cast<double>(j)) + j);
            q[k] = lo + (hi - lo) * wave;
        }
        poses.push_back(q);
    }
    return poses;
}

tv_calib::CalibIkConfig ik_config_without_priors()
{
    tv_calib::CalibIkConfig c;
    c.inner_ik.w_reg = 0.0;
    c.inner_ik.w_abd = 0.0; // the abduction prior falls back to w_reg_smooth
    c.inner_ik.w_roll = 0.0;
    c.inner_ik.w_reg_smooth = 0.0;
    return c;
}

// Splits the rows by position: first the open anchor, then the fist, then the motion. The take
// needs at least those two anchor rows, and the stamps match the motion rows one to one.
TxFistSession tx_fist_session(const SyntheticCalibHand& hand, const IkFistTake& take)
{
    Eigen::MatrixXd pos;
    Eigen::MatrixXd quats;
    transmitter_observations(hand, take.positions, take.quats_wxyz, &pos, &quats);
    TxFistSession s;
    s.open_positions = pos.topRows(1);
    s.open_quats = quats.topRows(1);
    s.fist_positions = pos.middleRows(1, 1);
    s.fist_quats = quats.middleRows(1, 1);
    s.positions = pos.bottomRows(pos.rows() - 2);
    s.quats = quats.bottomRows(quats.rows() - 2);
    s.stamps_ns = take.stamps_ns;
    return s;
}

Eigen::VectorXd random_pose(const SyntheticCalibHand& hand, std::mt19937_64& rng, double side_rad)
{
    const tv_calib::CalibIkLayout& l = hand.layout;
    // Narrows the wanted range to the joint's limits before drawing. The two must overlap, because
    // the distribution requires lo <= hi.
    const auto uniform = [&](int i, double lo, double hi) {
        lo = std::max(lo, l.q_lower[i]);
        hi = std::min(hi, l.q_upper[i]);
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    Eigen::VectorXd q = Eigen::VectorXd::Zero(l.nq);
    for (int k = 0; k < 4; ++k) {
        q[l.abduction_q[k]] = uniform(l.abduction_q[k], -side_rad, side_rad);
        q[l.roll_q[k]] = uniform(l.roll_q[k], -side_rad, side_rad);
        q[l.proximal_q[k]] = uniform(l.proximal_q[k], -0.3, 1.4);
        q[l.middle_q[k]] = uniform(l.middle_q[k], 0.0, 1.5);
        // The distal joint follows the middle one and uses no draw of its own. The clamp wins over
        // the 0.67 ratio where the limit is tighter.
        q[l.distal_q[k]] = std::clamp(0.67 * q[l.middle_q[k]], l.q_lower[l.distal_q[k]], l.q_upper[l.distal_q[k]]);
    }
    for (const int i : l.thumb_q) {
        q[i] = uniform(i, -0.5, 0.8);
    }
    return q;
}

void model_coil_poses(SyntheticCalibHand& hand, const Eigen::VectorXd& q, tv_calib::CoilPositions* pos,
                      tv_calib::CoilQuats* quats)
{
    // The identity rotation and zero offset passed below leave the coil poses in the model frame,
    // without the hand's base transform.
    tv_calib::Data data(hand.model);
    tv_calib::predict_coil_poses_world(hand.model, data, hand.layout, q, Eigen::Matrix3d::Identity(),
                                       Eigen::Vector3d::Zero(), pos, quats);
}

void model_frame_observations(SyntheticCalibHand& hand, const std::vector<Eigen::VectorXd>& poses,
                              Eigen::MatrixXd* positions, Eigen::MatrixXd* quats_wxyz)
{
    const auto n = static_cast<Eigen::Index>(poses.size());
    positions->resize(n, 15);
    quats_wxyz->resize(n, 20);
    tv_calib::CoilPositions pos;
    tv_calib::CoilQuats quats;
    for (Eigen::Index i = 0; i < n; ++i) {
        model_coil_poses(hand, poses[static_cast<std::size_t>(i)], &pos, &quats);
        for (int k = 0; k < kFingerCount; ++k) {
            // Each row holds the fingers one after another: finger 2 has position columns 6 to 8
            // and quaternion columns 8 to 11.
            positions->block<1, 3>(i, 3 * k) = pos.row(k);
            quats_wxyz->block<1, 4>(i, 4 * k) = quats.row(k);
        }
    }
}

void transmitter_observations(const SyntheticCalibHand& hand, const Eigen::MatrixXd& positions,
                              const Eigen::MatrixXd& quats_wxyz, Eigen::MatrixXd* tx_positions,
                              Eigen::MatrixXd* tx_quats_wxyz)
{
    tx_positions->resize(positions.rows(), 15);
    tx_quats_wxyz->resize(quats_wxyz.rows(), 20);
    tv_calib::CoilPositions pos;
    tv_calib::CoilQuats quats;
    for (Eigen::Index i = 0; i < positions.rows(); ++i) {
        for (int k = 0; k < kFingerCount; ++k) {
            pos.row(k) = positions.block<1, 3>(i, 3 * k);
            quats.row(k) = quats_wxyz.block<1, 4>(i, 4 * k);
        }
        // Fixed-size rows give to_transmitter_frame contiguous memory to write through its raw
        // pointers; a row of a column-major MatrixXd is not contiguous.
        Eigen::Matrix<double, 1, 15> p15;
        Eigen::Matrix<double, 1, 20> q20;
        to_transmitter_frame(hand, pos, quats, p15.data(), q20.data());
        tx_positions->row(i) = p15;
        tx_quats_wxyz->row(i) = q20;
    }
}

void to_transmitter_frame(const SyntheticCalibHand& hand, const tv_calib::CoilPositions& pos,
                          const tv_calib::CoilQuats& quats, double* pos15, double* quat20)
{
    const Eigen::Matrix3d M = Eigen::Vector3d(-1.0, 1.0, 1.0).asDiagonal();
    const bool left = hand.hand == "left";
    for (int k = 0; k < kFingerCount; ++k) {
        // Undo, last first: coil mounting (and the thumb's quarter turn), mirror, base, bias.
        Eigen::Matrix3d R = tv_calib::quat_wxyz_to_R(quats.row(k).transpose());
        if (k == 0) {
            // Multiplying on the right turns the coil about its own axes, so both mounting steps
            // come before the mirror and base, which act from the left.
            R = R * tv_calib::thumb_ik_rz_p90().transpose();
        }
        R = R * tv_calib::rpy_deg_to_R(hand.coil_rot_rpy_deg(k, 0), hand.coil_rot_rpy_deg(k, 1),
                                       hand.coil_rot_rpy_deg(k, 2));
        Eigen::Vector3d p = pos.row(k).transpose();
        if (left) {
            p = M * p;
            // M is its own inverse, so applying it again undoes the mirror. It stands on both
            // sides to keep the determinant at +1; on one side only, the result would be a
            // reflection, which no quaternion can express.
            R = M * R * M;
        }
        // The bias is in transmitter axes, so it comes off after the base is undone. With no base
        // rotation, a model z of 0.080, a base z of 0.070 and a bias of 0.001 give 0.009 m.
        p = hand.base_R.transpose() * (p - hand.base_t) - hand.tx_bias_m.row(k).transpose();
        R = hand.base_R.transpose() * R;
        Eigen::Map<Eigen::Vector3d>(pos15 + 3 * k) = p;
        Eigen::Map<Eigen::Vector4d>(quat20 + 4 * k) = tv_calib::R_to_quat_wxyz(R);
    }
}

CalibSession synthetic_session(SyntheticCalibHand& hand, const std::vector<Eigen::VectorXd>& poses, double rate_hz,
                               std::uint64_t noise_seed)
{
    std::mt19937_64 rng(noise_seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    CalibSession s;
    s.hand = hand.hand;
    s.schema_version = 2;
    s.n_frames = static_cast<std::int32_t>(poses.size());
    const double dtNs = 1e9 / rate_hz;
    tv_calib::Data data(hand.model);
    for (std::size_t f = 0; f < poses.size(); ++f) {
        s.seq.push_back(static_cast<std::int64_t>(f));
        // Each stamp is computed from the frame index, so rounding does not build up over a long
        // take. At 100 Hz frame 3 is at 5,030,000,000 ns.
        s.monotonic_ns.push_back(5'000'000'000LL + static_cast<std::int64_t>(static_cast<double>(f) * dtNs));
        s.phase_id.push_back(1);
        tv_calib::CoilPositions pos;
        tv_calib::CoilQuats quats;
        tv_calib::predict_coil_poses_world(hand.model, data, hand.layout, poses[f], Eigen::Matrix3d::Identity(),
                                           Eigen::Vector3d::Zero(), &pos, &quats);
        double pos15[15];
        double quat20[20];
        to_transmitter_frame(hand, pos, quats, pos15, quat20);
        for (int k = 0; k < kFingerCount; ++k) {
            for (int a = 0; a < 3; ++a) {
                // The draw happens even when the noise is zero, so changing this amplitude leaves
                // the later draws as they were.
                s.coil_pos_m.push_back(pos15[3 * k + a] + hand.noise_pos_m * normal(rng));
            }
            Eigen::Quaterniond q(quat20[4 * k], quat20[4 * k + 1], quat20[4 * k + 2], quat20[4 * k + 3]);
            // These draws are made only with rotation noise on, so switching it on shifts every
            // later draw for the same seed. The small turn is multiplied on the right, about an
            // axis in the coil's own frame.
            if (hand.noise_rot_rad > 0.0) {
                const Eigen::Vector3d axis = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
                q = q * Eigen::Quaterniond(Eigen::AngleAxisd(hand.noise_rot_rad * normal(rng), axis));
            }
            s.coil_quat_wxyz.insert(s.coil_quat_wxyz.end(), {q.w(), q.x(), q.y(), q.z()});
            for (int a = 0; a < 3; ++a) {
                // Gyro and accelerometer do not follow the pose: a moving take still reads bias
                // plus noise, and 1 g along z.
                s.imu_gyro_dps.push_back(hand.gyro_bias_dps(k, a) + hand.noise_gyro_dps * normal(rng));
                s.imu_acc_g.push_back(a == 2 ? 1.0 : 0.0);
            }
            s.coil_valid.push_back(1);
            s.imu_valid.push_back(1);
        }
        s.tx_ahrs_quat_wxyz.insert(s.tx_ahrs_quat_wxyz.end(), hand.tx_attitude_wxyz.data(),
                                   hand.tx_attitude_wxyz.data() + 4);
        s.tx_ahrs_valid.push_back(1);
    }
    return s;
}

namespace {

Eigen::Vector3d tipAt(SyntheticCalibHand& hand, tv_calib::Data& data, const Eigen::VectorXd& q, int f)
{
    // Recomputes all frames for q in the caller's data, so earlier results held there are
    // overwritten; the tip is returned by value.
    kin::framesForwardKinematics(hand.model, data, q);
    return data.oMf[hand.layout.tip_link_frame[static_cast<std::size_t>(f)]].translation;
}

// Moves the thumb's joints and finger f's middle and abduction ones, its distal following the
// middle at 0.67 (damped Gauss-Newton, numeric Jacobian,
// within the limits) until the two tips meet; returns the distance left.
double pinchTips(SyntheticCalibHand& hand, Eigen::VectorXd& q, int f)
{
    tv_calib::Data data(hand.model);
    const auto& l = hand.layout;
    std::vector<int> joints(l.thumb_q.begin(), l.thumb_q.end());
    // f counts the thumb as 0, while these layout arrays hold the four fingers only, hence f - 1
    // for f from 1 to 4.
    joints.push_back(l.middle_q[f - 1]);
    joints.push_back(l.abduction_q[f - 1]);
    const auto n = static_cast<Eigen::Index>(joints.size());
    // The explicit Vector3d evaluates the difference at once; a returned Eigen expression would
    // refer to temporaries that are already gone.
    const auto gap = [&](const Eigen::VectorXd& x) { return Eigen::Vector3d(tipAt(hand, data, x, 0) - tipAt(hand, data, x, f)); };
    for (int it = 0; it < 30; ++it) {
        const Eigen::Vector3d r = gap(q);
        Eigen::MatrixXd J(3, n);
        for (Eigen::Index j = 0; j < n; ++j) {
            Eigen::VectorXd qj = q;
            qj[joints[static_cast<std::size_t>(j)]] += 1e-6;
            J.col(j) = (gap(qj) - r) / 1e-6;
        }
        // Three equations cannot fix this many joints, so J^T J is singular by itself. The 1e-4 on
        // the diagonal makes it solvable and keeps the steps small.
        const Eigen::VectorXd dq =
            -(J.transpose() * J + 1e-4 * Eigen::MatrixXd::Identity(n, n)).ldlt().solve(J.transpose() * r);
        for (Eigen::Index j = 0; j < n; ++j) {
            const int i = joints[static_cast<std::size_t>(j)];
            q[i] = std::clamp(q[i] + dq[j], l.q_lower[i], l.q_upper[i]);
        }
        // The distal joint has no Jacobian column. It is reset from the middle joint after each
        // step, and the next pass measures the gap with it in place.
        q[l.distal_q[f - 1]] = std::clamp(0.67 * q[l.middle_q[f - 1]], l.q_lower[l.distal_q[f - 1]], l.q_upper[l.distal_q[f - 1]]);
    }
    return gap(q).norm();
}

} // namespace

std::vector<CalibSession> pinch_sessions(SyntheticCalibHand& hand, double seconds, double rate_hz, double* reach_m)
{
    const auto n = static_cast<std::size_t>(seconds * rate_hz);
    const auto& l = hand.layout;
    double reach = 0.0;
    std::vector<CalibSession> takes;
    for (int t = 0; t < 4; ++t) {
        // Each partner starts from a fresh pose, but within a take q carries over, so each closing
        // starts from the last one. Frame 0 always closes the tips, before any pose is stored.
        Eigen::VectorXd q = Eigen::VectorXd::Zero(l.nq);
        for (const int i : l.thumb_q) {
            q[i] = std::clamp(0.3, l.q_lower[i], l.q_upper[i]);
        }
        q[l.middle_q[t]] = 0.6;
        std::vector<Eigen::VectorXd> poses;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 24 == 0) { // the tips are re-closed every 24 frames, held in between
                // One full sine over the take swings the knuckle between 0.55 and 0.85 rad. At 120
                // Hz the held stretches last 0.2 s.
                q[l.proximal_q[t]] = 0.7 + 0.15 * std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
                reach = std::max(reach, pinchTips(hand, q, t + 1));
            }
            poses.push_back(q);
        }
        takes.push_back(synthetic_session(hand, poses, rate_hz, 1));
    }
    if (reach_m != nullptr) {
        *reach_m = reach;
    }
    return takes;
}

// The forward reading is p = S * p_mm / 1000 and R = S * R_hw * C, so positions need only S undone
// and rotations need S on the left and C on the right. The same axis map text is stored in the
// take, so a reader can apply the matching map.
RuntimeTake to_runtime_take(const CalibSession& session)
{
    AxisMap axes;
    std::string err;
    if (!AxisMap::from_json_text(std::string(embedded::axmap_json()), &axes, &err)) {
        throw std::runtime_error(err);
    }
    const Eigen::Matrix3d S = axes.R_source_hw_to_urdf;
    const Eigen::Matrix3d C = axes.R_coil_body_hw_to_urdf;
    RuntimeTake take;
    take.hand = session.hand;
    take.axmap_json = std::string(embedded::axmap_json());
    take.seq = session.seq;
    take.monotonic_ns = session.monotonic_ns;
    take.phase_id = session.phase_id;
    take.coil_valid = session.coil_valid;
    take.imu_valid = session.imu_valid;
    take.imu_acc_g = session.imu_acc_g;
    take.imu_gyro_dps = session.imu_gyro_dps;
    take.tx_ahrs_valid = session.tx_ahrs_valid;
    for (std::size_t f = 0; f < static_cast<std::size_t>(session.n_frames); ++f) {
        for (std::size_t k = 0; k < 5; ++k) {
            // Frame f starts at 15 * f for positions and 20 * f for quaternions: finger 1 of frame
            // 2 is at 33 and 44.
            const Eigen::Vector3d p = S.inverse() * Eigen::Vector3d(&session.coil_pos_m[15 * f + 3 * k]) * 1000.0;
            take.coil_pos_mm.insert(take.coil_pos_mm.end(), {p.x(), p.y(), p.z()});
            const Eigen::Matrix3d R =
                S.inverse() * tv_calib::quat_wxyz_to_R(Eigen::Vector4d(&session.coil_quat_wxyz[20 * f + 4 * k])) *
                C.inverse();
            const Eigen::Vector4d q = tv_calib::R_to_quat_wxyz(R);
            take.coil_quat_xyzw.insert(take.coil_quat_xyzw.end(), {q[1], q[2], q[3], q[0]});
        }
        const double* tx = &session.tx_ahrs_quat_wxyz[4 * f];
        // The transmitter attitude is only reordered from w-first to w-last; the axis map is not
        // applied to it.
        take.tx_ahrs_quat_xyzw.insert(take.tx_ahrs_quat_xyzw.end(), {tx[1], tx[2], tx[3], tx[0]});
    }
    return take;
}

} // namespace calibengine::test
