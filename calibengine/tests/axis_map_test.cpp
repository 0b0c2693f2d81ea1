/*
 * Checks how an axis map is read from a JSON document and then applied to one frame of five coil
 * poses. The parsing tests take the embedded document or build one with doc(), and compare both
 * matrices with kBuiltIn; failing inputs must give an exact error text and leave the map as it
 * was. The transform tests push 15 position and 20 quaternion values through a map, with the
 * built-in matrices or with identity matrices, where unit scaling, reordering, normalisation and
 * sign choice show up on their own.
 */
#include "frontend/axis_map.h"
#include "frontend/embedded_documents.h"
#include "support/npz_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace calibengine {
namespace {

// Takes (x, y, z) to (-x, z, y). The determinant is +1, so this is a proper rotation, and entries
// of -1, 0 and 1 are exact in floating point, which lets the tests compare with EXPECT_EQ.
const Eigen::Matrix3d kBuiltIn = (Eigen::Matrix3d() << -1, 0, 0, 0, 0, 1, 0, 1, 0).finished();

// Both values are pasted in as they are, so a caller can pass a nested array, a flat one or
// deliberately malformed text.
std::string doc(const std::string& source, const std::string& coil)
{
    return "{\"R_source_hw_to_urdf\": " + source + ", \"R_coil_body_hw_to_urdf\": " + coil + "}";
}

TEST(AxisMap, EmbeddedDocumentReadsTheBuiltInMatrices)
{
    const std::string text(embedded::axmap_json());
    // Pins the byte count of the embedded text, so even a whitespace edit there has to be matched
    // here.
    EXPECT_EQ(text.size(), 488u);
    AxisMap map;
    std::string err;
    ASSERT_TRUE(AxisMap::from_json(text, &map, &err)) << err;
    EXPECT_EQ(map.R_source_hw_to_urdf, kBuiltIn);
    EXPECT_EQ(map.R_coil_body_hw_to_urdf, kBuiltIn);

    double posMm[15] = {10, 20, 30};
    // Coil 0 has w = 2 and needs normalising; the other four have zero norm and must come out as
    // the identity, not as NaN from a division by zero.
    double quatXyzw[20] = {0, 0, 0, 2}; // the rest all zero
    double posM[15];
    double quat[20];
    map.transform_runtime_mm_xyzw(posMm, quatXyzw, posM, quat);
    // (10, 20, 30) mm turns into (-10, 30, 20) mm and is then scaled to metres.
    EXPECT_DOUBLE_EQ(posM[0], -0.010);
    EXPECT_DOUBLE_EQ(posM[1], 0.030);
    EXPECT_DOUBLE_EQ(posM[2], 0.020);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(Eigen::Map<Eigen::Vector4d>(quat + 4 * c), Eigen::Vector4d(1, 0, 0, 0)) << "coil " << c;
    }
}

TEST(AxisMap, DocumentForms)
{
    const std::string nested = "[[-1.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.0, 1.0, 0.0]]";
    const std::string flat = "[-1, 0, 0, 0, 0, 1e0, 0, +1, 0]";
    const std::string ten = "[-1, 0, 0, 0, 0, 1, 0, 1, 0, 5]";
    const std::string filePath = test::temp_path("axmap_forms.json");
    const std::string fileText = doc(flat, nested);
    test::write_bytes(filePath, test::Bytes(fileText.begin(), fileText.end()));

    // Input that starts with a brace after optional blanks is read as JSON text. A leading
    // byte-order mark or an empty string makes it a path instead, which is why those errors quote
    // the input after "cannot open".
    const struct Case {
        const char* what;
        std::string input;
        std::string error; // empty: reads the built-in matrices
    } cases[] = {
        {"nested", doc(nested, nested), ""},
        {"flat with 1e0 and +1", doc(flat, flat), ""},
        {"ten numbers read nine", doc(ten, ten), ""},
        {"blank and line feed before the brace", " \n\t" + doc(nested, nested), ""},
        {"a file path", filePath, ""},
        {"eight numbers", doc("[-1, 0, 0, 0, 0, 1, 0, 1]", nested), "axmap JSON: bad 3x3 for R_source_hw_to_urdf"},
        {"NaN word", doc("[NaN, 0, 0, 0, 0, 1, 0, 1, 0]", nested), "axmap JSON: bad 3x3 for R_source_hw_to_urdf"},
        {"-Infinity word", doc("[-Infinity, 0, 0, 0, 0, 1, 0, 1, 0]", nested),
         "axmap JSON: bad 3x3 for R_source_hw_to_urdf"},
        {"no bracket", doc("1", nested), "axmap JSON: bad 3x3 for R_source_hw_to_urdf"},
        {"coil key missing", "{\"R_source_hw_to_urdf\": " + nested + "}",
         "axmap JSON missing key R_coil_body_hw_to_urdf"},
        {"no colon", "{\"R_source_hw_to_urdf\" " + nested + "}", "axmap JSON: expected ':' after R_source_hw_to_urdf"},
        {"byte-order mark makes a path", "\xEF\xBB\xBF{}", "cannot open axmap JSON: \xEF\xBB\xBF{}"},
        {"empty is a path", "", "cannot open axmap JSON: "},
    };
    for (const Case& c : cases) {
        AxisMap map;
        // A marker value: success must overwrite it, failure must leave it. The "coil key missing"
        // case has a valid source matrix, so it shows that nothing is stored until both matrices
        // have been read.
        map.R_source_hw_to_urdf(0, 0) = 42.0;
        std::string err;
        const bool ok = AxisMap::from_json(c.input, &map, &err);
        if (c.error.empty()) {
            ASSERT_TRUE(ok) << c.what << ": " << err;
            EXPECT_EQ(map.R_source_hw_to_urdf, kBuiltIn) << c.what;
            EXPECT_EQ(map.R_coil_body_hw_to_urdf, kBuiltIn) << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(err, c.error) << c.what;
            EXPECT_EQ(map.R_source_hw_to_urdf(0, 0), 42.0) << c.what << ": map changed";
            EXPECT_EQ(map.R_coil_body_hw_to_urdf, Eigen::Matrix3d::Zero()) << c.what;
        }
    }
    std::string err;
    EXPECT_FALSE(AxisMap::from_json(doc(nested, nested), nullptr, &err));
    EXPECT_EQ(err, "AxisMap::from_json: null out");
}

TEST(AxisMap, IdentityMapReordersAndNormalises)
{
    AxisMap map;
    map.R_source_hw_to_urdf.setIdentity();
    map.R_coil_body_hw_to_urdf.setIdentity();
    double posMm[15] = {1000, -2000, 3};
    // Coil 0 has norm sqrt(0.04 + 0.16 + 0.16) = 0.6, the divisor in the expectations below.
    double quatXyzw[20] = {0.2, 0.4, 0.0, -0.4, /*coil 1*/ NAN, 0, 0, 1};
    double posM[15];
    double quat[20];
    map.transform_runtime_mm_xyzw(posMm, quatXyzw, posM, quat);
    EXPECT_DOUBLE_EQ(posM[0], 1.0);
    EXPECT_DOUBLE_EQ(posM[1], -2.0);
    EXPECT_DOUBLE_EQ(posM[2], 0.003);
    // (w, x, y, z) = (-0.4, 0.2, 0.4, 0) / 0.6 comes back with w >= 0: all four signs flip.
    EXPECT_NEAR(quat[0], 0.4 / 0.6, 1e-12);
    EXPECT_NEAR(quat[1], -0.2 / 0.6, 1e-12);
    EXPECT_NEAR(quat[2], -0.4 / 0.6, 1e-12);
    EXPECT_NEAR(quat[3], 0.0, 1e-12);
    // Index 4 is coil 1's w, while the NaN went in as its x, so the whole quaternion is spoiled
    // and not replaced by the identity.
    EXPECT_TRUE(std::isnan(quat[4])) << "a non-finite attitude must stay visible";
}

TEST(AxisMap, MatrixToQuaternionTiesFallToLaterBranches)
{
    // A 180-degree turn about x: trace -1; M00 > M11 and M00 > M22 picks x.
    AxisMap map;
    map.R_source_hw_to_urdf.setIdentity();
    map.R_coil_body_hw_to_urdf.setIdentity();
    // All inputs are half turns with w = 0, so the sign cannot come from w. The -z case returns +z
    // because q and -q give the same rotation matrix.
    struct Case {
        Eigen::Vector4d inWxyz;
        Eigen::Vector4d outWxyz;
    } const cases[] = {
        {{0, 1, 0, 0}, {0, 1, 0, 0}},
        {{0, 0, 1, 0}, {0, 0, 1, 0}},
        {{0, 0, 0, -1}, {0, 0, 0, 1}},
        // About (1, 1, 0)/sqrt2: M00 == M11 > M22 falls to the y branch.
        {{0, M_SQRT1_2, M_SQRT1_2, 0}, {0, M_SQRT1_2, M_SQRT1_2, 0}},
    };
    for (const Case& c : cases) {
        double pos[15] = {};
        double in[20] = {};
        double posOut[15];
        double out[20];
        // A view onto the first four entries of the input array: assigning to it sets coil 0 and
        // leaves the other coils zero. transform_poses takes w first, unlike the runtime call
        // above.
        Eigen::Map<Eigen::Vector4d> first(in);
        first = c.inWxyz;
        map.transform_poses(pos, in, posOut, out);
        EXPECT_TRUE(Eigen::Map<Eigen::Vector4d>(out).isApprox(c.outWxyz, 1e-12)) << c.inWxyz.transpose();
    }
}

} // namespace
} // namespace calibengine
