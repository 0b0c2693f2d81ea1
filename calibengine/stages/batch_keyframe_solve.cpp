/*
 * Solves joint angles for a list of keyframes, one result row per list entry, and looks such rows
 * up again by frame number. For each keyframe it chooses a start vector, overwrites joints of
 * fingers that are not being solved, runs the cached solvers and stores the row. With chaining on,
 * a solution can become the start and the reference of the next keyframe, so the order of the list
 * matters. The solvers live in the caller's cache and are built only for slots still empty.
 */
#include "stages/batch_keyframe_solve.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tv_calib {
namespace {

const std::vector<std::string> kFourFingers{"index", "middle", "ring", "little"};

bool listed(const std::vector<std::string>& fingers, const std::string& name)
{
    return std::find(fingers.begin(), fingers.end(), name) != fingers.end();
}

} // namespace

// Coils lie side by side in row t: coil 2 takes its position from columns 6..8 and its quaternion
// from columns 8..11.
void frame_targets(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations, Eigen::Index t,
                   CoilPositions* pos, CoilQuats* quats_wxyz)
{
    for (int c = 0; c < kFingerCount; ++c) {
        pos->row(c) = positions.block<1, 3>(t, 3 * c);
        quats_wxyz->row(c) = orientations.block<1, 4>(t, 4 * c);
    }
}

// Raises the limit for the first warmup_frames entries and never lowers it. With warmup_frames 3,
// warmup_max_iters 50 and base 20, indices 0 to 2 get 50 and index 3 gets 20; a base of 80 stays
// 80.
int warmup_iters_for_index(int index, const CalibIkConfig& config, int base)
{
    const int w = config.inner_ik.warmup_frames;
    const int m = config.inner_ik.warmup_max_iters;
    return (w > 0 && index < w && base < m) ? m : base;
}

Eigen::MatrixXd batch_solve_keyframes_observed(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                                               const std::vector<std::int64_t>& frames, const CalibIkConfig& config,
                                               int max_iters, const Eigen::MatrixXd* q_init, bool per_finger,
                                               const std::vector<std::string>& fingers_in, bool use_q_ref,
                                               int smooth_from, const Model* model, Data* data,
                                               const CalibIkLayout* layout, FrameIkCache* cache, bool chain,
                                               const KeyframeSolveObserver& observer)
{
    if (model == nullptr || data == nullptr || layout == nullptr) {
        throw std::runtime_error("batch_solve_keyframes requires model/data/layout");
    }
    if (cache == nullptr) {
        throw std::runtime_error("batch_solve_keyframes requires a solver cache");
    }
    const std::vector<std::string> fingers = fingers_in.empty() ? kFourFingers : fingers_in;
    const auto K = static_cast<Eigen::Index>(frames.size());
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(K, layout->nq);
    const int from = std::max(smooth_from, 0);

    std::vector<std::vector<int>> qidx;
    qidx.reserve(fingers.size());
    for (const std::string& f : fingers) {
        qidx.push_back(finger_q_indices(*layout, f));
    }
    if (per_finger) {
        for (const std::string& f : fingers) {
            // A filled slot is reused without a rebuild, so the config and use_q_ref of a later
            // call are not handed to it.
            auto& slot = (*cache)[f];
            if (!slot) {
                slot = std::make_unique<ReusableFrameIk>(*model, *data, *layout, config, std::vector<std::string>{f},
                                                         use_q_ref, nullptr, false, false);
            }
        }
    } else {
        // One key serves every joint solve whatever the finger list, so a cache belongs to one
        // list of fingers.
        auto& slot = (*cache)[kJointSolverKey];
        if (!slot) {
            slot = std::make_unique<ReusableFrameIk>(*model, *data, *layout, config, fingers, use_q_ref, nullptr,
                                                     false, false);
        }
    }
    const bool thumbListed = listed(fingers, "thumb");
    const bool allFour = std::all_of(kFourFingers.begin(), kFourFingers.end(),
                                     [&](const std::string& f) { return listed(fingers, f); });

    const Eigen::VectorXd neutral = neutral_q(*model);
    Eigen::VectorXd q0;
    Eigen::VectorXd prev;
    CoilPositions pos;
    CoilQuats quats;
    for (Eigen::Index k = 0; k < K; ++k) {
        const std::int64_t t = frames[static_cast<std::size_t>(k)];
        // A bad entry abandons the whole batch, including rows already solved, while the solvers
        // built above stay in the cache.
        if (t < 0 || t >= positions.rows() || t >= orientations.rows()) {
            throw std::runtime_error("batch_solve_keyframes: frame outside the observations");
        }
        // q_init is indexed by frame number, not by position in the list.
        const bool covered = q_init != nullptr && q_init->rows() > t;
        const bool smoothable = chain && use_q_ref && k > 0 && t >= from;
        // With chain and use_q_ref set, smooth_from 100, frames 80, 90 and 120 and a q_init
        // covering them, 80 and 90 start from their q_init rows and 120 from the solution of 90.
        // Without q_init, 80 starts from neutral and 90 from the solution of 80.
        if (smoothable) {
            q0 = prev;
        } else if (covered) {
            q0 = q_init->row(t).transpose();
        } else if (chain && k > 0) {
            q0 = prev;
        } else {
            q0 = neutral;
        }
        // Fingers outside the list take their q_init angles for this frame even when q0 came from
        // the previous keyframe, so they follow the given motion.
        if (covered && !allFour) {
            for (const std::string& f : kFourFingers) {
                if (!listed(fingers, f)) {
                    for (const int i : finger_q_indices(*layout, f)) {
                        q0[i] = (*q_init)(t, i);
                    }
                }
            }
        }
        // Comes after the choice of q0 so that an unsolved thumb starts at zero whichever source
        // filled it.
        if (!thumbListed) {
            for (const int i : layout->thumb_q) {
                q0[i] = 0.0;
            }
        }
        const bool withRef = smoothable && !(from > 0 && k == from);
        const Eigen::VectorXd* reference = withRef ? &prev : nullptr;
        const int iters = warmup_iters_for_index(static_cast<int>(k), config, max_iters);
        if (observer) {
            observer(static_cast<std::size_t>(k), q0, reference);
        }
        frame_targets(positions, orientations, t, &pos, &quats);
        if (per_finger) {
            // Every finger starts from the same q0 and only its own joints are copied back, so one
            // finger's solution does not enter the next one's start. Joints of no listed finger
            // keep their q0 value.
            Eigen::VectorXd q = q0;
            for (std::size_t j = 0; j < fingers.size(); ++j) {
                const Eigen::VectorXd& sol = cache->at(fingers[j])->solve(pos, quats, q0, reference, iters);
                for (const int i : qidx[j]) {
                    q[i] = sol[i];
                }
            }
            Q.row(k) = q.transpose();
        } else {
            Q.row(k) = cache->at(kJointSolverKey)->solve(pos, quats, q0, reference, iters).transpose();
        }
        // Updated only after the solve, because reference may point at prev.
        prev = Q.row(k).transpose();
    }
    return Q;
}

// Runs the observed solve with an empty observer; hand and params have no effect on the result.
Eigen::MatrixXd batch_solve_keyframes(const std::string& /*hand*/, const StagedCalibParams& /*params*/,
                                      const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                                      const std::vector<std::int64_t>& frames, const CalibIkConfig& config,
                                      int max_iters, const Eigen::MatrixXd* q_init, bool per_finger,
                                      const std::vector<std::string>& fingers, bool use_q_ref, int smooth_from,
                                      const Model* model, Data* data, const CalibIkLayout* layout,
                                      FrameIkCache* cache, bool chain)
{
    return batch_solve_keyframes_observed(positions, orientations, frames, config, max_iters, q_init, per_finger,
                                          fingers, use_q_ref, smooth_from, model, data, layout, cache, chain, {});
}

// A repeated frame keeps its last position: {40, 55, 40} maps 40 to 2 and 55 to 1.
FrameRowLoc make_frame_row_loc(const std::vector<std::int64_t>& frames)
{
    FrameRowLoc loc;
    loc.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        loc[frames[i]] = static_cast<std::int32_t>(i);
    }
    return loc;
}

// Q must have its rows in the order of the frames that built loc. out must not be Q itself, since
// it is resized before Q is read, and after a missing frame throws it may be only partly filled.
void fill_q_rows_for_frames(const FrameRowLoc& loc, const Eigen::MatrixXd& Q, const std::vector<std::int64_t>& frames,
                            Eigen::MatrixXd* out)
{
    if (out == nullptr) {
        throw std::runtime_error("fill_q_rows_for_frames: null out");
    }
    out->resize(static_cast<Eigen::Index>(frames.size()), Q.cols());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto it = loc.find(frames[i]);
        if (it == loc.end() || it->second >= Q.rows()) {
            throw std::runtime_error("q_rows_for_frames: frame not in inner set");
        }
        out->row(static_cast<Eigen::Index>(i)) = Q.row(it->second);
    }
}

// Builds the lookup anew on each call; for repeated queries on the same frames, keeping one
// FrameRowLoc and calling fill_q_rows_for_frames avoids that.
Eigen::MatrixXd q_rows_for_frames(const std::vector<std::int64_t>& inner_frames, const Eigen::MatrixXd& Q,
                                  const std::vector<std::int64_t>& wanted)
{
    Eigen::MatrixXd out;
    fill_q_rows_for_frames(make_frame_row_loc(inner_frames), Q, wanted, &out);
    return out;
}

} // namespace tv_calib
