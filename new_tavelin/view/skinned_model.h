#pragma once

// A skinned GLB model as the 3D view holds it: every node as a joint with its rest
// transform, the first skin's joints and inverse bind matrices, the accepted triangle
// primitives, the base-colour texture and, for hand models, what the per-frame posing
// needs (bone maps, lengths, palm data) so that posing never searches by name.

#include <QMatrix4x4>
#include <QQuaternion>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Model-space units: hand models end up in metres after the unit repair.
inline constexpr int kHandBoneCount = 21;
inline constexpr int kFingerCount = 5;
// Matrices of the skinning shader's palette (u_bones).
inline constexpr int kSkinPaletteSize = 96;

enum class SkinLoadMode : std::int32_t { Hand = 1, Body = 2 };

struct SkinnedJoint {
    std::string name;
    std::int32_t parent = -1;
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    QQuaternion rotation;  // w, x, y, z
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};

struct SkinnedPrimitive {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;
    std::vector<float> texcoords;  // u, v per vertex; zeros when the file has none
    std::vector<float> joints;     // 4 palette indices per vertex
    std::vector<float> weights;    // 4 per vertex, as read
    std::vector<std::uint32_t> indices;
    std::array<float, 3> baseColor{1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.5f;
    // Hand mode with valid palm data: per vertex the finger whose ray it follows, or -1.
    std::vector<std::int32_t> palmRegion;
};

struct SkinnedModel {
    bool loaded = false;
    std::int32_t mode = 0;
    std::string error;
    std::vector<SkinnedJoint> joints;
    std::vector<std::int32_t> jointOrder;  // every parent before its children
    std::array<std::int32_t, kHandBoneCount> boneJoint{};
    std::array<std::int32_t, kHandBoneCount> bonePaletteIndex{};
    std::vector<std::int32_t> skinJoints;  // palette entry i belongs to joint skinJoints[i]
    std::vector<QMatrix4x4> inverseBindMatrices;
    std::int32_t firstSkinnedNode = -1;
    std::vector<SkinnedPrimitive> primitives;
    std::array<float, kHandBoneCount> restBoneLength{};
    std::array<float, kHandBoneCount> fitBoneLength{};
    bool meshLengths = false;
    bool palmValid = false;
    std::array<float, 3> restWrist{0.0f, 0.0f, 0.0f};
    std::array<std::array<float, 3>, kFingerCount> restFingerBase{};
    std::array<float, 3> wristMiddleDir{0.0f, 1.0f, 0.0f};
    std::array<float, 3> wristAcrossDir{1.0f, 0.0f, 0.0f};
    // Hand mode: the joints the posing computes, parents first: the hand bones, the joints
    // that skin a vertex, and their ancestors. poseSlot gives each joint's place in it, or -1.
    std::vector<std::int32_t> poseJoints;
    std::vector<std::int32_t> poseSlot;
    std::vector<std::uint8_t> texturePixels;  // RGBA, rows top to bottom
    std::int32_t textureWidth = 0;
    std::int32_t textureHeight = 0;

    // Rest model-space matrix of every joint; joints outside jointOrder stay the identity.
    std::vector<QMatrix4x4> restWorldMatrices() const;
    // A hand authored in centimetres (wrist to middle tip longer than 5 units) is scaled
    // to metres: joint translations, and primitive positions when they too span more than
    // 5 units.
    void normalizeHandUnits();
};

// Bone order of hand posing: wrist, then per finger the base, middle, distal and tip joint.
inline constexpr std::array<std::string_view, kHandBoneCount> kHandBoneNames{
    "Hand_Root",
    "Thumb_Index_MCP_Joint", "Thumb_PIP_Joint", "Thumb_DIP_Joint", "Thumb_Tip_Joint",
    "Index_MCP_Joint", "Index_PIP_Joint", "Index_DIP_Joint", "Index_Tip_Joint",
    "Middle_MCP_Joint", "Middle_PIP_Joint", "Middle_DIP_Joint", "Middle_Tip_Joint",
    "Ring_MCP_Joint", "Ring_PIP_Joint", "Ring_DIP_Joint", "Ring_Tip_Joint",
    "Pinky_MCP_Joint", "Pinky_PIP_Joint", "Pinky_DIP_Joint", "Pinky_Tip_Joint",
};

// Bones that hand posing and the palm data refer to by role.
inline constexpr int kWristBone = 0;
inline constexpr int kIndexBaseBone = 5;
inline constexpr int kMiddleBaseBone = 9;
inline constexpr int kMiddleTipBone = 12;
inline constexpr int kLittleBaseBone = 17;
// Base bone of the thumb, index, middle, ring and little finger.
inline constexpr std::array<int, kFingerCount> kFingerBaseBones{1, 5, 9, 13, 17};

// Thumb, index, middle, ring, little; wrist first, tip last.
inline constexpr std::array<std::array<int, 5>, kFingerCount> kFingerChains{{
    {0, 1, 2, 3, 4},
    {0, 5, 6, 7, 8},
    {0, 9, 10, 11, 12},
    {0, 13, 14, 15, 16},
    {0, 17, 18, 19, 20},
}};

// The node name a hand bone is matched by: one leading "pasted__" and a trailing side
// suffix ("_l", "_r", "_L", "_R") removed.
std::string skinBoneKey(std::string_view name);

// The index of the first matrix that holds a number that is not finite, or -1.
int firstNonFiniteMatrix(const std::vector<QMatrix4x4>& matrices);

enum class JointMatrix { RestTransform, InverseBind };

// The refusal of a model whose rest transform or inverse bind matrix of a joint is not finite
// in single precision; the joint is named by node index and name.
std::string jointNotFiniteError(const SkinnedModel& model, int joint, JointMatrix matrix);

// The finger (0 thumb .. 4 little) whose wrist-to-base segment lies nearest to point;
// ties go to the lower finger.
int nearestFingerRay(const QVector3D& point, const QVector3D& wrist, const std::array<QVector3D, kFingerCount>& bases);

inline QVector3D toVector3D(const std::array<float, 3>& v)
{
    return {v[0], v[1], v[2]};
}

inline std::array<float, 3> toFloat3(const QVector3D& v)
{
    return {v.x(), v.y(), v.z()};
}

}  // namespace tav
