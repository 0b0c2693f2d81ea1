/*
 * Checks how measured coil poses become target poses in the model frame. Positions and quaternions
 * hold one row per finger and are rewritten in place. A row takes the transmitter bias, then the
 * base pose, then the mirror for a left hand; after that the coil's mounting offset is removed,
 * and the thumb gets a final quarter turn about its own z. The table isolates these steps or pairs
 * two whose order shows in the result, and the last test fixes the order of the rotation factors.
 */
#include "support/calibration_document.h"
#include "target_preparation.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace {

using tv_ik::kLeftHand;
using tv_ik::kRightHand;
using tv_ik_test::CalibrationDocument;
using tv_ik_test::Edit;

// Sine and cosine of 45 degrees, the half angle of a quarter turn.
const double kHalf = std::sqrt(0.5);

TEST(TargetPreparation, Table)
{
    // Document angles are in degrees, so this is a quarter turn about z.
    const std::string rotZ90 = "rot_rpy = [0, 0, 90]\npos_xyz = [0, 0, 0]";
    // Order shows in the numbers. In the left-hand base case, x = 0.01 is mirrored to -0.01 and
    // the 0.001 offset is then subtracted, giving -0.011; removing the offset first would give
    // -0.009. A bias of 0.001 along x ends up along y because the base rotation follows it.
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::uint8_t hand;
        int finger;
        Eigen::Vector3d position;
        Eigen::Vector4d quat;
        // For the offset along the coil's axes, a quarter turn about x sends the 0.01 z offset to
        // -y, so subtracting it moves y from 0.01 to 0.02.
        Eigen::Vector3d expectedPosition;
        Eigen::Vector4d expectedQuat;
    } const kCases[] = {
        {"identity leaves a finger alone", {}, kRightHand, 1, {0.02, 0.01, 0.05}, {0.8, 0, 0.6, 0},
         {0.02, 0.01, 0.05}, {0.8, 0, 0.6, 0}},
        {"thumb target turned about its z", {}, kRightHand, 0, {0.02, 0.01, 0.05}, {1, 0, 0, 0},
         {0.02, 0.01, 0.05}, {kHalf, 0, 0, kHalf}},
        {"left hand mirrored in x", {}, kLeftHand, 1, {0.02, 0.01, 0.05}, {0.8, 0, 0.6, 0},
         {-0.02, 0.01, 0.05}, {0.8, 0, -0.6, 0}},
        {"offset removed along the coil's own axes",
         {{"[coil_offsets.index]", "rot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0.01]"}}, kRightHand, 1,
         {0.02, 0.01, 0.05}, {kHalf, kHalf, 0, 0}, {0.02, 0.02, 0.05}, {kHalf, kHalf, 0, 0}},
        {"offset rotation removed",
         {{"[coil_offsets.ring]", "rot_rpy = [90, 0, 0]\npos_xyz = [0, 0, 0]"}}, kRightHand, 3,
         {0, 0, 0}, {kHalf, kHalf, 0, 0}, {0, 0, 0}, {1, 0, 0, 0}},
        {"zero quaternion is the identity", {}, kRightHand, 2, {0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 0, 0, 0}},
        {"bias applied before the base rotation",
         {{"[base_calibration]", rotZ90}, {"[coil_tx_bias.middle]", "pos_xyz = [0.001, 0, 0]"}}, kRightHand, 2,
         {0, 0, 0}, {1, 0, 0, 0}, {0, 0.001, 0}, {kHalf, 0, 0, kHalf}},
        {"base translation then mirror then offset",
         {{"[base_calibration]", "rot_rpy = [0, 0, 0]\npos_xyz = [0.01, 0, 0]"},
          {"[coil_offsets.index]", "rot_rpy = [0, 0, 0]\npos_xyz = [0.001, 0, 0]"}},
         kLeftHand, 1, {0, 0, 0}, {1, 0, 0, 0}, {-0.011, 0, 0}, {1, 0, 0, 0}},
        {"heading trim turns the base about y",
         {{"[base_calibration]", "rot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\nheading_trim_deg = 15"}}, kRightHand, 1,
         {0, 0, 0.05}, {1, 0, 0, 0}, {0.05 * std::sin(M_PI / 12), 0, 0.05 * std::cos(M_PI / 12)}, {std::cos(M_PI / 24), 0, std::sin(M_PI / 24), 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tv_ik::Calibengine calib = tv_ik::load_calibengine_from_string(CalibrationDocument().apply(c.edits).text());
        tv_ik::CoilPositions positions = tv_ik::CoilPositions::Zero();
        tv_ik::CoilQuats quats = tv_ik::CoilQuats::Zero();
        // The other rows keep zero quaternions, which the conversion accepts as identity.
        positions.row(c.finger) = c.position.transpose();
        quats.row(c.finger) = c.quat.transpose();
        tv_ik::prepare_target_poses(calib, c.hand, positions, quats);
        EXPECT_LT((positions.row(c.finger).transpose() - c.expectedPosition).cwiseAbs().maxCoeff(), 1e-15)
            << positions.row(c.finger);
        // Components are compared directly, so the sign of the quaternion is fixed too, not just
        // the rotation it stands for.
        EXPECT_LT((quats.row(c.finger).transpose() - c.expectedQuat).cwiseAbs().maxCoeff(), 1e-12)
            << quats.row(c.finger);
    }
}

// Measured thumb coil turned about y, base turned about z, coil mounted turned about x: the
// target is Rb * R * Ro^T * Rz(90), a product whose order matters for each factor.
TEST(TargetPreparation, RotationProductsComeInOrder)
{
    // The thumb is used because its target includes the extra turn about z, giving a product of
    // four factors.
    const tv_ik::Calibengine calib = tv_ik::load_calibengine_from_string(
        CalibrationDocument()
            .apply({{"[base_calibration]", "rot_rpy = [0, 0, 90]\npos_xyz = [0, 0, 0]"},
                    {"[coil_offsets.thumb]", "rot_rpy = [90, 0, 0]\npos_xyz = [0, 0, 0]"}})
            .text());
    // An angle of 0.3 about y does not commute with the quarter turns around it, so swapped
    // factors would change the product.
    const Eigen::Matrix3d Ry(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()));
    const Eigen::Matrix3d Rb(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
    const Eigen::Matrix3d Ro(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
    const Eigen::Matrix3d Rz(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
    const Eigen::Quaterniond measured(Ry);
    tv_ik::CoilPositions positions = tv_ik::CoilPositions::Zero();
    tv_ik::CoilQuats quats = tv_ik::CoilQuats::Zero();
    // Rows hold w first while Eigen's own coefficient order puts it last, so the components are
    // written by name.
    quats.row(0) << measured.w(), measured.x(), measured.y(), measured.z();
    tv_ik::prepare_target_poses(calib, kRightHand, positions, quats);
    const Eigen::Quaterniond result(quats(0, 0), quats(0, 1), quats(0, 2), quats(0, 3));
    // Comparing matrices makes the quaternion's sign irrelevant. Ro is transposed because the
    // mounting rotation is undone, not applied.
    EXPECT_LT((result.toRotationMatrix() - Rb * Ry * Ro.transpose() * Rz).cwiseAbs().maxCoeff(), 1e-12);
}

} // namespace
