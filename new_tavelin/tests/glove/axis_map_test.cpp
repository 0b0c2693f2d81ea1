/*
 * Checks how parseAxisMap turns JSON into two rotation matrices, and how such matrices become
 * quaternions and act on a pose. The parsing test sends a table of documents through one loop and
 * compares both matrices, the default flag and the error text. The rotation tests take their
 * matrices from constants and literals, so they do not depend on the parser. They compare
 * quaternions through expectQuaternionNear, with the components in w, x, y, z order.
 */
#include "glove/axis_map.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tav {
namespace {

// Matrices are flat and row by row. kRotZ90 sends (x, y, z) to (-y, x, z), and kRotX90 sends it to
// (x, -z, y).
constexpr Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr Matrix3 kRotZ90{0, -1, 0, 1, 0, 0, 0, 0, 1};
constexpr Matrix3 kRotX90{1, 0, 0, 0, 0, -1, 0, 1, 0};
constexpr char kMissing[] = "axis map missing rotation matrices";

TEST(AxisMapParsing, StagesAndMalformedDocuments)
{
    // The JSON forms of kRotZ90 and kRotX90. They differ, so a result that swaps the source and
    // coil sides, or reads the wrong key, does not match.
    const char* zRows = "[[0,-1,0],[1,0,0],[0,0,1]]";
    const char* xRows = "[[1,0,0],[0,0,-1],[0,1,0]]";
    // The rows fix the lookup order: the R_ pair, then the T_ pair, then "rotation" with an
    // optional coil matrix. A pair counts only when both halves are there. Of a 4x4 matrix only
    // the upper left 3x3 is used, so the 5, 6, 7 column is dropped. One bad matrix gives up the
    // whole map: in "bad coil side" the valid source rotation is lost too, and both sides fall
    // back to identity.
    struct Case {
        const char* name;
        QByteArray json;
        Matrix3 source;
        Matrix3 coil;
        bool isDefault;
        const char* errorStart;  // empty: no error
    } const kCases[] = {
        {"stage 1 pair", QByteArray("{\"R_source_hw_to_urdf\":") + zRows + ",\"R_coil_body_hw_to_urdf\":" + xRows +
                             ",\"rotation\":" + xRows + "}",
         kRotZ90, kRotX90, false, ""},
        {"stage 2 as 4x4 transforms",
         "{\"T_source_hw_to_urdf\":[[0,-1,0,5],[1,0,0,6],[0,0,1,7],[0,0,0,1]],"
         "\"T_coil_body_hw_to_urdf\":[[1,0,0,0],[0,0,-1,0],[0,1,0,0],[0,0,0,1]]}",
         kRotZ90, kRotX90, false, ""},
        {"half of stage 1 falls through to stage 2",
         QByteArray("{\"R_source_hw_to_urdf\":") + xRows + ",\"T_source_hw_to_urdf\":" + zRows +
             ",\"T_coil_body_hw_to_urdf\":" + zRows + "}",
         kRotZ90, kRotZ90, false, ""},
        {"rotation only: coil side identity", QByteArray("{\"rotation\":") + zRows + "}", kRotZ90, kIdentity, false,
         ""},
        {"rotation_post before coil_rotation",
         QByteArray("{\"rotation\":") + zRows + ",\"coil_rotation\":" + zRows + ",\"rotation_post\":" + xRows + "}",
         kRotZ90, kRotX90, false, ""},
        {"coil_rotation", QByteArray("{\"rotation\":") + zRows + ",\"coil_rotation\":" + xRows + "}", kRotZ90,
         kRotX90, false, ""},
        {"non-numbers count as zero", "{\"rotation\":[[\"a\",null,1],[0,true,0],[1,0,0,9]]}", {0, 0, 1, 0, 0, 0, 1, 0, 0},
         kIdentity, false, ""},
        {"stage 1 source only", QByteArray("{\"R_source_hw_to_urdf\":") + zRows + "}", kIdentity, kIdentity, true,
         kMissing},
        {"two rows", "{\"rotation\":[[1,0,0],[0,1,0]]}", kIdentity, kIdentity, true, kMissing},
        {"five rows", "{\"rotation\":[[1,0,0],[0,1,0],[0,0,1],[0,0,0],[0,0,0]]}", kIdentity, kIdentity, true,
         kMissing},
        {"short row", "{\"rotation\":[[1,0,0],[0,1],[0,0,1]]}", kIdentity, kIdentity, true, kMissing},
        {"row not an array", "{\"rotation\":[[1,0,0],5,[0,0,1]]}", kIdentity, kIdentity, true, kMissing},
        {"matrix not an array", "{\"rotation\":\"identity\"}", kIdentity, kIdentity, true, kMissing},
        {"bad coil side", QByteArray("{\"rotation\":") + zRows + ",\"rotation_post\":{}}", kIdentity, kIdentity,
         true, kMissing},
        {"not JSON", "rotation = 1", kIdentity, kIdentity, true, "invalid axis map JSON: "},
        {"empty", "", kIdentity, kIdentity, true, "invalid axis map JSON: "},
        {"top level array", "[1,2,3]", kIdentity, kIdentity, true, "invalid axis map JSON: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The sentinel shows that a successful parse leaves the caller's string alone, so it is
        // not cleared either.
        QString error = "untouched";
        const AxisMap map = parseAxisMap(c.json, &error);
        EXPECT_EQ(map.sourceToUrdf, c.source);
        EXPECT_EQ(map.coilBodyToUrdf, c.coil);
        EXPECT_EQ(map.isDefault, c.isDefault);
        if (*c.errorStart == '\0') {
            EXPECT_EQ(error, "untouched");
        } else {
            EXPECT_TRUE(error.startsWith(c.errorStart)) << error.toStdString();
            if (error.startsWith("invalid")) {
                EXPECT_GT(error.size(), QString(c.errorStart).size()) << "the parser's reason follows";
            }
        }
    }
    // The error pointer may be null even when the parse falls back to the default.
    EXPECT_TRUE(parseAxisMap("{}", nullptr).isDefault);
}

// Signs are compared too. q and -q are the same rotation but do not match here, so an expected
// value needs the sign that the code produces.
void expectQuaternionNear(const QuaternionWxyz& actual, const QuaternionWxyz& expected)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << "component " << i;
    }
}

TEST(AxisMapRotations, MatrixToQuaternionBranches)
{
    // The cosine and sine of 45 degrees, half of the 90 degree turn, so the turn about z is (h, 0,
    // 0, h).
    const double h = std::sqrt(0.5);
    struct Case {
        const char* name;
        Matrix3 m;
        QuaternionWxyz q;
    } const kCases[] = {
        {"identity, positive trace", kIdentity, {1, 0, 0, 0}},
        {"90 deg about z", kRotZ90, {h, 0, 0, h}},
        {"180 deg about x: M00 largest", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {"180 deg about y: M11 largest", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},
        {"180 deg about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        // M00 == M11 > M22 takes the M11 branch: y = s/4 with s = 2.
        {"tie M00 == M11", {0, 0, 0, 0, 0, 0, 0, 0, -1}, {0, 0, 1, 0}},
        // All equal takes the last branch.
        {"all diagonal equal", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        expectQuaternionNear(matrixToQuaternion(c.m), c.q);
    }
}

// The position is turned by the source matrix alone: (0.1, 0.2, 0.3) becomes (-0.2, 0.1, 0.3). The
// orientation takes both sides: (h, 0, 0, h) times (h, h, 0, 0) is (0.5, 0.5, 0.5, 0.5). In the
// reverse order y would be -0.5, so the test also fixes the order of the product.
TEST(AxisMapRotations, TransformPoseAppliesBothSides)
{
    AxisMap map;
    map.sourceToUrdf = kRotZ90;
    map.coilBodyToUrdf = kRotX90;
    const double h = std::sqrt(0.5);

    const AxisMap::Pose identityInput = map.transformPose({0.1, 0.2, 0.3}, {1, 0, 0, 0});
    EXPECT_NEAR(identityInput.position[0], -0.2, 1e-15);
    EXPECT_NEAR(identityInput.position[1], 0.1, 1e-15);
    EXPECT_NEAR(identityInput.position[2], 0.3, 1e-15);
    // Rz(90) * Rx(90)
    expectQuaternionNear(identityInput.orientation, {0.5, 0.5, 0.5, 0.5});

    // A zero quaternion is the identity rotation; an unnormalised one is normalised.
    expectQuaternionNear(map.transformPose({0, 0, 0}, {0, 0, 0, 0}).orientation, {0.5, 0.5, 0.5, 0.5});
    // This input has length 2, so normalising halves each component.
    expectQuaternionNear(AxisMap{}.transformPose({0, 0, 0}, {2 * h, 0, 0, 2 * h}).orientation, {h, 0, 0, h});
    // A NaN must end as the identity rotation and not spread into the pose.
    expectQuaternionNear(AxisMap{}.transformPose({0, 0, 0}, {NAN, 0, 0, 0}).orientation, {1, 0, 0, 0});
}

}  // namespace
}  // namespace tav
