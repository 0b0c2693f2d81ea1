/*
 * Checks the last step from a solved pose to the published block. One part converts metres and a
 * quaternion into millimetres, degrees and a calibrated quaternion; the other writes attitudes
 * into a frame block using the channel's last output and its blend offset. Non-finite values are
 * followed through both: the conversion lets them stay visible to isFinite, while the block writer
 * refuses them.
 */
#include "attitude/output_pose.h"

#include "api/channel_state.h"
#include "tavelin_magsensor/frame.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace tavelin_magsensor {
namespace {

TEST(OutputPose, ConversionExamples)
{
    // Rounded to eight digits, so results built from it are compared within 1e-5 degrees and 1e-8
    // per quaternion component instead of exactly.
    const double h = 0.70710678;
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // The calibration translation is in millimetres although the input position is in metres: 0.01
    // m becomes 10 mm, and adding 5 gives the expected 15. Adding it before the unit conversion
    // would give 5010.
    shifted(0, 3) = 5.0;
    const Eigen::Matrix3d yaw90 = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // Quaternions are ordered x, y, z, w, so {0, 0, 0, 1} is the identity. The pitch case sits
    // where roll and yaw are no longer separable, and expects both to read zero.
    struct Case {
        const char* name;
        Eigen::Vector3d positionM;
        rot::Quat quat;
        Eigen::Matrix4d tPosRigid;
        Eigen::Matrix3d rAttRigid;
        Eigen::Vector3d positionMm;
        rot::Euler eulerDeg;
        rot::Quat expectedQuat;
    } const kCases[] = {
        {"identity", {0.01, 0.02, 0.03}, {0, 0, 0, 1}, Eigen::Matrix4d::Identity(), Eigen::Matrix3d::Identity(),
         {10, 20, 30}, {0, 0, 0}, {0, 0, 0, 1}},
        {"translation in millimetres", {0.01, 0.02, 0.03}, {0, 0, 0, 1}, shifted, Eigen::Matrix3d::Identity(),
         {15, 20, 30}, {0, 0, 0}, {0, 0, 0, 1}},
        {"yaw 90", {0, 0, 0}, {0, 0, h, h}, Eigen::Matrix4d::Identity(), Eigen::Matrix3d::Identity(),
         {0, 0, 0}, {0, 0, 90}, {0, 0, h, h}},
        {"pitch 90 at the singularity", {0, 0, 0}, {0, h, 0, h}, Eigen::Matrix4d::Identity(),
         Eigen::Matrix3d::Identity(), {0, 0, 0}, {0, 90, 0}, {0, h, 0, h}},
        {"half turn about x", {0, 0, 0}, {1, 0, 0, 0}, Eigen::Matrix4d::Identity(), Eigen::Matrix3d::Identity(),
         {0, 0, 0}, {180, 0, 0}, {1, 0, 0, 0}},
        {"attitude calibration", {0, 0, 0}, {0, 0, 0, 1}, Eigen::Matrix4d::Identity(), yaw90, {0, 0, 0},
         {0, 0, 90}, {0, 0, std::sqrt(0.5), std::sqrt(0.5)}},
    };
    for (const Case& c : kCases) {
        const OutputPose pose = toOutputPose(c.positionM, c.quat, c.tPosRigid, c.rAttRigid);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pose.positionMm(i), c.positionMm(i), 1e-9) << c.name;
            EXPECT_NEAR(pose.eulerDeg[i], c.eulerDeg[i], 1e-5) << c.name;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(pose.quat[i], c.expectedQuat[i], 1e-8) << c.name;
        }
        EXPECT_TRUE(isFinite(pose)) << c.name;
    }
}

TEST(OutputPose, NonFiniteInputStaysVisible)
{
    // A single NaN coordinate must survive the conversion and make the whole pose non-finite, so
    // that callers can detect it.
    const OutputPose pose = toOutputPose({std::nan(""), 0, 0}, {0, 0, 0, 1}, Eigen::Matrix4d::Identity(),
                                         Eigen::Matrix3d::Identity());
    EXPECT_FALSE(isFinite(pose));
}

rot::Quat blockQuat(const FrameChannel& block)
{
    return {block.quat[0], block.quat[1], block.quat[2], block.quat[3]};
}

TEST(OutputPose, BlockWritersKeepHemisphereAndApplyBlend)
{
    const rot::Quat yaw90{0, 0, std::sqrt(0.5), std::sqrt(0.5)};
    struct Case {
        const char* name;
        rot::Quat lastOutput;
        bool lastValid;
        rot::Quat input;
        // The sign follows the last output when that is valid: the dot product of w = -1 with w =
        // 1 is negative, so the input is flipped. With no valid last output the sign stays, and
        // only the length changes, from -2 to -1.
        rot::Quat written;
    } const kCases[] = {
        {"opposite hemisphere is flipped", {0, 0, 0, 1}, true, {0, 0, 0, -1}, {0, 0, 0, 1}},
        {"same hemisphere is kept", {0, 0, 0, -1}, true, {0, 0, 0, -1}, {0, 0, 0, -1}},
        {"no last output keeps the sign", {0, 0, 0, 1}, false, {0, 0, 0, -2}, {0, 0, 0, -1}},
    };
    for (const Case& c : kCases) {
        ChannelState channel;
        channel.lastOutput.quat = c.lastOutput;
        channel.lastOutput.valid = c.lastValid;
        FrameChannel block{};
        setBlockAttitudeContinuous(channel, c.input, block);
        // Exact comparison works because these inputs normalise without rounding, and a -0.0 left
        // by the flip still equals 0.0.
        EXPECT_EQ(blockQuat(block), c.written) << c.name;
    }

    ChannelState blending;
    FrameChannel block{};
    // The return value is the yaw in degrees of the attitude written, so the three calls can be
    // told apart by it alone.
    EXPECT_NEAR(setBlockAttitudeFromSource(blending, yaw90, block), 90.0, 1e-9) << "no blend running";
    blending.blendActive = 1;
    blending.blendOffset = yaw90;
    // The 90 degree offset composes with the 90 degree source to give 180.
    EXPECT_NEAR(setBlockAttitudeFromSource(blending, yaw90, block), 180.0, 1e-9) << "offset applied first";
    // The blend stays active here, so falling back to 90 shows that the offset itself is checked
    // before use.
    blending.blendOffset = {NAN, 0, 0, 1};
    EXPECT_NEAR(setBlockAttitudeFromSource(blending, yaw90, block), 90.0, 1e-9) << "unusable offset ignored";
}

TEST(OutputPose, BlockAttitudeRefusesNonFiniteQuaternion)
{
    ChannelState channel;
    FrameChannel block{};
    // A marker value: it must still be there after the refused write.
    block.quat[3] = 0.5;
    OutputPose pose;
    pose.quat = {0, 0, NAN, 1};
    EXPECT_FALSE(setBlockAttitude(channel, pose, block));
    EXPECT_EQ(block.quat[3], 0.5) << "nothing written";

    // Length 2 is accepted and normalised on writing, so a finite quaternion need not arrive as a
    // unit one.
    pose.quat = {0, 0, 0, 2};
    ASSERT_TRUE(setBlockAttitude(channel, pose, block));
    EXPECT_EQ(blockQuat(block), rot::kIdentity);
    EXPECT_EQ(block.euler[2], 0.0);
}

} // namespace
} // namespace tavelin_magsensor
