/*
 * Turns a hand's 21 joint positions into instance matrices and line vertices, then draws them as
 * an opaque debug rig or as a translucent capsule hand. Joint 0 is the wrist and finger f owns
 * joints 4f+1 to 4f+4. The fill functions append cylinders before spheres or end caps and return
 * the cylinder count; the draw functions hand that count to batch.draw together with the mesh for
 * the remaining instances, so the order of appends must not change. The capsule hand goes from
 * bone lines to joint spheres to finger capsules, and changes GL state on the way.
 */
#include "view/hand_drawing.h"

#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"
#include "view/instance_batch.h"
#include "view/render_geometry.h"

#include <QQuaternion>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kRigBoneRadiusM = 0.0016f;
constexpr float kRigWristRadiusM = 0.007425f;
constexpr float kRigJointRadiusM = 0.0055f;
constexpr float kRigBone[3] = {136 / 255.0f, 153 / 255.0f, 170 / 255.0f};
constexpr float kRigWrist[3] = {143 / 255.0f, 211 / 255.0f, 255 / 255.0f};
constexpr float kRigJoint[3] = {255 / 255.0f, 204 / 255.0f, 102 / 255.0f};
constexpr float kCapsuleLine[3] = {0 / 255.0f, 209 / 255.0f, 255 / 255.0f};
constexpr float kCapsuleWrist[3] = {154 / 255.0f, 216 / 255.0f, 255 / 255.0f};
constexpr float kCapsuleJoint[3] = {232 / 255.0f, 246 / 255.0f, 255 / 255.0f};
constexpr float kCapsuleWristRadiusM = 0.0017f;
constexpr float kCapsuleJointRadiusM = 0.0026f;
constexpr float kCapsuleWristAlpha = 0.85f;
constexpr float kCapsuleJointAlpha = 0.95f;
constexpr float kCapsuleLineWidthPx[2] = {3.0f, 1.0f};
constexpr float kFingerBaseRadiusM[5] = {0.011f, 0.0098f, 0.0095f, 0.0093f, 0.0091f};
constexpr float kFingerColour[5][3] = {{231 / 255.0f, 76 / 255.0f, 60 / 255.0f},
                                       {46 / 255.0f, 204 / 255.0f, 113 / 255.0f},
                                       {52 / 255.0f, 152 / 255.0f, 219 / 255.0f},
                                       {155 / 255.0f, 89 / 255.0f, 182 / 255.0f},
                                       {243 / 255.0f, 156 / 255.0f, 18 / 255.0f}};
// Indexed by pass: 0 is a finger's middle segment, 1 its distal segment.
constexpr float kFingerPassAlpha[2] = {0.35f, 0.55f};
constexpr float kTipOvershootM = 0.0025f;  // the distal capsule's rounded end passes the tip by this

// Length axis of the unit meshes; the matrices below rotate it onto the wanted direction.
const QVector3D kUp(0.0f, 1.0f, 0.0f);

float rigRadius(int joint) { return joint == 0 ? kRigWristRadiusM : kRigJointRadiusM; }

// Distance from a joint's centre at which the bone cylinder's side meets the sphere's surface, by
// Pythagoras: for a finger joint sqrt(0.0055² - 0.0016²) is about 0.00526 m. A sphere no wider
// than the bone gives 0, which also keeps the root's argument from going negative.
float rigInset(float radius)
{
    return radius > kRigBoneRadiusM ? std::sqrt(radius * radius - kRigBoneRadiusM * kRigBoneRadiusM) : 0.0f;
}

// Qt multiplies each call on the right, so a vertex is scaled first, then rotated, then moved;
// scaling after the rotation would shear a slanted segment. Y carries the length, X and Z the
// radii.
QMatrix4x4 segmentMatrix(const TrimmedSegment& s, float radiusX, float radiusZ)
{
    QMatrix4x4 m;
    m.translate(s.centre);
    m.rotate(QQuaternion::rotationTo(kUp, s.direction));
    m.scale(radiusX, s.length, radiusZ);
    return m;
}

QMatrix4x4 sphereMatrix(const QVector3D& centre, float radiusM)
{
    QMatrix4x4 m;
    m.translate(centre);
    // The mesh has radius kUnitSphereRadiusM rather than 1, hence the division.
    m.scale(radiusM / kUnitSphereRadiusM);
    return m;
}

}  // namespace

// Joints 1, 5, 9, 13 and 17 give 0; 6 gives 5. Joint 0 would give -1, which is no valid index, so
// loops over bones start at 1.
int handJointParent(int joint) { return (joint - 1) % 4 == 0 ? 0 : joint - 1; }

int fillDebugRig(const QVector3D joints[kHandJoints], InstanceBatch* batch)
{
    batch->clear();
    int bones = 0;
    for (int i = 1; i < kHandJoints; ++i) {
        const int p = handJointParent(i);
        // Each end is trimmed by its own joint's inset, so the cylinder stops at the sphere's
        // surface; a bone with nothing left is skipped and not counted.
        const TrimmedSegment s = trimSegment(joints[p], joints[i], rigInset(rigRadius(p)), rigInset(rigRadius(i)));
        if (!s.valid) {
            continue;
        }
        batch->append(segmentMatrix(s, kRigBoneRadiusM, kRigBoneRadiusM), kRigBone[0], kRigBone[1], kRigBone[2]);
        ++bones;
    }
    for (int k = 0; k < kHandJoints; ++k) {
        const float* c = k == 0 ? kRigWrist : kRigJoint;
        batch->append(sphereMatrix(joints[k], rigRadius(k)), c[0], c[1], c[2]);
    }
    // Keeps the cylinder count within what one batch can hold.
    return std::min(bones, InstanceBatch::kCapacity);
}

int buildCapsuleBoneLines(const QVector3D joints[kHandJoints],
                          std::array<float, kCapsuleLineVerticesMax * 6>* vertices)
{
    int count = 0;
    for (int i = 1; i < kHandJoints; ++i) {
        const QVector3D& parent = joints[handJointParent(i)];
        // The limit is on the squared length, so it means one micrometre. Skipped bones leave no
        // gap, since count moves on only when a vertex is written.
        if ((joints[i] - parent).lengthSquared() < 1e-12f) {
            continue;
        }
        for (const QVector3D& p : {parent, joints[i]}) {
            float* v = vertices->data() + 6 * count++;
            v[0] = p.x();
            v[1] = p.y();
            v[2] = p.z();
            std::copy(kCapsuleLine, kCapsuleLine + 3, v + 3);
        }
    }
    return count;
}

// Pass 0 spans joints 4f+2 to 4f+3, pass 1 joints 4f+3 to 4f+4; for f = 1 these are 6 to 7 and 7
// to 8. Returns the cylinders made, at most five.
int HandRenderer::fillFingerCapsules(const QVector3D joints[kHandJoints], int pass, InstanceBatch* batch) const
{
    // Remembers each cylinder for the cap loop. The finger is stored because a skipped finger
    // makes the array index differ from the finger number.
    struct Capsule {
        QVector3D a, b;
        float radius;
        int finger;
    };
    Capsule capsules[5];
    int made = 0;
    batch->clear();
    for (int f = 0; f < 5; ++f) {
        const float r = fingerScales_[f] * kFingerBaseRadiusM[f];
        QVector3D a = joints[4 * f + 2];
        QVector3D b = joints[4 * f + 3];
        if (pass == 1) {
            const QVector3D tip = joints[4 * f + 4];
            const float d = (tip - b).length();
            // Pulls the end back so that the cap of radius r passes the tip by kTipOvershootM.
            // With d = 0.025 and r = 0.0098 the axis becomes 0.0177 long, and 0.0177 + 0.0098 =
            // 0.0275 = d + 0.0025. The 1e-6 floor keeps a short segment from turning round, and k
            // = 1 avoids dividing by a zero d.
            const float k = d < 1e-12f ? 1.0f : std::max(d - (r - kTipOvershootM), 1e-6f) / d;
            a = b;
            b = b + (tip - b) * k;
        }
        const TrimmedSegment s = trimSegment(a, b, 0.0f, 0.0f);
        if (!s.valid) {
            continue;
        }
        batch->append(segmentMatrix(s, r, r), kFingerColour[f][0], kFingerColour[f][1], kFingerColour[f][2]);
        capsules[made++] = {a, b, r, f};
    }
    // Caps need a second loop: they must follow every cylinder in the batch.
    for (int i = 0; i < made; ++i) {
        const Capsule& c = capsules[i];
        const QVector3D d = c.b - c.a;
        if (d.lengthSquared() < 1e-12f) {
            continue;
        }
        const float* colour = kFingerColour[c.finger];
        // Each hemisphere's pole is turned away from the cylinder, -d at the start and d at the
        // end.
        for (const auto& [end, outward] : {std::pair{c.a, -d}, std::pair{c.b, d}}) {
            QMatrix4x4 m;
            m.translate(end);
            m.rotate(QQuaternion::rotationTo(kUp, outward.normalized()));
            m.scale(c.radius / kUnitSphereRadiusM);
            batch->append(m, colour[0], colour[1], colour[2]);
        }
    }
    return made;
}

// Each pass is a batch of its own because batch.draw takes a single alpha.
void HandRenderer::drawFingerCapsules(const QMatrix4x4& mvp, const QVector3D& cameraPos,
                                      const QVector3D joints[kHandJoints], int pass)
{
    InstanceBatch batch;
    const int cylinders = fillFingerCapsules(joints, pass, &batch);
    batch.draw(*this, mvp, cameraPos, cylinders, gl_->hemisphere.first, gl_->hemisphere.count,
               kFingerPassAlpha[pass]);
}

void HandRenderer::drawDebugRig(const QMatrix4x4& mvp, const QVector3D& cameraPos,
                                const QVector3D joints[kHandJoints])
{
    InstanceBatch batch;
    const int bones = fillDebugRig(joints, &batch);
    batch.draw(*this, mvp, cameraPos, bones, gl_->sphere.first, gl_->sphere.count, 1.0f);
    // Leaves the colour program bound for the caller, as drawCapsuleHand does.
    bindColorProgram(mvp);
}

void HandRenderer::drawCapsuleHand(const QMatrix4x4& mvp, const QVector3D& cameraPos,
                                   const QVector3D joints[kHandJoints])
{
    HandRendererGl& g = *gl_;
    QOpenGLFunctions_3_3_Core& f = g.f;
    // Left uninitialised; only the first lineVertices vertices are filled and uploaded.
    std::array<float, kCapsuleLineVerticesMax * 6> lines;
    const int lineVertices = buildCapsuleBoneLines(joints, &lines);
    bindColorProgram(mvp);
    f.glEnable(GL_BLEND);
    f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (lineVertices > 0) {
        g.dynamicVao.bind();
        g.dynamicVbo.bind();
        g.dynamicVbo.write(0, lines.data(), lineVertices * kColoredStrideBytes);
        // The wide pass comes first, so the loop ends with the line width at OpenGL's default of
        // 1.
        for (float width : kCapsuleLineWidthPx) {
            f.glLineWidth(width);  // drivers may clamp wide lines
            f.glDrawArrays(GL_LINES, 0, lineVertices);
        }
        g.dynamicVbo.release();
    }

    // The wrist has its own alpha and so its own draw; a cylinder count of 0 makes every instance
    // a sphere.
    InstanceBatch batch;
    batch.append(sphereMatrix(joints[0], kCapsuleWristRadiusM), kCapsuleWrist[0], kCapsuleWrist[1], kCapsuleWrist[2]);
    batch.draw(*this, mvp, cameraPos, 0, g.sphere.first, g.sphere.count, kCapsuleWristAlpha);
    batch.clear();
    for (int k = 1; k < kHandJoints; ++k) {
        batch.append(sphereMatrix(joints[k], kCapsuleJointRadiusM), kCapsuleJoint[0], kCapsuleJoint[1],
                     kCapsuleJoint[2]);
    }
    batch.draw(*this, mvp, cameraPos, 0, g.sphere.first, g.sphere.count, kCapsuleJointAlpha);

    // Culling back faces keeps a capsule's far wall from being blended in behind its near wall.
    f.glEnable(GL_CULL_FACE);
    f.glCullFace(GL_BACK);
    // Without depth writes one translucent capsule cannot hide another drawn after it.
    f.glDepthMask(GL_FALSE);
    drawFingerCapsules(mvp, cameraPos, joints, 0);
    drawFingerCapsules(mvp, cameraPos, joints, 1);
    // Depth writes must come back on, or a later clear of the depth buffer would have no effect.
    f.glDepthMask(GL_TRUE);
    f.glDisable(GL_CULL_FACE);
    f.glDisable(GL_BLEND);
    bindColorProgram(mvp);
}

}  // namespace tav
