// Procedural meshes, point transforms, hand placement and the instance records of the hand
// drawings: everything the render pass computes before it talks to OpenGL.
#include "view/hand_drawing.h"
#include "view/hand_placement.h"
#include "view/instance_batch.h"
#include "view/render_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tav {
namespace {

// Checks on the CPU the numbers that the render pass later hands to OpenGL. The tests go from raw
// vertex buffers (grid, arrows, spheres, cylinders) through quaternion turns and the placement of
// hand joints to the instance records for bones, joint spheres and finger capsules. Expected
// values are worked out by hand from small inputs, and syntheticHand supplies a hand with evenly
// spaced joints for the drawing tests. This helper compares vectors by component and names the
// failing case.
void expectNear(const QVector3D& a, const QVector3D& b, const char* what, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x(), b.x(), tol) << what;
    EXPECT_NEAR(a.y(), b.y(), tol) << what;
    EXPECT_NEAR(a.z(), b.z(), tol) << what;
}

TEST(GeometryTest, GridHasElevenMajorLinesPerDirection)
{
    std::vector<float> grid;
    // The return value counts vertices: 21 lines in each of two directions with two ends make 84,
    // each of four floats, the last marking a major line.
    ASSERT_EQ(buildGridLines(&grid), 84);
    ASSERT_EQ(grid.size(), 84u * 4);
    int major[2] = {0, 0};
    for (int line = 0; line < 42; ++line) {
        // A line takes eight floats, two vertices of four, and both ends must carry the same mark.
        const float* a = &grid[line * 8];
        const float* b = a + 4;
        EXPECT_EQ(a[2], 0.0f);
        EXPECT_EQ(a[3], b[3]);
        major[line < 21 ? 0 : 1] += a[3] == 1.0f ? 1 : 0;
        const bool alongY = line < 21;
        const float value = alongY ? a[0] : a[1];
        // Lines are 1/6 apart and those at multiples of 1/3 are major. The first, at -5/3, gives 5
        // and is major; the next, at -1.5, gives 4.5 and is not.
        const float thirds = std::fabs(value) * 3.0f;
        EXPECT_EQ(a[3] == 1.0f, std::fabs(thirds - std::round(thirds)) < 1e-3f) << value;
    }
    EXPECT_EQ(major[0], 11);
    EXPECT_EQ(major[1], 11);
    EXPECT_NEAR(grid[0], -5.0f / 3.0f, 1e-6f);
}

TEST(GeometryTest, ArrowsAndAxes)
{
    struct Case {
        const char* name;
        float dx, dy, dz, length;
        std::size_t lineVertices, triangleVertices;
    } const cases[] = {
        {"zero direction", 0, 0, 0, 0.08f, 0, 0},
        {"too short", 1, 0, 0, 5e-7f, 0, 0},
        {"along +y uses the other rim basis", 0, 2, 0, 0.1f, 2, 18},
        {"oblique", 1, 1, 1, 0.1f, 2, 18},
    };
    for (const Case& c : cases) {
        std::vector<float> lines, triangles;
        appendArrow(&lines, &triangles, c.dx, c.dy, c.dz, c.length, 1, 0, 0);
        // Each vertex is six floats, position then colour, so an arrow is one line of two vertices
        // and a head of 18, or six triangles.
        EXPECT_EQ(lines.size() / 6, c.lineVertices) << c.name;
        EXPECT_EQ(triangles.size() / 6, c.triangleVertices) << c.name;
        for (std::size_t v = 0; v < triangles.size() / 6; ++v) {
            // A rim basis of zero length would show up here as NaN after normalising.
            EXPECT_TRUE(std::isfinite(triangles[v * 6])) << c.name;
        }
    }
    // Along +y: tip at 0.1 y, shaft to 0.078, rim radius 0.009 around the axis.
    std::vector<float> lines, triangles;
    appendArrow(&lines, &triangles, 0, 1, 0, 0.1f, 1, 1, 1);
    // Index 7 is the y of the second vertex, the shaft's end: 0.78 of the length of 0.1.
    EXPECT_NEAR(lines[7], 0.078f, 1e-6f);
    EXPECT_NEAR(triangles[1], 0.1f, 1e-6f);
    // The first head vertex is the tip, so the second, from float 6 on, lies on the rim.
    const QVector3D rim(triangles[6], triangles[7], triangles[8]);
    EXPECT_NEAR(rim.y(), 0.078f, 1e-6f);
    EXPECT_NEAR(std::hypot(rim.x(), rim.z()), 0.009f, 1e-6f);

    std::vector<float> axes;
    // Three arrows of 2 line and 18 triangle vertices. The return value splits the one buffer into
    // its line part and its triangle part.
    EXPECT_EQ(buildAxesArrows(&axes), std::make_pair(6, 54));
    EXPECT_EQ(buildAxesArrows(nullptr), std::make_pair(0, 0));
    EXPECT_NEAR(axes[6 + 0], 0.08f * 0.78f, 1e-6f);  // x shaft ends at the head's base
    EXPECT_EQ(axes[3], 1.0f);                        // x red
    // The six shaft vertices come first and fill 36 floats, so the heads start at 6 * 6 and the
    // colour three floats later.
    EXPECT_NEAR(axes[6 * 6 + 3], 1.0f, 1e-6f);       // first head vertex: the x arrow's tip, red
}

TEST(GeometryTest, PrimitiveMeshSizes)
{
    std::vector<float> sphere, cylinder, hemisphere;
    appendSphere(&sphere, kUnitSphereRadiusM, 12, 8);
    appendCylinder(&cylinder, 8);
    appendHemisphere(&hemisphere, kUnitSphereRadiusM, 12, 4);
    // 12 slices by 8 stacks with two triangles each: 12 * 8 * 6 = 576. The hemisphere has half the
    // stacks and so 288.
    EXPECT_EQ(sphere.size() / 6, 576u);
    EXPECT_EQ(cylinder.size() / 6, 48u);
    EXPECT_EQ(hemisphere.size() / 6, 288u);
    for (std::size_t v = 0; v < hemisphere.size(); v += 6) {
        // The dome lies on the +y side with its open rim at y = 0, so a cap has to be turned to
        // face away from the capsule.
        EXPECT_GE(hemisphere[v + 1], -1e-7f);
        EXPECT_NEAR(QVector3D(hemisphere[v], hemisphere[v + 1], hemisphere[v + 2]).length(), kUnitSphereRadiusM, 1e-6f);
    }
    for (std::size_t v = 0; v < cylinder.size(); v += 6) {
        // Each vertex lies on one of the two rims at radius 1: the cylinder has no end discs, and
        // its ends must be covered by a sphere or cap.
        EXPECT_NEAR(std::hypot(cylinder[v], cylinder[v + 2]), 1.0f, 1e-6f);
        EXPECT_EQ(std::fabs(cylinder[v + 1]), 0.5f);
    }
}

TEST(GeometryTest, QuaternionRotationIsNotNormalised)
{
    const float s = std::sqrt(0.5f);
    expectNear(rotateByQuaternion(s, 0, 0, s, {1, 0, 0}), {0, 1, 0}, "90 deg about z");
    // A quaternion of length 2 scales by 4. Callers either normalise first or rely on an inverse
    // divided by the squared length, as forearmInverse gives.
    expectNear(rotateByQuaternion(2, 0, 0, 0, {1, 2, 3}), {4, 8, 12}, "|q|^2 scales");
    const float identity[4] = {1, 0, 0, 0};
    QVector3D joints[21];
    for (int i = 0; i < 21; ++i) {
        joints[i] = QVector3D(0.01f * i, -0.02f * i, 0.3f);
    }
    QVector3D out[21];
    rotateJointsAboutWrist(joints, identity, out);
    for (int i = 0; i < 21; ++i) {
        expectNear(out[i], joints[i], "identity");
    }
    const float half[4] = {0, 0, 0, 1};  // 180 deg about z
    // Input and output are the same array, so each joint must be read before it is overwritten,
    // the wrist included.
    rotateJointsAboutWrist(joints, half, joints);  // in place
    expectNear(joints[0], {0, 0, 0.3f}, "wrist stays");
    expectNear(joints[2], {-0.02f, 0.04f, 0.3f}, "turned about the wrist");
    // The offset from the pivot, (0, -1, 0), turns to (0, 1, 0) and is then added to the new
    // origin (5, 5, 5).
    expectNear(rotateAboutPivot({1, 0, 0}, {1, 1, 0}, {5, 5, 5}, half), {5, 6, 5}, "pivot and origin");
}

TEST(GeometryTest, TrimSegment)
{
    struct Case {
        const char* name;
        QVector3D p0, p1;
        float inset0, inset1;
        bool valid;
        float length;
    } const cases[] = {
        {"10 mm between two 5.5 mm joints", {0, 0, 0}, {0, 0.010f, 0}, 0.0055f, 0.0055f, false, 0},
        {"coincident", {1, 1, 1}, {1, 1, 1}, 0, 0, false, 0},
        {"plain", {0, 0, 0}, {0, 0, 0.05f}, 0.01f, 0.02f, true, 0.02f},
    };
    for (const Case& c : cases) {
        const TrimmedSegment s = trimSegment(c.p0, c.p1, c.inset0, c.inset1);
        EXPECT_EQ(s.valid, c.valid) << c.name;
        if (c.valid) {
            EXPECT_NEAR(s.length, c.length, 1e-6f) << c.name;
            expectNear(s.centre, {0, 0, 0.02f}, c.name);  // 0.01 + 0.02 / 2
        }
    }
}

TEST(PlacementTest, DisplayJointsInItsFourCases)
{
    QVector3D in[21];
    in[0] = {0.01f, 0.02f, 0.03f};
    in[1] = {0.02f, 0.05f, 0.03f};  // wrist + (0.01, 0.03, 0)
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* name;
        bool useTracker, useOrientation;
        float q[4];
        QVector3D wrist, point;
    } const cases[] = {
        // R(d) = (-d.x, d.z, d.y) = (-0.01, 0, 0.03)
        {"tracker, orientation kept", true, true, {0, 0, 0, 2}, {1, 2, 3}, {1.01f, 2, 3.03f}},  // 180 deg z, normalised
        {"tracker, orientation dropped", true, true, {0, 0, 0, 0}, {1, 2, 3}, {0.99f, 2, 3.03f}},
        {"hand-back orientation", false, true, {s, s, 0, 0}, {0.14f, 0.03f, 0.02f}, {0.13f, 0.0f, 0.02f}},  // +90 deg x
        {"neither", false, false, {1, 0, 0, 0}, {0.14f, -0.02f, 0.03f}, {0.13f, -0.05f, 0.03f}},
    };
    for (const Case& c : cases) {
        DisplayParams params;
        params.useTracker = c.useTracker;
        params.useOrientation = c.useOrientation;
        std::copy(c.q, c.q + 4, params.q);
        params.trackerPos = {1, 2, 3};
        params.xShiftM = c.useTracker ? 0.0f : 0.15f;
        QVector3D out[21];
        displayJoints(in, params, out);
        expectNear(out[0], c.wrist, c.name);
        expectNear(out[1], c.point, c.name);
    }
}

TEST(PlacementTest, DisplayParamsFollowAnchorShiftAndHandBack)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TrackerAnchor anchor;
    HandBackOrientation back{true, true, 0, 1, 0, 0};
    struct Case {
        const char* name;
        bool anchorOn, bothSeen, relative;
        HandBackOrientation handBack;
        int hand;
        bool useTracker, useOrientation;
        float shift;
    } const cases[] = {
        {"anchor overrides shift and hand-back", true, true, false, back, HandRenderer::kLeft, true, true, 0.0f},
        {"two hands: left shifted", false, true, false, back, HandRenderer::kLeft, false, true, -0.15f},
        {"two hands: right shifted", false, true, false, back, HandRenderer::kRight, false, true, 0.15f},
        {"one hand: no shift", false, false, false, back, HandRenderer::kRight, false, true, 0.0f},
        {"relative to forearm: no hand-back", false, false, true, back, HandRenderer::kLeft, false, false, 0.0f},
        {"disabled hand-back", false, false, false, {false, true, 0, 1, 0, 0}, HandRenderer::kLeft, false, false, 0.0f},
        {"non-finite hand-back", false, false, false, {true, true, nan, 0, 0, 0}, HandRenderer::kLeft, false, false,
         0.0f},
    };
    for (const Case& c : cases) {
        // Both flags are set together, so the cases cover an anchor that is fully on or fully off.
        anchor.spatialOn = anchor.valid = c.anchorOn;
        anchor.trackerRotation = {0, 0, 1, 0};
        const DisplayParams p = chooseDisplayParams(c.hand, anchor, c.handBack, c.bothSeen, c.relative);
        EXPECT_EQ(p.useTracker, c.useTracker) << c.name;
        EXPECT_EQ(p.useOrientation, c.useOrientation) << c.name;
        EXPECT_EQ(p.xShiftM, c.shift) << c.name;
        // The hand-back axes are drawn only with an orientation and no tracker.
        EXPECT_EQ(p.useOrientation && !p.useTracker, !c.anchorOn && c.useOrientation) << c.name;
        if (c.anchorOn) {
            // The 1 sits at index 2 in the tracker's rotation and at index 1 in the hand-back's,
            // so this tells which one was used.
            EXPECT_EQ(p.q[2], 1.0f) << c.name;
        }
    }
}

TEST(PlacementTest, ForearmInverse)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<float, 4> identity{1, 0, 0, 0};
    struct Case {
        const char* name;
        bool relative, valid;
        std::array<float, 4> q, inverse;
    } const cases[] = {
        {"not relative", false, true, {0, 1, 0, 0}, identity},
        {"invalid", true, false, {0, 1, 0, 0}, identity},
        {"non-finite", true, true, {inf, 0, 0, 0}, identity},
        {"degenerate", true, true, {1e-7f, 0, 0, 0}, identity},
        {"unit", true, true, {0, 1, 0, 0}, {0, -1, 0, 0}},
        {"scaled: conj / |q|^2", true, true, {2, 0, 0, 0}, {0.5f, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Exact comparison still works when the conjugate yields -0, because -0 == 0 in floating
        // point.
        EXPECT_EQ(forearmInverse(c.relative, c.valid, c.q), c.inverse) << c.name;
    }
}

TEST(PlacementTest, OrientationAxesScaleToTheirLength)
{
    DisplayParams params;  // neither: (x, y, z) -> (-x, -y, z)
    InstanceRecord record;
    const float identity[4] = {1, 0, 0, 0};
    ASSERT_TRUE(makeOrientationAxes(&record, {0.1f, 0.2f, 0.3f}, identity, params, {}, 0.0224f));
    // The matrix is stored by columns, so 0, 5 and 10 are the diagonal and 12 to 14 the position.
    // The axes mesh is 0.08 long and is scaled to the wanted 0.0224.
    EXPECT_NEAR(record.matrix[0], -0.28f, 1e-6f);  // x column: -x, scaled by 0.0224 / 0.08
    EXPECT_NEAR(record.matrix[5], -0.28f, 1e-6f);
    EXPECT_NEAR(record.matrix[10], 0.28f, 1e-6f);
    EXPECT_NEAR(record.matrix[12], -0.1f, 1e-6f);
    EXPECT_EQ(record.matrix[15], 1.0f);
    const float tiny[4] = {1e-5f, 0, 0, 0};
    const float nan[4] = {std::nanf(""), 0, 0, 0};
    // False tells the caller to draw no axes; a direction cannot be taken from a quaternion near
    // zero or with NaN.
    EXPECT_FALSE(makeOrientationAxes(&record, {}, tiny, params, {}, 0.0224f));
    EXPECT_FALSE(makeOrientationAxes(&record, {}, nan, params, {}, 0.0224f));
}

// A right hand pointing up in the palm frame.
void syntheticHand(QVector3D joints[21])
{
    joints[0] = {0, 0, 0};
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 4; ++k) {
            joints[4 * f + 1 + k] = QVector3D((f - 2) * 0.02f, 0.0f, 0.06f + 0.025f * k);
        }
    }
}

TEST(HandDrawingTest, InstanceBatchHoldsSixtyFour)
{
    InstanceBatch batch;
    for (int i = 0; i < 65; ++i) {
        // The 65th append is dropped without an error, so a caller with more instances has to draw
        // and clear in between.
        batch.append(QMatrix4x4(), 0.1f * (i % 10), 0, 0);
    }
    EXPECT_EQ(batch.count(), 64);
    batch.clear();
    EXPECT_EQ(batch.count(), 0);
}

TEST(HandDrawingTest, DebugRigAndCapsuleLinesSkipCoincidentJoints)
{
    QVector3D joints[21];
    syntheticHand(joints);
    InstanceBatch batch;
    EXPECT_EQ(fillDebugRig(joints, &batch), 20);
    // 20 bones and 21 spheres. The bones come first, which puts the wrist's sphere at record 20.
    EXPECT_EQ(batch.count(), 41);
    // Wrist sphere radius 0.007425 over the unit sphere; colour (143, 211, 255).
    const InstanceRecord& wrist = batch.record(20);
    EXPECT_NEAR(wrist.matrix[0], 0.007425f / 0.0064f, 1e-6f);
    EXPECT_NEAR(wrist.b, 1.0f, 1e-6f);
    // A bone between two joints of 5.5 mm 25 mm apart: length 25 - 2 sqrt(5.5^2 - 1.6^2) mm.
    const InstanceRecord& bone = batch.record(1);
    // The inset is 5.26 mm, the distance from the sphere's centre at which a rod of radius 1.6 mm
    // meets its surface. The bone is then 25 - 10.52 = 14.48 mm long, and no gap shows at the
    // joint.
    const float inset = std::sqrt(0.0055f * 0.0055f - 0.0016f * 0.0016f);
    EXPECT_NEAR(QVector3D(bone.matrix[4], bone.matrix[5], bone.matrix[6]).length(), 0.025f - 2 * inset, 1e-6f);

    joints[3] = joints[2];  // thumb middle and distal joints coincide
    // Filling replaces the earlier records. With one bone gone the spheres start at 19, so their
    // place must come from the returned count.
    EXPECT_EQ(fillDebugRig(joints, &batch), 19);
    EXPECT_EQ(batch.count(), 40);  // every sphere kept
    std::array<float, kCapsuleLineVerticesMax * 6> lines;
    // 19 bones of two line vertices each.
    EXPECT_EQ(buildCapsuleBoneLines(joints, &lines), 38);
}

// The skeleton joint nearest to point.
int nearestJoint(const QVector3D joints[21], const QVector3D& point)
{
    int best = 0;
    for (int k = 1; k < 21; ++k) {
        // The strict comparison keeps the lower index on a tie.
        if ((joints[k] - point).lengthSquared() < (joints[best] - point).lengthSquared()) {
            best = k;
        }
    }
    return best;
}

// Each joint's parent: a finger's base hangs from the wrist, each further joint from the one before.
constexpr int kJointParent[21] = {-1, 0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15, 0, 17, 18, 19};

// Every bone, given by the joints at its ends, joins a joint to its own parent, once each.
void expectParentBones(const std::vector<std::pair<int, int>>& ends, const char* what)
{
    int bonesOfJoint[21] = {};
    for (const auto& [a, b] : ends) {
        // Parents have lower numbers than their children throughout the table, so the larger end
        // is the child and the direction of a bone does not matter. A bone with both ends at one
        // joint fails, since no joint is its own parent.
        const int child = std::max(a, b);
        EXPECT_EQ(std::min(a, b), kJointParent[child]) << what << ": bone to joint " << child;
        ++bonesOfJoint[child];
    }
    for (int k = 1; k < 21; ++k) {
        EXPECT_EQ(bonesOfJoint[k], 1) << what << ": bones to joint " << k;
    }
}

TEST(HandDrawingTest, DebugRigAndCapsuleBonesJoinEachJointToItsParent)
{
    QVector3D joints[21];
    syntheticHand(joints);
    InstanceBatch batch;
    const int bones = fillDebugRig(joints, &batch);
    std::vector<std::pair<int, int>> rigEnds;
    // Only the first records are bones; the spheres after them must not be read as cylinders.
    for (int i = 0; i < bones; ++i) {
        // A unit cylinder spans y in [-0.5, 0.5]: its ends lie half its axis column from its centre.
        const float* m = batch.record(i).matrix;
        const QVector3D centre(m[12], m[13], m[14]);
        const QVector3D halfAxis = 0.5f * QVector3D(m[4], m[5], m[6]);
        // Each end stays inside its joint's sphere (7.4 mm at most).
        for (const QVector3D& end : {centre - halfAxis, centre + halfAxis}) {
            // A bone is trimmed at both ends, so they match a joint only within its sphere's
            // radius.
            EXPECT_LT((end - joints[nearestJoint(joints, end)]).length(), 0.0075f) << "rig bone " << i;
        }
        rigEnds.emplace_back(nearestJoint(joints, centre - halfAxis), nearestJoint(joints, centre + halfAxis));
    }
    expectParentBones(rigEnds, "debug rig");

    std::array<float, kCapsuleLineVerticesMax * 6> lines;
    const int vertices = buildCapsuleBoneLines(joints, &lines);
    std::vector<std::pair<int, int>> lineEnds;
    // Two vertices make a line, and each is six floats, so the second end starts six floats on.
    for (int v = 0; v + 1 < vertices; v += 2) {
        const QVector3D a(lines[6 * v], lines[6 * v + 1], lines[6 * v + 2]);
        const QVector3D b(lines[6 * v + 6], lines[6 * v + 7], lines[6 * v + 8]);
        const int ja = nearestJoint(joints, a);
        const int jb = nearestJoint(joints, b);
        // Capsule lines are not trimmed: their ends equal the joints exactly, unlike the rig's
        // bones.
        EXPECT_EQ(a, joints[ja]) << "capsule line " << v / 2;
        EXPECT_EQ(b, joints[jb]) << "capsule line " << v / 2;
        lineEnds.emplace_back(ja, jb);
    }
    expectParentBones(lineEnds, "capsule lines");
}

TEST(HandDrawingTest, FingerCapsulesFollowScalesAndEndShortOfTheTip)
{
    HandRenderer renderer;
    QVector3D joints[21];
    syntheticHand(joints);
    for (int f = 0; f < 5; ++f) {
        renderer.setFingerScale(f, 1.3f);
    }
    InstanceBatch batch;
    // For the thumb, pass 0 spans joints 2 and 3, and pass 1 goes from joint 3 towards the tip.
    EXPECT_EQ(renderer.fillFingerCapsules(joints, 0, &batch), 5);
    EXPECT_EQ(batch.count(), 15);  // five cylinders, then two caps each
    const InstanceRecord& thumb = batch.record(0);
    // The cylinder has unit radius, so the length of its x column is the capsule's radius: 11 mm
    // scaled by 1.3 is 14.3 mm. The y column gives the full length.
    EXPECT_NEAR(QVector3D(thumb.matrix[0], thumb.matrix[1], thumb.matrix[2]).length(), 0.0143f, 1e-6f);
    EXPECT_NEAR(QVector3D(thumb.matrix[4], thumb.matrix[5], thumb.matrix[6]).length(), 0.025f, 1e-6f);
    EXPECT_NEAR(thumb.r, 231 / 255.0f, 1e-6f);

    // Distal pass: from the distal joint to r - 2.5 mm short of the tip.
    EXPECT_EQ(renderer.fillFingerCapsules(joints, 1, &batch), 5);
    const float r = 0.0143f;
    // 25 - (14.3 - 2.5) = 13.2 mm. A cap of 14.3 mm on that end reaches 2.5 mm past the tip joint.
    EXPECT_NEAR(QVector3D(batch.record(0).matrix[4], batch.record(0).matrix[5], batch.record(0).matrix[6]).length(),
                0.025f - (r - 0.0025f), 1e-6f);
    // The outer cap sits at the shortened end, scaled to the capsule radius.
    const InstanceRecord& cap = batch.record(6);
    EXPECT_NEAR(cap.matrix[14], joints[3].z() + 0.025f - (r - 0.0025f), 1e-6f);
    // The cap mesh has a radius of 6.4 mm, so the scale is 14.3 / 6.4, about 2.23.
    EXPECT_NEAR(QVector3D(cap.matrix[0], cap.matrix[1], cap.matrix[2]).length(), r / 0.0064f, 1e-5f);

    // With joints 2 and 3 equal, the thumb's segment in pass 0 has no length; the other four
    // fingers leave 4 cylinders and 8 caps.
    joints[3] = joints[2];
    EXPECT_EQ(renderer.fillFingerCapsules(joints, 0, &batch), 4);
    EXPECT_EQ(batch.count(), 12);  // no capsule and no caps for the thumb
}

}  // namespace
}  // namespace tav
