/*
 * Keeps the palm's knuckle table within fixed limits, in metres. The four long fingers share one
 * height step, so their relative heights are preserved, while their y values are clamped one by
 * one. The thumb's height is derived from the other four knuckles and their bone lengths, so it
 * should be computed after those heights are settled. A missing record or palm table leaves
 * everything unchanged.
 */
#include "stages/palm_locks.h"

#include "stages/calib_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tv_calib {
namespace {

constexpr double kSharedDzBoundM = 0.005;
constexpr double kIndexFloorM = 0.06;
constexpr double kDorsalBoundM = 0.003;
constexpr double kThumbCmcMinM = 0.006;
constexpr double kThumbCmcMaxM = 0.014;
constexpr double kRetryLowM = 0.06;
constexpr double kRetryHighM = 0.08;
constexpr double kTolerance = 1e-12;
constexpr std::array<const char*, 4> kFourFingers{"index", "middle", "ring", "pinky"};
// In the order of kFourFingers, since both are read with the same index.
constexpr std::array<double, 4> kCmcCoefficient{0.4487, 0.4037, 0.3932, 0.4295};

// NaN passes: neither comparison holds for it.
double clampKeepNan(double v, double lo, double hi)
{
    if (v < lo) {
        return lo;
    }
    if (v > hi) {
        return hi;
    }
    return v;
}

int rowOf(const char* name) { return finger_index(name); }

} // namespace

// The floor wins over the requested step, but the 5 mm bound wins over the floor. An index height
// of 0.062 with dz -0.005 gives -0.002, landing on 0.06; a height of 0.05 is raised by 0.005 at
// most and stays below the floor.
double clip_shared_dz_m(double index_z, double dz)
{
    const double step = clampKeepNan(dz, -kSharedDzBoundM, kSharedDzBoundM);
    if (index_z + step < kIndexFloorM) {
        return clampKeepNan(kIndexFloorM - index_z, -kSharedDzBoundM, kSharedDzBoundM);
    }
    return step;
}

double clip_thumb_cmc_z_m(double z) { return clampKeepNan(z, kThumbCmcMinM, kThumbCmcMaxM); }

// For a height of 0.08, a length of 0.08 and k = 0.4487, the drop is 0.4487 * 0.16, leaving about
// 0.0082. The result stays between 0 and the knuckle's own height.
double virtual_cmc_z_m(double mcp_z, double finger_len_m, double k)
{
    const double height = std::max(mcp_z, 0.0);
    const double v = mcp_z - k * (height + std::max(finger_len_m, 0.0));
    return std::min(height, std::max(v, 0.0));
}

void lock_four_finger_palm_y(SeedCalib* calib)
{
    if (calib == nullptr || !calib->has_palm_mcp) {
        return;
    }
    for (const char* name : kFourFingers) {
        double& y = calib->palm_mcp_m(rowOf(name), 1);
        y = clampKeepNan(y, -kDorsalBoundM, kDorsalBoundM);
    }
}

// Only y and z of the four fingers are written; x and the thumb row keep the record's values even
// when src is given. With a separate src, repeated calls do not add up their steps.
void apply_four_finger_yz_lock(SeedCalib* calib, double dz, const double src[5][3])
{
    if (calib == nullptr || !calib->has_palm_mcp) {
        return;
    }
    // Read the whole source first: it may be the record's own table.
    double source[5][3];
    for (int r = 0; r < kFingerCount; ++r) {
        for (int c = 0; c < 3; ++c) {
            source[r][c] = src != nullptr ? src[r][c] : calib->palm_mcp_m(r, c);
        }
    }
    const double step = clip_shared_dz_m(source[rowOf("index")][2], dz);
    for (const char* name : kFourFingers) {
        const int r = rowOf(name);
        calib->palm_mcp_m(r, 1) = clampKeepNan(source[r][1], -kDorsalBoundM, kDorsalBoundM);
        calib->palm_mcp_m(r, 2) = source[r][2] + step;
    }
}

void shift_four_finger_z_to_index(double table[5][3], double index_z)
{
    if (table == nullptr) {
        return;
    }
    const double shift = index_z - table[rowOf("index")][2];
    for (const char* name : kFourFingers) {
        table[rowOf(name)][2] += shift;
    }
}

// Writes the downward step first. At an index height of 0.062 it is left out, since 0.057 is under
// the floor, and only the upward step remains.
int mcp_z_probe_dz_m(double index_z, double* out, int cap)
{
    if (out == nullptr || cap <= 0) {
        return 0;
    }
    int written = 0;
    for (const double candidate : {-kSharedDzBoundM, kSharedDzBoundM}) {
        if (written < cap && candidate + index_z + kTolerance >= kIndexFloorM) {
            out[written++] = candidate;
        }
    }
    return written;
}

bool mcp_z_retry_index_m(double dz, double* out)
{
    // Written as a negated test so that a NaN step also returns false.
    if (out == nullptr || !(std::abs(std::abs(dz) - kSharedDzBoundM) <= kTolerance)) {
        return false;
    }
    *out = dz < 0.0 ? kRetryLowM : kRetryHighM;
    return true;
}

bool apply_thumb_cmc(SeedCalib* calib, const double bones_mm[5][3])
{
    if (calib == nullptr || bones_mm == nullptr || !calib->has_palm_mcp) {
        return false;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < kFourFingers.size(); ++i) {
        const int r = rowOf(kFourFingers[i]);
        const double lengthM = (bones_mm[r][0] + bones_mm[r][1] + bones_mm[r][2]) / 1000.0;
        sum += virtual_cmc_z_m(calib->palm_mcp_m(r, 2), lengthM, kCmcCoefficient[i]);
    }
    const double mean = sum / static_cast<double>(kFourFingers.size());
    // Checked before clipping because the clamp lets NaN through, which would then reach the
    // table.
    if (!std::isfinite(mean)) {
        return false;
    }
    calib->palm_mcp_m(rowOf("thumb"), 2) = clip_thumb_cmc_z_m(mean);
    return true;
}

} // namespace tv_calib
