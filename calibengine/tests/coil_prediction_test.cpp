/*
 * Checks coil pose prediction and its error measures against a synthetic hand whose model supplies
 * the exact answers. exactTakes draws seeded random poses and stores the model's own coil poses as
 * observations, so errors start near zero; a test then adds one known disturbance whose effect can
 * be worked out by hand. Each test passes one Data, built from its hand's model, to successive
 * calls. Observation columns come in finger blocks, thumb first: three per finger for positions,
 * four for quaternions.
 */
#include "stages/coil_prediction.h"

#include "support/synthetic_hand.h"

#include "frontend/coil_rot.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Q has one row fewer than the observation matrices, so a call must pass it with a frame list that
// says which observation row belongs to each pose row.
struct Takes {
    Eigen::MatrixXd Q; // one keyframe row per pose
    Eigen::MatrixXd positions; // observation rows
    Eigen::MatrixXd quats;
};

// Observation row r + 1 holds pose r (row 0 is unused), so the frame numbers matter.
Takes exactTakes(SyntheticCalibHand& hand, int poses, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Takes t{Eigen::MatrixXd(poses, hand.layout.nq), Eigen::MatrixXd::Zero(poses + 1, 15),
            Eigen::MatrixXd::Zero(poses + 1, 20)};
    for (int r = 0; r < poses; ++r) {
        t.Q.row(r) = calibengine::test::random_pose(hand, rng, 0.2).transpose();
        CoilPositions pos;
        CoilQuats quats;
        calibengine::test::model_coil_poses(hand, t.Q.row(r).transpose(), &pos, &quats);
        for (int k = 0; k < 5; ++k) {
            t.positions.block<1, 3>(r + 1, 3 * k) = pos.row(k);
            t.quats.block<1, 4>(r + 1, 4 * k) = quats.row(k);
        }
    }
    return t;
}

TEST(CoilPrediction, ErrorReport)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 51);
    Data data(hand.model);
    Takes t = exactTakes(hand, 3, 1);
    const std::vector<std::int64_t> frames{1, 2, 3};
    double pos = -1, ori = -1;
    // The stale key and the -1 values show that the report replaces what its outputs held before.
    std::unordered_map<std::string, double> perFinger{{"stale", 1.0}};
    coil_rmse_report(hand.model, data, hand.layout, t.Q, frames, t.positions, t.quats,
                     {"thumb", "index", "middle", "ring", "pinky"}, &pos, &ori, &perFinger);
    EXPECT_LT(pos, 1e-12);
    EXPECT_LT(ori, 1e-7);
    EXPECT_EQ(perFinger.size(), 5u);
    EXPECT_EQ(perFinger.count("stale"), 0u);

    // (3, 0, 4) mm on one finger and keyframe: per-axis RMS overall, 3D RMS per finger.
    t.positions.block<1, 3>(2, 6) += Eigen::RowVector3d(0.003, 0.0, 0.004);
    // The disturbed columns 6 to 8 of row 2 are the middle finger at pose 1. The one-row slice of
    // Q starts at that pose, so frame 2 pairs the two.
    coil_rmse_report(hand.model, data, hand.layout, t.Q.middleRows(1, 1), {2}, t.positions, t.quats, {"middle"}, &pos,
                     &ori, &perFinger);
    // In millimetres the mean over the axes is (9 + 0 + 16) / 3, whose root is 2.887; the finger's
    // own figure is the root of 25, which is 5.
    EXPECT_NEAR(pos, 0.002886751345948129, 1e-12);
    EXPECT_NEAR(perFinger.at("middle"), 0.005, 1e-12);

    // An index observation turned by 0.2 rad, the ring's exact: the plain mean of the angles is 0.1.
    const Eigen::Matrix3d turned = quat_wxyz_to_R(t.quats.block<1, 4>(1, 4).transpose()) *
                                   Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    t.quats.block<1, 4>(1, 4) = R_to_quat_wxyz(turned).transpose();
    // The angles are 0.2 and 0, so a root mean square would give 0.141 and fail here. Null
    // position and per-finger outputs must be accepted.
    coil_rmse_report(hand.model, data, hand.layout, t.Q.topRows(1), {1}, t.positions, t.quats, {"index", "ring"},
                     nullptr, &ori, nullptr);
    EXPECT_NEAR(ori, 0.1, 1e-9);

    // Two ways to have nothing to average: poses without fingers, then a finger without poses.
    // Both must give 0 rather than a division by zero, and the map must end with one entry per
    // requested finger.
    for (const auto& [fingers, Q] : {std::pair{std::vector<std::string>{}, t.Q}, std::pair{std::vector<std::string>{"index"},
                                                                                              Eigen::MatrixXd(0, hand.layout.nq)}}) {
        pos = ori = -1;
        perFinger = {{"stale", 1.0}};
        coil_rmse_report(hand.model, data, hand.layout, Q, Q.rows() > 0 ? frames : std::vector<std::int64_t>{},
                         t.positions, t.quats, fingers, &pos, &ori, &perFinger);
        EXPECT_EQ(pos, 0.0);
        EXPECT_EQ(ori, 0.0);
        EXPECT_EQ(perFinger.size(), fingers.size());
    }
    EXPECT_THROW(coil_rmse_report(hand.model, data, hand.layout, t.Q, frames, t.positions, t.quats, {"toe"}, &pos,
                                  nullptr, nullptr),
                 std::runtime_error);
}

TEST(CoilPrediction, WeightedFingerRmse)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 52);
    Data data(hand.model);
    Takes t = exactTakes(hand, 3, 2);
    const std::vector<std::int64_t> frames{1, 2, 3};
    t.positions.block<1, 3>(1, 3) += Eigen::RowVector3d(0.0, 0.006, 0.0); // 6 mm on keyframe 0, index
    // Weights belong to keyframes, not to axes. The squared error times its weight is divided by 3
    // axes times the sum of the positive weights: {2, 1, 1} gives sqrt(2 * 36 / 12) = 2.45 mm, and
    // {1, -5, 1} divides by 3 * 2 = 6.
    const struct Case {
        const char* name;
        std::vector<std::int64_t> frames;
        Eigen::Vector3d weights;
        double expected;
    } kCases[] = {
        {"no frames", {}, {1, 1, 1}, kInf},
        {"no positive weight", frames, {0, -1, 0}, kInf},
        {"equal weights", frames, {1, 1, 1}, std::sqrt(0.006 * 0.006 / 9.0)},
        {"weighted", frames, {2, 1, 1}, std::sqrt(2 * 0.006 * 0.006 / 12.0)},
        {"negative counts as zero", frames, {1, -5, 1}, std::sqrt(0.006 * 0.006 / 6.0)},
        {"error weighted out", frames, {0, 1, 1}, 0.0},
    };
    for (const Case& c : kCases) {
        const double got = weighted_finger_pos_rmse(hand.model, data, hand.layout, t.Q, c.frames, t.positions, 1, c.weights);
        // Subtracting two infinities gives NaN, so the infinite cases are compared by equality
        // instead of by tolerance.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(got, kInf) << c.name;
        } else {
            EXPECT_NEAR(got, c.expected, 1e-9) << c.name;
        }
    }
}

TEST(CoilPrediction, ModelProbes)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 53);
    Data data(hand.model);
    std::mt19937_64 rng(5);
    const Eigen::VectorXd q = calibengine::test::random_pose(hand, rng, 0.2);

    // Coils from distal placements agree with the model's coil frames.
    std::array<Eigen::Matrix3d, 5> R;
    std::array<Eigen::Vector3d, 5> t;
    distal_world_placements(hand.model, data, q, R, t);
    FingerTriples bones;
    hand.params.bone_lengths_mm(bones);
    const SeedCalib& s = hand.params.seed;
    double along[5], dorsal[5], dip[5];
    for (int f = 0; f < 5; ++f) {
        along[f] = s.coil_along_bone_mm[f] * 1e-3;
        dorsal[f] = s.coil_dorsal_offset_mm[f] * 1e-3;
        dip[f] = bones(f, 2) * 1e-3;
    }
    const FingerTriples offset = s.coil_offset_pos_m + hand.params.finger_vectors;
    CoilPositions world;
    CoilQuats quats;
    const Eigen::Matrix3d Rb = rpy_deg_to_R(5, 10, -20);
    const Eigen::Vector3d tb(0.01, 0.02, 0.03);
    // An identity base makes the world and model frames coincide, so the result can be compared
    // with predict_coil_model_world, which takes no base.
    predict_coil_poses_world(hand.model, data, hand.layout, q, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                             &world, nullptr);
    EXPECT_TRUE(predict_coil_model_world(R, t, along, dorsal, dip, &offset).isApprox(world, 1e-12));
    predict_coil_poses_world(hand.model, data, hand.layout, q, Rb, tb, &world, &quats);
    Eigen::Matrix3d one;
    EXPECT_TRUE(predict_one_coil_world(hand.model, data, hand.layout, q, Rb, tb, 3, &one).isApprox(world.row(3).transpose()));
    EXPECT_TRUE(R_to_quat_wxyz(one).isApprox(quats.row(3).transpose()));

    EXPECT_EQ(tip_gap_m(hand.model, data, q, "ring", "ring"), 0.0);
    EXPECT_GT(tip_gap_m(hand.model, data, q, "thumb", "index"), 0.01);
    const Eigen::Vector3d d = finger_mcp_to_tip_xz(hand.model, data, "middle", nullptr);
    // The direction is projected on the xz plane and scaled to length 1, so y is exactly 0 while
    // the length is only near 1.
    EXPECT_NEAR(d.norm(), 1.0, 1e-12);
    EXPECT_EQ(d.y(), 0.0);
    EXPECT_GT(d.z(), 0.9); // a straight finger points along +z
    EXPECT_TRUE(middle_mcp_to_tip_xz(hand.model, data, nullptr).isApprox(d, 1e-3));
}

} // namespace
} // namespace tv_calib
