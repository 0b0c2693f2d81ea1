// The avatar's rig: loading, the bone hierarchy under the synthetic root, the transform
// update, the rebinding at rest and the skinning palette.
#include "view/body_avatar.h"

#include "view/skinned_glb_loader.h"

#include <QMatrix3x3>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

namespace tav {
namespace {

constexpr std::string_view kMixamoPrefix = "mixamorig";
constexpr float kColumnEpsilon = 1e-8f;
// Compared with squared lengths, so it stands for a length of 1e-6.
constexpr float kDegenerateSquared = 1e-12f;

// The three vectors become the matrix columns, so they must already be unit length and
// perpendicular; the final normalisation only removes rounding.
QQuaternion quaternionFromColumns(const QVector3D& x, const QVector3D& y, const QVector3D& z)
{
    QMatrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        r(i, 0) = x[i];
        r(i, 1) = y[i];
        r(i, 2) = z[i];
    }
    return QQuaternion::fromRotationMatrix(r).normalized();
}

// Makes the spellings of different exports equal: "mixamorig:LeftHand", "MixamoRig_LeftHand" and
// "LeftHand" all give "LeftHand". Colons go wherever they stand, an underscore only directly after
// the prefix.
std::string normalisedBoneName(const std::string& raw)
{
    std::string name;
    name.reserve(raw.size());
    for (const char c : raw) {
        if (c != ':') {
            name.push_back(c);
        }
    }
    // Only the file's letters are lowered, so kMixamoPrefix itself must stay lower case. The cast
    // to unsigned char keeps tolower defined for bytes above 127.
    const bool prefixed =
        name.size() >= kMixamoPrefix.size() &&
        std::equal(kMixamoPrefix.begin(), kMixamoPrefix.end(), name.begin(),
                   [](char a, char b) { return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b))); });
    if (prefixed) {
        name.erase(0, kMixamoPrefix.size());
        if (!name.empty() && name.front() == '_') {
            name.erase(0, 1);
        }
    }
    return name;
}

// Lives as long as the program because deformedPositions returns a reference to it.
const std::vector<float> kNoPositions;

}  // namespace

// The rotation must be a unit quaternion, since the formula doesn't divide by its length. Each
// scale factor multiplies a whole column, so scaling acts before rotation: a quarter turn about Z
// (w = z = 0.7071) makes the first column (0, sx, 0).
QMatrix4x4 composeTrs(const QVector3D& translation, const QQuaternion& rotation, const QVector3D& scale)
{
    // Written out: this runs for every bone on every transform update.
    const float w = rotation.scalar();
    const float x = rotation.x();
    const float y = rotation.y();
    const float z = rotation.z();
    const float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
    const float wx = w * x, wy = w * y, wz = w * z;
    const float sx = scale.x(), sy = scale.y(), sz = scale.z();
    return QMatrix4x4((1.0f - 2.0f * (yy + zz)) * sx, 2.0f * (xy - wz) * sy, 2.0f * (xz + wy) * sz, translation.x(),
                      2.0f * (xy + wz) * sx, (1.0f - 2.0f * (xx + zz)) * sy, 2.0f * (yz - wx) * sz, translation.y(),
                      2.0f * (xz - wy) * sx, 2.0f * (yz + wx) * sy, (1.0f - 2.0f * (xx + yy)) * sz, translation.z(),
                      0.0f, 0.0f, 0.0f, 1.0f);
}

void decomposeTrs(const QMatrix4x4& m, QVector3D* translation, QQuaternion* rotation)
{
    *translation = m.column(3).toVector3D();
    QVector3D columns[3];
    for (int c = 0; c < 3; ++c) {
        columns[c] = m.column(c).toVector3D();
        const float length = columns[c].length();
        // A column scaled to almost nothing stays as it is, which avoids a division by zero.
        if (length > kColumnEpsilon) {
            columns[c] /= length;
        }
    }
    *rotation = quaternionFromColumns(columns[0], columns[1], columns[2]);
}

QQuaternion rotationFromMatrix(const QMatrix4x4& m)
{
    QVector3D columns[3];
    for (int c = 0; c < 3; ++c) {
        columns[c] = m.column(c).toVector3D();
        columns[c].normalize();
    }
    return quaternionFromColumns(columns[0], columns[1], columns[2]);
}

// The returned pointer leads into the static table and stays valid for the rest of the program.
const std::string* bodyJointForBone(const std::string& boneName)
{
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        for (const auto& [bone, joint] : kMixamoBoneToBodyJoint) {
            t.emplace(std::string(bone), std::string(joint));
        }
        for (const std::string_view side : kBodySides) {
            for (const std::string_view finger : kBodyFingers) {
                for (std::size_t k = 0; k < kBodyFingerSegments.size(); ++k) {
                    // Segment numbers start at 1 in bone names: k = 0 maps "LeftHandIndex1" to
                    // "LeftIndexNear", k = 3 maps "LeftHandIndex4" to "LeftIndexEnd".
                    t.emplace(std::string(side) + "Hand" + std::string(finger) + std::to_string(k + 1),
                              std::string(side) + std::string(finger) + std::string(kBodyFingerSegments[k]));
                }
            }
        }
        return t;
    }();
    const auto it = table.find(boneName);
    return it == table.end() ? nullptr : &it->second;
}

void BodyAvatar::clear()
{
    loaded_ = false;
    model_ = SkinnedModel();
    bones_.clear();
    retargetOrder_.clear();
    boneByName_.clear();
    stretchRegions_.clear();
    deformed_.clear();
    skinJointBones_.clear();
    inverseBind_.clear();
    palms_ = {PalmFit{}, PalmFit{}};
    meshMatrix_.setToIdentity();
    hipsBone_ = -1;
    rootBone_ = 0;
    meshBone_ = 1;
}

bool BodyAvatar::load(const QString& path)
{
    // Clearing first means that a failed load leaves nothing of an earlier avatar behind.
    clear();
    if (!loadSkinnedGlb(path, SkinLoadMode::Body, model_) || !model_.loaded) {
        return false;
    }

    const int jointCount = int(model_.joints.size());
    // Bone 0 is the synthetic root, so every joint index moves up by one: joint 4 with parent 2
    // becomes bone 5 with parent 3. Code that crosses between joints and bones has to keep this
    // offset.
    bones_.assign(std::size_t(jointCount) + 1, AvatarBone{});
    bones_[0].scale = bones_[0].restScale = QVector3D(kRootScale, kRootScale, kRootScale);
    for (int i = 0; i < jointCount; ++i) {
        const SkinnedJoint& joint = model_.joints[std::size_t(i)];
        AvatarBone& bone = bones_[std::size_t(i) + 1];
        bone.name = normalisedBoneName(joint.name);
        bone.translation = bone.restTranslation = toVector3D(joint.translation);
        bone.rotation = bone.restRotation = joint.rotation;
        bone.scale = bone.restScale = toVector3D(joint.scale);
        // A joint without a usable parent hangs under the root, so it gets the centimetre-to-metre
        // scale as well.
        bone.parent = joint.parent >= 0 && joint.parent < jointCount ? joint.parent + 1 : rootBone_;
        if (!bone.name.empty()) {
            boneByName_[bone.name] = i + 1;  // a later duplicate wins
        }
    }
    for (int b = 1; b < int(bones_.size()); ++b) {
        const int parent = bones_[std::size_t(b)].parent;
        if (validBone(parent)) {
            bones_[std::size_t(parent)].children.push_back(b);
        }
    }
    meshBone_ = model_.firstSkinnedNode >= 0 ? model_.firstSkinnedNode + 1 : 1;
    skinJointBones_.reserve(model_.skinJoints.size());
    // A joint that is no node of the file follows no bone.
    for (const std::int32_t joint : model_.skinJoints) {
        skinJointBones_.push_back(joint >= 0 && joint < jointCount ? joint + 1 : -1);
    }

    hipsBone_ = boneIndex(std::string("Hips"));
    // Lists the hips and everything below them depth first, each bone after the parent it was
    // reached from. The listed marks end the walk even if the file's parent links form a loop
    // through the hips. Without a Hips bone the order stays empty.
    if (hipsBone_ >= 0) {
        std::vector<char> listed(bones_.size(), 0);
        std::vector<int> stack{hipsBone_};
        while (!stack.empty()) {
            const int b = stack.back();
            stack.pop_back();
            if (listed[std::size_t(b)] != 0) {
                continue;
            }
            listed[std::size_t(b)] = 1;
            retargetOrder_.push_back(b);
            for (const int child : bones_[std::size_t(b)].children) {
                stack.push_back(child);
            }
        }
    }

    resetToRestPose();
    updateGlobalTransforms();
    for (AvatarBone& bone : bones_) {
        // Needs the global matrices of the rest pose, hence the two calls before the loop. The
        // root's scale drops out because the columns are normalised.
        bone.restGlobalRotation = rotationFromMatrix(bone.globalMatrix);
    }

    for (const std::string_view side : kBodySides) {
        const int hand = sideBone(side, "Hand");
        const int middle = sideBone(side, "HandMiddle1");
        const int index = sideBone(side, "HandIndex1");
        const int little = sideBone(side, "HandPinky1");
        // A hand that lacks one of these four bones keeps the default directions of AvatarBone.
        if (hand < 0 || middle < 0 || index < 0 || little < 0) {
            continue;
        }
        AvatarBone& h = bones_[std::size_t(hand)];
        const QVector3D primary = bones_[std::size_t(middle)].restTranslation;
        h.restPrimary = primary.lengthSquared() < kDegenerateSquared ? QVector3D(0.0f, 0.0f, -1.0f) : primary.normalized();
        QVector3D across = bones_[std::size_t(index)].restTranslation - bones_[std::size_t(little)].restTranslation;
        // Removes the part of across that runs along the primary direction: with primary (0, 1,
        // 0), an across of (3, 1, 0) becomes (3, 0, 0) and then (1, 0, 0).
        across -= QVector3D::dotProduct(across, h.restPrimary) * h.restPrimary;
        h.restSecondary = across.lengthSquared() < kDegenerateSquared ? QVector3D(1.0f, 0.0f, 0.0f) : across.normalized();
    }

    rebindAtRest();
    // The rest pose is rebound under the synthetic root: an inverse that overflows a float
    // would make its skin matrices infinite.
    if (const int entry = firstNonFiniteMatrix(inverseBind_); entry >= 0) {
        // The text is built before clear(), which empties the model it is made from, and is then
        // put into the fresh model so that model().error still reports it.
        const std::string error =
            jointNotFiniteError(model_, model_.skinJoints[std::size_t(entry)], JointMatrix::InverseBind);
        clear();
        model_.error = error;
        return false;
    }
    measureRestLengths();
    buildStretchRegions();
    buildPalmRegions();
    // Set last: until then computePalette gives identities only.
    loaded_ = true;
    return true;
}

int BodyAvatar::boneIndex(const QString& name) const { return boneIndex(name.toStdString()); }

int BodyAvatar::boneIndex(const std::string& name) const
{
    const auto it = boneByName_.find(name);
    return it == boneByName_.end() ? -1 : it->second;
}

int BodyAvatar::sideBone(std::string_view side, std::string_view suffix) const
{
    // The shared buffer saves building a new string on each lookup, but it makes this const method
    // unfit for calls from several threads.
    nameScratch_.assign(side);
    nameScratch_.append(suffix);
    return boneIndex(nameScratch_);
}

// Resets only the local parts; the local and global matrices keep the old pose until
// updateGlobalTransforms runs.
void BodyAvatar::resetToRestPose()
{
    for (std::size_t b = 1; b < bones_.size(); ++b) {
        AvatarBone& bone = bones_[b];
        bone.translation = bone.restTranslation;
        bone.rotation = bone.restRotation;
        bone.scale = bone.restScale;
    }
    if (!bones_.empty()) {
        bones_[0].translation = QVector3D();
        bones_[0].rotation = QQuaternion();
        bones_[0].scale = QVector3D(kRootScale, kRootScale, kRootScale);
    }
}

void BodyAvatar::updateGlobalTransforms()
{
    for (AvatarBone& bone : bones_) {
        bone.localMatrix = composeTrs(bone.translation, bone.rotation, bone.scale);
    }
    if (!validBone(rootBone_)) {
        return;
    }
    // Children are pushed only once their parent's global matrix is set. No visited marks are
    // needed: each bone is in one child list at most, so a walk from the root can't meet a bone
    // twice.
    walk_.clear();
    walk_.push_back(rootBone_);
    while (!walk_.empty()) {
        const int b = walk_.back();
        walk_.pop_back();
        AvatarBone& bone = bones_[std::size_t(b)];
        bone.globalMatrix = b == rootBone_ || !validBone(bone.parent)
                                ? bone.localMatrix
                                : bones_[std::size_t(bone.parent)].globalMatrix * bone.localMatrix;
        walk_.insert(walk_.end(), bone.children.begin(), bone.children.end());
    }
}

// Computes the inverse bind matrices from the rest pose under the scaled root, so they belong to
// avatar space in metres. Bones without a usable inverse, and skin joints without a bone, get the
// identity, which keeps the entries parallel to skinJointBones_.
void BodyAvatar::rebindAtRest()
{
    resetToRestPose();
    updateGlobalTransforms();
    meshMatrix_ = validBone(meshBone_) ? bones_[std::size_t(meshBone_)].globalMatrix : QMatrix4x4();
    inverseBind_.clear();
    inverseBind_.reserve(skinJointBones_.size());
    for (const int b : skinJointBones_) {
        bool invertible = false;
        const QMatrix4x4 inverse = validBone(b) ? bones_[std::size_t(b)].globalMatrix.inverted(&invertible) : QMatrix4x4();
        inverseBind_.push_back(invertible ? inverse : QMatrix4x4());
    }
}

void BodyAvatar::computePalette(BonePalette& palette) const
{
    // Every slot starts as the identity, so slots skipped below still hold a usable matrix.
    fillBonePalette(palette, QMatrix4x4());
    if (!loaded_) {
        return;
    }
    // Skin joints beyond the palette size are left out.
    const std::size_t count = std::min(skinJointBones_.size(), std::size_t(kSkinPaletteSize));
    for (std::size_t i = 0; i < count; ++i) {
        const int b = skinJointBones_[i];
        if (!validBone(b)) {
            continue;
        }
        // Read from right to left: mesh space to avatar space, then into the bone's rest frame,
        // then out through its current pose. At rest the last two cancel and only meshMatrix_
        // remains, so with a mesh node that has no transform of its own under the root, a vertex
        // at 100 lands at 1.
        palette[i] = i < inverseBind_.size() ? bones_[std::size_t(b)].globalMatrix * inverseBind_[i] * meshMatrix_
                                             : bones_[std::size_t(b)].globalMatrix * meshMatrix_;
    }
}

const std::vector<float>& BodyAvatar::deformedPositions(int primitive) const
{
    if (primitive < 0 || primitive >= int(deformed_.size())) {
        return kNoPositions;
    }
    return deformed_[std::size_t(primitive)];
}

}  // namespace tav
