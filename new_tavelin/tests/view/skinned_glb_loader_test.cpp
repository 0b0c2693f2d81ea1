/*
 * Checks the skinned model loader by building a hand or body rig in memory, changing one detail,
 * passing it through a .glb file and examining the SkinnedModel that comes back. Many tests are
 * tables whose edit function alters the tinygltf model before load() writes it. Expected joint
 * numbers rest on the generated hand's layout, with the armature as node 0, bone k as node 1 + k
 * and the skin listing the bones in reverse. Hand mode repairs units and rebinds the skin at rest,
 * while body mode keeps the file's transforms. Refusals are read from loaded and error. The
 * bone-name and finger-ray helpers are also tested directly, without a file.
 */
#include "skin_test_support.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tav {
namespace {

using fixture::HandGlbOptions;
using testing::SkinFileTest;

// Node of hand bone k in the generated rig (node 0 is the armature).
constexpr int nodeOfBone(int bone)
{
    return 1 + bone;
}

// Goes from bone to joint through boneJoint and takes the translation column of that joint's rest
// world matrix. The bone must have been matched, because a boneJoint of -1 would turn into a huge
// index.
QVector3D restPosition(const SkinnedModel& model, int bone)
{
    return model.restWorldMatrices()[std::size_t(model.boneJoint[std::size_t(bone)])].column(3).toVector3D();
}

// At most one prefix and one suffix come off, so a doubled prefix or "_l_r" leaves the inner one
// in place. The prefix is case-sensitive, while the side letter may be of either case. A lone "r"
// has no underscore and stays, and a name made up of the prefix alone gives an empty key.
TEST(SkinBoneKey, StripsOnePrefixAndOneSideSuffix)
{
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"pasted__Index_MCP_Joint_l", "Index_MCP_Joint"},
        {"Index_MCP_Joint_R", "Index_MCP_Joint"},
        {"pasted__pasted__Index_MCP_Joint", "pasted__Index_MCP_Joint"},
        {"pasted__", ""},
        {"_L", ""},
        {"Hand_Root_x", "Hand_Root_x"},
        {"Pasted__Hand_Root", "Pasted__Hand_Root"},
        {"Hand_Root_l_r", "Hand_Root_l"},
        {"r", "r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skinBoneKey(c.name), c.key) << c.name;
    }
}

TEST_F(SkinFileTest, HandBonesMatchByKeyAndTheLowerJointWins)
{
    const struct {
        const char* what;
        std::function<void(tinygltf::Model&)> edit;
        int expectedJoint;
    } cases[] = {
        {"prefix and _l", [](tinygltf::Model&) {}, nodeOfBone(5)},
        {"_R", [](tinygltf::Model& m) { m.nodes[nodeOfBone(5)].name = "Index_MCP_Joint_R"; }, nodeOfBone(5)},
        {"lower-case first letter", [](tinygltf::Model& m) { m.nodes[nodeOfBone(5)].name = "index_MCP_Joint"; }, -1},
        {"prefix twice",
         [](tinygltf::Model& m) { m.nodes[nodeOfBone(5)].name = "pasted__pasted__Index_MCP_Joint"; }, -1},
        {"tie", [](tinygltf::Model& m) { m.nodes[0].name = "Index_MCP_Joint"; }, 0},
    };
    for (const auto& c : cases) {
        tinygltf::Model gltf = fixture::makeHandGltf();
        c.edit(gltf);
        const SkinnedModel model = load(gltf);
        // A hand bone without a match does not fail the load. It is only marked with -1, so code
        // that uses boneJoint has to allow for that.
        ASSERT_TRUE(model.loaded) << c.what << ": " << model.error;
        EXPECT_EQ(model.boneJoint[5], c.expectedJoint) << c.what;
    }
    const SkinnedModel full = load(fixture::makeHandGltf());
    for (int k = 0; k < kHandBoneCount; ++k) {
        EXPECT_EQ(full.boneJoint[std::size_t(k)], nodeOfBone(k)) << kHandBoneNames[std::size_t(k)];
        // Skin joints are listed in reverse bone order.
        EXPECT_EQ(full.bonePaletteIndex[std::size_t(k)], kHandBoneCount - 1 - k);
    }
}

TEST_F(SkinFileTest, JointsKeepParentsBeforeChildrenAndLeaveCyclesAndStrayChildrenOut)
{
    tinygltf::Model gltf = fixture::makeHandGltf();
    // Neither 999 nor -1 is a node. Such child entries must be passed over without dropping the
    // nodes that list them.
    gltf.nodes[0].children.push_back(999);
    gltf.nodes[nodeOfBone(8)].children.push_back(-1);
    tinygltf::Node a;
    a.name = "loopA";
    tinygltf::Node b;
    b.name = "loopB";
    const int first = int(gltf.nodes.size());
    // Each node is the other's child, so neither can be reached from a root. A walk that simply
    // followed children from one of them would never end.
    a.children = {first + 1};
    b.children = {first};
    gltf.nodes.push_back(a);
    gltf.nodes.push_back(b);
    const SkinnedModel model = load(gltf);
    ASSERT_TRUE(model.loaded) << model.error;

    EXPECT_EQ(model.joints[0].parent, -1);
    // The parent link inside the loop is still recorded, so following parents upwards is only sure
    // to end for joints listed in jointOrder.
    EXPECT_EQ(model.joints[std::size_t(first)].parent, first + 1);
    // Exactly the two looped joints are left out, which also shows that the two stray child
    // entries cost no real joint its place.
    ASSERT_EQ(model.jointOrder.size(), model.joints.size() - 2);
    std::vector<bool> placed(model.joints.size(), false);
    for (const int j : model.jointOrder) {
        const int parent = model.joints[std::size_t(j)].parent;
        // Going through the order once, each joint's parent must already be marked. World matrices
        // can then be built in a single pass, with the parent's matrix ready when the child needs
        // it.
        EXPECT_TRUE(parent < 0 || placed[std::size_t(parent)]) << j;
        placed[std::size_t(j)] = true;
    }
    EXPECT_FALSE(placed[std::size_t(first)]);
    // A joint outside the order is never given a computed matrix and stays at identity.
    EXPECT_TRUE(model.restWorldMatrices()[std::size_t(first)].isIdentity());
}

// In hand mode, a root scale close to 0.01 on each axis marks a centimetre rig: the root scale
// becomes 1 and the joints are turned into metres, so a wrist offset of 1 becomes 0.01. The uneven
// scale 0.0105, 0.0095, 0.01 still counts, and the wrist gets exactly 0.01, not 0.0105. A scale of
// 0.0115 is too far off and stays, as does everything in body mode.
TEST_F(SkinFileTest, HandUnitsAndRootScalesAreRepairedInHandModeOnly)
{
    const struct {
        const char* what;
        bool centimetres;
        std::array<double, 3> rootScale;
        SkinLoadMode mode;
        float wristTranslation;  // x of the wrist's translation after loading
        float rootScaleAfter;    // x of the armature's scale after loading
    } cases[] = {
        {"centimetres under 0.01", true, {0.01, 0.01, 0.01}, SkinLoadMode::Hand, 0.01f, 1.0f},
        {"metres", false, {1.0, 1.0, 1.0}, SkinLoadMode::Hand, 0.01f, 1.0f},
        {"near 0.01, hand", true, {0.0105, 0.0095, 0.01}, SkinLoadMode::Hand, 0.01f, 1.0f},
        {"near 0.01, body", true, {0.0105, 0.0095, 0.01}, SkinLoadMode::Body, 1.0f, 0.0105f},
        {"0.0115 is no unit node", false, {0.0115, 0.0115, 0.0115}, SkinLoadMode::Hand, 0.01f, 0.0115f},
    };
    for (const auto& c : cases) {
        HandGlbOptions options;
        options.centimetres = c.centimetres;
        options.rootScale = c.rootScale;
        const SkinnedModel model = load(fixture::makeHandGltf(options), c.mode);
        ASSERT_TRUE(model.loaded) << c.what << ": " << model.error;
        EXPECT_FLOAT_EQ(model.joints[nodeOfBone(0)].translation[0], c.wristTranslation) << c.what;
        EXPECT_FLOAT_EQ(model.joints[0].scale[0], c.rootScaleAfter) << c.what;
        if (c.mode == SkinLoadMode::Hand) {
            // From the wrist to bone 12 is 18 cm at rest, times whatever root scale is left. For
            // the unrepaired 0.0115 that is 0.18 * 0.0115 = 0.00207 m, so the same check covers
            // repaired and untouched rigs.
            EXPECT_NEAR((restPosition(model, 0) - restPosition(model, 12)).length(), 0.18f * c.rootScaleAfter, 1e-5f)
                << c.what;
        }
    }
}

// The skeleton and the mesh can be in different units, so repairing one must not leave the other
// 100 times too large or too small. A rig written in metres under a root scale of 1 serves as the
// reference for both cases.
TEST_F(SkinFileTest, MeshAndSkeletonAgreeInSizeAfterTheUnitRepairs)
{
    HandGlbOptions metres;
    metres.centimetres = false;
    metres.rootScale = {1.0, 1.0, 1.0};
    const SkinnedModel reference = load(fixture::makeHandGltf(metres));
    ASSERT_TRUE(reference.loaded) << reference.error;
    const struct {
        const char* what;
        bool centimetres;
        bool meshThroughRootScale;
    } cases[] = {
        {"centimetres under a 0.01 root", true, false},
        {"centimetre joints under a 0.01 root over a mesh in metres", true, true},
    };
    for (const auto& c : cases) {
        HandGlbOptions options;
        options.centimetres = c.centimetres;
        options.meshThroughRootScale = c.meshThroughRootScale;
        const SkinnedModel model = load(fixture::makeHandGltf(options));
        ASSERT_TRUE(model.loaded) << c.what << ": " << model.error;
        EXPECT_NEAR((restPosition(model, 0) - restPosition(model, 12)).length(), 0.18f, 1e-5f) << c.what;
        const std::vector<float>& positions = model.primitives[0].positions;
        // The sizes must match before the loop below, which uses the same index for both arrays.
        ASSERT_EQ(positions.size(), reference.primitives[0].positions.size()) << c.what;
        float largestMissM = 0.0f;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            // Only the worst deviation is kept, so a wrong unit gives one failure per case instead
            // of one per coordinate.
            largestMissM = std::max(largestMissM, std::fabs(positions[i] - reference.primitives[0].positions[i]));
        }
        EXPECT_LT(largestMissM, 1e-6f) << c.what;
    }
}

TEST_F(SkinFileTest, NodeMatrixStandsForTranslationRotationAndScale)
{
    // Entries 8..10 of a column-major matrix are its third column.
    const auto mirrorTip = [](tinygltf::Node& node) {
        // A generated node carries either a matrix or separate parts. Negating the matrix's third
        // column has the same effect as a z scale of -1, so both rigs get the same mirror.
        if (node.matrix.empty()) {
            node.scale = {1.0, 1.0, -1.0};
        } else {
            for (int e = 8; e < 11; ++e) {
                node.matrix[std::size_t(e)] = -node.matrix[std::size_t(e)];
            }
        }
    };
    const struct {
        const char* what;
        bool mirroredTip;
    } cases[] = {{"as exported", false}, {"a mirrored fingertip", true}};
    for (const auto& c : cases) {
        tinygltf::Model trsGltf = fixture::makeHandGltf();
        HandGlbOptions options;
        options.matrixNodes = true;
        tinygltf::Model matrixGltf = fixture::makeHandGltf(options);
        // These two checks make sure that the generated rig really uses matrices. Otherwise the
        // comparison would set two identical files against each other and prove nothing.
        ASSERT_TRUE(matrixGltf.nodes[nodeOfBone(5)].translation.empty());
        ASSERT_EQ(matrixGltf.nodes[0].matrix.size(), 16u);
        if (c.mirroredTip) {
            // A mirror cannot be expressed as a rotation, so a loader that splits the matrix has
            // to carry the sign into the scale.
            mirrorTip(trsGltf.nodes[nodeOfBone(20)]);
            mirrorTip(matrixGltf.nodes[nodeOfBone(20)]);
        }
        const SkinnedModel trs = load(trsGltf);
        const SkinnedModel matrix = load(matrixGltf);
        ASSERT_TRUE(matrix.loaded) << c.what << ": " << matrix.error;
        // The armature's 0.01 comes out of the matrix, so the root-scale repair still finds it.
        EXPECT_FLOAT_EQ(matrix.joints[0].scale[0], 1.0f) << c.what;
        // World matrices are compared instead of the separate parts because the split is not
        // unique: a quaternion and its negative are the same rotation, and a mirror may be put on
        // any axis with a matching rotation.
        const std::vector<QMatrix4x4> expected = trs.restWorldMatrices();
        const std::vector<QMatrix4x4> world = matrix.restWorldMatrices();
        ASSERT_EQ(world.size(), expected.size());
        for (std::size_t j = 0; j < world.size(); ++j) {
            float largestMiss = 0.0f;
            for (int e = 0; e < 16; ++e) {
                largestMiss = std::max(largestMiss, std::fabs(world[j].constData()[e] - expected[j].constData()[e]));
            }
            EXPECT_LT(largestMiss, 1e-5f) << c.what << ": joint " << j << " " << matrix.joints[j].name;
        }
        for (std::size_t k = 0; k < std::size_t(kHandBoneCount); ++k) {
            EXPECT_NEAR(matrix.restBoneLength[k], trs.restBoneLength[k], 1e-6f) << c.what << ": bone " << k;
        }
    }
}

TEST_F(SkinFileTest, TransformsNotFiniteInSinglePrecisionAreRefusedNamingTheJoint)
{
    // Node 7 is the index finger's middle joint, under its base; node 9 is its tip.
    const std::string indexMiddle = "joint 7 \"pasted__Index_PIP_Joint_l\": ";
    const std::string indexTip = "joint 9 \"pasted__Index_Tip_Joint_l\": ";
    const auto scaleBy = [](tinygltf::Node& node, double s) { node.scale = {s, s, s}; };
    // Most of these numbers are ordinary doubles that turn infinite as floats, whose range ends
    // near 3.4e38. A scale of 1e-39 still fits as a tiny float, but its inverse of 1e39 does not,
    // so that case is reported against the inverse bind matrix instead of the rest transform.
    const struct {
        const char* what;
        bool matrixNodes;
        std::function<void(tinygltf::Model&)> edit;
        std::string error;
    } cases[] = {
        {"translation 1e39", false,
         [](tinygltf::Model& m) { m.nodes[nodeOfBone(6)].translation[1] = 1e39; },
         indexMiddle + "rest transform not finite in single precision"},
        {"scale 1e300", false, [&](tinygltf::Model& m) { scaleBy(m.nodes[nodeOfBone(6)], 1e300); },
         indexMiddle + "rest transform not finite in single precision"},
        {"rotation -1e300", false,
         [](tinygltf::Model& m) { m.nodes[nodeOfBone(6)].rotation[0] = -1e300; },
         indexMiddle + "rest transform not finite in single precision"},
        {"matrix translation 1e39", true,
         [](tinygltf::Model& m) { m.nodes[nodeOfBone(6)].matrix[13] = 1e39; },
         indexMiddle + "rest transform not finite in single precision"},
        {"matrix entry 1e300", true,
         [](tinygltf::Model& m) { m.nodes[nodeOfBone(6)].matrix[0] = 1e300; },
         indexMiddle + "rest transform not finite in single precision"},
        {"scales whose product passes float's range", false,
         [&](tinygltf::Model& m) {
             // Each scale fits in a float on its own, but once the armature's 0.01 is repaired to
             // 1, the child's world scale is 1e20 * 1e20 = 1e40. The refusal therefore names joint
             // 7, since joint 6 above it is still finite.
             scaleBy(m.nodes[nodeOfBone(5)], 1e20);
             scaleBy(m.nodes[nodeOfBone(6)], 1e20);
         },
         indexMiddle + "rest transform not finite in single precision"},
        {"scale 1e-39, whose inverse passes float's range", false,
         [&](tinygltf::Model& m) { scaleBy(m.nodes[nodeOfBone(8)], 1e-39); },
         indexTip + "inverse bind matrix not finite in single precision"},
    };
    for (const auto& c : cases) {
        HandGlbOptions options;
        options.matrixNodes = c.matrixNodes;
        tinygltf::Model gltf = fixture::makeHandGltf(options);
        c.edit(gltf);
        const SkinnedModel model = load(gltf);
        EXPECT_FALSE(model.loaded) << c.what;
        // The whole text is compared, so changing the loader's wording or its way of naming a
        // joint means changing this table too.
        EXPECT_EQ(model.error, c.error) << c.what;
    }
}

TEST_F(SkinFileTest, HandModeRebindsAtRestAndMeasuresLengthsAndWristDirections)
{
    const SkinnedModel model = load(fixture::makeHandGltf());
    ASSERT_TRUE(model.loaded) << model.error;
    const std::vector<QMatrix4x4> world = model.restWorldMatrices();
    for (std::size_t i = 0; i < model.skinJoints.size(); ++i) {
        // Rebinding makes each inverse bind matrix the inverse of its joint's rest world matrix.
        // Their product is the identity, so a hand posed at rest leaves its vertices where they
        // are.
        const QMatrix4x4 product = model.inverseBindMatrices[i] * world[std::size_t(model.skinJoints[i])];
        for (int e = 0; e < 16; ++e) {
            EXPECT_NEAR(product.constData()[e], QMatrix4x4().constData()[e], 1e-4f) << "skin joint " << i;
        }
    }
    // Index segments 4, 2.5 and 2 cm; the mesh reaches each segment's end.
    EXPECT_NEAR(model.restBoneLength[5], 0.04f, 1e-6f);
    EXPECT_NEAR(model.restBoneLength[6], 0.025f, 1e-6f);
    EXPECT_NEAR(model.restBoneLength[7], 0.02f, 1e-6f);
    // The wrist and the five fingertips have no next bone in a finger to measure to, so their rest
    // length is 0. Code that divides by a rest length has to leave these six out.
    for (const int zero : {0, 4, 8, 12, 16, 20}) {
        EXPECT_EQ(model.restBoneLength[std::size_t(zero)], 0.0f) << zero;
    }
    EXPECT_TRUE(model.meshLengths);
    for (const auto& chain : kFingerChains) {
        for (int c = 1; c <= 3; ++c) {
            const std::size_t bone = std::size_t(chain[std::size_t(c)]);
            // The rest length is taken between joints and the fitted length from the skinned
            // vertices. They agree here only because the generated mesh ends where the segments
            // do.
            EXPECT_NEAR(model.fitBoneLength[bone], model.restBoneLength[bone], 1e-5f) << bone;
        }
    }
    // The wrist's vertices are the palm, reaching 8 cm along it.
    EXPECT_NEAR(model.fitBoneLength[0], 0.08f, 1e-5f);
    // In the wrist's own axes the middle base lies straight along +Y.
    EXPECT_NEAR(model.wristMiddleDir[0], 0.0f, 1e-5f);
    EXPECT_NEAR(model.wristMiddleDir[1], 1.0f, 1e-5f);
    // The expected direction is a difference in centimetres, 6.3 across and 1 along. Normalising
    // removes the unit and gives about (0.988, 0.157, 0).
    const QVector3D across = QVector3D(2.4f + 3.9f, 1.0f, 0.0f).normalized();
    EXPECT_NEAR(model.wristAcrossDir[0], across.x(), 1e-5f);
    EXPECT_NEAR(model.wristAcrossDir[1], across.y(), 1e-5f);
    EXPECT_NEAR(model.wristAcrossDir[2], 0.0f, 1e-5f);
}

TEST_F(SkinFileTest, BoneWithSkinnedNonBoneChildKeepsItsRestLength)
{
    tinygltf::Model gltf = fixture::makeHandGltf();
    // A helper joint under the index base takes the base's influence in the skin.
    tinygltf::Node helper;
    helper.name = "IndexHelper";
    helper.translation = {0.0, 1.0, 0.0};
    // The index is taken before the push, when the size is the place that the new node will get.
    const int helperNode = int(gltf.nodes.size());
    gltf.nodes.push_back(helper);
    gltf.nodes[nodeOfBone(5)].children.push_back(helperNode);
    // The skin lists the bones in reverse, so bone 5 sits at kHandBoneCount - 1 - 5. Replacing the
    // entry keeps the joint count equal to the number of inverse bind matrices, which the loader
    // requires.
    gltf.skins[0].joints[std::size_t(kHandBoneCount - 1 - 5)] = helperNode;
    const SkinnedModel model = load(gltf);
    ASSERT_TRUE(model.loaded) << model.error;
    // Bone 5 is still matched to its node but has no place in the skin any more, so no vertex
    // weight refers to it.
    EXPECT_EQ(model.bonePaletteIndex[5], -1);
    // With no vertices of its own to measure, the bone falls back to the distance between its
    // joints.
    EXPECT_FLOAT_EQ(model.fitBoneLength[5], model.restBoneLength[5]);
}

TEST_F(SkinFileTest, PrimitivesLackingWhatSkinningNeedsAreSkipped)
{
    const auto addFloatJoints = [](tinygltf::Model& m) {
        tinygltf::Primitive& p = m.meshes[0].primitives[0];
        const std::size_t n = m.accessors[std::size_t(p.attributes["POSITION"])].count;
        // There are four values for each vertex, as JOINTS_0 needs, so count and type are right
        // and only the float component type is wrong.
        const std::vector<float> joints(4 * n, 0.0f);
        p.attributes["JOINTS_0"] = fixture::addAccessor(m, joints.data(), joints.size() * 4, n, TINYGLTF_TYPE_VEC4,
                                                        TINYGLTF_COMPONENT_TYPE_FLOAT);
    };
    // The reference points into the model's accessor list and must not be kept across an
    // addAccessor call, which may move that list.
    const auto accessorOf = [](tinygltf::Model& m, const char* attribute) -> tinygltf::Accessor& {
        return m.accessors[std::size_t(m.meshes[0].primitives[0].attributes[attribute])];
    };
    const struct {
        const char* what;
        std::function<void(tinygltf::Model&)> edit;
    } cases[] = {
        {"no NORMAL", [](tinygltf::Model& m) { m.meshes[0].primitives[0].attributes.erase("NORMAL"); }},
        {"normals of another count", [&](tinygltf::Model& m) { accessorOf(m, "NORMAL").count -= 1; }},
        {"float JOINTS_0", addFloatJoints},
        {"no indices", [](tinygltf::Model& m) { m.meshes[0].primitives[0].indices = -1; }},
        {"index past the vertices",
         [](tinygltf::Model& m) {
             tinygltf::Primitive& p = m.meshes[0].primitives[0];
             // The vertices are numbered 0 to n - 1, so an index of n is the smallest one out of
             // range.
             const std::uint32_t n = std::uint32_t(m.accessors[std::size_t(p.attributes["POSITION"])].count);
             const std::uint32_t indices[3] = {0, 1, n};
             p.indices = fixture::addAccessor(m, indices, sizeof indices, 3, TINYGLTF_TYPE_SCALAR,
                                              TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
         }},
        {"positions past the buffer", [&](tinygltf::Model& m) { accessorOf(m, "POSITION").byteOffset = 1u << 30; }},
        {"offset that wraps in 64 bits",
         [&](tinygltf::Model& m) {
             tinygltf::Accessor& a = accessorOf(m, "POSITION");
             // The view offset of 2^64 - 8 plus 16 comes to 8 in 64 bits. A check on the plain sum
             // would take that for a place inside the buffer.
             a.byteOffset = 16;
             m.bufferViews[std::size_t(a.bufferView)].byteOffset = std::numeric_limits<std::size_t>::max() - 7;
         }},
        {"extent that wraps in 64 bits",
         [&](tinygltf::Model& m) {
             tinygltf::Accessor& a = accessorOf(m, "WEIGHTS_0");
             // 2^60 elements at 252 bytes each come to 2^68 - 2^62 bytes, far more than 64 bits
             // can hold, so the extent has to be checked without relying on the plain product.
             a.count = std::size_t(1) << 60;
             m.bufferViews[std::size_t(a.bufferView)].byteStride = 252;
         }},
        {"positions as VEC4", [&](tinygltf::Model& m) { accessorOf(m, "POSITION").type = TINYGLTF_TYPE_VEC4; }},
    };
    for (const auto& c : cases) {
        HandGlbOptions options;
        // The extra fingertip patch is a second primitive that the edit leaves alone. It shows
        // that one unusable primitive is skipped without taking the others or the load with it.
        options.extraPrimitives = 1;
        tinygltf::Model gltf = fixture::makeHandGltf(options);
        c.edit(gltf);
        const SkinnedModel model = load(gltf);
        ASSERT_TRUE(model.loaded) << c.what << ": " << model.error;
        ASSERT_EQ(model.primitives.size(), 1u) << c.what;
        // The patch has four vertices and so 12 floats, which tells it from the larger hand mesh.
        EXPECT_EQ(model.primitives[0].positions.size(), 12u) << c.what << ": the fingertip patch stays";

        // The same edit without the patch leaves nothing to draw, and only then does the load as a
        // whole fail.
        tinygltf::Model alone = fixture::makeHandGltf();
        c.edit(alone);
        const SkinnedModel none = load(alone);
        EXPECT_FALSE(none.loaded) << c.what;
        EXPECT_EQ(none.error, "no skinned primitives") << c.what;
    }
}

TEST_F(SkinFileTest, AcceptedPrimitiveReadsAttributesAndWeights)
{
    HandGlbOptions options;
    options.extraPrimitives = 2;
    tinygltf::Model gltf = fixture::makeHandGltf(options);
    // Short texture coordinates on the first patch become zeros.
    gltf.accessors[std::size_t(gltf.meshes[0].primitives[1].attributes["TEXCOORD_0"])].count = 3;
    const SkinnedModel model = load(gltf);
    ASSERT_TRUE(model.loaded) << model.error;
    ASSERT_EQ(model.primitives.size(), 3u);
    // The armature and the 21 bones take nodes 0 to 21, so the mesh node comes next.
    EXPECT_EQ(model.firstSkinnedNode, 22);

    const SkinnedPrimitive& hand = model.primitives[0];
    const std::size_t n = std::size_t(fixture::handVertexCount(options));
    ASSERT_EQ(hand.positions.size(), 3 * n);
    EXPECT_EQ(hand.normals.size(), 3 * n);
    EXPECT_EQ(hand.texcoords.size(), 2 * n);
    // The last vertex is a palm vertex wholly on the wrist: byte weights 255, 0, 0, 0.
    const std::vector<float> palmWeights(hand.weights.end() - 4, hand.weights.end());
    EXPECT_EQ(palmWeights, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
    // Vertex joints are places in the palette, stored as floats, and not node numbers. The wrist
    // is node 1, but its palette place is the last one because the skin lists the bones in
    // reverse.
    EXPECT_EQ(hand.joints[4 * (n - 1)], float(model.bonePaletteIndex[0]));
    for (std::size_t v = 0; v < n; ++v) {
        // The first two weights alone add up to 1, since the generated mesh ties a vertex to two
        // bones at most.
        EXPECT_NEAR(hand.weights[4 * v] + hand.weights[4 * v + 1], 1.0f, 1e-6f);
    }
    EXPECT_EQ(model.primitives[1].texcoords, std::vector<float>(8, 0.0f));
    // The second patch keeps its own coordinates, so the zeros apply to the faulty primitive
    // alone.
    EXPECT_NE(model.primitives[2].texcoords, std::vector<float>(8, 0.0f));
}

// Metallic and roughness both at about 1 are what a file holds when nobody set them, as 1 is
// glTF's default. Together with a texture they are replaced by 0 and 0.5. The pair 0.995, 0.995 is
// still replaced, but a metallic of 0.99 is kept, and without a texture 1 and 1 stand.
TEST_F(SkinFileTest, MaterialFactorsAreReadAndExportedDefaultsWithATextureBecomeDielectric)
{
    // Factors beyond float's range keep the defaults: white, metallic 0, roughness 0.5.
    const struct {
        double metallic, roughness;
        bool texture;
        float expectMetallic, expectRoughness;
        // The two green values have defaults so that only the last case, with its factor of 1e300,
        // has to state them.
        double green = 0.8;
        float expectGreen = 0.8f;
    } cases[] = {
        {1.0, 1.0, true, 0.0f, 0.5f},
        {1.0, 1.0, false, 1.0f, 1.0f},
        {0.995, 0.995, true, 0.0f, 0.5f},
        {0.99, 1.0, true, 0.99f, 1.0f},
        {0.3, 0.7, true, 0.3f, 0.7f},
        {1e39, -1e300, false, 0.0f, 0.5f, 1e300, 1.0f},
    };
    for (const auto& c : cases) {
        HandGlbOptions options;
        options.texture = c.texture ? fixture::GlbTexture::Rgb : fixture::GlbTexture::None;
        tinygltf::Model gltf = fixture::makeHandGltf(options);
        gltf.materials[0].pbrMetallicRoughness.metallicFactor = c.metallic;
        gltf.materials[0].pbrMetallicRoughness.roughnessFactor = c.roughness;
        gltf.materials[0].pbrMetallicRoughness.baseColorFactor[1] = c.green;
        const SkinnedModel model = load(gltf);
        ASSERT_TRUE(model.loaded) << model.error;
        EXPECT_FLOAT_EQ(model.primitives[0].metallic, c.expectMetallic) << c.metallic << " " << c.texture;
        EXPECT_FLOAT_EQ(model.primitives[0].roughness, c.expectRoughness) << c.roughness << " " << c.texture;
        EXPECT_FLOAT_EQ(model.primitives[0].baseColor[1], c.expectGreen) << c.green;
    }
}

// Replaces the base-colour image's bytes by an encoded image of Qt's.
void replaceImage(tinygltf::Model& gltf, const QImage& image)
{
    QByteArray png;
    QBuffer device(&png);
    device.open(QIODevice::WriteOnly);
    // The assertion ends only this helper, not the test that called it, and it compiles only
    // because the helper returns void.
    ASSERT_TRUE(image.save(&device, "PNG"));
    // The image is pointed at a view of its own, so the encoded bytes may be longer or shorter
    // than those they replace.
    gltf.images[0].bufferView = fixture::addBufferView(gltf, png.constData(), std::size_t(png.size()));
}

TEST_F(SkinFileTest, TextureBecomesRgbaOfEightBitChannelsOrStaysBlank)
{
    {
        HandGlbOptions options;
        const SkinnedModel model = load(fixture::makeHandGltf(options));
        ASSERT_EQ(model.textureWidth, 2);
        ASSERT_EQ(model.textureHeight, 1);
        // The source image has no alpha channel, so each pixel gets an alpha of 255 to fill out
        // four bytes.
        EXPECT_EQ(model.texturePixels, (std::vector<std::uint8_t>{40, 70, 100, 255, 130, 160, 190, 255}));
    }
    {
        HandGlbOptions options;
        options.texture = fixture::GlbTexture::Grey;
        const SkinnedModel model = load(fixture::makeHandGltf(options));
        ASSERT_EQ(model.textureWidth, 2);
        // A grey image keeps its size, but its pixels stay zero: 2 * 1 * 4 = 8 bytes. Having a
        // width is therefore no proof that there is colour to show.
        EXPECT_EQ(model.texturePixels, std::vector<std::uint8_t>(8, 0));
    }
    {
        HandGlbOptions options;
        options.texture = fixture::GlbTexture::None;
        const SkinnedModel model = load(fixture::makeHandGltf(options));
        // Without a texture the width is 0 and there are no pixels, unlike the blank texture
        // above, which has a size.
        EXPECT_EQ(model.textureWidth, 0);
        EXPECT_TRUE(model.texturePixels.empty());
    }
    {
        tinygltf::Model gltf = fixture::makeHandGltf();
        QImage rgba(2, 1, QImage::Format_RGBA8888);
        rgba.setPixelColor(0, 0, QColor(1, 2, 3, 4));
        rgba.setPixelColor(1, 0, QColor(5, 6, 7, 8));
        replaceImage(gltf, rgba);
        const SkinnedModel model = load(gltf);
        // The alphas 4 and 8 come through as they are, and the colours are not multiplied by them.
        EXPECT_EQ(model.texturePixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    {
        // Sixteen bits per channel are not copied as if they were eight.
        tinygltf::Model gltf = fixture::makeHandGltf();
        QImage deep(2, 1, QImage::Format_RGBA64);
        deep.fill(QColor(200, 100, 50, 255));
        replaceImage(gltf, deep);
        const SkinnedModel model = load(gltf);
        ASSERT_TRUE(model.loaded) << model.error;
        EXPECT_EQ(model.textureWidth, 2);
        EXPECT_EQ(model.texturePixels, std::vector<std::uint8_t>(8, 0));
    }
}

// The palette holds 96 joints. That many still load, and 97 are refused outright instead of being
// cut down to fit.
TEST_F(SkinFileTest, BodyModelsFitThePaletteOrAreRefused)
{
    const struct {
        int joints;
        bool loads;
    } cases[] = {{65, true}, {96, true}, {97, false}};
    for (const auto& c : cases) {
        fixture::BodyGlbOptions options;
        options.jointCount = c.joints;
        const SkinnedModel model = load(fixture::makeBodyGltf(options), SkinLoadMode::Body);
        EXPECT_EQ(model.loaded, c.loads) << c.joints;
        EXPECT_EQ(model.error, c.loads ? "" : "body skin_joints exceed palette") << c.joints;
        // This holds for the refused case too: the joints and the primitives are already in the
        // model when the limit fails, so only loaded tells whether it may be used.
        EXPECT_EQ(model.skinJoints.size(), std::size_t(c.joints));
        EXPECT_EQ(model.mode, int(SkinLoadMode::Body));
        // None of the body's joints is matched to a hand bone, so every entry stays at -1.
        for (const int j : model.boneJoint) {
            EXPECT_EQ(j, -1);
        }
        EXPECT_TRUE(model.primitives[0].palmRegion.empty());
    }
    // Body mode keeps the file's inverse bind matrices: the hips' rest position.
    const SkinnedModel body = load(fixture::makeBodyGltf(), SkinLoadMode::Body);
    EXPECT_EQ(body.joints[0].name, "mixamorig:Hips");
    // The hips stand at a height of 100 in the file's own units, so the inverse moves by -100.
    // Turning the units into metres, as hand mode does, would give -1 here.
    EXPECT_NEAR(body.inverseBindMatrices[0].column(3).y(), -100.0f, 1e-4f);
}

TEST_F(SkinFileTest, FailuresNameTheirCause)
{
    const struct {
        const char* what;
        std::function<void(tinygltf::Model&)> edit;
        const char* error;
    } cases[] = {
        {"no skin", [](tinygltf::Model& m) { m.skins.clear(); }, "GLB has no skin/nodes"},
        {"no inverse bind matrices", [](tinygltf::Model& m) { m.skins[0].inverseBindMatrices = -1; },
         "skin missing inverseBindMatrices"},
        {"accessor index outside", [](tinygltf::Model& m) { m.skins[0].inverseBindMatrices = 9999; },
         "bad inverseBindMatrices accessor"},
        {"not MAT4",
         [](tinygltf::Model& m) { m.accessors[std::size_t(m.skins[0].inverseBindMatrices)].type = TINYGLTF_TYPE_MAT3; },
         "bad inverseBindMatrices accessor"},
        {"one joint more", [](tinygltf::Model& m) { m.skins[0].joints.push_back(1); },
         "inverseBindMatrices count mismatch"},
        {"count beyond the buffer",
         [](tinygltf::Model& m) {
             // A float MAT4 takes 64 bytes, and 2^61 * 64 = 2^67 comes to 0 in 64 bits, so a size
             // check on the plain product would pass. Comparing the count with the number of
             // joints catches it.
             m.accessors[std::size_t(m.skins[0].inverseBindMatrices)].count = std::size_t(1) << 61;
         },
         "inverseBindMatrices count mismatch"},
        {"mesh node without skin", [](tinygltf::Model& m) { m.nodes.back().skin = -1; }, "no skinned primitives"},
        {"image data past the buffer",
         [](tinygltf::Model& m) { m.bufferViews[std::size_t(m.images[0].bufferView)].byteLength = std::size_t(1) << 30; },
         "image[0] bufferView lies outside its buffer.\n"},
    };
    // Each case starts from a fresh rig that would load, so the single edit is the only cause of
    // the refusal.
    for (const auto& c : cases) {
        tinygltf::Model gltf = fixture::makeHandGltf();
        c.edit(gltf);
        const SkinnedModel model = load(gltf);
        EXPECT_FALSE(model.loaded) << c.what;
        EXPECT_EQ(model.error, c.error) << c.what;
    }

    SkinnedModel model;
    EXPECT_FALSE(loadSkinnedGlb(dir_.filePath(QStringLiteral("absent.glb")), SkinLoadMode::Hand, model));
    EXPECT_FALSE(model.loaded);
    // Only the presence of a message is checked for an absent file. Its wording is not fixed here,
    // unlike in the cases above.
    EXPECT_FALSE(model.error.empty());
    // After a failed load a bone reads -1 and not 0, which would pass for a match with the first
    // joint.
    EXPECT_EQ(model.boneJoint[0], -1);
}

TEST_F(SkinFileTest, PalmRegionsFollowTheNearestFingerRay)
{
    const SkinnedModel model = load(fixture::makeHandGltf());
    ASSERT_TRUE(model.palmValid);
    const SkinnedPrimitive& prim = model.primitives[0];
    const std::size_t n = prim.positions.size() / 3;
    ASSERT_EQ(prim.palmRegion.size(), n);
    // The palm's 25 vertices are the last ones of the hand mesh, so the first of them is found by
    // counting back from the end.
    const std::size_t palm = std::size_t(fixture::handVertexCount({})) - 25;
    for (std::size_t v = 0; v < n; ++v) {
        if (v < palm) {
            // A vertex outside the palm keeps -1, while a palm vertex holds the number of its
            // finger, from 0 for the thumb to 4 for the little finger.
            EXPECT_EQ(prim.palmRegion[v], -1) << v;
        } else {
            EXPECT_GE(prim.palmRegion[v], 0) << v;
        }
    }
    // The palm's far corner on the little-finger side, and the row nearest the index base.
    EXPECT_EQ(prim.palmRegion[palm + 20], 4);
    EXPECT_EQ(prim.palmRegion[palm + 24], 1);

    // A base 1e-5 m from the wrist leaves the palm data unusable.
    tinygltf::Model gltf = fixture::makeHandGltf();
    // The offset is in centimetres like the rest of the generated rig, so 0.001 becomes 1e-5 m
    // after the unit repair.
    gltf.nodes[nodeOfBone(5)].translation = {0.001, 0.0, 0.0};
    const SkinnedModel squeezed = load(gltf);
    ASSERT_TRUE(squeezed.loaded) << squeezed.error;
    EXPECT_FALSE(squeezed.palmValid);
    // The regions are left empty instead of being filled with -1, so code that reads them has to
    // check palmValid or the size first. The hand itself still loads.
    EXPECT_TRUE(squeezed.primitives[0].palmRegion.empty());
}

TEST(NearestFingerRay, NearestSegmentWinsAndTiesGoLow)
{
    const QVector3D wrist(0, 0, 0);
    // The bases run from the thumb at 0 to the little finger at 4, and each ray is the segment
    // from the wrist to its base. In the first case, (0.5, 5) is beyond both ends (1, 3) and (0,
    // 3), with a squared distance of 0.25 + 4 = 4.25 to each, so the lower number, 1, wins.
    const std::array<QVector3D, 5> bases{{{2, 1, 0}, {1, 3, 0}, {0, 3, 0}, {-1, 3, 0}, {-2, 2, 0}}};
    const struct {
        QVector3D point;
        int finger;
    } cases[] = {
        {{0.5f, 5, 0}, 1},    // as far from the index as from the middle base: the lower
        {{0, 5, 0}, 2},       // beyond the middle base: clamped to it
        {{-3, 3, 0}, 4},      // little side
        {{0, -1, 0}, 0},      // behind the wrist: every ray is as near, the thumb wins
        {{1.9f, 0.9f, 1}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestFingerRay(c.point, wrist, bases), c.finger) << c.point.x() << "," << c.point.y();
    }
    // A base on the wrist measures to the wrist point, without dividing by zero.
    const std::array<QVector3D, 5> collapsed{{wrist, {1, 3, 0}, {0, 3, 0}, {-1, 3, 0}, {-2, 2, 0}}};
    // The point lies on the segment from the wrist to the middle base, at distance 0, while the
    // collapsed thumb is 0.1 away.
    EXPECT_EQ(nearestFingerRay({0, 0.1f, 0}, wrist, collapsed), 2);
    // Behind the wrist each segment is nearest at its start, so all five are 0.1 away and the
    // collapsed thumb wins the tie as the lowest number.
    EXPECT_EQ(nearestFingerRay({0, -0.1f, 0}, wrist, collapsed), 0);
}

}  // namespace
}  // namespace tav
