// The body avatar on generated robot rigs: loading and names, posing from body joints,
// limb stretch and palm re-shaping; and the body drawn as sticks.
#include "skin_test_support.h"

#include "view/body_avatar.h"
#include "view/render_geometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tav::testing {
namespace {

constexpr float kTol = 1e-5f;

// Inverse of bodyToAvatar, which reorders (x, y, z) to (y, z, x): the avatar's up axis (0, 1, 0)
// goes back to the body's (0, 0, 1). Cycling the axes mirrors nothing, so rotations keep their
// sense.
QVector3D avatarToBody(const QVector3D& p) { return {p.z(), p.x(), p.y()}; }

// q and -q are the same rotation, hence the absolute value of the dot product. That value is the
// cosine of half the angle between the two, so a tolerance of 1e-5 lets through a difference of
// about half a degree.
bool sameRotation(const QQuaternion& a, const QQuaternion& b, float tol = 1e-5f)
{
    return std::fabs(std::fabs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < tol;
}

// Holds one avatar and reaches its bones and joint rows by name. The helpers take and return
// positions in avatar space, while a BodyJointSet stores them in body space.
class BodyAvatarTest : public SkinFileTest {
protected:
    bool loadRobot(const fixture::BodyGlbOptions& options = {}) { return avatar.load(write(fixture::makeBodyGltf(options))); }

    int bone(const char* name) const { return avatar.boneIndex(QString::fromLatin1(name)); }
    const AvatarBone& boneAt(const char* name) const { return avatar.bones()[std::size_t(bone(name))]; }
    QVector3D position(const char* name) const { return boneAt(name).globalMatrix.column(3).toVector3D(); }
    // Limb bones point along their own -Z, so this is the direction a limb aims in. mapVector
    // ignores the translation, and normalising removes the root's 0.01 scale.
    QVector3D minusZ(const char* name) const
    {
        return boneAt(name).globalMatrix.mapVector(QVector3D(0, 0, -1)).normalized();
    }

    static int row(const BodyJointSet& set, const char* name)
    {
        const auto it = std::find(set.names.begin(), set.names.end(), QString::fromLatin1(name));
        return it == set.names.end() ? -1 : int(it - set.names.begin());
    }
    static QVector3D at(const BodyJointSet& set, const char* name)
    {
        const std::array<float, 3>& p = set.positions[std::size_t(row(set, name))];
        return bodyToAvatar(p);
    }
    // Moves this one row; joints further down the chain stay where they are, so a caller moving an
    // elbow has to place the wrist itself.
    static void place(BodyJointSet& set, const char* name, const QVector3D& avatarPos)
    {
        const QVector3D p = avatarToBody(avatarPos);
        set.positions[std::size_t(row(set, name))] = {p.x(), p.y(), p.z()};
    }

    BonePalette palette() const
    {
        BonePalette p;
        avatar.computePalette(p);
        return p;
    }

    BodyAvatar avatar;
};

void expectSamePalette(const BonePalette& a, const BonePalette& b, const char* what)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int k = 0; k < 16; ++k) {
            ASSERT_NEAR(a[i].constData()[k], b[i].constData()[k], 1e-5f) << what << " entry " << i;
        }
    }
}

TEST_F(BodyAvatarTest, BoneNamesAreNormalisedAndTheLaterDuplicateWins)
{
    // The prefix is matched whatever its case, and both separators are dropped, alone or together.
    // A digit after the prefix is kept: "mixamorig1:Spine1" becomes "1Spine1".
    const struct {
        const char* prefix;
        const char* spine;
    } cases[] = {
        {"mixamorig:", "Spine1"}, {"mixamorig_", "Spine1"}, {"MIXAMORIG:", "Spine1"},
        {"", "Spine1"},           {"Mixamorig_:", "Spine1"}, {"mixamorig1:", "1Spine1"},
    };
    for (const auto& c : cases) {
        fixture::BodyGlbOptions options;
        options.namePrefix = c.prefix;
        ASSERT_TRUE(loadRobot(options)) << c.prefix;
        EXPECT_EQ(bone(c.spine), 3) << c.prefix;  // node 2 under the synthetic root
        EXPECT_EQ(boneAt(c.spine).name, c.spine);
    }
    EXPECT_EQ(bone("Spine1"), -1);  // "1Spine1" is not a name the posing knows
    EXPECT_EQ(bodyJointForBone("1Spine1"), nullptr);

    tinygltf::Model twice = fixture::makeBodyGltf();
    twice.nodes[5].name = "mixamorig:Neck";  // the head node, after the real neck (node 4)
    ASSERT_TRUE(avatar.load(write(twice)));
    // Node 5 is bone 6 because the synthetic root takes index 0. The real neck, bone 5, can no
    // longer be found by name, and the renamed node leaves no "Head".
    EXPECT_EQ(bone("Neck"), 6);
    EXPECT_EQ(bone("Head"), -1);
}

TEST_F(BodyAvatarTest, RigBuildsUnderTheSyntheticRootAndRebindsAtRest)
{
    fixture::BodyGlbOptions options;
    options.meshNodeOffsetCm = QVector3D(5, -3, 2);
    ASSERT_TRUE(loadRobot(options));
    const std::vector<AvatarBone>& bones = avatar.bones();
    ASSERT_EQ(bones.size(), 67u);  // 65 joints, the mesh node and the root
    EXPECT_EQ(bones[0].parent, -1);
    EXPECT_EQ(bones[0].scale, QVector3D(0.01f, 0.01f, 0.01f));
    EXPECT_EQ(avatar.hipsBone(), 1);
    EXPECT_EQ(avatar.meshBone(), 66);
    EXPECT_EQ(bones[66].parent, 0);

    // Every bone under the hips, each after its parent.
    const std::vector<std::int32_t>& order = avatar.retargetOrder();
    EXPECT_EQ(order.size(), 65u);
    EXPECT_EQ(order.front(), 1);
    // A parent missing from the list would be reported at position 65, which is beyond every i and
    // fails the check as well.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const auto parentAt = std::find(order.begin(), order.end(), bones[std::size_t(order[i])].parent);
        EXPECT_LT(parentAt - order.begin(), std::ptrdiff_t(i));
    }

    // The skinned mesh under a translated node: its rest matrix maps the mesh, so the unposed
    // avatar is the file's rest pose in metres.
    QMatrix4x4 expected;
    // QMatrix4x4 multiplies on the right, so a vertex is translated first and scaled after: the
    // offset of 5 cm ends up as 0.05 m.
    expected.scale(0.01f);
    expected.translate(5, -3, 2);
    EXPECT_TRUE(qFuzzyCompare(avatar.meshMatrix(), expected));
    const BonePalette rest = palette();
    // At rest a joint's global matrix and its inverse bind matrix cancel, which leaves the mesh
    // matrix in each of the 65 joint entries. Entry 65 belongs to no joint and stays identity.
    for (std::size_t i = 0; i < 65; ++i) {
        for (int k = 0; k < 16; ++k) {
            ASSERT_NEAR(rest[i].constData()[k], expected.constData()[k], 1e-6f) << i;
        }
    }
    EXPECT_TRUE(rest[65].isIdentity());

    // Hand reference directions: towards the middle base, across from little to index.
    const AvatarBone& hand = boneAt("LeftHand");
    EXPECT_NEAR((hand.restPrimary - QVector3D(0, 0, -1)).length(), 0.0f, kTol);
    EXPECT_NEAR(QVector3D::dotProduct(hand.restPrimary, hand.restSecondary), 0.0f, kTol);
    EXPECT_NEAR(hand.restSecondary.length(), 1.0f, kTol);
    EXPECT_NEAR(boneAt("LeftArm").restLength, 0.27f, kTol);
    EXPECT_NEAR(boneAt("LeftHandIndex2").restLength, 0.03f, kTol);

    EXPECT_TRUE(avatar.deformedPositions(-1).empty());
    EXPECT_TRUE(avatar.deformedPositions(1).empty());
    EXPECT_EQ(avatar.deformedPositions(0).size(), avatar.model().primitives[0].positions.size());
}

TEST_F(BodyAvatarTest, MissingNamesOrTooManyJointsDisableWhatNeedsThem)
{
    tinygltf::Model noHips = fixture::makeBodyGltf();
    noHips.nodes[0].name = "mixamorig:Pelvis";
    ASSERT_TRUE(avatar.load(write(noHips)));
    EXPECT_EQ(avatar.hipsBone(), -1);
    EXPECT_TRUE(avatar.retargetOrder().empty());

    fixture::BodyGlbOptions tooMany;
    tooMany.jointCount = 97;
    // The rig loaded just above must be gone after this refusal: no bones, no positions and a
    // palette of identities.
    EXPECT_FALSE(loadRobot(tooMany));
    EXPECT_FALSE(avatar.isLoaded());
    EXPECT_EQ(avatar.model().error, "body skin_joints exceed palette");
    EXPECT_TRUE(avatar.bones().empty());
    EXPECT_TRUE(avatar.deformedPositions(0).empty());
    for (const QMatrix4x4& m : palette()) {
        ASSERT_TRUE(m.isIdentity());
    }
}

TEST_F(BodyAvatarTest, TransformsNotFiniteInSinglePrecisionAreRefusedNamingTheJoint)
{
    // Node 5 is the head, node 6 the head top under it.
    const struct {
        // tinygltf keeps node transforms as doubles, so both values are finite when read. 1e39
        // exceeds float's maximum of about 3.4e38. 1e-39 can still be stored as a float, but with
        // the root's 0.01 its inverse would be about 1e41.
        const char* what;
        std::function<void(tinygltf::Model&)> edit;
        const char* error;
    } cases[] = {
        {"translation 1e39", [](tinygltf::Model& m) { m.nodes[5].translation[1] = 1e39; },
         "joint 5 \"mixamorig:Head\": rest transform not finite in single precision"},
        {"scale 1e-39, whose inverse under the synthetic root passes float's range",
         [](tinygltf::Model& m) { m.nodes[6].scale = {1e-39, 1e-39, 1e-39}; },
         "joint 6 \"mixamorig:HeadTop_End\": inverse bind matrix not finite in single precision"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadRobot());
        tinygltf::Model gltf = fixture::makeBodyGltf();
        c.edit(gltf);
        EXPECT_FALSE(avatar.load(write(gltf))) << c.what;
        EXPECT_FALSE(avatar.isLoaded()) << c.what;
        EXPECT_FALSE(avatar.model().loaded) << c.what;
        EXPECT_EQ(avatar.model().error, c.error) << c.what;
        EXPECT_TRUE(avatar.bones().empty()) << c.what;
        for (const QMatrix4x4& m : palette()) {
            ASSERT_TRUE(m.isIdentity()) << c.what;
        }
    }
}

// A skin may list joints that are no node of the file; their palette entries follow no bone.
TEST_F(BodyAvatarTest, SkinJointsOutsideTheNodeListFollowNoBone)
{
    tinygltf::Model model = fixture::makeBodyGltf();
    std::vector<int>& joints = model.skins.at(0).joints;
    ASSERT_GE(joints.size(), 3u);
    // The indices are the largest int, one past the last node and a negative number, so both ends
    // of the valid range are checked. The file still loads.
    joints[0] = std::numeric_limits<int>::max();
    joints[1] = int(model.nodes.size());
    joints[2] = -7;
    ASSERT_TRUE(avatar.load(write(model)));
    const BonePalette entries = palette();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(entries[i].isIdentity()) << "entry " << i;
    }
}

TEST_F(BodyAvatarTest, JointsAtTheRestPoseKeepTheRestPose)
{
    ASSERT_TRUE(loadRobot());
    const BonePalette rest = palette();
    // The joints are read off the rig itself, so posing from them has to reproduce the rest. The
    // limbs keep their rest lengths, which leaves the weight of 0.8 nothing to stretch.
    const BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    ASSERT_EQ(set.names.size(), 62u);
    avatar.applyBodyJoints(set, 0.8f);
    expectSamePalette(palette(), rest, "rest joints");
    const std::vector<float>& restPositions = avatar.model().primitives[0].positions;
    const std::vector<float>& shown = avatar.deformedPositions(0);
    ASSERT_EQ(shown.size(), restPositions.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ASSERT_NEAR(shown[i], restPositions[i], 1e-3f) << i;  // centimetres
    }
    EXPECT_TRUE(avatar.palm(0).fitted);
    EXPECT_TRUE(avatar.palm(1).fitted);
}

TEST_F(BodyAvatarTest, MovedBodyPutsHipsOnTheWaistAndAimsTheArms)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    // Shifts the whole body by (-0.2, 0.1, 0.3) in avatar space, so hips left at rest would miss
    // the waist.
    for (auto& p : set.positions) {
        p = {p[0] + 0.3f, p[1] - 0.2f, p[2] + 0.1f};
    }
    const QVector3D shoulder = at(set, "LeftShoulder");
    place(set, "LeftElbow", shoulder + QVector3D(0.1f, 0.2f, 0.15f));
    place(set, "LeftWrist", at(set, "LeftElbow") + QVector3D(0.05f, -0.1f, 0.22f));
    avatar.applyBodyJoints(set, 0.8f);

    EXPECT_NEAR((position("Hips") - at(set, "Waist")).length(), 0.0f, kTol);
    const struct {
        const char* bone;
        const char* from;
        const char* to;
    } limbs[] = {{"LeftArm", "LeftShoulder", "LeftElbow"}, {"LeftForeArm", "LeftElbow", "LeftWrist"},
                 {"RightArm", "RightShoulder", "RightElbow"}};
    for (const auto& l : limbs) {
        EXPECT_NEAR((position(l.bone) - at(set, l.from)).length(), 0.0f, kTol) << l.bone;
        EXPECT_NEAR((minusZ(l.bone) - (at(set, l.to) - at(set, l.from)).normalized()).length(), 0.0f, kTol) << l.bone;
    }
    // The fingers follow their joints too.
    EXPECT_NEAR((position("LeftHandIndex2") - at(set, "LeftIndexMid")).length(), 0.0f, kTol);
}

TEST_F(BodyAvatarTest, RowOrderExtraRowsAndZeroQuaternionsChangeNothing)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet base = fixture::bodyJointsFromAvatar(avatar);
    const QVector3D elbow = at(base, "RightElbow");
    place(base, "RightWrist", elbow + QVector3D(0.0f, 0.2f, 0.1f));
    // Rotations are stored with w first: {c, 0, 0, c} is a quarter turn about the body's z axis.
    // With this and the moved wrist, both the rotation and the aiming of bones take part in the
    // comparison.
    const float c = std::sqrt(0.5f);
    base.rotations[std::size_t(row(base, "Neck"))] = {c, 0.0f, 0.0f, c};
    avatar.applyBodyJoints(base, 0.8f);
    const BonePalette reference = palette();

    const struct {
        const char* what;
        std::function<void(BodyJointSet&)> edit;
    } cases[] = {
        {"rows reversed",
         [](BodyJointSet& s) {
             // Parents are row numbers and have to be renumbered with the rows: with 62 rows a
             // parent at row 0 moves to row 61. A root keeps -1.
             const int n = int(s.names.size());
             BodyJointSet r = s;
             for (int i = 0; i < n; ++i) {
                 const int j = n - 1 - i;
                 r.names[std::size_t(j)] = s.names[std::size_t(i)];
                 r.positions[std::size_t(j)] = s.positions[std::size_t(i)];
                 r.rotations[std::size_t(j)] = s.rotations[std::size_t(i)];
                 r.parents[std::size_t(j)] = s.parents[std::size_t(i)] < 0 ? -1 : n - 1 - s.parents[std::size_t(i)];
             }
             s = r;
         }},
        {"extra rows",
         [](BodyJointSet& s) {
             s.names.insert(s.names.begin(), QStringLiteral("Tail"));
             s.positions.insert(s.positions.begin(), {9.0f, 9.0f, 9.0f});
             s.rotations.insert(s.rotations.begin(), {0.0f, 1.0f, 0.0f, 0.0f});
             for (int& p : s.parents) {
                 p = p < 0 ? -1 : p + 1;
             }
             s.parents.insert(s.parents.begin(), -1);
         }},
        {"zero quaternion is identity",
         [](BodyJointSet& s) { s.rotations[std::size_t(row(s, "Spine1"))] = {0.0f, 0.0f, 0.0f, 0.0f}; }},
    };
    for (const auto& c : cases) {
        // Each edit starts from the base pose, but the avatar is not reloaded, so nothing kept
        // from one pose may show in the next.
        BodyJointSet set = base;
        c.edit(set);
        avatar.applyBodyJoints(set, 0.8f);
        expectSamePalette(palette(), reference, c.what);
    }
}

TEST_F(BodyAvatarTest, JointRotationsTurnTheBodyBones)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    BodyJointSet onParent = set;
    // 90° about the body's up axis (z) is 90° about the avatar's Y.
    const float c = std::sqrt(0.5f);
    set.rotations[std::size_t(row(set, "Spine1"))] = {c, 0.0f, 0.0f, c};
    avatar.applyBodyJoints(set, 0.8f);
    // The turn multiplies from the left: it acts in avatar space on top of the bone's rest
    // orientation. Rows hold absolute turns, which is why Spine2 below returns to rest even though
    // its parent has turned.
    const QQuaternion expected = QQuaternion::fromAxisAndAngle(0, 1, 0, 90) * boneAt("Spine1").restGlobalRotation;
    EXPECT_TRUE(sameRotation(rotationFromMatrix(boneAt("Spine1").globalMatrix), expected));
    // Its child has an identity row: back in its rest orientation.
    EXPECT_TRUE(sameRotation(rotationFromMatrix(boneAt("Spine2").globalMatrix), boneAt("Spine2").restGlobalRotation));

    // A joint on its parent leaves its bone at rest in the rotation step.
    onParent.rotations[std::size_t(row(onParent, "Spine1"))] = {c, 0.0f, 0.0f, c};
    // Spine1 now lies exactly on its parent, so there is no direction between the two. The turn in
    // its row then has no effect, unlike in the first pose above.
    const int parentRow = onParent.parents[std::size_t(row(onParent, "Spine1"))];
    onParent.positions[std::size_t(row(onParent, "Spine1"))] = onParent.positions[std::size_t(parentRow)];
    avatar.applyBodyJoints(onParent, 0.8f);
    EXPECT_TRUE(sameRotation(rotationFromMatrix(boneAt("Spine1").globalMatrix), boneAt("Spine1").restGlobalRotation));
}

TEST_F(BodyAvatarTest, AnElbowBehindTheShoulderTurnsTheUpperArmHalfway)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    const QVector3D shoulder = at(set, "LeftShoulder");
    // Mirrors the elbow through the shoulder, and the wrist continues in the same line, so the arm
    // points exactly opposite to its rest direction. The cross product of the two directions is
    // then zero and gives no axis, so one has to be chosen.
    const QVector3D back = shoulder - (at(set, "LeftElbow") - shoulder);
    place(set, "LeftElbow", back);
    place(set, "LeftWrist", back + (back - shoulder));
    avatar.applyBodyJoints(set, 0.0f);
    // The rest axis is +X: the turn is about (0, 1, 0) × (1, 0, 0) = −Z.
    const QQuaternion restRot = boneAt("LeftArm").restGlobalRotation;
    const QQuaternion expected = QQuaternion(0.0f, 0.0f, 0.0f, -1.0f) * restRot;
    EXPECT_TRUE(sameRotation(rotationFromMatrix(boneAt("LeftArm").globalMatrix), expected));
    // This direction would come out right for a half turn about any axis perpendicular to X; only
    // the check above fixes the roll.
    EXPECT_NEAR((minusZ("LeftArm") - QVector3D(-1, 0, 0)).length(), 0.0f, kTol);

    // Called on its own, the function picks a different axis: opposite directions along X give a
    // half turn about Y, where the arm turned about Z. The lengths 2 and 3 in the next calls show
    // that the inputs need not be unit vectors.
    EXPECT_TRUE(sameRotation(rotationBetween({1, 0, 0}, {-1, 0, 0}), QQuaternion(0, 0, -1, 0)));
    EXPECT_TRUE(sameRotation(rotationBetween({0, 0, 2}, {0, 0, -1}), QQuaternion(0, 0, 1, 0)));
    EXPECT_TRUE(sameRotation(rotationBetween({1, 0, 0}, {0, 3, 0}), QQuaternion::fromAxisAndAngle(0, 0, 1, 90)));
}

TEST_F(BodyAvatarTest, HandWithoutItsLittleFingerRowStaysAtRestWhileTheArmFollows)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    const QVector3D shoulder = at(set, "LeftShoulder");
    place(set, "LeftElbow", shoulder + QVector3D(0.0f, -0.25f, 0.05f));
    place(set, "LeftWrist", at(set, "LeftElbow") + QVector3D(0.0f, 0.0f, 0.25f));
    // Renaming the row makes the joint missing while every array keeps its length and the parent
    // indices stay valid.
    set.names[std::size_t(row(set, "LeftPinkyNear"))] = QStringLiteral("Unused");
    avatar.applyBodyJoints(set, 0.8f);

    EXPECT_NEAR((minusZ("LeftForeArm") - (at(set, "LeftWrist") - at(set, "LeftElbow")).normalized()).length(), 0.0f,
                kTol);
    for (const char* name : {"LeftHand", "LeftHandThumb1", "LeftHandIndex2", "LeftHandPinky3", "LeftHandMiddle4"}) {
        // Rotation and translation here are relative to the parent bone, so the hand is carried
        // along by the turned forearm and keeps its rest shape.
        const AvatarBone& b = boneAt(name);
        EXPECT_TRUE(sameRotation(b.rotation, b.restRotation)) << name;
        EXPECT_NEAR((b.translation - b.restTranslation).length(), 0.0f, 1e-3f) << name;  // centimetres
    }
    EXPECT_FALSE(avatar.palm(0).fitted);
    EXPECT_TRUE(avatar.palm(1).fitted);
}

TEST_F(BodyAvatarTest, RowsWithoutPositionsAreNotRead)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    // Names, parents and rotations for every row, positions only up to the left wrist's; the
    // dropped ones are turned first, so reading them would turn the hands.
    const std::size_t cut = std::size_t(row(set, "LeftWrist"));
    for (std::size_t r = cut; r < set.positions.size(); ++r) {
        std::array<float, 3>& p = set.positions[r];
        p = {-p[1], p[0], p[2]};
    }
    // Shrinking a vector keeps its storage, so the turned values still lie behind the new end. The
    // other arrays keep their full length, which means a row number valid for the names need not
    // be valid for the positions.
    set.positions.resize(cut);
    avatar.applyBodyJoints(set, 0.8f);
    for (const char* name : {"LeftForeArm", "LeftHand", "LeftHandIndex1", "LeftHandIndex4", "RightHand"}) {
        const AvatarBone& b = boneAt(name);
        EXPECT_TRUE(sameRotation(b.rotation, b.restRotation)) << name;
    }
    EXPECT_FALSE(avatar.palm(0).fitted);
    EXPECT_FALSE(avatar.palm(1).fitted);
}

TEST_F(BodyAvatarTest, FingertipOnItsFarJointPointsUp)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    // With the end on the far joint the last finger segment has no length and so no direction; its
    // bone then falls back to the avatar's up axis and still moves to the joint.
    place(set, "LeftIndexEnd", at(set, "LeftIndexFar"));
    avatar.applyBodyJoints(set, 0.8f);
    EXPECT_NEAR((minusZ("LeftHandIndex4") - QVector3D(0, 1, 0)).length(), 0.0f, kTol);
    EXPECT_NEAR((position("LeftHandIndex4") - at(set, "LeftIndexEnd")).length(), 0.0f, kTol);
}

// The upper arm lengthened or shortened by a ratio with the forearm carried along.
class StretchTest : public BodyAvatarTest {
protected:
    // Hides the base version and stores the rest joints as well. It has to run before armAt(),
    // which starts from rest_.
    bool loadRobot()
    {
        const bool loaded = BodyAvatarTest::loadRobot();
        rest_ = fixture::bodyJointsFromAvatar(avatar);
        return loaded;
    }
    BodyJointSet armAt(float ratio)
    {
        BodyJointSet set = rest_;
        const QVector3D shoulder = at(set, "LeftShoulder");
        // A ratio of 1.5 moves the elbow by half the upper arm, 13.5 cm for the 27 cm arm. The
        // wrist and the finger rows get the same shift, so the forearm and hand keep their lengths
        // and directions. It is computed once, before the loop moves the elbow.
        const QVector3D shift = (ratio - 1.0f) * (at(set, "LeftElbow") - shoulder);
        for (int r = 0; r < int(set.names.size()); ++r) {
            const QString& n = set.names[std::size_t(r)];
            if (n == QLatin1String("LeftElbow") || n == QLatin1String("LeftWrist") ||
                (n.startsWith(QLatin1String("Left")) && (n.endsWith(QLatin1String("Near")) ||
                                                          n.endsWith(QLatin1String("Mid")) ||
                                                          n.endsWith(QLatin1String("Far")) ||
                                                          n.endsWith(QLatin1String("End"))))) {
                place(set, n.toLatin1().constData(), bodyToAvatar(set.positions[std::size_t(r)]) + shift);
            }
        }
        return set;
    }
    // The loaded rig must have a LeftArm region, since the search result is dereferenced directly.
    // The reference does not outlive the next load.
    const StretchRegion& armRegion() const
    {
        const auto it = std::find_if(avatar.stretchRegions().begin(), avatar.stretchRegions().end(),
                                     [this](const StretchRegion& r) { return r.bone == bone("LeftArm"); });
        return *it;
    }
    // Position along the bone axis in its rest frame (centimetres).
    float along(const StretchRegion& region, const std::vector<float>& positions, int k) const
    {
        const QVector3D p(positions[3 * std::size_t(k)], positions[3 * std::size_t(k) + 1],
                          positions[3 * std::size_t(k) + 2]);
        // The bone aims along -Z, so the sign flip makes distances grow from the shoulder, at 0,
        // to the elbow, at 27.
        return -(region.inverseBind * avatar.meshMatrix()).map(p).z();
    }

    BodyJointSet rest_;
};

TEST_F(StretchTest, UpperArmRegionScalesBetweenItsKneesAndShiftsBeyond)
{
    ASSERT_TRUE(loadRobot());
    const StretchRegion& region = armRegion();
    EXPECT_NEAR(region.minimum, 0.0f, 1e-3f);
    EXPECT_NEAR(region.maximum, 27.0f, 1e-3f);
    // The two margins and the span make up the whole range: 0.22 + 0.56 + 0.22 = 1. For 27 cm that
    // is 5.94, 15.12 and 5.94 cm.
    EXPECT_NEAR(region.margin, 0.22f * 27.0f, 1e-3f);
    EXPECT_NEAR(region.span, 0.56f * 27.0f, 1e-3f);
    EXPECT_EQ(region.vertices.size(), 4u * 2u * 5u + 8u);  // four sides of five rings, two caps

    const float range = region.maximum - region.minimum;
    // The ratio is limited to 0.5 to 2.5, and its distance from 1 times the weight is the far
    // shift: (1.5 - 1) * 0.8 = 0.4. Only the middle 0.56 of the range stretches, so its factor is
    // 1 + shift / 0.56, limited to 0.2 to 3.5. At ratio 2.5 a weight of 0.8 gives a factor of
    // 3.14, but a weight of 1 gives 3.68, which is cut to 3.5 and shifts by 2.5 * 0.56 = 1.4.
    const struct {
        const char* what;
        float ratio;
        float weight;
        // Shortening works the same way: at ratio 0.5 a weight of 1 would give a factor of 0.11,
        // which is raised to 0.2, so the shift is -0.448 and not -0.5.
        float farShift;  // of the range
    } cases[] = {
        {"1.5 times, weight 0.8", 1.5f, 0.8f, 0.4f},
        {"ratio held at 2.5", 4.0f, 0.8f, 1.2f},
        {"factor held at 3.5", 4.0f, 1.0f, 2.5f * 0.56f},
        {"ratio held at 0.5", 0.25f, 0.8f, -0.4f},
        {"factor held at 0.2", 0.25f, 1.0f, -0.8f * 0.56f},
        {"weight above 1 acts as 1", 1.5f, 7.0f, 0.5f},
        {"weight 0 keeps the rest", 1.5f, 0.0f, 0.0f},
    };
    const std::vector<float>& rest = avatar.model().primitives[0].positions;
    for (const auto& c : cases) {
        // The cases run on one avatar without a reload, so each deformation has to start from the
        // rest positions and not from the last case.
        avatar.applyBodyJoints(armAt(c.ratio), c.weight);
        const std::vector<float>& shown = avatar.deformedPositions(region.primitive);
        const float lower = region.minimum + region.margin;
        const float upper = region.maximum - region.margin;
        for (const int k : region.vertices) {
            const float s = along(region, rest, k);
            const float moved = along(region, shown, k) - s;
            float expected = 0.0f;
            // Up to the lower knee nothing moves, between the knees the shift grows linearly, and
            // beyond the upper knee it is constant, so the elbow end keeps its shape. A vertex at
            // 13.5 cm gets half the shift: (13.5 - 5.94) / 15.12 = 0.5.
            if (s >= upper - 1e-3f) {
                expected = c.farShift * range;
            } else if (s > lower + 1e-3f) {
                expected = (s - lower) * c.farShift * range / region.span;
            }
            ASSERT_NEAR(moved, expected, 2e-3f) << c.what << " vertex " << k << " at " << s;
        }
    }
}

TEST_F(StretchTest, PalmsAreReshapedEvenWithoutStretch)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = armAt(1.5f);
    // Spread the index base 1.5 cm away from the middle finger.
    const QVector3D across = at(set, "LeftIndexNear") - at(set, "LeftMiddleNear");
    place(set, "LeftIndexNear", at(set, "LeftIndexNear") + 1.5f * 0.01f * across.normalized());
    avatar.applyBodyJoints(set, 0.0f);

    const std::vector<float>& rest = avatar.model().primitives[0].positions;
    const std::vector<float>& shown = avatar.deformedPositions(0);
    const StretchRegion& region = armRegion();
    for (const int k : region.vertices) {
        for (int c = 0; c < 3; ++c) {
            // Exact equality: with weight 0 the arm's vertices keep their rest values although the
            // elbow is 1.5 times as far away.
            ASSERT_EQ(shown[3 * std::size_t(k) + std::size_t(c)], rest[3 * std::size_t(k) + std::size_t(c)]);
        }
    }
    // Each vertex has a region number: 1 goes with the index finger, and a negative one means
    // outside the palm.
    const std::vector<int>& fingers = avatar.palm(0).regions[0];
    int movedIndexVertices = 0;
    for (std::size_t v = 0; v < fingers.size(); ++v) {
        // Sum of the three axis differences, in the mesh's centimetres, so the 0.1 below is one
        // millimetre.
        const float d = std::fabs(shown[3 * v] - rest[3 * v]) + std::fabs(shown[3 * v + 1] - rest[3 * v + 1]) +
                        std::fabs(shown[3 * v + 2] - rest[3 * v + 2]);
        if (fingers[v] == 1 && d > 0.1f) {
            ++movedIndexVertices;
        }
        if (fingers[v] < 0) {
            ASSERT_LT(d, 1e-3f) << "vertex " << v << " outside the palm moved";
        }
    }
    EXPECT_GT(movedIndexVertices, 0);
}

TEST_F(StretchTest, PalmFitIsKeptUntilABaseMovesAMillimetre)
{
    ASSERT_TRUE(loadRobot());
    BodyJointSet set = fixture::bodyJointsFromAvatar(avatar);
    avatar.applyBodyJoints(set, 0.8f);
    ASSERT_TRUE(avatar.palm(0).fitted);
    const FingerPoints firstLocal = avatar.palm(0).lastLocal;
    const FingerPoints firstFit = avatar.palm(0).fittedBases;
    // Compared exactly, so a new fit with almost the same result would count as a change.
    auto same = [](const FingerPoints& a, const FingerPoints& b) {
        for (std::size_t f = 0; f < a.size(); ++f) {
            if (a[f] != b[f]) {
                return false;
            }
        }
        return true;
    };

    const QVector3D indexBase = at(set, "LeftIndexNear");
    // 0.5 mm is below the limit, so even lastLocal keeps its old value. Movement is therefore
    // measured from the last fit, and many small steps still add up to a new one.
    place(set, "LeftIndexNear", indexBase + QVector3D(0.0f, 0.0f, 0.0005f));
    avatar.applyBodyJoints(set, 0.8f);
    EXPECT_TRUE(same(avatar.palm(0).lastLocal, firstLocal));
    EXPECT_TRUE(same(avatar.palm(0).fittedBases, firstFit));

    // A little base on the wrist: no re-shaping this frame, the stored fit stays.
    BodyJointSet onWrist = set;
    // The index base also moves 10 mm here, which would cause a new fit if the little finger's
    // base did not lie on the wrist.
    place(onWrist, "LeftPinkyNear", at(onWrist, "LeftWrist"));
    place(onWrist, "LeftIndexNear", indexBase + QVector3D(0.0f, 0.0f, 0.01f));
    avatar.applyBodyJoints(onWrist, 0.8f);
    EXPECT_TRUE(same(avatar.palm(0).lastLocal, firstLocal));

    // Back to set, whose little finger base is in place. The 2 mm count from the original index
    // base, which the stored fit still holds.
    place(set, "LeftIndexNear", indexBase + QVector3D(0.0f, 0.0f, 0.002f));
    avatar.applyBodyJoints(set, 0.8f);
    EXPECT_FALSE(same(avatar.palm(0).lastLocal, firstLocal));
    EXPECT_FALSE(same(avatar.palm(0).fittedBases, firstFit));
}

// Rewrites the influences of one vertex of the robot's mesh (joints as bytes, weights as floats).
void setInfluences(tinygltf::Model& gltf, int vertex, std::array<int, 2> joints, std::array<float, 2> weights)
{
    const tinygltf::Primitive& prim = gltf.meshes[0].primitives[0];
    auto bytesOf = [&gltf](int accessorIndex) {
        const tinygltf::Accessor& a = gltf.accessors[std::size_t(accessorIndex)];
        const tinygltf::BufferView& v = gltf.bufferViews[std::size_t(a.bufferView)];
        return gltf.buffers[std::size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    };
    // Expects tightly packed data with four influences per vertex: vertex 10 starts at joint byte
    // 40 and at float 40. Slots 2 and 3 are not touched, and a joint index has to fit in a byte.
    unsigned char* j = bytesOf(prim.attributes.at("JOINTS_0")) + 4 * vertex;
    float* w = reinterpret_cast<float*>(bytesOf(prim.attributes.at("WEIGHTS_0"))) + 4 * vertex;
    j[0] = std::uint8_t(joints[0]);
    j[1] = std::uint8_t(joints[1]);
    w[0] = weights[0];
    w[1] = weights[1];
}

TEST_F(BodyAvatarTest, SharedVerticesFollowTheirWeights)
{
    ASSERT_TRUE(loadRobot());
    // Influences refer to positions in the skin's joint list, not to bones, so the bone index is
    // looked up there.
    auto jointOf = [this](const char* name) {
        return int(std::find(avatar.skinJointBones().begin(), avatar.skinJointBones().end(), bone(name)) -
                   avatar.skinJointBones().begin());
    };
    const int hand = jointOf("LeftHand"), index = jointOf("LeftHandIndex1");
    const int arm = jointOf("LeftArm"), foreArm = jointOf("LeftForeArm");
    // This reference and the region iterator below point into the avatar and do not outlive the
    // next load. The loop therefore uses the plain vertex numbers taken from them.
    const std::vector<int>& palmRegions = avatar.palm(0).regions[0];
    const int palmVertex = int(std::find_if(palmRegions.begin(), palmRegions.end(), [](int r) { return r >= 0; }) -
                               palmRegions.begin());
    const auto armRegion = std::find_if(avatar.stretchRegions().begin(), avatar.stretchRegions().end(),
                                        [this](const StretchRegion& r) { return r.bone == bone("LeftArm"); });
    const int armVertex = armRegion->vertices[armRegion->vertices.size() / 2];
    ASSERT_LT(palmVertex, int(palmRegions.size()));

    auto regionsWith = [this](int vertex) {
        std::vector<int> bones;
        for (const StretchRegion& r : avatar.stretchRegions()) {
            if (std::find(r.vertices.begin(), r.vertices.end(), vertex) != r.vertices.end()) {
                bones.push_back(r.bone);
            }
        }
        return bones;
    };
    const struct {
        const char* what;
        std::array<int, 2> palmJoints;
        std::array<float, 2> armWeights;
        bool palmFollowsTheHand;
        std::vector<const char*> armRegions;
    } cases[] = {
        {"hand listed first wins a tie, half weights join both limbs", {hand, index}, {0.5f, 0.5f}, true,
         {"LeftArm", "LeftForeArm"}},
        {"finger listed first wins a tie, less than half joins no limb", {index, hand}, {0.45f, 0.55f}, false,
         {"LeftForeArm"}},
    };
    for (const auto& c : cases) {
        tinygltf::Model gltf = fixture::makeBodyGltf();
        // Both weights are 0.5, so the listing order alone decides whether the vertex follows the
        // hand or the finger.
        setInfluences(gltf, palmVertex, c.palmJoints, {0.5f, 0.5f});
        // Half the weight is enough to join a limb's region: 0.5 and 0.5 join both, while 0.45
        // misses and 0.55 still counts.
        setInfluences(gltf, armVertex, {arm, foreArm}, c.armWeights);
        ASSERT_TRUE(avatar.load(write(gltf))) << c.what;
        EXPECT_EQ(avatar.palm(0).regions[0][std::size_t(palmVertex)] >= 0, c.palmFollowsTheHand) << c.what;
        std::vector<int> expected;
        for (const char* name : c.armRegions) {
            expected.push_back(bone(name));
        }
        EXPECT_EQ(regionsWith(armVertex), expected) << c.what;
    }
}

TEST(BodySticks, LinesJoinJointsToTheirParentsAndListsAreCapped)
{
    BodyJointSet set;
    set.positions = {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}};
    // Root, valid child, parent out of range, coincident with parent, negative parent;
    // the last joint has no parent entry.
    set.parents = {-1, 0, 9, 1, -4};
    // Puts joint 3 on its parent, joint 1, so a line between them would have no length. Of the six
    // joints only joint 1 gets a line, which makes the two line vertices; all six still get a
    // point.
    set.positions[3] = set.positions[1];
    BodySticks sticks;
    buildBodySticks(set, &sticks);
    EXPECT_EQ(sticks.pointVertices, 6);
    ASSERT_EQ(sticks.lineVertices, 2);
    // Parent first, in avatar order (y, z, x), in the stick colour.
    const float* v = sticks.lines.data();
    // Each vertex is six floats, position then colour, so the second starts at v[6]. The parent's
    // body position (0, 0, 1) becomes (0, 1, 0).
    EXPECT_EQ((std::array<float, 3>{v[0], v[1], v[2]}), (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ((std::array<float, 3>{v[6], v[7], v[8]}), (std::array<float, 3>{0, 0, 0}));
    EXPECT_NEAR(v[3] * 255.0f, 176.0f, 1e-3f);
    EXPECT_NEAR(v[5] * 255.0f, 192.0f, 1e-3f);
    EXPECT_NEAR(sticks.points[3] * 255.0f, 240.0f, 1e-3f);
    EXPECT_NEAR(sticks.points[5] * 255.0f, 64.0f, 1e-3f);

    BodyJointSet many;
    // A chain of 300 joints would give 300 points and 299 lines, or 598 line vertices. Both lists
    // stop at 256 vertices, which is 128 lines. The same sticks object is reused, so the counts
    // must start again from zero.
    for (int i = 0; i < 300; ++i) {
        many.positions.push_back({0.01f * float(i), 0.0f, 0.0f});
        many.parents.push_back(i - 1);
    }
    buildBodySticks(many, &sticks);
    EXPECT_EQ(sticks.pointVertices, 256);
    EXPECT_EQ(sticks.lineVertices, 256);
}

}  // namespace
}  // namespace tav::testing
