// Posing the avatar from the body joints: joint rotations on the body's bones, the hips onto
// the waist joint, arms, hands and fingers aimed at their joints.
#include "view/body_avatar.h"

#include <QMatrix3x3>

#include <cmath>

namespace tav {
namespace {

constexpr float kMinSegmentM = 0.005f;  // a shorter segment gives no usable direction
// Compared with squared lengths, so it stands for a length of one millionth.
constexpr float kDegenerateSquared = 1e-12f;
constexpr float kAlignedCos = 0.999999f;
constexpr float kTurnSquared = 1e-6f;
constexpr float kReferenceSwitch = 0.9f;

// Rotation R in body coordinates becomes P·R·P⁻¹ with P(x, y, z) = (y, z, x): the same
// angle about the permuted axis.
QQuaternion bodyRotationToAvatar(const std::array<float, 4>& q)
{
    const float lengthSquared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // A null quaternion stays null under normalized(), so a near-zero row becomes the identity
    // here instead.
    if (lengthSquared < kDegenerateSquared) {
        return {};
    }
    const QQuaternion unit = QQuaternion(q[0], q[1], q[2], q[3]).normalized();
    // A turn about body x, (w, s, 0, 0), comes out as (w, 0, 0, s), a turn about avatar z.
    return {unit.scalar(), unit.y(), unit.z(), unit.x()};
}

QQuaternion halfTurn(const QVector3D& axis) { return {0.0f, axis.normalized()}; }

QMatrix4x4 basis(const QVector3D& x, const QVector3D& y, const QVector3D& z)
{
    QMatrix4x4 m;
    m.setColumn(0, QVector4D(x, 0.0f));
    m.setColumn(1, QVector4D(y, 0.0f));
    m.setColumn(2, QVector4D(z, 0.0f));
    return m;
}

}  // namespace

float bodyJointDistance(const BodyJointSet& set, int a, int b)
{
    const int count = int(set.positions.size());
    // An index without a position gives 0, which callers comparing against kMinSegmentM treat as a
    // segment too short to use.
    if (a < 0 || b < 0 || a >= count || b >= count) {
        return 0.0f;
    }
    return (bodyToAvatar(set.positions[std::size_t(a)]) - bodyToAvatar(set.positions[std::size_t(b)])).length();
}

// Shortest-arc rotation without trigonometry: the quaternion (1 + cos, cross product), once
// normalized, holds half the angle. From x to y, d is 1 and v is (0, 0, 1), giving 90 degrees
// about z. A zero vector stays zero under normalize(), so d is 1 and no turn results.
QQuaternion rotationBetween(const QVector3D& from, const QVector3D& to)
{
    QVector3D a = from;
    QVector3D b = to;
    a.normalize();
    b.normalize();
    const float d = QVector3D::dotProduct(a, b) + 1.0f;
    if (d >= kTurnSquared) {
        const QVector3D v = QVector3D::crossProduct(a, b);
        return QQuaternion(d, v).normalized();
    }
    // For opposite vectors the cross product vanishes and names no axis, so any perpendicular to a
    // will do. When a lies along x, the first try vanishes too and z is used.
    QVector3D axis = QVector3D::crossProduct(QVector3D(1.0f, 0.0f, 0.0f), a);
    if (axis.lengthSquared() < kTurnSquared) {
        axis = QVector3D::crossProduct(QVector3D(0.0f, 0.0f, 1.0f), a);
    }
    return halfTurn(axis);
}

// Looks in rows_, which applyBodyJoints must have filled from the same set. With withPosition, a
// result that isn't negative may be used to index positions.
int BodyAvatar::row(std::string_view name, const BodyJointSet& set, bool withPosition) const
{
    nameScratch_.assign(name);
    const auto it = rows_.find(nameScratch_);
    if (it == rows_.end()) {
        return -1;
    }
    return !withPosition || it->second < int(set.positions.size()) ? it->second : -1;
}

// Joint rotations come first, then the root shift, then arms, hands and mesh corrections, each
// working on the global transforms left by the step before. An inactive or nameless set returns
// before the reset, so the current pose stays.
void BodyAvatar::applyBodyJoints(const BodyJointSet& set, float stretchWeight)
{
    if (!loaded_ || !set.active || set.names.empty()) {
        return;
    }
    rows_.clear();
    for (std::size_t i = 0; i < set.names.size(); ++i) {
        rows_[set.names[i].toStdString()] = int(i);  // a later row of the same name wins
    }
    resetToRestPose();
    updateGlobalTransforms();

    // The local rotation is derived from the parent's global matrix, so parents must come before
    // their children in this order, and the matrices are refreshed after each bone.
    for (const int b : retargetOrder_) {
        AvatarBone& bone = bones_[std::size_t(b)];
        const std::string* joint = bodyJointForBone(bone.name);
        const auto it = joint ? rows_.find(*joint) : rows_.end();
        if (it != rows_.end()) {
            const int r = it->second;
            // A joint lying on its parent has its rotation ignored. A distance of 0 for a missing
            // position counts as lying on it too, so such a bone keeps its rest rotation.
            const bool onParent = r < int(set.parents.size()) && set.parents[std::size_t(r)] >= 0 &&
                                  bodyJointDistance(set, r, set.parents[std::size_t(r)]) < kMinSegmentM;
            if (!onParent && r < int(set.rotations.size())) {
                // The joint's turn is applied on top of the rest orientation, so an identity joint
                // leaves the bone as it rests globally. Multiplying by the parent's conjugate
                // makes it local: with a global turn of 50 degrees under a parent turned 30 about
                // the same axis, 20 remain.
                const QQuaternion global = bodyRotationToAvatar(set.rotations[std::size_t(r)]) * bone.restGlobalRotation;
                bone.rotation =
                    validBone(bone.parent)
                        ? (rotationFromMatrix(bones_[std::size_t(bone.parent)].globalMatrix).conjugated() * global)
                              .normalized()
                        : global;
            }
        }
        updateGlobalTransforms();
    }
    updateGlobalTransforms();

    const int waist = row("Waist", set, true);
    if (hipsBone_ >= 0 && waist >= 0) {
        // The gap is added, not assigned, so the root has to start from its rest translation each
        // time.
        bones_[std::size_t(rootBone_)].translation +=
            bodyToAvatar(set.positions[std::size_t(waist)]) - globalPosition(hipsBone_);
        updateGlobalTransforms();
    }
    for (const std::string_view side : kBodySides) {
        poseArm(side, set);
    }
    for (const std::string_view side : kBodySides) {
        poseHand(side, set);
    }
    // The stretch measures the finished pose, and it copies rest positions back into deformed_, so
    // palms fitted before it would be lost.
    applyStretch(stretchWeight);
    fitPalms(set, rows_);
}

// Needs all three rows; otherwise the arm keeps the pose from the joint rotations. The upper arm
// goes first because the forearm is placed relative to the transforms it leaves.
void BodyAvatar::poseArm(std::string_view side, const BodyJointSet& set)
{
    const std::string s(side);
    const int shoulder = row(s + "Shoulder", set, false);
    const int elbow = row(s + "Elbow", set, false);
    const int wrist = row(s + "Wrist", set, false);
    if (shoulder < 0 || elbow < 0 || wrist < 0) {
        return;
    }
    const int pairs[2][3] = {{sideBone(side, "Arm"), shoulder, elbow}, {sideBone(side, "ForeArm"), elbow, wrist}};
    for (const auto& [bone, from, to] : pairs) {
        // A distance of at least the minimum also means both rows have positions.
        if (bone >= 0 && bodyJointDistance(set, from, to) >= kMinSegmentM) {
            aimBone(bone, bodyToAvatar(set.positions[std::size_t(from)]), bodyToAvatar(set.positions[std::size_t(to)]));
            updateGlobalTransforms();
        }
    }
}

void BodyAvatar::poseHand(std::string_view side, const BodyJointSet& set)
{
    const std::string s(side);
    // Rows without a position count as missing: their position cannot be read.
    const int wrist = row(s + "Wrist", set, true);
    const int middle = row(s + "MiddleNear", set, true);
    const int index = row(s + "IndexNear", set, true);
    const int little = row(s + "PinkyNear", set, true);
    const int hand = sideBone(side, "Hand");
    if (wrist < 0 || middle < 0 || index < 0 || little < 0 || hand < 0) {
        return;
    }
    auto at = [&set](int r) { return bodyToAvatar(set.positions[std::size_t(r)]); };
    // Wrist to middle finger base gives the hand's direction, and little to index finger base
    // settles the roll about it. The fingers follow afterwards, since their local transforms
    // depend on the hand's.
    orientBone(hand, at(wrist), at(middle) - at(wrist), at(index) - at(little));
    updateGlobalTransforms();

    for (const std::string_view finger : kBodyFingers) {
        const std::string stem = s + "Hand" + std::string(finger);
        for (int k = 1; k <= 3; ++k) {
            const int bone = boneIndex(stem + std::to_string(k));
            const std::string* nearJoint = bodyJointForBone(stem + std::to_string(k));
            const std::string* farJoint = bodyJointForBone(stem + std::to_string(k + 1));
            if (bone < 0 || !nearJoint || !farJoint) {
                continue;
            }
            // Bone k is aimed from its own joint to the joint of bone k + 1, so bone 4 serves only
            // as a target in this loop.
            const int from = row(*nearJoint, set, false);
            const int to = row(*farJoint, set, false);
            if (from >= 0 && to >= 0 && bodyJointDistance(set, from, to) >= kMinSegmentM) {
                aimBone(bone, at(from), at(to));
                updateGlobalTransforms();
            }
        }
        const int tip = boneIndex(stem + "4");
        const std::string* endJoint = bodyJointForBone(stem + "4");
        const std::string* farJoint = bodyJointForBone(stem + "3");
        if (tip < 0 || !endJoint || !farJoint) {
            continue;
        }
        const int end = row(*endJoint, set, true);
        const int far = row(*farJoint, set, true);
        if (end >= 0 && far >= 0) {
            QVector3D d = at(end) - at(far);
            // If the last two joints coincide, the tip points along +y; the 0.01 has no effect on
            // the result, as aimBone normalizes the direction.
            d = d.lengthSquared() < kDegenerateSquared ? QVector3D(0.0f, 0.01f, 0.0f) : d.normalized();
            aimBone(tip, at(end), at(end) + d);  // the tip continues the last segment
            updateGlobalTransforms();
        }
    }
}

// Stores a global placement as a local one by multiplying with the parent's inverse. The bone must
// have a valid parent, which aimBone and orientBone check, and the parent's globalMatrix must be
// current. Scale is taken from the rest pose, not from the decomposition.
void BodyAvatar::setFromGlobal(int bone, const QVector3D& position, const QQuaternion& rotation)
{
    AvatarBone& b = bones_[std::size_t(bone)];
    const QMatrix4x4 m = composeTrs(position, rotation, b.restScale);
    bool invertible = false;
    const QMatrix4x4 parentInverse = bones_[std::size_t(b.parent)].globalMatrix.inverted(&invertible);
    decomposeTrs(invertible ? parentInverse * m : m, &b.translation, &b.rotation);
    b.scale = b.restScale;
}

// Puts the bone at from and turns its local -z axis towards to. The turn starts from the rest
// rotation under the current parent, so a rotation set earlier from a joint is replaced, not added
// to.
void BodyAvatar::aimBone(int bone, const QVector3D& from, const QVector3D& to)
{
    if (!validBone(bone) || !validBone(bones_[std::size_t(bone)].parent)) {
        return;
    }
    const QVector3D delta = to - from;
    const QVector3D dir = delta.lengthSquared() < kDegenerateSquared ? QVector3D(0.0f, 0.0f, -1.0f) : delta.normalized();
    updateGlobalTransforms();
    const AvatarBone& b = bones_[std::size_t(bone)];
    const QQuaternion restRot = rotationFromMatrix(bones_[std::size_t(b.parent)].globalMatrix) * b.restRotation;
    QVector3D axis = restRot.rotatedVector(QVector3D(0.0f, 0.0f, -1.0f));
    axis = axis.lengthSquared() < kDegenerateSquared ? QVector3D(0.0f, 0.0f, -1.0f) : axis.normalized();
    const float c = QVector3D::dotProduct(axis, dir);
    QQuaternion turned;
    // Within about 0.08 degrees of the target the rest rotation is kept, and within the same
    // margin of the opposite direction a half turn is used, where the shortest arc has no stable
    // axis.
    if (c > kAlignedCos) {
        turned = restRot;
    } else if (c >= -kAlignedCos) {
        turned = rotationBetween(axis, dir) * restRot;
    } else {
        // The reference must not be parallel to the axis or their cross product vanishes; y
        // replaces x once the axis is within about 26 degrees of x.
        const QVector3D ref = std::fabs(axis.x()) > kReferenceSwitch ? QVector3D(0.0f, 1.0f, 0.0f)
                                                                     : QVector3D(1.0f, 0.0f, 0.0f);
        turned = halfTurn(QVector3D::crossProduct(ref, axis)) * restRot;
    }
    setFromGlobal(bone, from, turned);
}

// Aligns two directions: primary is met exactly, secondary only as far as it is perpendicular to
// primary. An orthonormal frame is built from the rest directions and another from the targets,
// and the rotation between them is applied to the rest rotation.
void BodyAvatar::orientBone(int bone, const QVector3D& position, const QVector3D& primary, const QVector3D& secondary)
{
    if (!validBone(bone) || !validBone(bones_[std::size_t(bone)].parent)) {
        return;
    }
    updateGlobalTransforms();
    const AvatarBone& b = bones_[std::size_t(bone)];
    const QQuaternion restRot = rotationFromMatrix(bones_[std::size_t(b.parent)].globalMatrix) * b.restRotation;

    const QVector3D a = restRot.rotatedVector(b.restPrimary).normalized();
    QVector3D across = restRot.rotatedVector(b.restSecondary);
    across = (across - QVector3D::dotProduct(across, a) * a).normalized();
    const QVector3D c = QVector3D::crossProduct(across, a).normalized();
    const QVector3D restAcross = QVector3D::crossProduct(a, c).normalized();

    const QVector3D t1 = primary.lengthSquared() < kDegenerateSquared ? a : primary.normalized();
    // Removes the part along t1: with t1 = (0, 1, 0), a secondary of (3, 4, 0) leaves (3, 0, 0).
    QVector3D t2 = secondary - QVector3D::dotProduct(secondary, t1) * t1;
    t2 = t2.lengthSquared() < kDegenerateSquared ? restAcross : t2.normalized();
    QVector3D t3 = QVector3D::crossProduct(t2, t1);
    t3 = t3.lengthSquared() < kDegenerateSquared ? c : t3.normalized();
    // The restAcross fallback need not be perpendicular to t1, so the second axis is rebuilt from
    // t1 and t3.
    const QVector3D t2Ortho = QVector3D::crossProduct(t1, t3).normalized();

    // Both bases must list matching axes in the same column order, or the product would swap axes
    // instead of turning the rest frame onto the target.
    const QQuaternion d = rotationFromMatrix(basis(t2Ortho, t1, t3) * basis(restAcross, a, c).inverted());
    setFromGlobal(bone, position, (d * restRot).normalized());
}

}  // namespace tav
