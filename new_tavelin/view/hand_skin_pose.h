#pragma once

// Poses a hand-mode skinned model on the 21 live skeleton points, every call from the
// rest pose (no drift), on fixed working arrays (no allocation), and re-shapes the palm
// vertices so the model's finger bases follow the live spread.

#include "view/skinned_model.h"

#include <QMatrix4x4>
#include <QQuaternion>
#include <QVector3D>

#include <array>
#include <vector>

namespace tav {

// The most joints a hand's posing computes (the model's poseJoints); a model that needs more
// stays in its rest pose.
inline constexpr int kMaxPosedJoints = 48;

using BonePalette = std::array<QMatrix4x4, kSkinPaletteSize>;
using HandTargets = std::array<QVector3D, kHandBoneCount>;
using FingerPoints = std::array<QVector3D, kFingerCount>;

struct HandFrameAxes {
    QVector3D x;
    QVector3D y;
    QVector3D z;
    bool valid = false;
};

// A loaded hand model whose posing fits the working arrays; others are drawn unposed.
bool handSkinPosable(const SkinnedModel& model);

// targets in metres, model space, in the order of kHandBoneNames. Entry i of palette is
// the skinning matrix of skin joint i; entries without one are the identity.
void poseHandSkin(const SkinnedModel& model, const HandTargets& targets, BonePalette& palette);

// Writes re-shaped palm vertices of prim into out (same size as prim's positions, holding
// the rest positions); false, with out untouched, when the palm cannot be re-shaped.
bool warpHandPalm(const SkinnedModel& model, const HandTargets& targets, const SkinnedPrimitive& prim,
                  std::vector<float>* out);

// The live finger bases expressed in the rest hand frame.
bool mapFingerBases(const QVector3D& restWrist, const FingerPoints& restBases, const QVector3D& liveWrist,
                    const FingerPoints& liveBases, FingerPoints& out);

// Moves each vertex of a finger region (0..4) along with its wrist-to-base ray from the
// rest base to the target base; space maps the positions into the space of the rays.
bool warpPalmVertices(const QVector3D& restWrist, const FingerPoints& restBases, const FingerPoints& targetBases,
                      const QMatrix4x4& space, const std::vector<int>& regions, const std::vector<float>& positions,
                      std::vector<float>* out);

// y towards the middle base, x across from the little to the index base, z = x × y.
HandFrameAxes handFrameAxes(const QVector3D& origin, const QVector3D& indexBase, const QVector3D& middleBase,
                            const QVector3D& pinkyBase);

void fillBonePalette(BonePalette& palette, const QMatrix4x4& m);

// The rotation of a matrix's first three columns, scale and mirroring removed.
QQuaternion jointRotationFromMatrix(const QMatrix4x4& m);

}  // namespace tav
