/*
 * Computes rest poses, hand unit repair, bone name keys and finger assignment for a skinned model.
 * Rest matrices are built along jointOrder, and the unit repair measures the hand on them before
 * it rescales joints and perhaps vertices in place. boneJoint and jointOrder must therefore be
 * filled beforehand, and rest matrices taken before a rescale no longer match the model. The free
 * functions work from their arguments alone.
 */
#include "view/skinned_model.h"

#include <algorithm>
#include <cmath>

namespace tav {

namespace {

constexpr std::string_view kPastedPrefix = "pasted__";
// Wrist to middle tip longer than this (model units) means the hand is in centimetres.
constexpr float kCentimetreHandSpan = 5.0f;
constexpr float kCentimetresToMetres = 0.01f;

// Each QMatrix4x4 call multiplies on the right, so a point is scaled first, then rotated, then
// translated.
QMatrix4x4 localRestMatrix(const SkinnedJoint& joint)
{
    QMatrix4x4 m;
    m.translate(toVector3D(joint.translation));
    m.rotate(joint.rotation);
    m.scale(toVector3D(joint.scale));
    return m;
}

// The longest side of the box around every vertex.
float largestVertexSpan(const std::vector<SkinnedPrimitive>& primitives)
{
    std::array<float, 3> low{};
    std::array<float, 3> high{};
    bool any = false;
    for (const SkinnedPrimitive& prim : primitives) {
        for (std::size_t i = 0; i + 2 < prim.positions.size(); i += 3) {
            for (std::size_t a = 0; a < 3; ++a) {
                const float v = prim.positions[i + a];
                low[a] = any ? std::min(low[a], v) : v;
                high[a] = any ? std::max(high[a], v) : v;
            }
            // Set only once all three axes are seeded from the first vertex; set inside the axis
            // loop, it would make y and z compare with the initial 0. Without vertices the span is
            // 0.
            any = true;
        }
    }
    return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
}

}  // namespace

std::vector<QMatrix4x4> SkinnedModel::restWorldMatrices() const
{
    std::vector<QMatrix4x4> world(joints.size());
    for (const std::int32_t j : jointOrder) {
        const SkinnedJoint& joint = joints[std::size_t(j)];
        world[std::size_t(j)] = localRestMatrix(joint);
        if (joint.parent >= 0) {
            // Needs the parent's matrix to be finished, which the order of jointOrder ensures; a
            // child visited first would be multiplied by an identity.
            world[std::size_t(j)] = world[std::size_t(joint.parent)] * world[std::size_t(j)];
        }
    }
    return world;
}

void SkinnedModel::normalizeHandUnits()
{
    const int wrist = boneJoint[0];
    const int middleTip = boneJoint[kMiddleTipBone];
    // A hand without both bones matched cannot be measured and keeps its units.
    if (wrist < 0 || middleTip < 0) {
        return;
    }
    const std::vector<QMatrix4x4> world = restWorldMatrices();
    const QVector3D a = world[std::size_t(wrist)].column(3).toVector3D();
    const QVector3D b = world[std::size_t(middleTip)].column(3).toVector3D();
    if ((a - b).length() <= kCentimetreHandSpan) {
        return;
    }
    // Scaling every translation by 0.01 scales each rest position alike and leaves rotations and
    // scales alone: a span of 18 becomes 0.18. The inverse bind matrices are not changed here.
    for (SkinnedJoint& joint : joints) {
        for (float& v : joint.translation) {
            v *= kCentimetresToMetres;
        }
    }
    // Blender writes a skeleton in centimetres under a 0.01 root over a mesh already in metres.
    if (largestVertexSpan(primitives) <= kCentimetreHandSpan) {
        return;
    }
    for (SkinnedPrimitive& prim : primitives) {
        for (float& v : prim.positions) {
            v *= kCentimetresToMetres;
        }
    }
}

std::string skinBoneKey(std::string_view name)
{
    // The prefix goes before the suffix is looked at, and only once: "pasted__Index_Tip_Joint_L"
    // gives "Index_Tip_Joint".
    if (name.size() >= kPastedPrefix.size() && name.substr(0, kPastedPrefix.size()) == kPastedPrefix) {
        name.remove_prefix(kPastedPrefix.size());
    }
    if (name.size() >= 2 && name[name.size() - 2] == '_') {
        const char side = name.back();
        if (side == 'l' || side == 'r' || side == 'L' || side == 'R') {
            name.remove_suffix(2);
        }
    }
    return std::string(name);
}

int firstNonFiniteMatrix(const std::vector<QMatrix4x4>& matrices)
{
    const auto finite = [](const QMatrix4x4& m) {
        return std::all_of(m.constData(), m.constData() + 16, [](float v) { return std::isfinite(v); });
    };
    const auto it = std::find_if_not(matrices.begin(), matrices.end(), finite);
    return it == matrices.end() ? -1 : int(it - matrices.begin());
}

std::string jointNotFiniteError(const SkinnedModel& model, int joint, JointMatrix matrix)
{
    std::string error = "joint " + std::to_string(joint);
    // An index out of range or an empty name leaves just the number in the message.
    if (joint >= 0 && std::size_t(joint) < model.joints.size() && !model.joints[std::size_t(joint)].name.empty()) {
        error += " \"" + model.joints[std::size_t(joint)].name + "\"";
    }
    error += matrix == JointMatrix::RestTransform ? ": rest transform" : ": inverse bind matrix";
    error += " not finite in single precision";
    return error;
}

int nearestFingerRay(const QVector3D& point, const QVector3D& wrist, const std::array<QVector3D, kFingerCount>& bases)
{
    int best = 0;
    float bestDistSq = 0.0f;
    for (int k = 0; k < kFingerCount; ++k) {
        const QVector3D e = bases[std::size_t(k)] - wrist;
        const float lenSq = QVector3D::dotProduct(e, e);
        float t = 0.0f;
        if (lenSq > 1e-12f) {
            // Clamping keeps the nearest point on the segment. With the wrist at the origin, a
            // base at (0, 2, 0) and point (1, 1, 0), t is 2 / 4 = 0.5 and the squared distance is
            // 1. A base on top of the wrist keeps t at 0, which measures to the wrist.
            t = std::clamp(QVector3D::dotProduct(point - wrist, e) / lenSq, 0.0f, 1.0f);
        }
        const QVector3D d = point - (wrist + t * e);
        float distSq = QVector3D::dotProduct(d, d);
        if (k == 0) {
            bestDistSq = std::min(distSq, 1e30f);
        } else if (distSq < bestDistSq) {
            best = k;
            bestDistSq = distSq;
        }
    }
    return best;
}

}  // namespace tav
