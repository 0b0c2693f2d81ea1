/*
 * Runs run_coil_rot on synthetic takes with known coil mountings and compares what it recovers.
 * make_scene builds a scene from a seed and loads two takes of it, an open still hand and a
 * repeated fist; run passes both with the scene's tilt and gyro bias, and Call holds the options a
 * test changes. The edge cases edit copies of the loaded sessions to reach one limit or error at a
 * time. Session arrays are flat, frame by frame, with 3 values per coil for rates, accelerations
 * and positions and 4 for quaternions.
 */
#include "frontend/coil_rot.h"
#include "frontend/embedded_documents.h"
#include "support/synthetic_take.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace tv_calib {
namespace {

using calibengine::CalibSession;

constexpr double kRateHz = 120.0;
constexpr std::size_t kFrames = 1200; // 10 s
constexpr double kOmegaThreshDps = 30.0;
const double kBuiltInCoil[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};

CalibSession load(const calibengine::test::RuntimeTake& take)
{
    const std::string path = calibengine::test::write_temp_file(
        "coil_rot_take.npz", calibengine::test::zip_archive(calibengine::test::take_members(take, true)));
    CalibSession session;
    std::string err;
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded and
    // the session is returned as it is.
    EXPECT_TRUE(calibengine::load_calib_session_v2(path, {}, &session, &err)) << err;
    return session;
}

// above[f] is filled while the fist take is generated: the number of frames in which finger f
// turns faster than the threshold, which the result must match exactly.
struct Scene {
    calibengine::test::CoilRotScene scene;
    CalibSession open;
    CalibSession fist;
    std::array<std::int32_t, 5> above{};
};

Scene make_scene(const std::string& hand, std::uint64_t seed)
{
    Scene s;
    s.scene = calibengine::test::coil_rot_scene(hand, seed);
    s.open = load(calibengine::test::open_static_take(s.scene, kFrames, kRateHz, seed + 1));
    s.fist = load(calibengine::test::repeated_fist_take(s.scene, kFrames, kRateHz, seed + 2, kOmegaThreshDps, &s.above));
    return s;
}

// The session pointers are borrowed, so the sessions must outlive the run. axmap takes either JSON
// text, as by default, or a file path.
struct Call {
    std::string hand = "right";
    bool strict = false;
    const double* rCoil = nullptr;
    std::string axmap = std::string(calibengine::embedded::axmap_json());
    const CalibSession* fist = nullptr; // the scene's when null
    const CalibSession* open = nullptr;
    bool zeroBias = false;
};

bool run(const Scene& s, CoilRotResult* out, std::string* err, const Call& call)
{
    // Tests that write exact rates ask for a zero bias, since a bias correction could move a rate
    // of 30.0 off the threshold.
    const Eigen::Matrix<double, 5, 3> bias =
        call.zeroBias ? Eigen::Matrix<double, 5, 3>::Zero() : s.scene.gyro_bias_dps;
    return run_coil_rot(call.open ? *call.open : s.open, call.fist ? *call.fist : s.fist, s.scene.R_tilt, bias,
                        call.hand, out, err, kOmegaThreshDps, 2.0, 3, call.strict, call.rCoil, call.axmap);
}

Call with_hand(const std::string& hand)
{
    Call c;
    c.hand = hand;
    return c;
}

TEST(CoilRot, RecoversMountingsAndFlexionAxesOfBothHands)
{
    for (const std::string hand : {"right", "left"}) {
        for (std::uint64_t seed : {11u, 12u}) {
            const Scene s = make_scene(hand, seed);
            CoilRotResult out;
            std::string err;
            ASSERT_TRUE(run(s, &out, &err, with_hand(hand))) << hand << ": " << err;
            for (int f = 1; f <= 4; ++f) {
                const Eigen::Vector3d rpy = out.rpy_deg.row(f).transpose();
                EXPECT_LT((rpy - s.scene.mounting_rpy_deg[f]).cwiseAbs().maxCoeff(), 0.5)
                    << hand << " seed " << seed << " finger " << f << ": " << rpy.transpose() << " vs "
                    << s.scene.mounting_rpy_deg[f].transpose();
                // Rounding can lift the dot product of unit vectors above 1, where acos gives NaN.
                // The sign is kept, so an axis pointing the opposite way counts as 180 degrees
                // off.
                const double axisErrorDeg =
                    std::acos(std::min(1.0, out.flex_axis.row(f).dot(s.scene.flex_axis[f].transpose()))) * 180.0 / M_PI;
                EXPECT_LT(axisErrorDeg, 1.0) << hand << " finger " << f;
                EXPECT_LT(out.pose_axis_err_deg[f], 5.0) << hand << " finger " << f;
                EXPECT_FALSE(out.pose_axis_failed[f]);
                EXPECT_EQ(out.n_above_omega[f], s.above[f]) << hand << " finger " << f;
                EXPECT_GT(s.above[f], 100) << "the take should hold a fist motion";
            }
            EXPECT_EQ(out.finger_frame[3], Eigen::Matrix3d::Identity());
        }
    }
}

// Finger 1's rates replaced: `over` frames just above the threshold, `at` frames exactly at it.
CalibSession with_finger1_rates(const CalibSession& fist, int over, int at)
{
    CalibSession s;
    s.n_frames = fist.n_frames;
    s.monotonic_ns = fist.monotonic_ns;
    s.coil_pos_m = fist.coil_pos_m;
    s.coil_quat_wxyz = fist.coil_quat_wxyz;
    s.imu_gyro_dps = fist.imu_gyro_dps;
    s.imu_acc_g = fist.imu_acc_g;
    for (std::size_t i = 0; i < static_cast<std::size_t>(fist.n_frames); ++i) {
        double* g = &s.imu_gyro_dps[15 * i + 3];
        // With over = 2 and at = 5, frames 560 and 561 get 31, frames 562 to 566 get 30 and the
        // rest 0. The rate sits on x alone, so its magnitude is exactly that number.
        const int k = static_cast<int>(i) - 560; // inside the fist cycles
        const double rate = k >= 0 && k < over ? 31.0 : k >= over && k < over + at ? 30.0 : 0.0;
        g[0] = rate, g[1] = 0.0, g[2] = 0.0;
    }
    return s;
}

TEST(CoilRot, EdgeCases)
{
    const Scene s = make_scene("right", 21);
    std::string err;
    CoilRotResult out;
    Call call;
    call.zeroBias = true;

    // Two kept frames fail, three pass; a rate of exactly the threshold is not kept.
    const CalibSession two = with_finger1_rates(s.fist, 2, 5);
    call.fist = &two;
    EXPECT_FALSE(run(s, &out, &err, call));
    EXPECT_EQ(err, "CoilRot: finger 1 only 2 frames above omega thresh");
    EXPECT_EQ(out.n_above_omega[1], 2);
    const CalibSession three = with_finger1_rates(s.fist, 3, 5);
    call.fist = &three;
    EXPECT_TRUE(run(s, &out, &err, call)) << err;
    EXPECT_EQ(out.n_above_omega[1], 3);

    // Kept frames whose attitude never changes: no attitude-change axis.
    CalibSession still = with_finger1_rates(s.fist, 40, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(still.n_frames); ++i) {
        // Finger 1's quaternion from the first open frame goes into every frame. Its rates still
        // pass the threshold, so only the attitude check runs out of data.
        std::copy_n(&s.open.coil_quat_wxyz[4], 4, &still.coil_quat_wxyz[20 * i + 4]);
    }
    call.fist = &still;
    ASSERT_TRUE(run(s, &out, &err, call)) << err;
    EXPECT_TRUE(std::isinf(out.pose_axis_err_deg[1]));
    EXPECT_TRUE(out.pose_axis_failed[1]);
    call.strict = true;
    EXPECT_FALSE(run(s, &out, &err, call));
    EXPECT_EQ(err, "CoilRot: finger 1 pose-axis check failed");

    // No gravity on finger 2: finger 1 is already in *out.
    CalibSession weightless = with_finger1_rates(s.open, 0, 0);
    // The helper serves here as a session copy, so the rates it overwrote are put back. Only
    // finger 2's accelerations, at offset 6 of each frame's 15, are then zeroed.
    weightless.imu_gyro_dps = s.open.imu_gyro_dps;
    for (std::size_t i = 0; i < static_cast<std::size_t>(weightless.n_frames); ++i) {
        std::fill_n(&weightless.imu_acc_g[15 * i + 6], 3, 0.0);
    }
    Call open;
    open.open = &weightless;
    EXPECT_FALSE(run(s, &out, &err, open));
    EXPECT_EQ(err, "CoilRot: zero gravity on finger 2");
    EXPECT_GT(out.n_above_omega[1], 0);
    EXPECT_NE(out.rpy_deg.row(1), Eigen::RowVector3d::Zero());
    // out has been through earlier successful runs, so a zero here also means that their counts
    // were cleared.
    EXPECT_EQ(out.n_above_omega[2], 0);

    // Hand side: only "left" in any letter case mirrors.
    CoilRotResult lower, upper, trailing, right;
    ASSERT_TRUE(run(s, &lower, &err, with_hand("left")));
    ASSERT_TRUE(run(s, &upper, &err, with_hand("LEFT")));
    ASSERT_TRUE(run(s, &trailing, &err, with_hand("left ")));
    ASSERT_TRUE(run(s, &right, &err, with_hand("right")));
    EXPECT_EQ(lower.rpy_deg, upper.rpy_deg);
    EXPECT_EQ(trailing.rpy_deg, right.rpy_deg);
    EXPECT_NE(lower.rpy_deg, right.rpy_deg);

    // The axis-map source is read only without R_coil.
    Call given;
    given.rCoil = kBuiltInCoil;
    given.axmap = "/nonexistent/axmap.json";
    CoilRotResult withCoil;
    EXPECT_TRUE(run(s, &withCoil, &err, given)) << err;
    // Equality shows two things: the missing file was not needed, and this matrix gives the same
    // rotations as the built-in axis map.
    EXPECT_EQ(withCoil.rpy_deg, right.rpy_deg);
    const struct Failure {
        const char* what;
        std::string axmap;
        std::string error;
    } failures[] = {
        {"unreadable source", "/nonexistent/axmap.json", "cannot open axmap JSON: /nonexistent/axmap.json"},
        {"no source", "", "run_coil_rot: need R_coil or axmap_json_path"},
    };
    for (const Failure& f : failures) {
        CoilRotResult untouched;
        // 99 is a marker: these refusals must come before anything is written to the result,
        // unlike the failures above for too few frames or zero gravity, which leave partial
        // results.
        untouched.n_above_omega[1] = 99;
        Call c;
        c.axmap = f.axmap;
        EXPECT_FALSE(run(s, &untouched, &err, c)) << f.what;
        EXPECT_EQ(err, f.error) << f.what;
        EXPECT_EQ(untouched.n_above_omega[1], 99) << f.what;
    }
    EXPECT_FALSE(run(s, nullptr, &err, Call()));
    EXPECT_EQ(err, "run_coil_rot: null out");
    const CalibSession empty;
    Call noRates;
    noRates.fist = &empty;
    EXPECT_FALSE(run(s, &out, &err, noRates));
    EXPECT_EQ(err, "CoilRot requires imu_acc_g (open) and imu_gyro_dps (repeated_fist)");

    // An open take of 59 frames has no 1.5 s window.
    const CalibSession shortOpen = load(calibengine::test::open_static_take(s.scene, 59, kRateHz, 3));
    // At 120 Hz, 59 frames span less than half a second.
    Call tooShort;
    tooShort.open = &shortOpen;
    EXPECT_FALSE(run(s, &out, &err, tooShort));
    EXPECT_EQ(err, "static window: no window of required duration");
}

TEST(CoilRot, QuaternionMatrices)
{
    const Eigen::Vector4d q = Eigen::Vector4d(0.3, -0.5, 0.2, 0.7);
    // Twice q has a length of about 1.87, so the conversion has to normalise before it builds the
    // matrix.
    const Eigen::Matrix3d R = quat_wxyz_to_R(2.0 * q);
    EXPECT_TRUE(R.isApprox(Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix(), 1e-14));
    EXPECT_EQ(quat_xyzw_to_R(Eigen::Vector4d(q[1], q[2], q[3], q[0])), quat_wxyz_to_R(q));
    // A quaternion too short to give a direction becomes the identity instead of being divided by
    // its tiny length.
    EXPECT_EQ(quat_wxyz_to_R(Eigen::Vector4d(1e-13, 0, 0, 0)), Eigen::Matrix3d::Identity());
}

} // namespace
} // namespace tv_calib
