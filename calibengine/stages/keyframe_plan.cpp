/*
 * Chooses the observation rows the calibration searches work on. The capture rate turns a duration
 * into a window of rows; the rows after the static anchors are then normalised per finger along
 * one axis, sorted into bins and thinned evenly within each bin. Anchors are the leading rows of
 * the observation matrix, and they come first in each finger's list with weights kept in the same
 * order. select_bcd_keyframe_plan joins the two steps, so that each finger's keyframes come from
 * the window the plan lists as its frames.
 */
#include "stages/keyframe_plan.h"

#include "stages/calib_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tv_calib {
namespace {

constexpr double kFallbackHz = 120.0;
constexpr double kMinIntervalS = 1e-6;
constexpr double kMinSpan = 1e-9;
constexpr double kLastBinSlack = 1e-15;
constexpr int kCoilColumns = 15;

std::vector<std::int64_t> iota(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i < last; ++i) {
        out.push_back(i);
    }
    return out;
}

} // namespace

// The median keeps a few dropped frames from lowering the rate. With an even number of intervals
// the upper of the two middle ones is taken: 8, 8, 9 and 40 ms pick index 2, so 9 ms or about 111
// Hz. Stamps that mostly repeat or run backwards give a median at or below kMinIntervalS and lead
// to the fallback rate.
double capture_hz(const std::int64_t* timestamps_ns, int n)
{
    if (timestamps_ns == nullptr || n <= 1) {
        return kFallbackHz;
    }
    std::vector<double> dt(static_cast<std::size_t>(n - 1));
    for (int i = 1; i < n; ++i) {
        dt[static_cast<std::size_t>(i - 1)] = static_cast<double>(timestamps_ns[i] - timestamps_ns[i - 1]) * 1e-9;
    }
    const auto mid = dt.begin() + static_cast<std::ptrdiff_t>((n - 1) / 2);
    std::nth_element(dt.begin(), mid, dt.end());
    return *mid > kMinIntervalS ? 1.0 / *mid : kFallbackHz;
}

std::vector<std::int64_t> even_pick(const std::vector<std::int64_t>& v, int k)
{
    if (v.empty() || k <= 0) {
        return {};
    }
    if (static_cast<std::size_t>(k) >= v.size()) {
        return v;
    }
    // A single pick takes the first element; the spacing formula below would divide by zero for k
    // = 1.
    if (k == 1) {
        return {v.front()};
    }
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(k));
    const double last = static_cast<double>(v.size() - 1);
    for (int i = 0; i < k; ++i) {
        // Positions are truncated, not rounded. For 8 elements and k = 4 they are 0, 2.33, 4.67
        // and 7, so elements 0, 2, 4 and 7 are taken. Since k is smaller than the size here, the
        // step exceeds 1 and no position repeats.
        const auto at = static_cast<std::size_t>(static_cast<double>(i) / static_cast<double>(k - 1) * last);
        out.push_back(v[at]);
    }
    return out;
}

std::vector<std::int64_t> select_native_window_indices(int n_rows, int n_static, double duration_s,
                                                       const std::int64_t* timestamps_ns, int n_timestamps)
{
    const int rows = std::max(n_rows, 0);
    const int anchors = std::clamp(n_static, 0, rows);
    if (anchors >= rows) {
        return iota(0, rows);
    }
    long long m = std::llround(capture_hz(timestamps_ns, n_timestamps) * duration_s);
    // The early return above guarantees at least one motion row, so the upper bound is never below
    // 1. At 120 Hz, 2 s asks for 240 rows; with 100 rows and 10 anchors this is cut to 90. A zero
    // or negative duration still keeps one motion row.
    m = std::max(std::min(m, static_cast<long long>(rows - anchors)), 1LL);
    return iota(0, anchors + m);
}

// Works finger by finger on the same candidate rows, since a row that is extreme for one finger
// may be ordinary for another. Null candidates mean all rows after the anchors. Bin and per-bin
// counts below 1 are raised to 1, and the anchor count is clamped to the number of rows.
BcdKeyframePlan select_urdf_axis_keyframe_plan(const Eigen::MatrixXd& coil_pos, int n_static, int n_bins,
                                               int frames_per_bin, double extreme_bin_weight,
                                               double static_anchor_weight, const std::vector<std::string>& fingers,
                                               int axis, bool from_max, const std::vector<std::int64_t>* candidates,
                                               const std::vector<std::int64_t>* window)
{
    const auto r = static_cast<std::int64_t>(coil_pos.rows());
    const auto anchors = std::clamp<std::int64_t>(n_static, 0, r);
    const int bins = std::max(n_bins, 1);
    const int perBin = std::max(frames_per_bin, 1);
    if (coil_pos.cols() < kCoilColumns) {
        throw std::runtime_error("urdf axis bins want coil_pos (N,15)");
    }
    if (axis < 0 || axis > 2) {
        throw std::runtime_error("urdf axis must be 0/1/2");
    }
    std::vector<std::int64_t> cand;
    if (candidates != nullptr) {
        for (const std::int64_t row : *candidates) {
            // Anchor rows are dropped because each finger list already starts with them; rows past
            // the end would read outside the matrix. Sorting and removing duplicates then keeps a
            // repeated candidate from taking two places in a bin.
            if (row >= anchors && row < r) {
                cand.push_back(row);
            }
        }
        std::sort(cand.begin(), cand.end());
        cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    } else {
        cand = iota(anchors, r);
    }

    BcdKeyframePlan plan;
    std::vector<std::int64_t> allTaken;
    for (const std::string& name : fingers) {
        const int fi = finger_index(name);
        // For example ring, row 3, along z, axis 2, reads column 11.
        const Eigen::Index column = axis + 3 * fi;
        struct Row {
            double a;
            std::int64_t row;
            bool operator<(const Row& other) const { return a < other.a; }
        };
        std::vector<Row> entries;
        if (!cand.empty()) {
            double lo = coil_pos(cand.front(), column);
            double hi = lo;
            for (const std::int64_t row : cand) {
                lo = std::min(lo, coil_pos(row, column));
                hi = std::max(hi, coil_pos(row, column));
            }
            // The floor avoids dividing by zero when the coordinate does not move; all rows then
            // get 0 and land in the first bin.
            const double span = std::max(kMinSpan, hi - lo);
            for (const std::int64_t row : cand) {
                const double x = coil_pos(row, column);
                // Normalises to 0..1, with 0 at the largest coordinate when from_max is set, which
                // reverses the order of the bins.
                entries.push_back({from_max ? (hi - x) / span : (x - lo) / span, row});
            }
            // Rows with equal coordinates stay in ascending row order, so the even pick is
            // repeatable.
            std::stable_sort(entries.begin(), entries.end());
        }
        std::vector<std::int64_t> frames = iota(0, anchors);
        std::vector<double> weights;
        std::vector<bool> extreme(static_cast<std::size_t>(anchors), false);
        for (int b = 0; b < bins; ++b) {
            const double lower = static_cast<double>(b) / bins;
            const double upper = static_cast<double>(b + 1) / bins;
            const bool last = b == bins - 1;
            std::vector<std::int64_t> inBin;
            for (const Row& e : entries) {
                // Bins are half open, so a value on an edge belongs to the upper one: with 4 bins,
                // 0.25 goes to bin 1. The last bin also takes its upper edge, otherwise the row at
                // exactly 1 would be in no bin.
                if (e.a >= lower && (last ? e.a <= upper + kLastBinSlack : e.a < upper)) {
                    inBin.push_back(e.row);
                }
            }
            for (const std::int64_t row : even_pick(inBin, perBin)) {
                frames.push_back(row);
                // Kept parallel to frames, anchors included, so the weight pass below can use one
                // index for both. With a single bin, all picked rows count as extreme.
                extreme.push_back(b == 0 || last);
                allTaken.push_back(row);
            }
        }
        weights.assign(frames.size(), 1.0);
        // A weight argument of zero or less means no special weighting, and the rows keep 1.
        if (anchors > 0 && static_anchor_weight > 0.0) {
            std::fill(weights.begin(), weights.begin() + anchors, static_anchor_weight);
        }
        if (extreme_bin_weight > 0.0) {
            for (std::size_t i = static_cast<std::size_t>(anchors); i < frames.size(); ++i) {
                if (extreme[i]) {
                    weights[i] = extreme_bin_weight;
                }
            }
        }
        plan.finger_frames[name] = std::move(frames);
        plan.finger_weights[name] = std::move(weights);
    }

    if (window != nullptr) {
        plan.frames = *window;
    } else {
        // Fingers may pick the same rows, so the union is made unique. All picks lie after the
        // anchors, so the joined list stays ascending.
        std::sort(allTaken.begin(), allTaken.end());
        allTaken.erase(std::unique(allTaken.begin(), allTaken.end()), allTaken.end());
        plan.frames = iota(0, anchors);
        plan.frames.insert(plan.frames.end(), allTaken.begin(), allTaken.end());
    }
    return plan;
}

BcdKeyframePlan select_bcd_keyframe_plan(const Eigen::MatrixXd& coil_pos, const CalibIkConfig& config, int n_static,
                                         const std::vector<std::string>& fingers, int axis, bool from_max,
                                         double duration_s, int n_bins, int frames_per_bin, double extreme_bin_weight,
                                         const std::int64_t* timestamps_ns, int n_timestamps)
{
    const int rows = static_cast<int>(coil_pos.rows());
    const int anchors = std::clamp(n_static, 0, rows);
    const std::vector<std::int64_t> window =
        select_native_window_indices(rows, anchors, duration_s, timestamps_ns, n_timestamps);
    std::vector<std::int64_t> candidates;
    for (const std::int64_t row : window) {
        // The window begins with the anchor rows; only its motion rows may be binned.
        if (row >= anchors) {
            candidates.push_back(row);
        }
    }
    return select_urdf_axis_keyframe_plan(coil_pos, anchors, n_bins, frames_per_bin, extreme_bin_weight,
                                          config.outer.static_anchor_weight, fingers, axis, from_max, &candidates,
                                          &window);
}

} // namespace tv_calib
