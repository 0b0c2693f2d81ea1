/*
 * Checks the conversions between rotation matrices and quaternions stored as w, x, y, z, and the
 * lookup from finger name to index. Matrices chosen by trace and dominant axis go to a quaternion
 * and back, so both directions are tested against each other as well as against fixed values.
 * Degenerate quaternions and unknown names cover the edge cases.
 */
#include "rotation_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using tv_ik::quat_wxyz_to_R;
using tv_ik::R_to_quat_wxyz;

Eigen::Matrix3d about(const Eigen::Vector3d& axis, double angleRad)
{
    // Eigen's angle-axis form needs a unit axis, hence the normalisation.
    return Eigen::AngleAxisd(angleRad, axis.normalized()).toRotationMatrix();
}

TEST(RotationConversions, MatrixToQuaternionTakesEachBranch)
{
    // A quarter turn has a half angle of 45 degrees, whose sine and cosine are both sqrt(0.5).
    const double h = std::sqrt(0.5);
    struct Case {
        const char* name;
        Eigen::Matrix3d R;
        Eigen::Vector4d q;
    } const kCases[] = {
        {"identity, positive trace", Eigen::Matrix3d::Identity(), {1, 0, 0, 0}},
        {"pi about x", Eigen::Vector3d(1, -1, -1).asDiagonal(), {0, 1, 0, 0}},
        {"pi about y", Eigen::Vector3d(-1, 1, -1).asDiagonal(), {0, 0, 1, 0}},
        {"pi about z", Eigen::Vector3d(-1, -1, 1).asDiagonal(), {0, 0, 0, 1}},
        {"quarter turn about z", about(Eigen::Vector3d::UnitZ(), M_PI / 2), {h, 0, 0, h}},
        // Trace below zero, x dominant: w comes out negative, as it falls.
        {"-3pi/4 about x", about(Eigen::Vector3d::UnitX(), -3 * M_PI / 4),
         {std::cos(3 * M_PI / 8), -std::sin(3 * M_PI / 8), 0, 0}},
        {"-3pi/4 about y", about(Eigen::Vector3d::UnitY(), -3 * M_PI / 4),
         {std::cos(3 * M_PI / 8), 0, -std::sin(3 * M_PI / 8), 0}},
        {"-3pi/4 about z", about(Eigen::Vector3d::UnitZ(), -3 * M_PI / 4),
         {std::cos(3 * M_PI / 8), 0, 0, -std::sin(3 * M_PI / 8)}},
    };
    // The trace is 1 + 2cos(angle): 3 for the identity, -1 at pi and about -0.41 at 3pi/4. When it
    // is negative, the largest diagonal entry decides which component is computed first.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Eigen::Vector4d q = R_to_quat_wxyz(c.R);
        // q and -q describe the same rotation, so either sign passes here.
        const bool sameSign = (q - c.q).norm() < 1e-12;
        const bool flipped = (q + c.q).norm() < 1e-12;
        EXPECT_TRUE(sameSign || flipped) << q.transpose();
        EXPECT_TRUE(quat_wxyz_to_R(q).isApprox(c.R, 1e-12));
    }
    // Step 2's sign is kept: rotation by pi about x gives +x, not -x.
    EXPECT_TRUE(R_to_quat_wxyz(Eigen::Vector3d(1, -1, -1).asDiagonal()).isApprox(Eigen::Vector4d(0, 1, 0, 0)));
}

TEST(RotationConversions, QuaternionToMatrixNormalisesOrFallsBackToIdentity)
{
    // Zero tolerance demands an exact identity, with no rounding left over from the division by 2.
    EXPECT_TRUE(quat_wxyz_to_R({2, 0, 0, 0}).isIdentity(0));
    // Dividing by a zero norm would fill the matrix with NaN.
    EXPECT_TRUE(quat_wxyz_to_R({0, 0, 0, 0}).isIdentity(0));
    EXPECT_TRUE(quat_wxyz_to_R({1e-13, 0, 0, 0}).isIdentity(0));
    // Without normalisation, the length of 3 would give 1 - 2 * 9 = -17 on the diagonal instead of
    // -1.
    EXPECT_TRUE(quat_wxyz_to_R({0, 0, 0, 3}).isApprox(Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix()));
    const Eigen::Vector4d q = Eigen::Vector4d(0.3, -0.2, 0.5, 0.7).normalized();
    // Eigen's constructor takes w first, although it stores w last.
    EXPECT_TRUE(quat_wxyz_to_R(q).isApprox(Eigen::Quaterniond(q[0], q[1], q[2], q[3]).toRotationMatrix(), 1e-14));
}

TEST(RotationConversions, FingerIndex)
{
    const char* names[] = {"thumb", "index", "middle", "ring", "little"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tv_ik::finger_index(names[i]), i);
    }
    // Matching is exact: case counts, and pinky is not an alias for little.
    for (const char* bad : {"pinky", "Thumb", ""}) {
        try {
            tv_ik::finger_index(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string("unknown finger ") + bad);
        }
    }
}

} // namespace
