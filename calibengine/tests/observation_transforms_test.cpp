/*
 * Checks the chain that turns coil observations in the transmitter's frame into ones that can be
 * compared with the hand model. Single steps run first on small inputs with known answers: thumb
 * turn, coil mounting, mirroring, base transform and bias. Then takes generated from a synthetic
 * hand go through the whole chain with that hand's own base, mounting and bias, and must land on
 * its coil poses. The observations change in place, one row per frame, with 15 position and 20
 * quaternion columns for five coils.
 */
#include "stages/observation_transforms.h"

#include "frontend/coil_rot.h"
#include "stages/calib_model.h"
#include "support/synthetic_hand.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

namespace tv_calib {
namespace {

Eigen::MatrixXd identityQuats(int rows)
{
    Eigen::MatrixXd q = Eigen::MatrixXd::Zero(rows, 20);
    for (int k = 0; k < 5; ++k) {
        q.col(4 * k).setOnes();
    }
    return q;
}

// Comparing matrices makes q and -q count as the same attitude, which a comparison of the four
// numbers would not.
Eigen::Matrix3d rotationAt(const Eigen::MatrixXd& quats, int row, int coil)
{
    return quat_wxyz_to_R(quats.block<1, 4>(row, 4 * coil).transpose());
}

Eigen::Matrix3d rz(double deg) { return rpy_deg_to_R(0, 0, deg); }

TEST(ObservationTransforms, CaseTable)
{
    std::mt19937_64 rng(2);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd pos = Eigen::MatrixXd::NullaryExpr(3, 15, [&] { return 0.05 * normal(rng); });
    // These quaternions are not of unit length, so the norm check below shows that the chain
    // normalises them.
    Eigen::MatrixXd quats = Eigen::MatrixXd::NullaryExpr(3, 20, [&] { return 2.0 * normal(rng); });
    const FingerTriples zero = FingerTriples::Zero();

    // Identity chain: positions kept, only the thumb turns (by +90 deg about its z).
    {
        Eigen::MatrixXd p = pos, q = quats;
        tx_to_ik_observations(p, q, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), zero, "right");
        EXPECT_EQ(p, pos);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 5; ++k) {
                const Eigen::Matrix3d expected = rotationAt(quats, r, k) * (k == 0 ? rz(90) : Eigen::Matrix3d::Identity());
                EXPECT_TRUE(rotationAt(q, r, k).isApprox(expected, 1e-12));
                EXPECT_NEAR((q.block<1, 4>(r, 4 * k).norm()), 1.0, 1e-12);
            }
        }
    }
    // An index mounting of yaw 90 deg turns an identity observation into Rz(-90).
    {
        Eigen::MatrixXd q = identityQuats(1);
        FingerTriples rot = zero;
        // Row 1 is the index. The mounting is taken out by its inverse: identity times the
        // transpose of Rz(90) is Rz(-90).
        rot.row(1) << 0, 0, 90;
        apply_coil_rot_to_observations(q, rot);
        EXPECT_TRUE(rotationAt(q, 0, 1).isApprox(rz(-90), 1e-12));
    }
    // Mirroring twice restores the input.
    {
        Eigen::MatrixXd p = pos, q = quats;
        apply_chirality_left(p, q);
        EXPECT_EQ(p.col(3), -pos.col(3));
        EXPECT_EQ(p.col(4), pos.col(4));
        apply_chirality_left(p, q);
        EXPECT_EQ(p, pos);
        // Equality is exact and the input is not of unit length, so a mirror that normalised on
        // the way would not give it back.
        EXPECT_EQ(q, quats);
    }
    // A zero quaternion comes out of the base transform as the base rotation.
    {
        Eigen::MatrixXd p = Eigen::MatrixXd::Zero(1, 15), q = Eigen::MatrixXd::Zero(1, 20);
        const Eigen::Matrix3d R = rpy_deg_to_R(10, -20, 30);
        apply_base_to_observations(p, q, R, Eigen::Vector3d(1, 2, 3));
        // Columns 8 to 11 of q and 6 to 8 of p both belong to coil 2; its position at the origin
        // moves to the translation (1, 2, 3).
        EXPECT_TRUE((q.block<1, 4>(0, 8).transpose().isApprox(R_to_quat_wxyz(R))));
        EXPECT_EQ((p.block<1, 3>(0, 6)), Eigen::RowVector3d(1, 2, 3));
    }
    // Only exactly "left" mirrors.
    for (const char* hand : {"left", "Left", "LEFT", "right"}) {
        Eigen::MatrixXd p = pos, q = quats;
        tx_to_ik_observations(p, q, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), zero, hand);
        // Column 3 is coil 1's x, the coordinate that mirroring negates.
        EXPECT_EQ(p(0, 3) == -pos(0, 3), std::string(hand) == "left") << hand;
    }
    // The bias is added in the transmitter's frame, before the base rotation.
    {
        Eigen::MatrixXd p = Eigen::MatrixXd::Zero(1, 15), q = identityQuats(1);
        FingerTriples bias = zero;
        bias.row(2) << 0.001, 0, 0;
        tx_to_ik_observations(p, q, rz(90), Eigen::Vector3d::Zero(), zero, "right", &bias);
        // Turning (0.001, 0, 0) by 90 degrees about z gives (0, 0.001, 0); a bias added after the
        // base would have stayed on x.
        EXPECT_TRUE((p.block<1, 3>(0, 6).isApprox(Eigen::RowVector3d(0, 0.001, 0), 1e-12)));
        EXPECT_TRUE((p.block<1, 3>(0, 3).isZero(0)));
    }
}

// The synthetic hand's takes go through the chain back onto the model's coil poses.
TEST(ObservationTransforms, ChainRecoversModelPoses)
{
    for (const char* handName : {"right", "left"}) {
        calibengine::test::SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand(handName, 41);
        std::mt19937_64 rng(3);
        std::vector<Eigen::VectorXd> poses;
        for (int k = 0; k < 4; ++k) {
            poses.push_back(calibengine::test::random_pose(hand, rng, 0.2));
        }
        const calibengine::CalibSession s = calibengine::test::synthetic_session(hand, poses, 120.0, 1);
        // The session stores frame after frame, hence the row-major maps. Assigning to a MatrixXd
        // copies, so the chain edits the copies and leaves the session alone; row r belongs to
        // pose r.
        Eigen::MatrixXd p = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 15, Eigen::RowMajor>>(s.coil_pos_m.data(), 4, 15);
        Eigen::MatrixXd q = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 20, Eigen::RowMajor>>(s.coil_quat_wxyz.data(), 4, 20);
        tx_to_ik_observations(p, q, hand.base_R, hand.base_t, hand.coil_rot_rpy_deg, handName, &hand.tx_bias_m);
        for (int r = 0; r < 4; ++r) {
            CoilPositions pos;
            CoilQuats quats;
            calibengine::test::model_coil_poses(hand, poses[static_cast<std::size_t>(r)], &pos, &quats);
            for (int k = 0; k < 5; ++k) {
                EXPECT_TRUE((p.block<1, 3>(r, 3 * k).isApprox(pos.row(k), 1e-12))) << handName << " " << r << " " << k;
                EXPECT_TRUE(rotationAt(q, r, k).isApprox(quat_wxyz_to_R(quats.row(k).transpose()), 1e-12));
            }
        }
    }
}

} // namespace
} // namespace tv_calib
