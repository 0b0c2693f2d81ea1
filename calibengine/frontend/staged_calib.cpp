/*
 * Converts finger bones between three lengths and a scale with ratios to the distal bone, and
 * builds the records the solver stages start from. collapse_s_ratio goes from lengths to scale and
 * ratios, expand_s_ratio goes back, and the state and parameter methods apply them finger by
 * finger. Both directions measure against the seed's bones, so the seed must have positive bone
 * totals first; apply_bone_prior supplies them from the table. The thumb has one ratio instead of
 * two, because its middle bone follows the scale alone.
 */
#include "frontend/staged_calib.h"

#include <cmath>
#include <stdexcept>

namespace tv_calib {
namespace {

constexpr double kMinPositive = 1e-12;
// The ratios of a four-finger whose distal bone is missing.
constexpr double kDefaultRatioPp = 2.2;
constexpr double kDefaultRatioMp = 1.3;

struct Anatomy {
    double totalMm;
    double rPp;
    double rMp;
};

// Total finger length and segment ratios (proximal : distal, middle : distal) of an average hand.
constexpr Anatomy kAnatomy[kFingerCount] = {
    {118.267, 1.4, 0.0}, {93.62, 2.2, 1.3}, {101.754, 2.2, 1.4}, {99.614, 2.2, 1.4}, {78.68, 1.9, 1.15}};

} // namespace

StagedCalibState StagedCalibState::from_seed(const SeedCalib& seed)
{
    StagedCalibState state;
    // The seed is kept whole beside the working copies, so that changed bones can still be
    // measured against the lengths they started from.
    state.seed = seed;
    state.base_R = seed.base_R;
    state.base_pos_m = seed.base_pos_m;
    state.bone_lengths_mm = seed.bone_lengths_mm;
    state.coil_offset_rpy_deg = seed.coil_offset_rpy_deg;
    state.coil_offset_pos_m = seed.coil_offset_pos_m;
    state.coil_tx_bias_m = seed.coil_tx_bias_m;
    return state;
}

StagedCalibParams StagedCalibState::to_stage3_params() const
{
    StagedCalibParams P;
    // Defaults go in first because init_defaults writes scales and ratios too; the loop below
    // replaces them with this state's own.
    P.init_defaults();
    P.seed = seed;
    // Only the base and coil offsets of the seed are replaced. Its bones stay as they were, since
    // the scales computed below are relative to them.
    P.seed.base_R = base_R;
    P.seed.base_pos_m = base_pos_m;
    P.seed.coil_offset_rpy_deg = coil_offset_rpy_deg;
    P.seed.coil_offset_pos_m = coil_offset_pos_m;
    for (int f = 0; f < kFingerCount; ++f) {
        // The row is copied because FingerTriples is stored column by column: a pointer into the
        // matrix would step through one bone of successive fingers, not the three bones of this
        // finger.
        const Eigen::RowVector3d bones = bone_lengths_mm.row(f);
        const Eigen::RowVector3d seedBones = seed.bone_lengths_mm.row(f);
        const auto sr = collapse_s_ratio(bones.data(), seedBones.data(), f == 0);
        P.finger_scale[f] = sr[0];
        P.finger_ratio.row(f) << sr[1], sr[2];
    }
    P.base_R = base_R;
    P.base_pos_m = base_pos_m;
    return P;
}

double StagedCalibState::finger_scale_of(int finger) const
{
    const Eigen::RowVector3d bones = bone_lengths_mm.row(finger);
    const Eigen::RowVector3d seedBones = seed.bone_lengths_mm.row(finger);
    return collapse_s_ratio(bones.data(), seedBones.data(), finger == 0)[0];
}

std::array<double, 2> StagedCalibState::finger_ratio_of(int finger) const
{
    const Eigen::RowVector3d bones = bone_lengths_mm.row(finger);
    const Eigen::RowVector3d seedBones = seed.bone_lengths_mm.row(finger);
    const auto sr = collapse_s_ratio(bones.data(), seedBones.data(), finger == 0);
    return {sr[1], sr[2]};
}

std::array<double, 3> collapse_s_ratio(const double bones[3], const double seed_bones[3], bool is_thumb)
{
    const double total = seed_bones[0] + seed_bones[1] + seed_bones[2];
    if (total <= kMinPositive) {
        throw std::runtime_error("seed bone total must be positive");
    }
    // Seed bones 40, 30, 20 and bones 44, 33, 22 give a scale of 99 / 90 = 1.1 and, for a
    // four-finger, the ratios 2.0 and 1.5.
    const double s = (bones[0] + bones[1] + bones[2]) / total;
    const bool hasDistal = bones[2] > kMinPositive;
    if (is_thumb) {
        return {s, hasDistal ? bones[0] / bones[2] : kAnatomy[0].rPp, 0.0};
    }
    if (!hasDistal) {
        return {s, kDefaultRatioPp, kDefaultRatioMp};
    }
    return {s, bones[0] / bones[2], bones[1] / bones[2]};
}

void coil_xyz_of(const StagedCalibParams& params, int finger, double out[3])
{
    for (int i = 0; i < 3; ++i) {
        out[i] = params.finger_vectors(finger, i);
    }
}

StagedCalibParams copy_params(const StagedCalibParams& params) { return params; }

std::array<double, 2> anatomy_ratio_center(int finger)
{
    if (finger < 0 || finger >= kFingerCount) {
        return {0.0, 0.0};
    }
    return {kAnatomy[finger].rPp, kAnatomy[finger].rMp};
}

void apply_bone_prior(SeedCalib* seed)
{
    if (seed == nullptr) {
        return;
    }
    for (int f = 0; f < kFingerCount; ++f) {
        const Anatomy& a = kAnatomy[f];
        // An equal-thirds split of the total: the thumb keeps a third for its middle bone.
        const double third = a.totalMm / 3.0;
        if (!(3.0 * third > kMinPositive)) {
            throw std::runtime_error("seed bone total must be positive");
        }
        if (f == 0) {
            if (!(a.rPp > kMinPositive)) {
                throw std::runtime_error("thumb r_pp must be positive");
            }
            // The two outer thirds are shared out by rPp: 118.267 gives a middle bone of 39.42 and
            // an outer sum of 78.84, split 1.4 : 1 into 45.99 and 32.85.
            const double outer = 2.0 * third;
            seed->bone_lengths_mm.row(f) << a.rPp * outer / (a.rPp + 1.0), third, outer / (a.rPp + 1.0);
        } else {
            if (!(a.rPp > kMinPositive) || !(a.rMp > kMinPositive)) {
                throw std::runtime_error("r_pp and r_mp must be positive");
            }
            // The ratios plus 1 count the total in distal bones: 93.62 / 4.5 = 20.80, so the index
            // finger gets 45.77, 27.05 and 20.80.
            const double distal = a.totalMm / (a.rPp + a.rMp + 1.0);
            seed->bone_lengths_mm.row(f) << a.rPp * distal, a.rMp * distal, distal;
        }
    }
}

std::array<double, 3> expand_s_ratio(const double* seed_bones, double s, double r_pp, double r_mp, bool thumb)
{
    const double total = seed_bones[0] + seed_bones[1] + seed_bones[2];
    // Written as a negated comparison so that a NaN total is refused too.
    if (!(total > kMinPositive)) {
        throw std::runtime_error("seed bone total must be positive");
    }
    if (thumb) {
        if (!(r_pp > kMinPositive)) {
            throw std::runtime_error("thumb r_pp must be positive");
        }
        // Inverts collapse_s_ratio for the thumb only if its middle bone kept the seed's share of
        // the total; otherwise the total survives but the split between middle and outer bones
        // changes.
        const double outer = (seed_bones[0] + seed_bones[2]) * s;
        return {outer * r_pp / (r_pp + 1.0), seed_bones[1] * s, outer / (r_pp + 1.0)};
    }
    if (!(r_pp > kMinPositive) || !(r_mp > kMinPositive)) {
        throw std::runtime_error("r_pp and r_mp must be positive");
    }
    const double distal = total * s / (r_pp + r_mp + 1.0);
    return {distal * r_pp, distal * r_mp, distal};
}

void StagedCalibParams::init_defaults()
{
    for (int f = 0; f < kFingerCount; ++f) {
        finger_scale[f] = 1.0;
        const auto ratio = anatomy_ratio_center(f);
        finger_ratio.row(f) << ratio[0], ratio[1];
        if (f > 0) {
            finger_flags[static_cast<std::size_t>(f)] = false;
        }
    }
    finger_vectors.setZero();
}

void StagedCalibParams::bone_lengths_mm(FingerTriples& out) const
{
    for (int f = 0; f < kFingerCount; ++f) {
        const Eigen::RowVector3d seedBones = seed.bone_lengths_mm.row(f);
        const auto bones =
            expand_s_ratio(seedBones.data(), finger_scale[f], finger_ratio(f, 0), finger_ratio(f, 1), f == 0);
        out.row(f) << bones[0], bones[1], bones[2];
    }
}

void copy_stage2_palm_mcp_to_seed(const Stage2Result& result, SeedCalib* seed)
{
    // Without palm points in the result, those already in the seed stay.
    if (seed == nullptr || !result.has_palm_mcp) {
        return;
    }
    seed->has_palm_mcp = true;
    seed->palm_mcp_m = result.palm_mcp_m;
}

Eigen::Vector4d mean_quat_wxyz(const Eigen::Vector4d* quaternions, int n)
{
    Eigen::Vector4d sum = Eigen::Vector4d::Zero();
    for (int i = 0; i < n; ++i) {
        // q and -q are the same rotation, so signs are aligned before adding: (1, 0, 0, 0) and
        // (-1, 0, 0, 0) sum to (2, 0, 0, 0) instead of cancelling.
        sum += quaternions[i][0] < 0.0 ? Eigen::Vector4d(-quaternions[i]) : quaternions[i];
    }
    const double norm = sum.norm();
    if (n <= 0 || norm < 1e-12) {
        return Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
    }
    return sum / norm;
}

} // namespace tv_calib
