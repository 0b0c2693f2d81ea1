/*
 * Searches one finger's scale and bone ratios by brute force and steps the per-finger phase
 * machine around that search. Each candidate is written into a parameter copy and then into the
 * shared model, the finger's joints are re-solved on a small set of frames, and the lowest
 * weighted error wins. The winner is then solved again on all the finger's frames, and that result
 * is returned. The phase machine keeps the best values seen in a phase, so a caller resets the
 * track when a phase starts, notes scores as rounds finish, and can restore the best row
 * afterwards.
 */
#include "stages/outer_search.h"

#include "stages/batch_keyframe_solve.h"
#include "stages/coil_prediction.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <tuple>

namespace tv_calib {
namespace {

constexpr int kScoringFrameCap = 10;
// Slightly above 1, so a weight of exactly 1 counts as light despite rounding noise.
constexpr double kHeavyWeight = 1.000000001;
constexpr double kKeyScale = 1e6;
constexpr double kMinGridStep = 1e-6;
constexpr double kGridSlack = 1e-9;
constexpr double kGridEndSlack = 1e-12;
constexpr double kRelSlack = 1e-12;
constexpr int kMinRatioGrid = 3;

struct RatioRange {
    double ppLow, ppHigh, mpLow, mpHigh;
};
// Rows thumb .. little; the defaults are anatomy_ratio_center's.
constexpr RatioRange kRatioRange[kFingerCount] = {
    {1.2, 1.6, 0.0, 0.0}, {1.8, 2.5, 1.2, 1.4}, {1.8, 2.4, 1.3, 1.6}, {1.8, 2.4, 1.3, 1.5}, {1.6, 2.2, 1.15, 1.25}};

struct Candidate {
    double s, rPp, rMp;
};

using CandidateKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

// Rounds each value to a millionth, so candidates differing only by floating-point noise share a
// key: 1.2 and 1.2000000001 both give 1200000.
CandidateKey keyOf(const Candidate& c)
{
    const auto k = [](double v) { return static_cast<std::int32_t>(std::round(v * kKeyScale)); };
    return {k(c.s), k(c.rPp), k(c.rMp)};
}

// Besides row r this sets the flags of all five fingers, whichever finger is being searched.
void setFingerRow(StagedCalibParams* P, int r, const Candidate& c, const Eigen::RowVector3d& coil)
{
    P->finger_scale[r] = c.s;
    P->finger_ratio.row(r) << c.rPp, c.rMp;
    P->finger_vectors.row(r) = coil;
    P->finger_flags = {false, true, true, true, true};
}

} // namespace

std::array<std::pair<double, double>, 2> anatomy_ratio_bounds(int finger)
{
    const RatioRange& r = kRatioRange[finger];
    return {{{r.ppLow, r.ppHigh}, {r.mpLow, r.mpHigh}}};
}

// Works on indices into frames, so each weight stays with its frame. The cap limits the light
// frames alone, and heavy ones are all kept, so the result can be longer than cap.
void pick_scoring_frames(const std::vector<std::int64_t>& frames, const Eigen::VectorXd& weights, int cap,
                         std::vector<std::int64_t>* out_frames, Eigen::VectorXd* out_weights)
{
    // Empty or mismatched input is handed back unchanged, since a weight could not be paired with
    // its frame.
    if (frames.empty() || weights.size() != static_cast<Eigen::Index>(frames.size())) {
        *out_frames = frames;
        *out_weights = weights;
        return;
    }
    std::vector<std::size_t> chosen;
    std::vector<std::size_t> light;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        (weights[static_cast<Eigen::Index>(i)] > kHeavyWeight ? chosen : light).push_back(i);
    }
    if (cap >= static_cast<int>(light.size())) {
        chosen.insert(chosen.end(), light.begin(), light.end());
    } else if (cap >= 1) {
        const std::size_t count = light.size();
        for (int j = 0; j < cap; ++j) {
            // Integer spacing includes both ends: with 21 light frames and a cap of 5, j * 20 / 4
            // picks 0, 5, 10, 15 and 20. A cap of 1 is handled apart because it would divide by
            // zero.
            const std::size_t at = cap == 1 ? 0
                                            : static_cast<std::size_t>(j) * (count - 1) /
                                                  static_cast<std::size_t>(cap - 1);
            chosen.push_back(light[at]);
        }
    }
    // Heavy indices were gathered before light ones, so sorting brings back the input order.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    out_frames->clear();
    out_weights->resize(static_cast<Eigen::Index>(chosen.size()));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        out_frames->push_back(frames[chosen[i]]);
        (*out_weights)[static_cast<Eigen::Index>(i)] = weights[static_cast<Eigen::Index>(chosen[i])];
    }
}

// From 0 to 1 with step 0.3 this gives 0, 0.3, 0.6, 0.9 and then 1, so the last interval may be
// shorter than the step. Equal bounds give a single value.
std::vector<double> value_grid(double a, double b, double step)
{
    if (a > b) {
        std::swap(a, b);
    }
    step = std::max(step, kMinGridStep);
    // The slack keeps a step that rounding would lose: 0.3 / 0.1 comes out just below 3 and would
    // floor to 2.
    const auto m = static_cast<long long>(std::floor((b - a) / step + kGridSlack));
    std::vector<double> out;
    for (long long i = 0; i < std::max(1LL, m + 1); ++i) {
        const double v = a + static_cast<double>(i) * step;
        if (v <= b + kGridEndSlack) {
            out.push_back(v);
        }
    }
    if (out.empty() || out.back() < b - kGridSlack) {
        out.push_back(b);
    }
    return out;
}

// Runs in three parts: build the candidates for the phase, score each distinct one on the reduced
// frame set, then re-solve the winner on every frame in `frames`. The model's geometry changes
// with each candidate, so an exception midway leaves the geometry of whichever candidate was last
// applied.
BilevelOuterResult outer_bilevel_one_finger_traced(
    const std::string& urdf_path, const StagedCalibParams& P, const std::string& finger, const std::string& phase,
    const Eigen::MatrixXd& Q, const std::vector<std::int64_t>& keyframes, const std::vector<std::int64_t>& frames,
    const Eigen::VectorXd& weights, const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
    const CalibIkConfig& config, Model* model, Data* data, const CalibIkLayout* layout, ReusableFrameIk* solver,
    double s_center, std::vector<std::array<double, 3>>* scored)
{
    if (phase != "sf" && phase != "ratio") {
        throw std::runtime_error("bilevel Outer only for sf/ratio");
    }
    const int r = finger_index(finger);
    if (r < 0 || r >= kFingerCount) {
        throw std::runtime_error("bilevel Outer unknown finger");
    }
    if (model == nullptr || data == nullptr || layout == nullptr || solver == nullptr) {
        throw std::runtime_error("bilevel Outer requires model/data/layout/solver");
    }
    const Model& tmpl = urdf_model_template(urdf_path);
    const auto& st = config.stage3;

    std::vector<std::int64_t> Fs;
    Eigen::VectorXd ws;
    pick_scoring_frames(frames, weights, kScoringFrameCap, &Fs, &ws);

    const double s0 = P.finger_scale[r];
    const Eigen::RowVector3d coil = P.finger_vectors.row(r);
    const RatioRange& range = kRatioRange[r];
    double rPp = 0.0;
    double rMp = 0.0;
    // The scale phase ignores the ratios in P and holds the anatomical centre, which also ends up
    // in the returned parameters. The ratio phase starts from P's ratios, pulled into their
    // allowed range.
    if (phase == "sf") {
        const std::array<double, 2> center = anatomy_ratio_center(r);
        rPp = center[0];
        rMp = center[1];
    } else {
        rPp = std::clamp(P.finger_ratio(r, 0), range.ppLow, range.ppHigh);
        rMp = r == 0 ? 0.0 : std::clamp(P.finger_ratio(r, 1), range.mpLow, range.mpHigh);
    }

    const std::vector<int> qidx = finger_q_indices(*layout, finger);
    const FrameRowLoc loc = make_frame_row_loc(keyframes);
    const int iters = config.inner_ik.max_iters;
    Eigen::MatrixXd Qs;
    // Every candidate starts from these same angles instead of the previous candidate's solution,
    // so the starting point favours none of them.
    fill_q_rows_for_frames(loc, Q, Fs, &Qs);

    StagedCalibParams Pc = P;
    CoilPositions pos;
    CoilQuats quats;
    Eigen::MatrixXd Qc;
    // Besides returning the error, this leaves the solved angles in Qc, one row per frame of G,
    // and the candidate's geometry in the model. Both are overwritten by the next call.
    const auto score = [&](const Candidate& c, const std::vector<std::int64_t>& G, const Eigen::VectorXd& v,
                           const Eigen::MatrixXd& Q0) {
        setFingerRow(&Pc, r, c, coil);
        apply_params_geometry_fi(*model, *layout, Pc, r, tmpl, true);
        Qc = Q0;
        for (std::size_t i = 0; i < G.size(); ++i) {
            const auto row = static_cast<Eigen::Index>(i);
            frame_targets(positions, orientations, G[i], &pos, &quats);
            const Eigen::VectorXd start = Q0.row(row).transpose();
            const Eigen::VectorXd& sol = solver->solve(pos, quats, start, nullptr, iters);
            // Only this finger's joints are copied, and the other columns keep their starting
            // angles.
            for (const int j : qidx) {
                Qc(row, j) = sol[j];
            }
        }
        return weighted_finger_pos_rmse(*model, *data, *layout, Qc, G, positions, r, v);
    };

    std::vector<Candidate> candidates;
    if (phase == "sf") {
        for (const double s : value_grid(st.sf_min, st.sf_max, st.sf_grid_step)) {
            candidates.push_back({s, rPp, rMp});
        }
        // The current scale competes too, even when it falls between grid points. If it is already
        // on the grid, the key check drops it.
        candidates.push_back({s0, rPp, rMp});
    } else {
        const double sStar = std::clamp(s_center, st.sf_min, st.sf_max);
        // At least three points per axis, which also keeps m - 1 from being zero below. With m = 3
        // the index finger's first ratio takes 1.8, 2.15 and 2.5.
        const int m = std::max(kMinRatioGrid, static_cast<int>(st.ratio_grid_n));
        const auto at = [m](double lo, double hi, int i) { return lo + (hi - lo) * i / (m - 1); };
        for (int i = 0; i < m; ++i) {
            // The thumb's second ratio is fixed at 0, so it needs m candidates where the other
            // fingers need m * m.
            if (r == 0) {
                candidates.push_back({sStar, at(range.ppLow, range.ppHigh, i), 0.0});
                continue;
            }
            for (int j = 0; j < m; ++j) {
                candidates.push_back({sStar, at(range.ppLow, range.ppHigh, i), at(range.mpLow, range.mpHigh, j)});
            }
        }
        // The current ratios, already clamped, are scored as well, so the winner is no worse than
        // them on the scoring frames.
        candidates.push_back({sStar, rPp, r == 0 ? 0.0 : rMp});
    }

    double best = std::numeric_limits<double>::infinity();
    // Stays in force if no candidate gets a finite score, because neither NaN nor infinity is
    // below the starting best.
    Candidate winner{s0, rPp, rMp};
    std::set<CandidateKey> seen;
    const auto consider = [&](const Candidate& c) {
        if (!seen.insert(keyOf(c)).second) {
            return;
        }
        if (scored != nullptr) {
            scored->push_back({c.s, c.rPp, c.rMp});
        }
        const double e = score(c, Fs, ws, Qs);
        // Strictly less, so on a tie the earlier candidate is kept.
        if (e < best) {
            best = e;
            winner = c;
        }
    };
    for (const Candidate& c : candidates) {
        consider(c);
    }
    if (phase == "sf") {
        const double lo = std::max(winner.s - st.sf_fine_half, st.sf_min);
        const double hi = std::min(winner.s + st.sf_fine_half, st.sf_max);
        // Copied because consider may replace winner while the fine loop runs. The best coarse
        // score still stands, so a fine value wins only by beating it.
        const Candidate coarse = winner;
        for (const double s : value_grid(lo, hi, st.sf_fine_step)) {
            consider({s, coarse.rPp, coarse.rMp});
        }
    }

    BilevelOuterResult result;
    Eigen::MatrixXd Qa;
    fill_q_rows_for_frames(loc, Q, frames, &Qa);
    // This call must come last: it refills Qc with one row per entry of frames, which the copy
    // below relies on, and puts the winner's geometry back into the model. The error covers more
    // frames than the search used, so it can differ from best.
    result.rmse_m = score(winner, frames, weights, Qa);
    result.q_keyframes = Q;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int32_t row = loc.at(frames[i]);
        for (const int j : qidx) {
            result.q_keyframes(row, j) = Qc(static_cast<Eigen::Index>(i), j);
        }
    }
    result.params = P;
    setFingerRow(&result.params, r, winner, coil);
    apply_params_geometry_fi(*model, *layout, result.params, r, tmpl, true);
    return result;
}

BilevelOuterResult outer_bilevel_one_finger(const std::string& urdf_path, const StagedCalibParams& P,
                                            const std::string& finger, const std::string& phase,
                                            const Eigen::MatrixXd& Q, const std::vector<std::int64_t>& keyframes,
                                            const std::vector<std::int64_t>& frames, const Eigen::VectorXd& weights,
                                            const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                                            const CalibIkConfig& config, Model* model, Data* data,
                                            const CalibIkLayout* layout, ReusableFrameIk* solver, double s_center)
{
    return outer_bilevel_one_finger_traced(urdf_path, P, finger, phase, Q, keyframes, frames, weights, positions,
                                           orientations, config, model, data, layout, solver, s_center, nullptr);
}

// With s_sf_end 1.00 and rel 0.02, finishing the ratio phase at s = 1.03 is a change of 0.03 and
// leads to a revisit, while 1.01 leads to done. The revisited flag allows this once, so the
// machine always ends. Any other phase, done included, is left as it is.
std::string advance_finger_phase(FingerSM* machine, double s, double rel)
{
    FingerSM& M = *machine;
    if (M.phase == "sf") {
        M.s_sf_end = s;
        M.s_ratio_center = s;
        M.phase = "ratio";
    } else if (M.phase == "sf_revisit") {
        M.s_ratio_center = s;
        M.phase = "ratio";
    } else if (M.phase == "ratio") {
        if (!M.revisited && std::abs(s - M.s_sf_end) / (std::abs(M.s_sf_end) + kRelSlack) > rel) {
            M.revisited = true;
            M.phase = "sf_revisit";
        } else {
            M.phase = "done";
        }
    }
    return M.phase;
}

std::string outer_phase_name(const std::string& phase)
{
    return (phase == "sf" || phase == "sf_revisit") ? std::string("sf") : phase;
}

// A configured limit of zero or less still gives one round.
int outer_phase_round_budget(const CalibIkConfig& config, const std::string& phase)
{
    const std::string name = outer_phase_name(phase);
    if (name == "sf") {
        return std::max(1, static_cast<int>(config.stage3.sf_max_rounds));
    }
    if (name == "ratio") {
        return std::max(1, static_cast<int>(config.stage3.ratio_max_rounds));
    }
    throw std::runtime_error("unknown outer phase " + phase);
}

namespace {

void takeBest(FingerSM* M, const StagedCalibParams& P, int r)
{
    M->best_s = P.finger_scale[r];
    M->best_r_pp = P.finger_ratio(r, 0);
    M->best_r_mp = P.finger_ratio(r, 1);
    M->best_coil_xyz = {P.finger_vectors(r, 0), P.finger_vectors(r, 1), P.finger_vectors(r, 2)};
}

} // namespace

// Compares with the best since the last reset_phase_track, so scores of different phases do not
// compete.
void note_finger_best(FingerSM* machine, const StagedCalibParams& P, int finger, double score)
{
    if (score < machine->best_rmse) {
        machine->best_rmse = score;
        takeBest(machine, P, finger);
    }
}

// Changes only this finger's row in P. The model's geometry and the joint angles are not touched,
// so they must be brought in line separately.
void restore_finger_best(StagedCalibParams* P, int finger, const FingerSM& machine)
{
    P->finger_scale[finger] = machine.best_s;
    P->finger_ratio.row(finger) << machine.best_r_pp, machine.best_r_mp;
    P->finger_vectors.row(finger) << machine.best_coil_xyz[0], machine.best_coil_xyz[1], machine.best_coil_xyz[2];
}

// The infinite best lets the first finite score win. Copying P's row now means a restore before
// any score gives back the values the phase began with. A last_rmse of -1 cannot be mistaken for a
// real error, which is never negative.
void reset_phase_track(FingerSM* machine, const StagedCalibParams& P, int finger)
{
    machine->phase_rounds = 0;
    machine->last_rmse = -1.0;
    machine->best_rmse = std::numeric_limits<double>::infinity();
    takeBest(machine, P, finger);
}

} // namespace tv_calib
