/*
 * Runs run_stage1 on synthetic takes whose true tilt and gyro bias are known, and compares the
 * results with those truths. staticTakes builds a hand, gives its transmitter a tilt and generates
 * an open and a fist session from it. The tests then spoil or shorten arrays of those sessions
 * before the stage reads them, so the hand stays the reference for each expected number. Other
 * cases pin exact error texts, a round trip through archive files, and the angle helpers with
 * their quaternion order.
 */
#include "stages/stage1_tilt.h"

#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace tv_calib {
namespace {

using calibengine::CalibSession;
using calibengine::test::SyntheticCalibHand;

constexpr std::size_t kFrames = 240; // 2 s at 120 Hz

struct Takes {
    SyntheticCalibHand hand;
    CalibSession open;
    CalibSession fist;
};

Takes staticTakes(const std::string& handName, double roll, double pitch, double yaw, std::uint64_t seed)
{
    Takes t{calibengine::test::synthetic_calib_hand(handName, seed), {}, {}};
    // The hand has to be complete before the sessions are generated from it. A change to the bias
    // or tilt after that would leave the recordings describing another hand.
    t.hand.tx_bias_m.setZero();
    calibengine::test::set_transmitter_tilt(t.hand, roll, pitch, yaw);
    t.open = calibengine::test::synthetic_session(t.hand, calibengine::test::open_hand_poses(t.hand, kFrames), 120.0, 1);
    t.fist = calibengine::test::synthetic_session(t.hand, calibengine::test::flexion_fist_poses(t.hand, kFrames), 120.0, 2);
    return t;
}

TEST(Stage1, RecoversTiltAndGyroBias)
{
    const struct Case {
        const char* hand;
        double roll, pitch, yaw;
    } kCases[] = {{"right", 4.0, -12.3, 6.0}, {"left", -7.5, 20.02, -3.0}, {"right", -5.0, 0.0, 0.0}};
    for (const Case& c : kCases) {
        Takes t = staticTakes(c.hand, c.roll, c.pitch, c.yaw, 61);
        // An exact comparison is enough here, as the value is the same literal as in the table.
        // The attitude is replaced by hand, so the open session has to be generated again to carry
        // it.
        if (c.roll == -5.0) {
            t.hand.tx_attitude_wxyz << 1, 0, 0, 0; // identity attitude: roll -5, yaw 0
            t.open = calibengine::test::synthetic_session(t.hand, calibengine::test::open_hand_poses(t.hand, kFrames), 120.0, 1);
        }
        // The hand stores w first while the angle function takes x, y, z, w, hence the reordering.
        const Eigen::Vector3d abc = ahrs_e1_rfu_abc_deg(
            Eigen::Vector4d(t.hand.tx_attitude_wxyz[1], t.hand.tx_attitude_wxyz[2], t.hand.tx_attitude_wxyz[3],
                            t.hand.tx_attitude_wxyz[0]));
        Stage1Result out;
        std::string err;
        ASSERT_TRUE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &out, &err, nullptr)) << c.hand << err;
        // Roll is the negated first angle less 5 degrees, and yaw is the second angle unchanged.
        // For the first case, roll 4 and yaw 6 mean angles of -9 and 6: 9 - 5 = 4.
        EXPECT_NEAR(out.tilt_rpy_deg[0], -abc[0] - 5.0, 1e-12) << c.hand;
        EXPECT_NEAR(out.tilt_rpy_deg[0], c.roll, 1e-9) << c.hand;
        EXPECT_NEAR(out.tilt_rpy_deg[2], abc[1], 1e-12) << c.hand;
        EXPECT_NEAR(out.tilt_rpy_deg[2], c.yaw, 1e-9) << c.hand;
        // Pitch is not given by the attitude angles but comes from how the coils move between the
        // takes, so it is held to 0.05 degrees and not to rounding error.
        EXPECT_NEAR(out.tilt_rpy_deg[1], c.pitch, 0.05) << c.hand;
        EXPECT_EQ(out.tilt_pitch_deg, out.tilt_rpy_deg[1]);
        EXPECT_TRUE(out.R_tilt.isApprox(rpy_deg_to_R(out.tilt_rpy_deg[0], out.tilt_rpy_deg[1], out.tilt_rpy_deg[2])));
        EXPECT_TRUE(out.stage2_finger_inputs.isZero(0));
        EXPECT_FALSE(out.tilt_flag);
        EXPECT_EQ(out.open_window_first, 0);
        EXPECT_TRUE(out.gyro_bias_dps.isApprox(t.hand.gyro_bias_dps, 1e-12)) << c.hand;
        // Coordinate-major storage: x of the five receivers first.
        EXPECT_NEAR(out.gyro_bias_dps.data()[1], t.hand.gyro_bias_dps(1, 0), 1e-12);
        EXPECT_NEAR(out.gyro_bias_dps.data()[5], t.hand.gyro_bias_dps(0, 1), 1e-12);
    }
}

TEST(Stage1, SamplesFlaggedInvalidAreLeftOut)
{
    Takes t = staticTakes("right", 2.0, 5.0, 1.0, 62);
    Stage1Result reference;
    ASSERT_TRUE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &reference, nullptr, nullptr));
    // Spoil every third sample of receiver 2 and every fifth attitude, flagged invalid.
    for (std::size_t f = 0; f < kFrames; f += 3) {
        // There are five flags and fifteen gyro values per frame. For frame 3 this clears flag 17
        // and spoils value 51, the x rate of receiver 2.
        t.open.imu_valid[5 * f + 2] = 0;
        t.open.imu_gyro_dps[15 * f + 6] = 500.0;
    }
    for (std::size_t f = 0; f < kFrames; f += 5) {
        t.open.tx_ahrs_valid[f] = 0;
        // Four values per frame with w first, so offset 1 is the x component. The result is no
        // longer the true attitude, and using it would shift roll and yaw.
        t.open.tx_ahrs_quat_wxyz[4 * f + 1] = 0.9;
    }
    Stage1Result out;
    ASSERT_TRUE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &out, nullptr, nullptr));
    EXPECT_TRUE(out.gyro_bias_dps.isApprox(t.hand.gyro_bias_dps, 1e-12));
    EXPECT_NEAR((out.tilt_rpy_deg - reference.tilt_rpy_deg).norm(), 0.0, 1e-9);
    // Without flags every sample counts.
    t.open.imu_valid.clear();
    ASSERT_TRUE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &out, nullptr, nullptr));
    int spoilt = 0;
    // The window includes its last frame, hence <= here and + 1 in the frame count. A window from
    // 0 to 59 would hold 60 frames, 20 of them spoilt, and the mean would be (40 * bias + 20 *
    // 500) / 60.
    for (int f = out.open_window_first; f <= out.open_window_last; ++f) {
        spoilt += f % 3 == 0 ? 1 : 0;
    }
    const int frames = out.open_window_last - out.open_window_first + 1;
    EXPECT_NEAR(out.gyro_bias_dps(2, 0),
                (t.hand.gyro_bias_dps(2, 0) * (frames - spoilt) + 500.0 * spoilt) / frames, 1e-9);

    // Arrays shorter than the take: frames they do not reach count as invalid, nothing is read past them.
    t.open.imu_gyro_dps.resize(15 * 20);
    t.open.tx_ahrs_quat_wxyz.resize(4 * 10);
    ASSERT_TRUE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &out, nullptr, nullptr));
    EXPECT_NEAR(out.gyro_bias_dps(2, 0), (t.hand.gyro_bias_dps(2, 0) * 13 + 500.0 * 7) / 20, 1e-9);
    EXPECT_NEAR((out.tilt_rpy_deg - reference.tilt_rpy_deg).norm(), 0.0, 1e-9);
}

// Curled means a y-z chord of at least 30 mm after the roll and yaw: exactly 30 mm counts.
TEST(Stage1, SingleCurledFingerStillSearches)
{
    Takes t = staticTakes("right", 0.0, 0.0, 0.0, 63);
    // An angle of -5 gives roll 5 - 5 = 0, so no rotation is applied to the chord before its
    // length is compared with the limit.
    t.hand.tx_attitude_wxyz = R_to_quat_wxyz(rpy_deg_to_R(-5.0, 0.0, 0.0)); // roll 0, yaw 0: R0 = identity
    CalibSession open = calibengine::test::synthetic_session(t.hand, calibengine::test::open_hand_poses(t.hand, kFrames), 120.0, 1);
    // Built from the same poses and arguments as the open take, so that no finger has a chord
    // until the ring coil is edited.
    CalibSession fist = calibengine::test::synthetic_session(t.hand, calibengine::test::open_hand_poses(t.hand, kFrames), 120.0, 1);
    // Only the ring coil moves, by exactly 30 mm along z.
    for (std::size_t f = 0; f < kFrames; ++f) {
        // Coil 3 starts at offset 9 and its z is two further. Setting the open value to zero keeps
        // the difference at 0.03 without rounding from a subtraction.
        open.coil_pos_m[15 * f + 9 + 2] = 0.0;
        fist.coil_pos_m[15 * f + 9 + 2] = 0.03;
    }
    Stage1Result out;
    std::string err;
    ASSERT_TRUE(run_stage1(open, fist, t.hand.params.seed, "", nullptr, &out, &err, nullptr)) << err;
    EXPECT_NEAR(out.tilt_rpy_deg[1], 0.0, 1e-9);
    for (std::size_t f = 0; f < kFrames; ++f) {
        // One nanometre below the limit has to fail, which together with the pass above fixes the
        // comparison as inclusive.
        fist.coil_pos_m[15 * f + 9 + 2] = 0.03 - 1e-9;
    }
    EXPECT_FALSE(run_stage1(open, fist, t.hand.params.seed, "", nullptr, &out, &err, nullptr));
    EXPECT_EQ(err, "Stage1 c': no finger curled far enough (YZ chord < 30 mm)");
}

TEST(Stage1, FailureTexts)
{
    const struct Case {
        const char* name;
        std::function<void(CalibSession& open, CalibSession& fist)> spoil;
        const char* error;
    } kCases[] = {
        {"no attitude arrays", [](CalibSession& o, CalibSession&) { o.tx_ahrs_valid.clear(); },
         "Stage1 requires tx_ahrs_quat_wxyz + tx_ahrs_valid (schema v2 hardware take)"},
        {"no valid attitude", [](CalibSession& o, CalibSession&) { std::fill(o.tx_ahrs_valid.begin(), o.tx_ahrs_valid.end(), 0); },
         "Stage1: no valid TX AHRS samples in open_static S2 window"},
        {"no curl", [](CalibSession& o, CalibSession& f) { f.coil_pos_m = o.coil_pos_m; },
         "Stage1 c': no finger curled far enough (YZ chord < 30 mm)"},
        {"no gyro", [](CalibSession& o, CalibSession&) { o.imu_gyro_dps.clear(); },
         "Stage1 requires imu_gyro_dps for gyro_bias (open_static S2)"},
        {"receiver 3 never valid",
         [](CalibSession& o, CalibSession&) {
             // Flags 3, 8, 13 and so on belong to receiver 3. The other four stay valid, so the
             // message has to name the right finger.
             for (std::size_t i = 3; i < o.imu_valid.size(); i += 5) {
                 o.imu_valid[i] = 0;
             }
         },
         "Stage1: no valid imu_gyro samples for finger 3 in open S2 window"},
        {"short open take", [](CalibSession& o, CalibSession&) { o.n_frames = 40; },
         "static window: no window of required duration"},
        {"restless fist",
         [](CalibSession&, CalibSession& f) {
             // A step of 30 values is two frames, so every second frame is shifted by 10 mm. Each
             // coordinate gains a variance of about 0.005 squared, 2.5e-5 square metres, wherever
             // the window lies.
             for (std::size_t i = 0; i < f.coil_pos_m.size(); i += 30) {
                 for (std::size_t k = i; k < i + 15; ++k) {
                     f.coil_pos_m[k] += 0.01;
                 }
             }
         },
         "static window: variance above threshold"},
    };
    for (const Case& c : kCases) {
        // Fresh takes for each case, since the spoiling edits them in place.
        Takes t = staticTakes("right", 1.0, 3.0, 2.0, 64);
        c.spoil(t.open, t.fist);
        Stage1Result out;
        std::string err;
        EXPECT_FALSE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &out, &err, nullptr)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
        // The gyro bias is computed after the tilt, so a false return does not mean an untouched
        // result: the tilt and window are filled in while the bias is still zero.
        if (std::string(c.name) == "no gyro") {
            // What the tilt steps found stays in the result.
            EXPECT_NEAR(out.tilt_rpy_deg[1], 3.0, 0.05);
            EXPECT_EQ(out.open_window_first, 0);
            EXPECT_TRUE(out.gyro_bias_dps.isZero(0));
        }
    }
    Takes t = staticTakes("right", 1.0, 3.0, 2.0, 64);
    std::string err;
    EXPECT_FALSE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, nullptr, &err, nullptr));
    EXPECT_EQ(err, "calib: null out");
    // The configuration's window values are used.
    CalibIkConfig config;
    // The earlier calls pass a null configuration and succeed on such takes, so this error can
    // only come from the value set here.
    config.static_window.max_pos_var_m2 = 0.0;
    Stage1Result out;
    EXPECT_FALSE(run_stage1(t.open, t.fist, t.hand.params.seed, "", &config, &out, &err, nullptr));
    EXPECT_EQ(err, "static window: non-positive window/threshold");
}

// The takes as the application records them, through capture archives and the loader.
TEST(Stage1, RecordedArchivesOfALeftHand)
{
    Takes t = staticTakes("left", -3.0, 14.0, 2.5, 65);
    const std::string stem = calibengine::test::temp_path("stage1_");
    CalibSession loaded[2];
    const CalibSession* takes[2] = {&t.open, &t.fist};
    for (int i = 0; i < 2; ++i) {
        const std::string path = stem + std::to_string(i) + ".npz";
        calibengine::test::write_bytes(path, calibengine::test::zip_archive(calibengine::test::take_members(
                                                 calibengine::test::to_runtime_take(*takes[i]), true)));
        std::string err;
        ASSERT_TRUE(calibengine::load_calib_session_v2(path, "", &loaded[i], &err)) << err;
        // The file is gone before the stage runs, so the loaded session must hold all the data the
        // stage needs.
        std::remove(path.c_str());
    }
    Stage1Result fromArchives, direct;
    std::string err;
    ASSERT_TRUE(run_stage1(loaded[0], loaded[1], t.hand.params.seed, "", nullptr, &fromArchives, &err, nullptr)) << err;
    ASSERT_TRUE(run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &direct, &err, nullptr)) << err;
    EXPECT_LT((fromArchives.tilt_rpy_deg - direct.tilt_rpy_deg).norm(), 1e-9);
    EXPECT_NEAR(fromArchives.tilt_rpy_deg[1], 14.0, 0.05);
    EXPECT_TRUE(fromArchives.gyro_bias_dps.isApprox(t.hand.gyro_bias_dps, 1e-12));
}

TEST(Stage1, AttitudeAngles)
{
    EXPECT_EQ(ahrs_e1_rfu_abc_deg(Eigen::Vector4d(0, 0, 0, 1)), Eigen::Vector3d::Zero());
    // A zero quaternion has no direction to normalise, and has to give zero angles, not NaN.
    EXPECT_EQ(ahrs_e1_rfu_abc_deg(Eigen::Vector4d::Zero()), Eigen::Vector3d::Zero());
    const Eigen::Vector4d q = R_to_quat_wxyz(rpy_deg_to_R(12, -30, 100));
    // The factor of 3 checks that the length of the quaternion does not affect the angles.
    EXPECT_TRUE(ahrs_e1_rfu_abc_deg(Eigen::Vector4d(q[1], q[2], q[3], q[0]) * 3.0).isApprox(Eigen::Vector3d(12, -30, 100)));
    // Straight up or down: roll folds into yaw.
    const Eigen::Vector4d up = R_to_quat_wxyz(rpy_deg_to_R(0, 90, 40));
    const Eigen::Vector3d folded = ahrs_e1_rfu_abc_deg(Eigen::Vector4d(up[1], up[2], up[3], up[0]));
    // Near 90 degrees the sine is almost flat, so a tiny rounding error in the quaternion becomes
    // a larger one in the angle; hence the wider tolerance.
    EXPECT_NEAR(folded[1], 90.0, 1e-4);
    EXPECT_EQ(folded[0], 0.0);
    // This helper only negates the first angle: 3 and 4 give roll -3 and yaw 4. The 5 degree
    // offset in the stage's roll is not part of it.
    EXPECT_TRUE(R_tilt_from_ahrs_ab_deg(3, 4).isApprox(rpy_deg_to_R(-3, 0, 4)));
}

} // namespace
} // namespace tv_calib
