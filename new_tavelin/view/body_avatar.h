#pragma once

// The whole-body avatar: a skinned GLB with Mixamo bone names, rebound at its rest pose
// under a synthetic root that turns centimetres into metres, posed every frame from the
// body joints (rows found by name), with limbs stretched to the tracked bone lengths and
// palms re-shaped to the tracked finger bases. GUI thread only.

#include "view/body_joint_set.h"
#include "view/hand_skin_pose.h"
#include "view/skinned_model.h"

#include <QMatrix4x4>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tav {

struct AvatarBone {
    std::string name;  // normalised
    QVector3D translation;
    QQuaternion rotation;
    QVector3D scale{1.0f, 1.0f, 1.0f};
    QVector3D restTranslation;
    QQuaternion restRotation;
    QVector3D restScale{1.0f, 1.0f, 1.0f};
    QQuaternion restGlobalRotation;
    // Hand bones: wrist to middle base, and little to index base made perpendicular to it,
    // in the hand bone's frame.
    QVector3D restPrimary{0.0f, 0.0f, -1.0f};
    QVector3D restSecondary{1.0f, 0.0f, 0.0f};
    float restLength = 0.0f;
    QMatrix4x4 localMatrix;
    QMatrix4x4 globalMatrix;
    std::int32_t parent = -1;  // -1 only for the synthetic root
    std::vector<std::int32_t> children;
};

// The vertices of one primitive that a limb bone carries, measured along its -Z axis.
struct StretchRegion {
    std::int32_t primitive = 0;
    std::int32_t bone = 0;
    std::int32_t skinJoint = 0;
    QMatrix4x4 inverseBind;  // avatar space to the bone's rest frame
    QMatrix4x4 bind;
    std::vector<std::int32_t> vertices;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float margin = 0.0f;  // scaled part starts and ends this far inside the range
    float span = 0.0f;
};

// Palm re-shaping of one hand; bases thumb to little finger.
struct PalmFit {
    bool valid = false;
    bool fitted = false;
    QVector3D restWrist;
    FingerPoints restBases{};
    FingerPoints lastLocal{};
    FingerPoints fittedBases{};
    // Per primitive, per vertex: the finger (0..4) whose wrist-to-base segment it follows, or -1.
    std::vector<std::vector<int>> regions;
};

// translation × rotation × scale.
QMatrix4x4 composeTrs(const QVector3D& translation, const QQuaternion& rotation, const QVector3D& scale);
// The fourth column, and the upper 3 × 3 with its columns unscaled as a unit quaternion.
void decomposeTrs(const QMatrix4x4& m, QVector3D* translation, QQuaternion* rotation);
// The upper 3 × 3 with columns normalised as QVector3D::normalize does, as a unit quaternion.
QQuaternion rotationFromMatrix(const QMatrix4x4& m);

// Mixamo bone name (normalised) to body joint name: the 22 body pairs; the 40 finger pairs
// follow one rule (side + "Hand" + finger + 1..4 to side + finger + Near/Mid/Far/End).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMixamoBoneToBodyJoint{{
    {"Hips", "Waist"},
    {"Spine", "Spine2"},
    {"Spine1", "Spine1"},
    {"Spine2", "Chest"},
    {"Neck", "Neck"},
    {"Head", "Head"},
    {"LeftShoulder", "LeftCollar"},
    {"RightShoulder", "RightCollar"},
    {"LeftArm", "LeftShoulder"},
    {"RightArm", "RightShoulder"},
    {"LeftForeArm", "LeftElbow"},
    {"RightForeArm", "RightElbow"},
    {"LeftHand", "LeftWrist"},
    {"RightHand", "RightWrist"},
    {"LeftUpLeg", "LeftHip"},
    {"RightUpLeg", "RightHip"},
    {"LeftLeg", "LeftKnee"},
    {"RightLeg", "RightKnee"},
    {"LeftFoot", "LeftAnkle"},
    {"RightFoot", "RightAnkle"},
    {"LeftToeBase", "LeftFoot"},
    {"RightToeBase", "RightFoot"},
}};
inline constexpr std::array<std::string_view, 2> kBodySides{"Left", "Right"};
inline constexpr std::array<std::string_view, kFingerCount> kBodyFingers{"Thumb", "Index", "Middle", "Ring", "Pinky"};
inline constexpr std::array<std::string_view, 4> kBodyFingerSegments{"Near", "Mid", "Far", "End"};

// The joint name of a bone, or null for a bone without one. The full table is built once,
// thread-safely, on first use.
const std::string* bodyJointForBone(const std::string& boneName);

// Distance between two rows' positions; 0 when either row has no position.
float bodyJointDistance(const BodyJointSet& set, int a, int b);
// Shortest-arc rotation from one direction to another; opposite directions turn 180° about
// an axis perpendicular to the first.
QQuaternion rotationBetween(const QVector3D& from, const QVector3D& to);
// A body-frame position or direction (x forward, y left, z up) in avatar space (Y up).
inline QVector3D bodyToAvatar(const std::array<float, 3>& p) { return {p[1], p[2], p[0]}; }

class BodyAvatar {
public:
    static constexpr float kRootScale = 0.01f;  // models are authored in centimetres

    using RowMap = std::unordered_map<std::string, int>;

    // Builds the rig from the file; false leaves the avatar cleared and unloaded, with the
    // loader's error text in model().error, or the joint whose inverse bind matrix, rebound
    // under the synthetic root, is not finite.
    bool load(const QString& path);
    bool isLoaded() const { return loaded_; }
    int hipsBone() const { return hipsBone_; }
    const SkinnedModel& model() const { return model_; }
    int boneIndex(const QString& name) const;
    int boneIndex(const std::string& name) const;

    void resetToRestPose();
    void updateGlobalTransforms();
    // Skinning matrices of every skin joint; identities beyond them, or all when unloaded.
    void computePalette(BonePalette& palette) const;
    // Corrected positions of a primitive, or an empty array when it keeps its own.
    const std::vector<float>& deformedPositions(int primitive) const;

    // Poses the avatar from scratch on the joint set; an unloaded avatar or an inactive set
    // keeps the previous pose.
    void applyBodyJoints(const BodyJointSet& set, float stretchWeight);
    void poseArm(std::string_view side, const BodyJointSet& set);
    void poseHand(std::string_view side, const BodyJointSet& set);
    // Places the bone at from with its -Z axis towards to.
    void aimBone(int bone, const QVector3D& from, const QVector3D& to);
    // Places the bone at position with its rest hand directions turned onto primary and secondary.
    void orientBone(int bone, const QVector3D& position, const QVector3D& primary, const QVector3D& secondary);

    void measureRestLengths();
    void buildStretchRegions();
    void buildPalmRegions();
    void applyStretch(float weight);
    void stretchRegion(const StretchRegion& region, float factor);
    void fitPalms(const BodyJointSet& set, const RowMap& rows);

    const std::vector<AvatarBone>& bones() const { return bones_; }
    const std::vector<std::int32_t>& retargetOrder() const { return retargetOrder_; }
    const std::vector<std::int32_t>& skinJointBones() const { return skinJointBones_; }
    const std::vector<QMatrix4x4>& inverseBind() const { return inverseBind_; }
    const QMatrix4x4& meshMatrix() const { return meshMatrix_; }
    int meshBone() const { return meshBone_; }
    const std::vector<StretchRegion>& stretchRegions() const { return stretchRegions_; }
    const PalmFit& palm(int side) const { return palms_[std::size_t(side)]; }
    // The row map of the last posing.
    const RowMap& rows() const { return rows_; }

private:
    bool validBone(int bone) const { return bone >= 0 && bone < int(bones_.size()); }
    // Unloaded, with no bones and an empty model.
    void clear();
    int sideBone(std::string_view side, std::string_view suffix) const;
    QVector3D globalPosition(int bone) const { return bones_[std::size_t(bone)].globalMatrix.column(3).toVector3D(); }
    // The row of a name, or -1; withPosition also needs a position for it.
    int row(std::string_view name, const BodyJointSet& set, bool withPosition) const;
    void rebindAtRest();
    void setFromGlobal(int bone, const QVector3D& position, const QQuaternion& rotation);

    bool loaded_ = false;
    int rootBone_ = 0;
    int meshBone_ = 1;
    int hipsBone_ = -1;
    SkinnedModel model_;
    std::vector<AvatarBone> bones_;
    std::vector<std::int32_t> retargetOrder_;
    std::unordered_map<std::string, int> boneByName_;
    std::vector<std::int32_t> skinJointBones_;
    std::vector<QMatrix4x4> inverseBind_;
    QMatrix4x4 meshMatrix_;
    std::vector<StretchRegion> stretchRegions_;
    std::vector<std::vector<float>> deformed_;
    std::array<PalmFit, 2> palms_;

    // Working storage reused between frames.
    RowMap rows_;
    std::vector<std::int32_t> walk_;
    mutable std::string nameScratch_;
};

}  // namespace tav
