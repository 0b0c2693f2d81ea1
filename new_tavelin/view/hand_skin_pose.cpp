/*
 * Computes the bone matrices that carry a hand mesh onto live joint targets, and separately moves
 * its palm vertices to fit the live hand. poseHandSkin starts from the rest pose, turns the wrist,
 * aims the finger bones from base to tip, stretches the segments and writes the palette, with
 * PoseWork carrying the state between these stages. The order matters, because a joint's local
 * transform is derived from its parent's current world matrix. The palm path, warpHandPalm,
 * rebuilds the live finger bases on the rest hand's axes and bends the rest vertices towards them.
 */
#include "view/hand_skin_pose.h"

#include <QMatrix3x3>

#include <algorithm>
#include <cmath>

namespace tav {

namespace {

constexpr float kMinAxisLength = 1e-8f;
// Compared with squared lengths, so it stands for a length of 1e-6.
constexpr float kMinDirectionSq = 1e-12f;
constexpr float kMinBoneLength = 1e-6f;
// The cosine of about 0.08 degrees; a smaller angle counts as already aligned.
constexpr float kAlignedCos = 0.999999f;
constexpr float kUnitScaleTolerance = 1e-6f;
// Live distal segments end at the joint; the mesh's fingertip reaches this far beyond it.
constexpr float kDistalTipAllowanceM = 0.003f;
constexpr float kMinWarpRayLength = 1e-6f;
const QVector3D kBoneAxis(0.0f, 1.0f, 0.0f);
const QVector3D kTipFallback(0.0f, 0.01f, 0.0f);

// Working state of one posing call, one entry per posed joint (its poseSlot); nothing
// survives the call, so a hand never drifts.
struct PoseWork {
    PoseWork(const SkinnedModel& m, const HandTargets& targets) : model(m), t(targets) {}

    // The joint's entry, or -1 when it is not posed.
    int slot(int joint) const
    {
        return joint >= 0 && std::size_t(joint) < model.poseSlot.size() ? model.poseSlot[std::size_t(joint)] : -1;
    }

    const SkinnedModel& model;
    const HandTargets& t;
    std::array<QVector3D, kMaxPosedJoints> T;
    std::array<QQuaternion, kMaxPosedJoints> R;
    std::array<QVector3D, kMaxPosedJoints> S;
    std::array<QMatrix4x4, kMaxPosedJoints> world;
    std::array<float, kMaxPosedJoints> lengthScale;
};

// Qt multiplies each step on the right, so a point is scaled first, then rotated, then moved.
QMatrix4x4 composeTrs(const QVector3D& t, const QQuaternion& r, const QVector3D& s)
{
    QMatrix4x4 m;
    m.translate(t);
    m.rotate(r);
    m.scale(s);
    return m;
}

QVector3D translationOf(const QMatrix4x4& m)
{
    return m.column(3).toVector3D();
}

QMatrix4x4 fromColumns(const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    QMatrix4x4 m;
    m.setColumn(0, QVector4D(a, 0.0f));
    m.setColumn(1, QVector4D(b, 0.0f));
    m.setColumn(2, QVector4D(c, 0.0f));
    m.setColumn(3, QVector4D(0.0f, 0.0f, 0.0f, 1.0f));
    return m;
}

QVector3D unitOr(const QVector3D& v, const QVector3D& fallback)
{
    return v.lengthSquared() < kMinDirectionSq ? fallback : v.normalized();
}

// A posed joint's parent is posed too (the loader includes every ancestor).
void updateJointWorld(PoseWork& w, int j)
{
    const int s = w.slot(j);
    if (s < 0) {
        return;
    }
    w.world[std::size_t(s)] = composeTrs(w.T[std::size_t(s)], w.R[std::size_t(s)], w.S[std::size_t(s)]);
    const int parent = w.model.joints[std::size_t(j)].parent;
    if (parent >= 0) {
        // Reads the parent's world as it stands, so poseJoints must list a parent before its
        // children.
        w.world[std::size_t(s)] = w.world[std::size_t(w.slot(parent))] * w.world[std::size_t(s)];
    }
}

// Places joint j at its wanted world matrix, expressed in its parent's frame; a parent
// that cannot be inverted leaves the joint untouched.
bool setJointWorld(PoseWork& w, int j, const QVector3D& pos, const QQuaternion& rot)
{
    const SkinnedJoint& joint = w.model.joints[std::size_t(j)];
    const std::size_t s = std::size_t(w.slot(j));
    if (joint.parent < 0) {
        w.T[s] = pos;
        w.R[s] = rot;
        return true;
    }
    bool invertible = false;
    const QMatrix4x4 parentInverse = w.world[std::size_t(w.slot(joint.parent))].inverted(&invertible);
    if (!invertible) {
        return false;
    }
    // For an unrotated, unscaled parent at (0, 1, 0) and a wanted position of (0, 3, 0), T becomes
    // (0, 2, 0). Just T and R are taken; S is left for the caller to restore.
    const QMatrix4x4 local = parentInverse * composeTrs(pos, rot, toVector3D(joint.scale));
    w.T[s] = translationOf(local);
    w.R[s] = jointRotationFromMatrix(local);
    return true;
}

// The rest rotation of joint j under its parent's current world rotation.
QQuaternion restRotationUnderParent(const PoseWork& w, int j)
{
    const SkinnedJoint& joint = w.model.joints[std::size_t(j)];
    if (joint.parent < 0) {
        return joint.rotation;
    }
    return jointRotationFromMatrix(w.world[std::size_t(w.slot(joint.parent))]) * joint.rotation;
}

// Turns the wrist so the rest hand frame (middle direction, across direction) meets the
// live one, and pins it onto the wrist target.
void poseWrist(PoseWork& w)
{
    const int j = w.model.boneJoint[kWristBone];
    if (w.slot(j) < 0) {
        return;
    }
    const QQuaternion restRot = restRotationUnderParent(w, j);
    // Axis a is the rest middle direction; b loses its part along a, so x, a and n are at right
    // angles even if the two stored directions are not. With a = +Y and b = +X, n is +Z and x is
    // +X.
    const QVector3D a = unitOr(restRot.rotatedVector(toVector3D(w.model.wristMiddleDir)), kBoneAxis);
    QVector3D b = restRot.rotatedVector(toVector3D(w.model.wristAcrossDir));
    b = unitOr(b - QVector3D::dotProduct(b, a) * a, QVector3D(1.0f, 0.0f, 0.0f));
    const QVector3D n = QVector3D::crossProduct(b, a).normalized();
    const QVector3D x = QVector3D::crossProduct(a, n).normalized();
    const QMatrix4x4 restFrame = fromColumns(x, a, n);

    const HandTargets& t = w.t;
    // The live frame is built in the same order as the rest one, with the rest axes as fallbacks:
    // a middle base lying on the wrist keeps the rest direction instead of producing a zero axis.
    const QVector3D d = unitOr(t[kMiddleBaseBone] - t[kWristBone], a);
    QVector3D s = t[kIndexBaseBone] - t[kLittleBaseBone];
    s = unitOr(s - QVector3D::dotProduct(s, d) * d, x);
    const QVector3D m = unitOr(QVector3D::crossProduct(s, d), n);
    const QVector3D e = QVector3D::crossProduct(d, m).normalized();
    const QMatrix4x4 liveFrame = fromColumns(e, d, m);

    QQuaternion newRot = restRot;
    bool invertible = false;
    const QMatrix4x4 restInverse = restFrame.inverted(&invertible);
    if (invertible) {
        newRot = jointRotationFromMatrix(liveFrame * restInverse) * restRot;
    }
    newRot.normalize();
    const SkinnedJoint& joint = w.model.joints[std::size_t(j)];
    if (setJointWorld(w, j, t[kWristBone], newRot)) {
        w.S[std::size_t(w.slot(j))] = toVector3D(joint.scale);
    }
    updateJointWorld(w, j);
}

// Smallest turn from the bone's rest direction (+Y) onto the aim point, placed at pos.
void aimSkinBone(PoseWork& w, int bone, const QVector3D& pos, const QVector3D& aim)
{
    const int j = w.model.boneJoint[std::size_t(bone)];
    if (w.slot(j) < 0) {
        return;
    }
    const SkinnedJoint& joint = w.model.joints[std::size_t(j)];
    const QVector3D dir = unitOr(aim - pos, kBoneAxis);
    QQuaternion rot;
    if (joint.parent < 0) {
        rot = QQuaternion::rotationTo(kBoneAxis, dir);
    } else {
        const QQuaternion restRot = restRotationUnderParent(w, j);
        const QVector3D axis = unitOr(restRot.rotatedVector(kBoneAxis), kBoneAxis);
        const float c = QVector3D::dotProduct(axis, dir);
        if (c > kAlignedCos) {
            rot = restRot;
        } else if (c < -kAlignedCos) {
            // Opposite directions leave no single turning axis, so one is made at right angles to
            // the bone. h must not be nearly parallel to it: for axis (1, 0, 0), h is (0, 0, 1),
            // the half turn is about +Y and the bone ends on (-1, 0, 0).
            const QVector3D h = std::fabs(axis.x()) > 0.9f ? QVector3D(0.0f, 0.0f, 1.0f) : QVector3D(1.0f, 0.0f, 0.0f);
            rot = QQuaternion::fromAxisAndAngle(QVector3D::crossProduct(h, axis).normalized(), 180.0f) * restRot;
        } else {
            rot = QQuaternion::rotationTo(axis, dir) * restRot;
        }
    }
    rot.normalize();
    if (!setJointWorld(w, j, pos, rot)) {
        return;
    }
    w.S[std::size_t(w.slot(j))] = toVector3D(joint.scale);
    updateJointWorld(w, j);
}

bool isBoneJoint(const SkinnedModel& model, int joint)
{
    for (const std::int32_t j : model.boneJoint) {
        if (j == joint) {
            return true;
        }
    }
    return false;
}

// Stretches each finger segment's skin to the live segment length.
void scaleSegments(PoseWork& w)
{
    const SkinnedModel& model = w.model;
    for (const auto& chain : kFingerChains) {
        for (int c = 1; c <= 3; ++c) {
            const int b = chain[std::size_t(c)];
            const int e = chain[std::size_t(c + 1)];
            const float rest = model.restBoneLength[std::size_t(b)];
            // A segment with no rest length is left unscaled, which also keeps len / rest below
            // from dividing by zero.
            if (rest < kMinBoneLength) {
                continue;
            }
            const float len = (w.t[std::size_t(b)] - w.t[std::size_t(e)]).length();
            const int j = model.boneJoint[std::size_t(b)];
            if (w.slot(j) < 0) {
                continue;
            }
            // With a live length of 0.025, meshLengths set and a fit length of 0.028, the distal
            // stretch is (0.025 + 0.003) / 0.028 = 1.
            const float wanted = len + (c == 3 && model.meshLengths ? kDistalTipAllowanceM : 0.0f);
            const float fit = model.fitBoneLength[std::size_t(b)];
            if (fit > kMinBoneLength) {
                w.lengthScale[std::size_t(w.slot(j))] = wanted / fit;
            }
            for (std::size_t s = 0; s < model.poseJoints.size(); ++s) {
                const int k = model.poseJoints[s];
                // Child joints that are not hand bones have no target of their own, so their rest
                // Y scale is multiplied by the live ratio: 0.05 over a rest of 0.04 gives 1.25.
                // Hand bones are passed over because aimSkinBone handles them.
                if (model.joints[std::size_t(k)].parent == j && !isBoneJoint(model, k)) {
                    const std::array<float, 3>& sr = model.joints[std::size_t(k)].scale;
                    w.S[s] = QVector3D(sr[0], sr[1] * len / rest, sr[2]);
                }
            }
        }
    }
}

void buildBonePalette(const PoseWork& w, BonePalette& palette)
{
    const SkinnedModel& model = w.model;
    QMatrix4x4 offset;
    if (const int wrist = w.slot(model.boneJoint[kWristBone]); wrist >= 0) {
        // Takes up any gap between the wrist joint and its target, as when an uninvertible parent
        // kept the wrist from being placed. The posed bones all shift by that gap.
        offset.translate(w.t[kWristBone] - translationOf(w.world[std::size_t(wrist)]));
    }
    const std::size_t count = std::min(model.skinJoints.size(), std::size_t(kSkinPaletteSize));
    for (std::size_t i = 0; i < count; ++i) {
        // A joint that is not posed skins no vertex.
        const int s = w.slot(model.skinJoints[i]);
        if (s < 0 || i >= model.inverseBindMatrices.size()) {
            continue;
        }
        QMatrix4x4 bone = offset * w.world[std::size_t(s)];
        const float stretch = w.lengthScale[std::size_t(s)];
        if (std::fabs(stretch - 1.0f) > kUnitScaleTolerance) {
            // Scaling on the right works in the bone's own space, along its Y axis: the inverse
            // bind brings a vertex there, the stretch lengthens it, and world then places it.
            // Child joints do not inherit the stretch, since world itself is unchanged.
            bone.scale(1.0f, stretch, 1.0f);
        }
        palette[i] = bone * model.inverseBindMatrices[i];
    }
}

}  // namespace

// Strips scale by normalizing the columns, then removes a mirror, which no quaternion can hold. A
// matrix with scale (1, 1, -2) has the third column (0, 0, -1) after normalizing and a negative
// triple product; the flip restores +Z and the result is the identity.
QQuaternion jointRotationFromMatrix(const QMatrix4x4& m)
{
    QVector3D c[3] = {m.column(0).toVector3D(), m.column(1).toVector3D(), m.column(2).toVector3D()};
    for (QVector3D& v : c) {
        const float len = v.length();
        if (len > kMinAxisLength) {
            v /= len;
        }
    }
    if (QVector3D::dotProduct(c[0], QVector3D::crossProduct(c[1], c[2])) < 0.0f) {
        c[2] = -c[2];
    }
    QMatrix3x3 r;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            r(row, col) = c[col][row];
        }
    }
    return QQuaternion::fromRotationMatrix(r).normalized();
}

void fillBonePalette(BonePalette& palette, const QMatrix4x4& m)
{
    palette.fill(m);
}

// PoseWork has fixed arrays of kMaxPosedJoints entries, so a model with more joints to pose must
// be refused before one is created.
bool handSkinPosable(const SkinnedModel& model)
{
    return model.loaded && !model.poseJoints.empty() && model.poseJoints.size() <= std::size_t(kMaxPosedJoints);
}

void poseHandSkin(const SkinnedModel& model, const HandTargets& targets, BonePalette& palette)
{
    // Comes before the check so that a refused model, or a skin joint that is not posed, still
    // ends up with a defined matrix.
    fillBonePalette(palette, QMatrix4x4());
    if (!handSkinPosable(model)) {
        return;
    }
    PoseWork w(model, targets);
    w.lengthScale.fill(1.0f);
    for (std::size_t s = 0; s < model.poseJoints.size(); ++s) {
        const SkinnedJoint& joint = model.joints[std::size_t(model.poseJoints[s])];
        w.T[s] = toVector3D(joint.translation);
        w.R[s] = joint.rotation;
        w.S[s] = toVector3D(joint.scale);
    }
    for (const std::int32_t j : model.poseJoints) {
        updateJointWorld(w, j);
    }

    poseWrist(w);
    for (const auto& chain : kFingerChains) {
        for (int c = 1; c <= 3; ++c) {
            aimSkinBone(w, chain[std::size_t(c)], targets[std::size_t(chain[std::size_t(c)])],
                        targets[std::size_t(chain[std::size_t(c + 1)])]);
        }
        const QVector3D& tip = targets[std::size_t(chain[4])];
        // The tip has no next joint to aim at, so it carries on in the direction of the last
        // segment.
        const QVector3D dir = unitOr(tip - targets[std::size_t(chain[3])], kTipFallback);
        aimSkinBone(w, chain[4], tip, tip + dir);
    }
    scaleSegments(w);
    // scaleSegments changed S but not world, so the matrices are rebuilt before the palette reads
    // them.
    for (const std::int32_t j : model.poseJoints) {
        updateJointWorld(w, j);
    }
    buildBonePalette(w, palette);
}

// Y runs from wrist to middle base, X across from little to index base with its Y part removed,
// and Z completes them. With the middle base at (0, 0.1, 0), the wrist at the origin and an across
// vector of (0.06, 0.02, 0), X comes out as (1, 0, 0). Coinciding or collinear points return
// before valid is set. NaN passes the length tests, so callers check for finite values themselves.
HandFrameAxes handFrameAxes(const QVector3D& origin, const QVector3D& indexBase, const QVector3D& middleBase,
                            const QVector3D& pinkyBase)
{
    HandFrameAxes axes;
    QVector3D y = middleBase - origin;
    if (y.lengthSquared() < kMinDirectionSq) {
        return axes;
    }
    y.normalize();
    QVector3D x = indexBase - pinkyBase;
    x -= QVector3D::dotProduct(x, y) * y;
    if (x.lengthSquared() < kMinDirectionSq) {
        return axes;
    }
    x.normalize();
    QVector3D z = QVector3D::crossProduct(x, y);
    if (z.lengthSquared() < kMinDirectionSq) {
        return axes;
    }
    z.normalize();
    axes.x = QVector3D::crossProduct(y, z).normalized();
    axes.y = y;
    axes.z = z;
    axes.valid = true;
    return axes;
}

// Finds where the live finger bases would lie if the live hand were laid over the rest one:
// components along the live axes are reapplied along the rest axes. Distances from the wrist are
// kept, so differences in hand size come through. On failure out is not touched, since results go
// through mapped.
bool mapFingerBases(const QVector3D& restWrist, const FingerPoints& restBases, const QVector3D& liveWrist,
                    const FingerPoints& liveBases, FingerPoints& out)
{
    const HandFrameAxes rest = handFrameAxes(restWrist, restBases[1], restBases[2], restBases[4]);
    const HandFrameAxes live = handFrameAxes(liveWrist, liveBases[1], liveBases[2], liveBases[4]);
    if (!rest.valid || !live.valid) {
        return false;
    }
    FingerPoints mapped;
    for (std::size_t f = 0; f < std::size_t(kFingerCount); ++f) {
        const QVector3D v = liveBases[f] - liveWrist;
        const float cx = QVector3D::dotProduct(v, live.x);
        const float cy = QVector3D::dotProduct(v, live.y);
        const float cz = QVector3D::dotProduct(v, live.z);
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz)) {
            return false;
        }
        mapped[f] = restWrist + cx * rest.x + cy * rest.y + cz * rest.z;
    }
    out = mapped;
    return true;
}

// Vertices whose region is outside 0 to kFingerCount - 1 are skipped and keep what out already
// holds, so the caller must hand in a filled vector of matching size.
bool warpPalmVertices(const QVector3D& restWrist, const FingerPoints& restBases, const FingerPoints& targetBases,
                      const QMatrix4x4& space, const std::vector<int>& regions, const std::vector<float>& positions,
                      std::vector<float>* out)
{
    if (out == nullptr || out->size() != positions.size() || regions.size() != positions.size() / 3) {
        return false;
    }
    bool invertible = false;
    const QMatrix4x4 spaceInverse = space.inverted(&invertible);
    if (!invertible) {
        return false;
    }
    for (std::size_t v = 0; v < regions.size(); ++v) {
        const int f = regions[v];
        if (f < 0 || f >= kFingerCount) {
            continue;
        }
        const QVector3D q = space.map(QVector3D(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]));
        const QVector3D restRay = restBases[std::size_t(f)] - restWrist;
        const QVector3D targetRay = targetBases[std::size_t(f)] - restWrist;
        const float l = restRay.length();
        const float m = targetRay.length();
        QVector3D result = q;
        if (l >= kMinWarpRayLength && m >= kMinWarpRayLength) {
            const QVector3D r = restRay / l;
            const QVector3D t = targetRay / m;
            const float u = QVector3D::dotProduct(q - restWrist, r);
            const QVector3D perp = (q - restWrist) - u * r;
            // The part along the finger ray is scaled by m / l, while the part across it is just
            // rotated, so the palm keeps its thickness there. With l = 0.08, m = 0.10 and u =
            // 0.04, the vertex lands 0.05 along the target ray.
            result = restWrist + (m / l) * u * t + QQuaternion::rotationTo(r, t).rotatedVector(perp);
        }
        const QVector3D back = spaceInverse.map(result);
        (*out)[3 * v] = back.x();
        (*out)[3 * v + 1] = back.y();
        (*out)[3 * v + 2] = back.z();
    }
    return true;
}

bool warpHandPalm(const SkinnedModel& model, const HandTargets& targets, const SkinnedPrimitive& prim,
                  std::vector<float>* out)
{
    if (out == nullptr || out->size() != prim.positions.size() || !model.palmValid ||
        prim.palmRegion.size() != prim.positions.size() / 3) {
        return false;
    }
    FingerPoints restBases;
    FingerPoints liveBases;
    for (std::size_t f = 0; f < std::size_t(kFingerCount); ++f) {
        restBases[f] = toVector3D(model.restFingerBase[f]);
        liveBases[f] = targets[std::size_t(kFingerBaseBones[f])];
    }
    const QVector3D restWrist = toVector3D(model.restWrist);
    FingerPoints mapped;
    if (!mapFingerBases(restWrist, restBases, targets[kWristBone], liveBases, mapped)) {
        return false;
    }
    // The identity is passed as space because restWrist, the bases and the rest positions are used
    // in one coordinate system.
    return warpPalmVertices(restWrist, restBases, mapped, QMatrix4x4(), prim.palmRegion, prim.positions, out);
}

}  // namespace tav
