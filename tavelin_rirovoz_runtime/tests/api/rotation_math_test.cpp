/*
 * Checks the quaternion helpers against hand-computed values. Quaternions are stored x, y, z, w,
 * and Euler angles come out as roll, pitch, yaw in degrees. The cases pass through Euler
 * extraction, a matrix round trip, normalising and the product, with no state shared between
 * tests.
 */
#include "api/rotation_math.h"

#include <gtest/gtest.h>

using namespace tavelin_magsensor::rot;

TEST(RotationMath, EulerAndQuaternionConventions)
{
    struct Case {
        const char* name;
        Quat q;
        Euler euler;
    } const kCases[] = {
        {"identity", kIdentity, {0, 0, 0}},
        {"yaw 90", {0, 0, 0.70710678118654752, 0.70710678118654752}, {0, 0, 90}},
        {"pitch 90 is gimbal lock", {0, 0.70710678118654752, 0, 0.70710678118654752}, {0, 90, 0}},
        {"roll 180", {1, 0, 0, 0}, {180, 0, 0}},
    };
    for (const auto& c : kCases) {
        const Euler e = eulerDeg(c.q);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(e[i], c.euler[i], 1e-6) << c.name << " axis " << i;
        }
        // The round trip may come back as -q, which is the same rotation, hence the absolute dot
        // product.
        const Quat back = fromMatrix(toMatrix(c.q));
        EXPECT_NEAR(std::abs(dot(back, c.q)), 1.0, 1e-12) << c.name;
    }
}

TEST(RotationMath, HalfTurnAboutXUsesSecondExtractionCase)
{
    // This matrix has trace -1, so w is 0 and the extraction cannot divide by it; x is the largest
    // component.
    const Quat q = fromMatrix(Eigen::Vector3d(1, -1, -1).asDiagonal());
    EXPECT_DOUBLE_EQ(q[0], 1.0);
    EXPECT_DOUBLE_EQ(q[1], 0.0);
    EXPECT_DOUBLE_EQ(q[2], 0.0);
    EXPECT_DOUBLE_EQ(q[3], 0.0);
}

TEST(RotationMath, NormalisingTinyGivesIdentityAndNonFiniteStaysNonFinite)
{
    EXPECT_EQ(normalized({0, 0, 0, 1e-12}), kIdentity);
    EXPECT_EQ(normalized({0, 0, 0, 0}), kIdentity);
    // Normalising keeps the sign: -2 becomes -1, not the identity's +1.
    const Quat q = normalized({0, 0, 0, -2});
    EXPECT_EQ(q, (Quat{0, 0, 0, -1}));
    // A broken pose must reach the callers' finiteness checks, not pass as "no rotation".
    EXPECT_FALSE(isFinite(normalized({NAN, 0, 0, 1})));
    EXPECT_FALSE(isFinite(normalized({INFINITY, 0, 0, 1})));
}

TEST(RotationMath, HamiltonProductComposesRotations)
{
    const Quat yaw90{0, 0, std::sqrt(0.5), std::sqrt(0.5)};
    const Quat yaw180 = multiply(yaw90, yaw90);
    EXPECT_NEAR(std::abs(yaw180[2]), 1.0, 1e-12);
    EXPECT_NEAR(quatAngle(yaw180, kIdentity), M_PI, 1e-9);
    EXPECT_NEAR(quatAngle(multiply(yaw90, conjugate(yaw90)), kIdentity), 0.0, 1e-7);
}
