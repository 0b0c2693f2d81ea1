// Mesh corrections before skinning: limbs stretched along their bone axis to the tracked
// lengths, palms re-shaped to the tracked finger bases.
#include "view/body_avatar.h"

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kRegionWeight = 0.5f;  // a vertex belongs to a bone carrying at least this much of it
constexpr float kKneeFraction = 0.22f;
constexpr float kMinSpan = 1e-6f;
constexpr float kRangeStart = 1e9f;
constexpr float kMinRestLength = 1e-8f;
constexpr float kMinRatio = 0.5f;
constexpr float kMaxRatio = 2.5f;
constexpr float kMinFactor = 0.2f;
constexpr float kMaxFactor = 3.5f;
constexpr float kNoChange = 1e-6f;
constexpr float kMinWeight = 1e-6f;
constexpr float kMinBaseSquared = 1e-8f;
constexpr float kMinBaseM = 0.005f;
constexpr float kRefitMoveM = 0.001f;

// Finger base rows and bones, thumb to little finger.
constexpr std::array<std::string_view, kFingerCount> kBaseRows{"ThumbNear", "IndexNear", "MiddleNear", "RingNear",
                                                               "PinkyNear"};
// Entry f must name the same finger as in kBaseRows, because rest base f is paired with tracked
// base f. fitPalms also picks index, middle and little finger by the positions 1, 2 and 4.
constexpr std::array<std::string_view, kFingerCount> kBaseBones{"HandThumb1", "HandIndex1", "HandMiddle1", "HandRing1",
                                                                "HandPinky1"};

// Joint indices are stored as floats; adding a half before truncating makes 2.9999 read as 3. This
// holds for values that are not negative.
int roundedJoint(float value) { return static_cast<int>(value + 0.5f); }

QVector3D positionAt(const std::vector<float>& positions, std::size_t vertex)
{
    return {positions[3 * vertex], positions[3 * vertex + 1], positions[3 * vertex + 2]};
}

bool hasInfluences(const SkinnedPrimitive& prim, std::size_t vertices)
{
    // The loops read four joints and four weights per vertex, so shorter arrays would be read past
    // their end.
    return prim.joints.size() >= 4 * vertices && prim.weights.size() >= 4 * vertices;
}

}  // namespace

// Bone pairs whose rest distance is the first bone's length: arm, forearm, phalanges 1-3.
template <typename F>
static void forEachLimbPair(std::string_view side, F&& f)
{
    const std::string s(side);
    f(s + "Arm", s + "ForeArm");
    f(s + "ForeArm", s + "Hand");
    for (const std::string_view finger : kBodyFingers) {
        for (int k = 1; k <= 3; ++k) {
            const std::string stem = s + "Hand" + std::string(finger);
            f(stem + std::to_string(k), stem + std::to_string(k + 1));
        }
    }
}

// Reads current global positions, so the skeleton must be in its rest pose when this runs. A pair
// with a missing bone leaves restLength alone, and applyStretch skips bones whose restLength is
// not above kMinRestLength.
void BodyAvatar::measureRestLengths()
{
    for (const std::string_view side : kBodySides) {
        forEachLimbPair(side, [this](const std::string& first, const std::string& second) {
            const int a = boneIndex(first);
            const int b = boneIndex(second);
            if (a >= 0 && b >= 0) {
                bones_[std::size_t(a)].restLength = (globalPosition(a) - globalPosition(b)).length();
            }
        });
    }
}

// Collects, for each limb bone and primitive, the vertices that bone mainly carries and the extent
// they cover along it. It uses only the bind matrices and the mesh matrix, not the current pose. A
// primitive can have several regions, one for each bone that qualifies.
void BodyAvatar::buildStretchRegions()
{
    stretchRegions_.clear();
    deformed_.assign(model_.primitives.size(), std::vector<float>{});
    for (const std::string_view side : kBodySides) {
        forEachLimbPair(side, [this](const std::string& boneName, const std::string&) {
            const int bone = boneIndex(boneName);
            if (bone < 0) {
                return;
            }
            // Vertices refer to bones by their slot in the skin's joint list, so the bone index
            // has to be translated before comparing.
            const auto slot = std::find(skinJointBones_.begin(), skinJointBones_.end(), bone);
            const int joint = int(slot - skinJointBones_.begin());
            if (slot == skinJointBones_.end() || joint >= int(inverseBind_.size())) {
                return;
            }
            for (std::size_t p = 0; p < model_.primitives.size(); ++p) {
                const SkinnedPrimitive& prim = model_.primitives[p];
                const std::size_t count = prim.positions.size() / 3;
                if (count == 0 || !hasInfluences(prim, count)) {
                    continue;
                }
                StretchRegion region;
                region.primitive = int(p);
                region.bone = bone;
                region.skinJoint = joint;
                region.inverseBind = inverseBind_[std::size_t(joint)];
                bool invertible = false;
                region.bind = region.inverseBind.inverted(&invertible);
                if (!invertible) {
                    continue;
                }
                region.minimum = kRangeStart;
                region.maximum = -kRangeStart;
                for (std::size_t v = 0; v < count; ++v) {
                    // A joint may appear in more than one of the four influences, so its shares
                    // are summed: 0.3 and 0.3 make 0.6 and pass the limit.
                    float weight = 0.0f;
                    for (std::size_t i = 0; i < 4; ++i) {
                        if (roundedJoint(prim.joints[4 * v + i]) == joint) {
                            weight += prim.weights[4 * v + i];
                        }
                    }
                    if (weight >= kRegionWeight) {
                        region.vertices.push_back(int(v));
                        // Distance along the bone in its bind space, where the bone points down
                        // -z, as in aimBone; the sign makes it grow towards the far end.
                        const float s = -region.inverseBind.map(meshMatrix_.map(positionAt(prim.positions, v))).z();
                        region.minimum = std::min(region.minimum, s);
                        region.maximum = std::max(region.maximum, s);
                    }
                }
                // Vertices that all lie at one distance have no length to stretch.
                if (region.vertices.empty() || !(region.maximum > region.minimum)) {
                    continue;
                }
                // A range of 0.30 gives a margin of 0.066 at either end and a span of 0.168
                // between them. Only the span is scaled; the margins keep their shape.
                const float range = region.maximum - region.minimum;
                region.margin = kKneeFraction * range;
                region.span = std::max(range - 2.0f * region.margin, kMinSpan);
                stretchRegions_.push_back(std::move(region));
            }
        });
    }
    // Only primitives with a region get a working copy here; the rest stay empty until fitPalms
    // fills them.
    for (const StretchRegion& region : stretchRegions_) {
        std::vector<float>& target = deformed_[std::size_t(region.primitive)];
        if (target.empty()) {
            target = model_.primitives[std::size_t(region.primitive)].positions;
        }
    }
}

// Records the rest wrist and finger bases and assigns each vertex dominated by the hand to a
// finger ray. Like measureRestLengths it reads global positions, so it belongs in the rest pose.
// One missing finger base rules out the whole palm.
void BodyAvatar::buildPalmRegions()
{
    for (std::size_t side = 0; side < kBodySides.size(); ++side) {
        PalmFit& palm = palms_[side];
        palm = PalmFit{};
        const int hand = sideBone(kBodySides[side], "Hand");
        const auto slot = hand < 0 ? skinJointBones_.end() : std::find(skinJointBones_.begin(), skinJointBones_.end(), hand);
        if (slot == skinJointBones_.end()) {
            continue;
        }
        const int handJoint = int(slot - skinJointBones_.begin());
        palm.restWrist = globalPosition(hand);
        palm.valid = true;
        for (std::size_t f = 0; f < kFingerCount && palm.valid; ++f) {
            const int base = sideBone(kBodySides[side], kBaseBones[f]);
            if (base < 0) {
                palm.valid = false;
                break;
            }
            palm.restBases[f] = globalPosition(base);
            // The limit is squared, so a base closer than 0.0001 to the wrist makes the palm
            // invalid.
            palm.valid = (palm.restBases[f] - palm.restWrist).lengthSquared() >= kMinBaseSquared;
        }
        if (!palm.valid) {
            continue;
        }
        palm.regions.resize(model_.primitives.size());
        for (std::size_t p = 0; p < model_.primitives.size(); ++p) {
            const SkinnedPrimitive& prim = model_.primitives[p];
            const std::size_t count = prim.positions.size() / 3;
            std::vector<int>& regions = palm.regions[p];
            // -1 marks a vertex outside the palm. The list is filled before the influence check so
            // that it has one entry per vertex either way.
            regions.assign(count, -1);
            if (!hasInfluences(prim, count)) {
                continue;
            }
            for (std::size_t v = 0; v < count; ++v) {
                int dominant = -1;
                float heaviest = 0.0f;
                for (std::size_t i = 0; i < 4; ++i) {
                    const float w = prim.weights[4 * v + i];
                    if (w > heaviest) {  // equal weights keep the influence listed first
                        heaviest = w;
                        dominant = roundedJoint(prim.joints[4 * v + i]);
                    }
                }
                if (dominant == handJoint && heaviest > 0.0f) {
                    regions[v] = nearestFingerRay(meshMatrix_.map(positionAt(prim.positions, v)), palm.restWrist,
                                                  palm.restBases);
                }
            }
        }
    }
}

// Lengthens or shortens the limb meshes to match the posed bone distances, scaled by a weight held
// to 0 to 1. Bones must already be posed and their global transforms current.
void BodyAvatar::applyStretch(float weight)
{
    if (stretchRegions_.empty()) {
        return;
    }
    // Restoring first keeps stretches from piling up over frames, and it happens before the weight
    // check so that a weight of 0 brings back the rest shape.
    const std::size_t restorable = std::min(model_.primitives.size(), deformed_.size());
    for (std::size_t p = 0; p < restorable; ++p) {
        if (!deformed_[p].empty()) {
            deformed_[p] = model_.primitives[p].positions;
        }
    }
    // Written as a negated comparison so that a NaN weight also stops here.
    if (!(weight > kMinWeight)) {
        return;
    }
    const float w = std::clamp(weight, 0.0f, 1.0f);
    for (const std::string_view side : kBodySides) {
        forEachLimbPair(side, [this, w](const std::string& first, const std::string& second) {
            const int a = boneIndex(first);
            const int b = boneIndex(second);
            if (a < 0 || b < 0 || !(bones_[std::size_t(a)].restLength > kMinRestLength)) {
                return;
            }
            // A rest length of 0.25 and a posed distance of 0.30 give 1.2, so d is 0.2 at full
            // weight.
            float ratio = (globalPosition(a) - globalPosition(b)).length() / bones_[std::size_t(a)].restLength;
            ratio = std::max(std::min(ratio, kMaxRatio), kMinRatio);
            const float d = (ratio - 1.0f) * w;
            if (!(std::fabs(d) > kNoChange)) {
                return;
            }
            for (const StretchRegion& region : stretchRegions_) {
                if (region.bone != a) {
                    continue;
                }
                // The span alone must supply the growth of the whole range. With d = 0.2, range
                // 0.30 and span 0.168, the factor is 0.06 / 0.168 + 1, about 1.357, and the span
                // grows by 0.06, a fifth of the range.
                float factor =
                    std::max(region.maximum - region.minimum, kMinSpan) * d / std::max(region.span, kMinSpan) + 1.0f;
                factor = std::max(std::min(factor, kMaxFactor), kMinFactor);
                stretchRegion(region, factor);
            }
        });
    }
}

// Moves the vertices of one region along the bone, reading rest positions and writing to
// deformed_. The sizes must match because both are indexed by the same vertex number.
void BodyAvatar::stretchRegion(const StretchRegion& region, float factor)
{
    const int p = region.primitive;
    if (std::fabs(factor - 1.0f) <= kNoChange || p < 0 || p >= int(deformed_.size()) ||
        p >= int(model_.primitives.size())) {
        return;
    }
    const std::vector<float>& rest = model_.primitives[std::size_t(p)].positions;
    std::vector<float>& out = deformed_[std::size_t(p)];
    bool invertible = false;
    const QMatrix4x4 meshInverse = meshMatrix_.inverted(&invertible);
    if (out.size() != rest.size() || !invertible) {
        return;
    }
    const float lower = region.minimum + region.margin;
    const float upper = region.maximum - region.margin;
    // Mesh space to bind space of the bone and back, so that stretching only changes z.
    const QMatrix4x4 toBone = region.inverseBind * meshMatrix_;
    const QMatrix4x4 fromBone = meshInverse * region.bind;
    for (const int k : region.vertices) {
        if (k < 0 || 3 * std::size_t(k) + 2 >= rest.size()) {
            continue;
        }
        QVector3D v = toBone.map(positionAt(rest, std::size_t(k)));
        float s = -v.z();
        if (s > lower) {
            // Between the limits the distance is scaled, beyond them it is shifted by the full
            // growth, and the two meet at upper without a step. With lower 0.066, upper 0.234 and
            // factor 1.357, 0.15 moves to about 0.18 and 0.25 to about 0.31. Vertices up to lower
            // stay put.
            s = s < upper ? lower + (s - lower) * factor : s + (factor - 1.0f) * region.span;
            v.setZ(-s);
            const QVector3D moved = fromBone.map(v);
            out[3 * std::size_t(k)] = moved.x();
            out[3 * std::size_t(k) + 1] = moved.y();
            out[3 * std::size_t(k) + 2] = moved.z();
        }
    }
}

// Reshapes each palm from the tracked wrist and finger bases. It must follow applyStretch, which
// resets the buffers written here. A side with a missing joint, or with a base too close to the
// wrist, is skipped.
void BodyAvatar::fitPalms(const BodyJointSet& set, const RowMap& rows)
{
    auto rowOf = [&](const std::string& name) {
        const auto it = rows.find(name);
        return it == rows.end() || it->second >= int(set.positions.size()) ? -1 : it->second;
    };
    for (std::size_t side = 0; side < kBodySides.size(); ++side) {
        PalmFit& palm = palms_[side];
        if (!palm.valid) {
            continue;
        }
        const std::string s(kBodySides[side]);
        const int wristRow = rowOf(s + "Wrist");
        if (wristRow < 0) {
            continue;
        }
        const QVector3D wrist = bodyToAvatar(set.positions[std::size_t(wristRow)]);
        FingerPoints bases;
        bool usable = true;
        for (std::size_t f = 0; f < kFingerCount && usable; ++f) {
            const int r = rowOf(s + std::string(kBaseRows[f]));
            usable = r >= 0;
            if (usable) {
                bases[f] = bodyToAvatar(set.positions[std::size_t(r)]);
                usable = (bases[f] - wrist).length() >= kMinBaseM;
            }
        }
        if (!usable) {
            continue;
        }
        const HandFrameAxes frame = handFrameAxes(wrist, bases[1], bases[2], bases[4]);
        if (!frame.valid) {
            continue;
        }
        FingerPoints local;
        for (std::size_t f = 0; f < kFingerCount && usable; ++f) {
            const QVector3D d = bases[f] - wrist;
            // Coordinates in the hand's own frame do not change when the hand moves or turns as a
            // whole, so comparing them shows only a change of shape.
            local[f] = QVector3D(QVector3D::dotProduct(d, frame.x), QVector3D::dotProduct(d, frame.y),
                                 QVector3D::dotProduct(d, frame.z));
            usable = std::isfinite(local[f].x()) && std::isfinite(local[f].y()) && std::isfinite(local[f].z()) &&
                     local[f].length() >= kMinBaseM;
        }
        if (!usable) {
            continue;
        }
        bool refit = !palm.fitted;
        if (palm.fitted) {
            float largest = 0.0f;
            for (std::size_t f = 0; f < kFingerCount; ++f) {
                // The comparison is with the last fitted shape, not the last frame, so slow drift
                // adds up: steps of 0.4 mm in one direction trigger a refit at the third, at 1.2
                // mm.
                largest = std::max(largest, (local[f] - palm.lastLocal[f]).length());
            }
            refit = largest >= kRefitMoveM;
        }
        if (refit) {
            FingerPoints fitted;
            // On failure lastLocal and fitted stay as they were, so the next call tries again if
            // the shape still differs.
            if (!mapFingerBases(palm.restWrist, palm.restBases, wrist, bases, fitted)) {
                continue;
            }
            palm.fittedBases = fitted;
            palm.lastLocal = local;
            palm.fitted = true;
        }
        const std::size_t count = std::min({model_.primitives.size(), deformed_.size(), palm.regions.size()});
        for (std::size_t p = 0; p < count; ++p) {
            const std::vector<float>& rest = model_.primitives[p].positions;
            std::vector<float>& out = deformed_[p];
            if (out.empty()) {
                out = rest;
            }
            if (out.size() == rest.size()) {
                warpPalmVertices(palm.restWrist, palm.restBases, palm.fittedBases, meshMatrix_, palm.regions[p], rest,
                                 &out);
            }
        }
    }
}

}  // namespace tav
