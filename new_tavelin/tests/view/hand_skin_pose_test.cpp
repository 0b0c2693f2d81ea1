/*
 * Poses a generated hand model from a set of joint targets and checks where points of the rest
 * hand land when mapped through the resulting bone palette. The fixture loads the model and keeps
 * its rest joint positions; tests bend, stretch or move those into targets, pose, and compare
 * mapped rest points with the targets. The remaining tests cover the geometry used with a posed
 * hand: a rotation taken from a matrix, a frame built from finger bases, live bases mapped into
 * the rest frame, and the warp of palm vertices. Refused input is checked as closely as good
 * input, including what happens to the output.
 */
#include "skin_test_support.h"
#include "view/hand_skin_pose.h"

#include "alloc_counter/alloc_counter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace tav {
namespace {

// GoogleTest builds a new fixture for each test, so the model is loaded afresh every time. Tests
// that need a changed model edit a copy and leave model_ as loaded.
class HandSkinPoseTest : public testing::SkinFileTest {
protected:
    void SetUp() override
    {
        model_ = load(fixture::makeHandGltf());
        ASSERT_TRUE(model_.loaded) << model_.error;
        // Bones and joints are numbered differently: boneJoint leads from a hand bone to its entry
        // in the world matrices. The fourth column of such a matrix is its translation, which is
        // the joint's rest position.
        const std::vector<QMatrix4x4> world = model_.restWorldMatrices();
        for (int k = 0; k < kHandBoneCount; ++k) {
            rest_[std::size_t(k)] = world[std::size_t(model_.boneJoint[std::size_t(k)])].column(3).toVector3D();
        }
    }

    // The palette has its own order, so a bone number must go through bonePaletteIndex first. This
    // helper uses the index of model_; a palette posed from another model has to be read through
    // that model's own index.
    const QMatrix4x4& boneMatrix(const BonePalette& palette, int bone) const
    {
        return palette[std::size_t(model_.bonePaletteIndex[std::size_t(bone)])];
    }

    SkinnedModel model_;
    // Rest joint positions by hand bone number. The tests rely on 0 being the wrist, 5 to 8 the
    // index finger, 9 to 12 the middle finger and 17 the little finger's base.
    HandTargets rest_;
};

// The rest hand turned and moved as a whole, each joint then nudged by up to 4 mm.
HandTargets plausibleTargets(const HandTargets& rest, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const QVector3D axis = QVector3D(unit(rng), unit(rng), unit(rng)).normalized();
    // A factor in -1 to 1 gives turns of up to half a round either way, so large rotations are
    // covered too.
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(axis, 180.0f * unit(rng));
    const QVector3D shift(0.5f * unit(rng), 0.5f * unit(rng), 0.5f * unit(rng));
    HandTargets targets;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        // The wrist gets no nudge, so its target is exactly the rigid motion of its rest place.
        // The nudges of the other joints change the segment lengths a little, so a pose that only
        // rotates bones would miss its targets. Each axis is drawn separately.
        const QVector3D nudge = k == 0 ? QVector3D() : 0.004f * QVector3D(unit(rng), unit(rng), unit(rng));
        // The turn is made about the rest wrist: subtracting rest[0] first and adding it back
        // keeps the wrist in place until the shift moves it.
        targets[k] = turn.rotatedVector(rest[k] - rest[0]) + rest[0] + shift + nudge;
    }
    return targets;
}

TEST_F(HandSkinPoseTest, EveryJointLandsOnItsTargetAndTheSameTargetsGiveTheSamePalette)
{
    // The fixed seed repeats the same random sequence on every run, so the trial number in a
    // failure message leads back to its targets.
    std::mt19937 rng(28);
    for (int trial = 0; trial < 50; ++trial) {
        const HandTargets targets = plausibleTargets(rest_, rng);
        BonePalette palette;
        poseHandSkin(model_, targets, palette);
        // A palette matrix takes a rest position to its live position, so a bone's own rest joint
        // must come out on its target. The wrist is held to a tighter limit than the joints
        // checked below.
        EXPECT_LT((boneMatrix(palette, 0).map(rest_[0]) - targets[0]).length(), 1e-6f) << trial;
        for (int k = 1; k < kHandBoneCount; ++k) {
            EXPECT_LT((boneMatrix(palette, k).map(rest_[std::size_t(k)]) - targets[std::size_t(k)]).length(), 1e-4f)
                << "trial " << trial << " bone " << kHandBoneNames[std::size_t(k)];
        }
        // The second palette is a separate object, so a result that depended on earlier contents
        // or on state kept between calls would show up as a difference.
        BonePalette again;
        poseHandSkin(model_, targets, again);
        // The bytes are compared, not the values within a tolerance. This covers the whole palette
        // because the matrices lie inside the object itself; with heap storage, sizeof would
        // measure the wrong thing.
        EXPECT_EQ(std::memcmp(palette.data(), again.data(), sizeof palette), 0) << trial;
    }
}

TEST_F(HandSkinPoseTest, PosingAllocatesNothing)
{
    BonePalette palette;
    std::mt19937 rng(1);
    const HandTargets targets = plausibleTargets(rest_, rng);
    // The counter is made after the palette and the targets, so the pose call is the only work
    // between its start and the check.
    const ::tav::testing::AllocationCounter counter;
    poseHandSkin(model_, targets, palette);
    EXPECT_EQ(counter.count(), 0);
}

TEST_F(HandSkinPoseTest, SegmentsStretchToTheLiveLength)
{
    // Middle base segment twice its rest length.
    HandTargets longer = rest_;
    // From the middle finger's base joint 9 to the next joint 10.
    const QVector3D segment = rest_[10] - rest_[9];
    // Moving all joints beyond the base by the same step keeps the outer two segments at rest
    // length and direction, so only the segment from 9 to 10 changes, to twice its length.
    for (const int k : {10, 11, 12}) {
        longer[std::size_t(k)] += segment;
    }
    BonePalette palette;
    poseHandSkin(model_, longer, palette);
    EXPECT_LT((boneMatrix(palette, 9).map(rest_[10]) - longer[10]).length(), 1e-5f);
    // The point halfway along the rest segment must end one full rest segment from the base, which
    // is halfway along the doubled one. The stretch is therefore spread evenly and not put at the
    // far end.
    EXPECT_LT((boneMatrix(palette, 9).map(rest_[9] + 0.5f * segment) - (rest_[9] + segment)).length(), 1e-5f);

    // Middle segment of zero live length: its skin collapses onto the joint.
    HandTargets folded = rest_;
    // The live segment from 10 to 11 now has neither length nor direction. The pose must still
    // give a finite matrix, which the distance check below would not accept otherwise.
    folded[11] = folded[10];
    poseHandSkin(model_, folded, palette);
    EXPECT_LT((boneMatrix(palette, 10).map(rest_[11]) - folded[10]).length(), 1e-5f);

    // Distal index bone, live 0.020 m: the mesh-measured fingertip allowance of 3 mm.
    const struct {
        // Bone length the model is fitted with. Both rows agree with a stretch of (live + 3 mm) /
        // fit applied to the 20 mm rest segment: 23 / 20 gives a reach of 23 mm, and 23 / 23
        // leaves it at 20 mm.
        float fitM;
        float expectedReachM;
    } distal[] = {{0.020f, 0.023f}, {0.023f, 0.020f}};
    for (const auto& c : distal) {
        SkinnedModel model = model_;
        // The fit lengths must come from the mesh for the 3 mm allowance to be expected, so the
        // rows would mean nothing without this.
        ASSERT_TRUE(model.meshLengths);
        model.fitBoneLength[7] = c.fitM;
        poseHandSkin(model, rest_, palette);
        // Joint 8 is the index fingertip and bone 7 the one that carries it. The palette index is
        // taken from the edited copy, which is the model that was posed.
        const QVector3D tip = palette[std::size_t(model.bonePaletteIndex[7])].map(rest_[8]);
        EXPECT_NEAR((tip - rest_[7]).length(), c.expectedReachM, 1e-5f) << c.fitM;
    }
}

TEST_F(HandSkinPoseTest, FingerAimedBackwardsTurnsHalfARound)
{
    HandTargets targets = rest_;
    const QVector3D segment = rest_[6] - rest_[5];
    // The target is the mirror image of joint 6 across joint 5: same length, opposite direction.
    // For exactly opposite directions the shortest turn has no unique axis, since any axis across
    // the bone would do, so the choice has to be fixed by a rule.
    targets[6] = rest_[5] - segment;
    BonePalette palette;
    poseHandSkin(model_, targets, palette);
    const QMatrix4x4& bone = boneMatrix(palette, 5);
    const QVector3D dir = segment.normalized();
    // The bone's direction must be reversed at unchanged length, because the live segment is as
    // long as the rest one.
    EXPECT_LT((bone.mapVector(dir) + dir).length(), 1e-4f);
    // About an axis across the bone, built from +X.
    const QVector3D axis = QVector3D::crossProduct(QVector3D(1, 0, 0), dir).normalized();
    // A half turn leaves its own axis unchanged and reverses everything across it. This therefore
    // tells the expected axis from all others across the bone.
    EXPECT_LT((bone.mapVector(axis) - axis).length(), 1e-4f);
}

TEST_F(HandSkinPoseTest, HelperNodesArePosedWhereTheySkinAndModelsThatCannotBePosedGiveIdentities)
{
    // The armature, the 21 bones and the helpers that skin or lead to a skinning one count;
    // at most 48 of them are posed.
    const struct {
        const char* what;
        // Added to the node list alone, not to a skin, so they must not count towards the 48. The
        // first two rows both leave 23 nodes for the model itself: 49 - 26 and 53 - 30.
        int nodesOutsideTheSkin;
        int helperBones;
        // Decides whether the helpers count: 1 armature + 21 bones + 26 helpers makes 48, which is
        // still posed, and one helper more makes 49, which is refused.
        bool helperSkinsVertex;
        bool posed;
    } cases[] = {
        {"49 nodes, 26 of them outside the skin", 26, 0, false, true},
        {"53 nodes, 30 helper bones that skin nothing", 0, 30, false, true},
        {"48 joints to pose", 0, 26, true, true},
        {"49 joints to pose", 0, 27, true, false},
    };
    std::mt19937 rng(3);
    const HandTargets targets = plausibleTargets(rest_, rng);
    for (const auto& c : cases) {
        fixture::HandGlbOptions options;
        options.helperBones = c.helperBones;
        options.helperSkinsVertex = c.helperSkinsVertex;
        tinygltf::Model gltf = fixture::makeHandGltf(options);
        for (int i = 0; i < c.nodesOutsideTheSkin; ++i) {
            tinygltf::Node extra;
            extra.name = "Extra" + std::to_string(i);
            // Appending at the end leaves the indices of the existing nodes as they are, so the
            // references held by skins and parents stay right.
            gltf.nodes.push_back(extra);
        }
        const SkinnedModel model = load(gltf);
        ASSERT_TRUE(model.loaded) << c.what << ": " << model.error;
        EXPECT_EQ(handSkinPosable(model), c.posed) << c.what;
        BonePalette palette;
        // Start from matrices that are not identities, so a call that returned without writing the
        // palette would fail the identity check below.
        fillBonePalette(palette, QMatrix4x4() * 2.0f);
        poseHandSkin(model, targets, palette);
        if (c.posed) {
            float largestMissM = 0.0f;
            for (int k = 0; k < kHandBoneCount; ++k) {
                // The palette index must be that of this model, since helper bones may shift the
                // slots. The rest positions still come from model_, which works because the
                // helpers leave the hand's own joints where they were.
                const QMatrix4x4& bone = palette[std::size_t(model.bonePaletteIndex[std::size_t(k)])];
                largestMissM =
                    std::max(largestMissM, (bone.map(rest_[std::size_t(k)]) - targets[std::size_t(k)]).length());
            }
            EXPECT_LT(largestMissM, 1e-4f) << c.what;
        } else {
            // Every slot has to be an identity, not just those of the hand bones, so a refused
            // model is drawn in its rest shape.
            EXPECT_TRUE(std::all_of(palette.begin(), palette.end(), [](const QMatrix4x4& m) { return m.isIdentity(); }))
                << c.what;
        }
    }
    BonePalette palette;
    // A default-made model has nothing loaded; it must be accepted as input and reported as not
    // posable.
    poseHandSkin(SkinnedModel(), targets, palette);
    EXPECT_TRUE(palette[0].isIdentity());
    EXPECT_FALSE(handSkinPosable(SkinnedModel()));
}

TEST(JointRotationFromMatrix, RemovesScaleAndMirroring)
{
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(QVector3D(1, 2, 3).normalized(), 70.0f);
    const struct {
        QVector3D scale;
    } cases[] = {{{1, 1, 1}}, {{2, 3, 4}}, {{0.01f, 0.01f, 0.01f}}, {{1, 1, -1}}, {{-2, 1, 1}}};
    for (const auto& c : cases) {
        QMatrix4x4 m;
        // The translation must have no effect on the rotation that is read out.
        m.translate(5, 6, 7);
        m.rotate(turn);
        // Applied last, so the scale acts along the joint's own axes and multiplies the columns of
        // the rotation. A negative factor reverses a column, which a quaternion cannot express as
        // such.
        m.scale(c.scale);
        const QQuaternion q = jointRotationFromMatrix(m);
        EXPECT_NEAR(q.length(), 1.0f, 1e-6f);
        // The first two columns keep their directions; a mirrored third one is turned back.
        EXPECT_LT((q.rotatedVector({0, 1, 0}) - turn.rotatedVector({0, std::copysign(1.0f, c.scale.y()), 0})).length(),
                  1e-5f);
        const QVector3D x = q.rotatedVector({1, 0, 0});
        // Only the sign of the scale survives. With (-2, 1, 1) x is reversed and y kept, so z has
        // to reverse as well for the result to be a proper rotation.
        EXPECT_LT((x - turn.rotatedVector({std::copysign(1.0f, c.scale.x()), 0, 0})).length(), 1e-5f);
    }
}

TEST(HandFrameAxes, RightHandedFrameOrInvalid)
{
    const QVector3D o(0, 0, 0);
    // Origin, index, middle and little base. The direction from little to index is (4, 0, 0.5),
    // already square to the middle direction y, so x comes out near (0.99, 0, 0.12) and passes the
    // 0.9 limit below.
    const HandFrameAxes axes = handFrameAxes(o, {2, 5, 0.5f}, {0, 6, 0}, {-2, 5, 0});
    ASSERT_TRUE(axes.valid);
    EXPECT_LT((axes.y - QVector3D(0, 1, 0)).length(), 1e-6f);
    EXPECT_LT((QVector3D::crossProduct(axes.x, axes.y) - axes.z).length(), 1e-6f);
    EXPECT_NEAR(QVector3D::dotProduct(axes.x, axes.z), 0.0f, 1e-6f);
    EXPECT_GT(axes.x.x(), 0.9f);

    const struct {
        const char* what;
        // Each row takes away one direction the frame needs: no length along the middle finger, no
        // distance across the hand, or an across direction parallel to the middle one.
        QVector3D index, middle, pinky;
    } invalid[] = {
        {"middle on the origin", {2, 5, 0}, {0, 0, 0}, {-2, 5, 0}},
        {"index on the little base", {1, 5, 0}, {0, 6, 0}, {1, 5, 0}},
        {"across along the middle", {0, 8, 0}, {0, 6, 0}, {0, 2, 0}},
    };
    for (const auto& c : invalid) {
        EXPECT_FALSE(handFrameAxes(o, c.index, c.middle, c.pinky).valid) << c.what;
    }
}

TEST(MapFingerBases, LiveBasesInTheRestFrame)
{
    const QVector3D restWrist(0.1f, 0.2f, 0.3f);
    // Finger bases relative to the wrist, thumb first and little finger last. The wrist is added
    // separately, so a mapping that forgot either wrist position would miss.
    const FingerPoints rest{{{0.02f, 0.02f, 0}, {0.024f, 0.09f, 0}, {0, 0.095f, 0}, {-0.021f, 0.09f, 0}, {-0.039f, 0.08f, 0}}};
    FingerPoints restShifted;
    for (std::size_t f = 0; f < 5; ++f) {
        restShifted[f] = rest[f] + restWrist;
    }
    // The rest hand moved as a whole maps back onto the rest bases.
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(QVector3D(0.3f, -1, 0.5f).normalized(), 130.0f);
    const QVector3D liveWrist(-1, 2, 0.5f);
    FingerPoints live;
    for (std::size_t f = 0; f < 5; ++f) {
        live[f] = liveWrist + turn.rotatedVector(rest[f]);
    }
    FingerPoints out;
    // Rest and live hand differ by a rigid motion alone, so undoing it must give the rest bases
    // back, in the rest hand's coordinates.
    ASSERT_TRUE(mapFingerBases(restWrist, restShifted, liveWrist, live, out));
    for (std::size_t f = 0; f < 5; ++f) {
        EXPECT_LT((out[f] - restShifted[f]).length(), 1e-5f) << f;
    }
    FingerPoints collapsed = live;
    // The little base on the index base leaves no direction across the live hand, so no frame can
    // be built from it.
    collapsed[4] = collapsed[1];
    const FingerPoints before = out;
    EXPECT_FALSE(mapFingerBases(restWrist, restShifted, liveWrist, collapsed, out));
    // Exact equality: after a refusal the output still holds the earlier result, without partly
    // written entries.
    EXPECT_EQ(out, before);
}

TEST(WarpPalmVertices, VerticesFollowTheirFingerRay)
{
    const QVector3D w(0, 0, 0);
    // One base per finger. With the wrist at the origin, each is also the ray from the wrist that
    // its region follows.
    const FingerPoints rest{{{1, 1, 0}, {1, 3, 0}, {0, 3, 0}, {-1, 3, 0}, {-2, 2, 0}}};
    FingerPoints target = rest;
    // The middle ray turned by 90 degrees about z and made half as long again.
    target[2] = {-4.5f, 0, 0};
    // One region per vertex. Two follow the middle ray and the last one the index ray, whose
    // target equals its rest; -1 and 7 name no finger, so those vertices are skipped.
    const std::vector<int> regions{2, 2, -1, 7, 1};
    const std::vector<float> positions{0, 1, 0.5f, 0.2f, 2, 0, 9, 9, 9, 8, 8, 8, 0.5f, 1.5f, 0};

    std::vector<float> out(positions.size(), -1.0f);
    ASSERT_TRUE(warpPalmVertices(w, rest, target, QMatrix4x4(), regions, positions, &out));
    // Vertex (0.2, 2, 0) has 2 along the middle ray, stretched by 1.5 to 3, and 0.2 beside it,
    // which is turned but not stretched: (-3, 0.2, 0). The two skipped vertices keep the filler
    // -1, which shows that they are not written at all.
    const std::vector<float> expected{-1.5f, 0, 0.5f, -3.0f, 0.2f, 0, -1, -1, -1, -1, -1, -1, 0.5f, 1.5f, 0};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-5f) << i;
    }

    // The same through a space that moves and scales the positions.
    QMatrix4x4 space;
    space.scale(0.5f);
    // Qt multiplies on the right, so a point is translated first and then halved: (2, 6, 7)
    // becomes (0, 1, 0.5).
    space.translate(-2, -4, -6);
    std::vector<float> moved(positions.size());
    const QMatrix4x4 inverse = space.inverted();
    for (std::size_t v = 0; v < 5; ++v) {
        // Storing the vertices through the inverse makes them land on the earlier positions once
        // the space is applied, so the same warp is expected.
        const QVector3D p = inverse.map(QVector3D(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]));
        moved[3 * v] = p.x();
        moved[3 * v + 1] = p.y();
        moved[3 * v + 2] = p.z();
    }
    std::vector<float> movedOut(moved.size(), 0.0f);
    ASSERT_TRUE(warpPalmVertices(w, rest, target, space, regions, moved, &movedOut));
    // The output is in the same space as the input, so it has to be mapped before it can be
    // compared.
    const QVector3D first = space.map(QVector3D(movedOut[0], movedOut[1], movedOut[2]));
    EXPECT_LT((first - QVector3D(-1.5f, 0, 0.5f)).length(), 1e-4f);

    // Target = rest moves nothing.
    std::vector<float> still(positions.size(), -1.0f);
    ASSERT_TRUE(warpPalmVertices(w, rest, rest, QMatrix4x4(), regions, positions, &still));
    // Both expected values are 0 while the filler is -1, so these also show that an unmoved vertex
    // is written.
    EXPECT_NEAR(still[0], positions[0], 1e-6f);
    EXPECT_NEAR(still[5], positions[5], 1e-6f);

    const struct {
        const char* what;
        std::vector<float>* out;
        std::vector<int> regions;
        QMatrix4x4 space;
    } refused[] = {
        {"no output", nullptr, regions, QMatrix4x4()},
        {"region count", &out, {2, 2}, QMatrix4x4()},
        {"singular space", &out, regions, QMatrix4x4() * 0.0f},
    };
    for (const auto& c : refused) {
        // Copied again for each row, because the refused calls are handed the vector that holds
        // the earlier good result.
        const std::vector<float> before = out;
        EXPECT_FALSE(warpPalmVertices(w, rest, target, c.space, c.regions, positions, c.out)) << c.what;
        EXPECT_EQ(out, before) << c.what;
    }
    // Room for one vertex where five are given: the output must already have the size of the
    // positions, as it is not resized.
    std::vector<float> shortOut(3);
    EXPECT_FALSE(warpPalmVertices(w, rest, target, QMatrix4x4(), regions, positions, &shortOut));
}

TEST_F(HandSkinPoseTest, PalmFollowsTheLiveBasesOrStaysUntouched)
{
    const SkinnedPrimitive& prim = model_.primitives[0];
    std::vector<float> out = prim.positions;
    // The output begins as a copy of the positions, so vertices outside the palm compare equal
    // whether or not they are written.
    ASSERT_TRUE(warpHandPalm(model_, rest_, prim, &out));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], prim.positions[i], 1e-6f) << i;
    }
    // A rigid motion of the whole hand leaves the palm's shape as it is.
    HandTargets moved;
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(QVector3D(1, 1, 0).normalized(), 75.0f);
    // All joints move, the wrist included. Moving the bases alone would change the palm's shape.
    for (std::size_t k = 0; k < moved.size(); ++k) {
        moved[k] = turn.rotatedVector(rest_[k]) + QVector3D(0.3f, -0.2f, 0.1f);
    }
    ASSERT_TRUE(warpHandPalm(model_, moved, prim, &out));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], prim.positions[i], 1e-5f) << i;
    }
    // Spread fingers move palm vertices.
    HandTargets spread = rest_;
    // Only the little finger's base moves, by 1 cm, so the hand's proportions change and not just
    // its place.
    spread[17] += QVector3D(-0.01f, 0, 0);
    ASSERT_TRUE(warpHandPalm(model_, spread, prim, &out));
    EXPECT_NE(out, prim.positions);

    const struct {
        const char* what;
        // Changes a fresh copy of the model or of the targets, so each row breaks one condition on
        // otherwise good input.
        std::function<void(SkinnedModel&, HandTargets&)> edit;
    } refused[] = {
        {"index and little bases coincide", [](SkinnedModel&, HandTargets& t) { t[17] = t[5]; }},
        {"palm data invalid", [](SkinnedModel& m, HandTargets&) { m.palmValid = false; }},
        {"regions of another primitive", [](SkinnedModel& m, HandTargets&) { m.primitives[0].palmRegion.pop_back(); }},
    };
    for (const auto& c : refused) {
        SkinnedModel model = model_;
        HandTargets targets = rest_;
        c.edit(model, targets);
        // 7 is a filler that differs from the model's data, so any write before the refusal would
        // show.
        std::vector<float> untouched(prim.positions.size(), 7.0f);
        EXPECT_FALSE(warpHandPalm(model, targets, model.primitives[0], &untouched)) << c.what;
        EXPECT_EQ(untouched, std::vector<float>(prim.positions.size(), 7.0f)) << c.what;
    }
    EXPECT_FALSE(warpHandPalm(model_, rest_, prim, nullptr));
}

}  // namespace
}  // namespace tav
