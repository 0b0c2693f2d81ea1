/*
 * Scores windows of coil positions and returns the frame range and mean positions of the steadiest
 * one. A first pass slides the start frame forward, pairs it with the nearest end frame that spans
 * the requested time, and keeps the lowest variance. A second pass holds that start and tries
 * later ends. The first pass needs timestamps in non-decreasing order, since its end frame never
 * moves back.
 */
#include "frontend/static_window.h"

#include "frontend/failure.h"

#include <cmath>
#include <limits>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr int kValuesPerFrame = 15;
constexpr std::int32_t kMinFramesForWholeTake = 60;
constexpr double kNsPerS = 1e9;

using Frames = Eigen::Map<const Eigen::Matrix<double, kValuesPerFrame, Eigen::Dynamic>>;

// Population variance of frames a..b averaged over the 15 components, in two passes so that
// equal windows give exactly equal values.
double window_variance(const Frames& frames, std::int32_t a, std::int32_t b)
{
    const std::int32_t count = b - a + 1;
    if (count <= 0) {
        return std::numeric_limits<double>::infinity();
    }
    const auto block = frames.middleCols(a, count);
    const Eigen::Matrix<double, kValuesPerFrame, 1> mean = block.rowwise().sum() / count;
    // Two frames that differ by 2 mm in one component and agree in the rest give 2e-6 / (15 * 2),
    // about 6.7e-8 m^2.
    return (block.colwise() - mean).squaredNorm() / (kValuesPerFrame * static_cast<double>(count));
}

} // namespace

std::int64_t seconds_to_ns_rounded(double seconds)
{
    const double ns = std::round(seconds * kNsPerS);
    // 9.2e18 lies just inside the 64-bit limit of about 9.223e18, so the final cast stays defined.
    // The negated test also sends NaN to the maximum.
    if (!(ns < 9.2e18)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (!(ns > -9.2e18)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ns);
}

std::int64_t ns_between(std::int64_t from, std::int64_t to)
{
    std::int64_t d;
    if (__builtin_sub_overflow(to, from, &d)) {
        // A difference overflows only between opposite signs, so comparing the two ends tells
        // which way to saturate.
        return to > from ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return d;
}

bool find_min_variance_window(const std::int64_t* t_ns, std::int32_t n_frames, const double* values, double window_s,
                              double max_var_m2, StaticWindowResult* out, std::string* err)
{
    if (out == nullptr || t_ns == nullptr || values == nullptr || n_frames <= 0) {
        return fail(err, "static window: bad args");
    }
    // NaN is no positive duration or limit either.
    if (!(window_s > 0.0) || !(max_var_m2 > 0.0)) {
        return fail(err, "static window: non-positive window/threshold");
    }
    const std::int64_t windowNs = seconds_to_ns_rounded(window_s);
    const std::int32_t n = n_frames;
    const Frames frames(values, kValuesPerFrame, n);

    double best = std::numeric_limits<double>::infinity();
    std::int32_t first = -1;
    std::int32_t last = -1;
    std::int32_t k = 0;
    for (std::int32_t g = 0; g < n; ++g) {
        k = std::max(k, g);
        while (k < n && ns_between(t_ns[g], t_ns[k]) < windowNs) {
            ++k;
        }
        // With ordered times no later start can span the window either.
        if (k == n) {
            break;
        }
        const double v = window_variance(frames, g, k);
        // Strict, so the earliest of equal windows stays and a NaN variance is never chosen.
        if (v < best) {
            best = v;
            first = g;
            last = k;
        }
    }
    // Reached when the take is shorter than the window or no window had a finite variance; 60
    // frames or more are then judged as one window.
    if (first < 0) {
        if (n < kMinFramesForWholeTake) {
            return fail(err, "static window: no window of required duration");
        }
        first = 0;
        last = n - 1;
        best = window_variance(frames, 0, n - 1);
    } else {
        std::int32_t h = first;
        while (h < n && ns_between(t_ns[first], t_ns[h]) < windowNs) {
            ++h;
        }
        // Runs to the last frame instead of stopping at the first rise, so a longer window can
        // still win after a worse one.
        for (; h < n; ++h) {
            const double v = window_variance(frames, first, h);
            if (v < best) {
                best = v;
                last = h;
            }
        }
    }
    if (!(best <= max_var_m2)) { // NaN positions give no steady window
        return fail(err, "static window: variance above threshold");
    }
    out->first = first;
    out->last = last;
    const Eigen::Matrix<double, kValuesPerFrame, 1> mean =
        frames.middleCols(first, last - first + 1).rowwise().sum() / (last - first + 1);
    for (int c = 0; c < 5; ++c) {
        out->mean_pos_m.row(c) = mean.segment<3>(3 * c).transpose();
    }
    return true;
}

} // namespace tv_calib
