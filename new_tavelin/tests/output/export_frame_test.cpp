/*
 * Checks how a hand snapshot becomes an export record, first through its defaults and then through
 * makeExportFrame() and makeJointExportFrame(). Lengths go from metres to millimetres, g to m/s²
 * and degrees to radians, and sensor values whose valid flag is clear come out as zero.
 * makeExportFrame() leaves the joints empty, while makeJointExportFrame() fills absolute joints
 * and, given a valid skeleton, wrist-relative ones turned into the chosen axes. The axis change
 * for rotations is compared with matrix arithmetic in Eigen.
 */
#include "output/export_frame.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tav {
namespace {

// Sets the wrist and joint 5, leaving the other fields at their defaults. The wrist is away from
// the origin, so a conversion that forgot to subtract it would give wrong relative positions.
HandFrameSnapshot skeletonSnapshot(HandId hand, const float jointFromWristM[3])
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.ikValid = 1;
    const float wrist[3] = {0.1f, -0.2f, 0.3f};
    for (int a = 0; a < 3; ++a) {
        s.skeletonPos[0][a] = wrist[a];
        s.skeletonPos[5][a] = wrist[a] + jointFromWristM[a];
    }
    return s;
}

TEST(ExportFrame, DefaultRecordIsZeroButRightHand)
{
    const ExportHandFrame e;
    EXPECT_EQ(e.hand, 1);
    // Field by field: the padding between them holds no defined value.
    struct Field {
        // An untyped pointer with a size lets scalars and arrays share one check, and the name
        // tells which field failed.
        const char* name;
        const void* data;
        std::size_t size;
    } const kFields[] = {
        {"frameCounter", &e.frameCounter, sizeof e.frameCounter},
        {"hostTimeNs", &e.hostTimeNs, sizeof e.hostTimeNs},
        {"deviceTimeUs", &e.deviceTimeUs, sizeof e.deviceTimeUs},
        {"channelPosMm", e.channelPosMm, sizeof e.channelPosMm},
        {"channelQuat", e.channelQuat, sizeof e.channelQuat},
        {"channelValid", e.channelValid, sizeof e.channelValid},
        {"channelConfidence", e.channelConfidence, sizeof e.channelConfidence},
        {"jointPosMm", e.jointPosMm, sizeof e.jointPosMm},
        {"jointQuat", e.jointQuat, sizeof e.jointQuat},
        {"wristJoints", e.wristJoints, sizeof e.wristJoints},
        {"forearmJoints", e.forearmJoints, sizeof e.forearmJoints},
        {"forearmRelativeValid", &e.forearmRelativeValid, sizeof e.forearmRelativeValid},
        {"sourceAccMps2", e.sourceAccMps2, sizeof e.sourceAccMps2},
        {"sourceGyroRadS", e.sourceGyroRadS, sizeof e.sourceGyroRadS},
        {"sourceImuValid", &e.sourceImuValid, sizeof e.sourceImuValid},
        {"channelAccMps2", e.channelAccMps2, sizeof e.channelAccMps2},
        {"channelGyroRadS", e.channelGyroRadS, sizeof e.channelGyroRadS},
        {"channelImuValid", e.channelImuValid, sizeof e.channelImuValid},
        {"ikStatus", &e.ikStatus, sizeof e.ikStatus},
        {"ikValid", &e.ikValid, sizeof e.ikValid},
    };
    for (const Field& f : kFields) {
        const auto* bytes = static_cast<const unsigned char*>(f.data);
        // Comparing bytes is stricter than comparing values: -0.0f equals zero but has its sign
        // bit set and would fail. Quaternions are all zero here too, not the identity.
        EXPECT_TRUE(std::all_of(bytes, bytes + f.size, [](unsigned char b) { return b == 0; })) << f.name;
    }
}

TEST(ExportFrame, WristRelativeJointUnderEachCoordFrame)
{
    // Option 1 maps (x, y, z) to (x, -z, y) for the right hand and (-x, z, y) for the left.
    // Options 0 and 2 leave the axes alone, and an unknown hand value is treated as right.
    struct Case {
        const char* name;
        HandId hand;
        int coordFrame;
        float expected[3];
    } const kCases[] = {
        {"right, export axes", HandId::Right, 1, {0.01f, -0.03f, 0.02f}},
        {"left, export axes", HandId::Left, 1, {-0.01f, 0.03f, 0.02f}},
        {"right, measurement", HandId::Right, 0, {0.01f, 0.02f, 0.03f}},
        {"left, option 2", HandId::Left, 2, {0.01f, 0.02f, 0.03f}},
        {"hand 7 counts as right", static_cast<HandId>(7), 1, {0.01f, -0.03f, 0.02f}},
    };
    const float joint[3] = {0.01f, 0.02f, 0.03f};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ExportHandFrame e = makeJointExportFrame(skeletonSnapshot(c.hand, joint), c.coordFrame);
        EXPECT_EQ(e.ikValid, 1);
        for (int a = 0; a < 3; ++a) {
            // A tolerance is needed because adding the wrist offset and subtracting it again
            // rounds in float. The wrist minus itself is exactly zero.
            EXPECT_NEAR(e.wristJoints[5].pos[a], c.expected[a], 1e-6);
            EXPECT_EQ(e.wristJoints[0].pos[a], 0.0f);
        }
        // Identity stays identity; the absolute joints keep the snapshot's frame.
        EXPECT_FLOAT_EQ(e.wristJoints[5].quat[0], 1.0f);
        // A sum of squares is zero only if all three parts are, and it accepts -0.0, which an axis
        // change can produce.
        EXPECT_EQ(e.wristJoints[5].quat[1] * e.wristJoints[5].quat[1] + e.wristJoints[5].quat[2] * e.wristJoints[5].quat[2] +
                      e.wristJoints[5].quat[3] * e.wristJoints[5].quat[3],
                  0.0f);
        // 0.3 m for the wrist plus 0.03 m for the joint is 330 mm, whichever axes were chosen.
        EXPECT_FLOAT_EQ(e.jointPosMm[5][2], 300.0f + 30.0f);
    }
}

TEST(ExportFrame, UnitsNormalisationAndFlags)
{
    HandFrameSnapshot s;
    s.hand = HandId::Left;
    s.runtimeSeq = 77;
    s.hostTimeNs = 123456789;
    s.deviceTimeUs = 4242;
    s.channelPos[2][1] = 0.125f;
    s.channelQuat[1][0] = 0.0f;  // all-zero quaternion
    // (2, 0, 0, 2) has length sqrt(8), so both parts become sqrt(0.5) when normalised.
    s.channelQuat[3][0] = 2.0f;
    s.channelQuat[3][3] = 2.0f;
    s.channelQuat[4][2] = std::numeric_limits<float>::quiet_NaN();
    s.channelValid[4] = 1;
    s.channelConfidence[2] = 0.25f;
    s.sourceImuValid = 1;
    s.sourceAccG[2] = 1.0f;
    s.sourceGyroDps[2] = 90.0f;
    s.imuValid[5] = 1;
    s.imuAccG[5][0] = -2.0f;
    s.imuGyroDps[5][1] = 180.0f;
    s.imuAccG[0][0] = 5.0f;  // flag clear: must not appear
    s.ikStatus = -3;
    s.ikValid = 1;
    // Leaves this joint without a usable rotation, for the comparison of absolute and
    // wrist-relative joints at the end of the test.
    s.skeletonQuat[4][0] = 0.0f;

    const ExportHandFrame e = makeExportFrame(s);
    EXPECT_EQ(e.hand, 0);
    EXPECT_EQ(e.frameCounter, 77);
    EXPECT_EQ(e.hostTimeNs, 123456789u);
    EXPECT_EQ(e.deviceTimeUs, 4242u);
    EXPECT_FLOAT_EQ(e.channelPosMm[2][1], 125.0f);
    // A quaternion of length zero cannot be normalised, so the identity takes its place.
    EXPECT_EQ(e.channelQuat[1][0], 1.0f);
    EXPECT_NEAR(e.channelQuat[3][0], std::sqrt(0.5f), 1e-7);
    EXPECT_NEAR(e.channelQuat[3][3], std::sqrt(0.5f), 1e-7);
    // A NaN quaternion becomes the identity rather than NaN in a valid channel.
    EXPECT_EQ(e.channelQuat[4][0], 1.0f);
    EXPECT_EQ(e.channelQuat[4][2], 0.0f);
    EXPECT_EQ(e.channelValid[4], 1);
    EXPECT_EQ(e.channelConfidence[2], 0.25f);
    EXPECT_EQ(e.sourceImuValid, 1);
    // One g is exported as 9.81 m/s², not 9.80665. The rate of 90 degrees per second becomes pi/2.
    EXPECT_FLOAT_EQ(e.sourceAccMps2[2], 9.81f);
    EXPECT_FLOAT_EQ(e.sourceGyroRadS[2], 1.5707963f);
    EXPECT_EQ(e.channelImuValid[5], 1);
    EXPECT_FLOAT_EQ(e.channelAccMps2[5][0], -19.62f);
    EXPECT_FLOAT_EQ(e.channelGyroRadS[5][1], 3.1415926f);
    EXPECT_EQ(e.channelImuValid[0], 0);
    EXPECT_EQ(e.channelAccMps2[0][0], 0.0f);
    EXPECT_EQ(e.ikStatus, -3);
    EXPECT_EQ(e.ikValid, 0);  // makeExportFrame never fills the joints
    EXPECT_EQ(e.jointQuat[0][0], 0.0f);

    // The readings stay in the snapshot and only the flag is cleared, so the zeros below must come
    // from the flag.
    s.sourceImuValid = 0;
    const ExportHandFrame noImu = makeExportFrame(s);
    EXPECT_EQ(noImu.sourceImuValid, 0);
    EXPECT_EQ(noImu.sourceAccMps2[2], 0.0f);
    EXPECT_EQ(noImu.sourceGyroRadS[2], 0.0f);

    // The absolute joints are copied as held, not normalised.
    const ExportHandFrame j = makeJointExportFrame(s, 1);
    EXPECT_EQ(j.jointQuat[4][0], 0.0f);
    // The wrist-relative copy does replace the zero quaternion with the identity, unlike the
    // absolute one.
    EXPECT_EQ(j.wristJoints[4].quat[0], 1.0f);
}

TEST(ExportFrame, WithoutIkResultTheWristBlockStaysZero)
{
    HandFrameSnapshot s;
    s.skeletonPos[3][0] = 0.05f;
    s.ikValid = 0;
    const ExportHandFrame e = makeJointExportFrame(s, 1);
    EXPECT_EQ(e.ikValid, 0);
    // Absolute joints are exported even without a valid skeleton; the flag guards the
    // wrist-relative block alone.
    EXPECT_FLOAT_EQ(e.jointPosMm[3][0], 50.0f);
    EXPECT_EQ(e.jointQuat[3][0], 1.0f);
    const ExportJoint zero{};
    for (const ExportJoint& j : e.wristJoints) {
        // All zero includes w = 0, so an unfilled joint differs from one with the identity
        // rotation.
        EXPECT_EQ(std::memcmp(&j, &zero, sizeof(j)), 0);
    }
}

TEST(ExportFrame, RemapEqualsConjugatedRotation)
{
    std::mt19937 rng(42);
    std::normal_distribution<float> normal;
    for (const HandId hand : {HandId::Right, HandId::Left}) {
        // Nine values, row by row: entry i goes to row i / 3 and column i % 3.
        const float* m = exportAxisMatrix(static_cast<std::int32_t>(hand));
        Eigen::Matrix3d M;
        for (int i = 0; i < 9; ++i) {
            M(i / 3, i % 3) = m[i];
        }
        for (int n = 0; n < 10000; ++n) {
            // Four normal samples scaled to unit length spread evenly over all rotations. Eigen's
            // constructor takes w first.
            Eigen::Quaterniond q(normal(rng), normal(rng), normal(rng), normal(rng));
            q.normalize();
            float w = float(q.w()), x = float(q.x()), y = float(q.y()), z = float(q.z());
            // Changes the four values in place, so q itself stays available for the reference.
            remapQuaternion(w, x, y, z, m);
            const Eigen::Quaterniond expected(Eigen::Matrix3d(M * q.toRotationMatrix() * M.transpose()));
            // q and -q are the same rotation, so the absolute dot product is compared with 1.
            const double dot = std::abs(expected.w() * w + expected.x() * x + expected.y() * y + expected.z() * z);
            ASSERT_GT(dot, 1.0 - 1e-5) << "sample " << n;
            // Flips the reference to the same sign before comparing parts; coeffs() is ordered x,
            // y, z, w. This is the tighter test, since a dot product within 1e-5 of 1 still allows
            // a difference of about 0.0045.
            const Eigen::Vector4d diff = expected.coeffs() * (expected.w() * w + expected.vec().dot(Eigen::Vector3d(x, y, z)) < 0 ? -1.0 : 1.0) -
                                         Eigen::Vector4d(x, y, z, w);
            ASSERT_LT(diff.cwiseAbs().maxCoeff(), 1e-5) << "sample " << n;
        }
    }
}

}  // namespace
}  // namespace tav
