/*
 * Tries a few height shifts of the four-finger knuckle table and keeps one only if it lowers the
 * mean coil position error by more than a margin. Each trial moves a copy of the parameters,
 * re-solves the joint angles of the scored frames for a few iterations and scores the result. The
 * caller's model, data and solver cache serve as shared workspace, so the model holds the last
 * trial's geometry until the final step sets it again. The winning shift and its angles are
 * written back to the parameters and Q together.
 */
#include "stages/knuckle_probe.h"

#include "stages/coil_prediction.h"
#include "stages/outer_search.h"
#include "stages/palm_locks.h"

#include <cmath>
#include <stdexcept>

namespace tv_calib {
namespace {

constexpr int kScoringFrameCap = 10;
constexpr int kProbeIters = 2;
constexpr int kMaxSteps = 2;
constexpr double kZeroStepM = 1e-15;
constexpr double kTableTolerance = 1e-12;
constexpr const char* kFourFingers[4] = {"index", "middle", "ring", "little"};

// A knuckle table by value: rows thumb .. little, x, y, z in metres.
struct Table {
    double v[kFingerCount][3];
};

// Copies by value so that a retry can shift its own table while the source stays as it was.
Table tableOf(const double src[5][3])
{
    Table t{};
    for (int r = 0; r < kFingerCount; ++r) {
        for (int c = 0; c < 3; ++c) {
            t.v[r][c] = src[r][c];
        }
    }
    return t;
}

// The frames and weights chosen for scoring one finger, in matching order; row selects that
// finger's coil in the observations.
struct KnuckleProbeFinger {
    std::string name;
    std::int32_t row = 0;
    std::vector<std::int64_t> frames;
    Eigen::VectorXd weights;
};

// Throws on a missing key instead of inserting an empty entry, as operator[] would. A finger with
// frames must therefore also have weights in the plan, and a solver in the cache when it is
// re-solved.
template <typename Map>
const typename Map::mapped_type& mustFind(const Map& map, const std::string& key)
{
    const auto it = map.find(key);
    if (it == map.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

// Holds references, not copies: P and Q must stay unchanged while trials run, because each trial
// starts from them and not from the result of the trial before.
struct Probe {
    const Model& tmpl;
    const StagedCalibParams& P;
    const Eigen::MatrixXd& Q;
    const FrameRowLoc& loc;
    const std::vector<KnuckleProbeFinger>& entries;
    const Eigen::MatrixXd& positions;
    const Eigen::MatrixXd& orientations;
    Model& model;
    Data& data;
    const CalibIkLayout& layout;
    FrameIkCache& cache;

    // Mean score of the entries with the knuckles of `table` moved by dz.
    double cost(double dz, bool resolve, const Table& table, std::vector<Eigen::MatrixXd>* out) const
    {
        // Only this copy is shifted, so a rejected trial leaves no trace in the parameters. The
        // shared model is moved, however, and stays moved on return.
        StagedCalibParams Pc = P;
        apply_four_finger_yz_lock(&Pc.seed, dz, table.v);
        apply_params_geometry(model, layout, Pc, tmpl, {});
        // Without scored fingers each trial costs 0, so no step can win by a non-negative margin.
        if (entries.empty()) {
            return 0.0;
        }
        if (out != nullptr) {
            out->assign(entries.size(), Eigen::MatrixXd());
        }
        CoilPositions pos;
        CoilQuats quats;
        double sum = 0.0;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const KnuckleProbeFinger& f = entries[e];
            Eigen::MatrixXd Qe;
            fill_q_rows_for_frames(loc, Q, f.frames, &Qe);
            if (resolve) {
                ReusableFrameIk& solver = *mustFind(cache, f.name);
                const std::vector<int> qidx = finger_q_indices(layout, f.name);
                for (std::size_t j = 0; j < f.frames.size(); ++j) {
                    const auto row = static_cast<Eigen::Index>(j);
                    frame_targets(positions, orientations, f.frames[j], &pos, &quats);
                    const Eigen::VectorXd start = Qe.row(row).transpose();
                    const Eigen::VectorXd& sol = solver.solve(pos, quats, start, nullptr, kProbeIters);
                    // Only the finger's own joints are taken from the solution. The other columns
                    // keep their starting angles, so one finger's re-solve cannot disturb
                    // another's.
                    for (const int i : qidx) {
                        Qe(row, i) = sol[i];
                    }
                }
            }
            sum += weighted_finger_pos_rmse(model, data, layout, Qe, f.frames, positions, f.row, f.weights);
            if (out != nullptr) {
                (*out)[e] = std::move(Qe);
            }
        }
        // A plain mean, so each finger counts the same however many frames it has. A finger
        // without positive weight scores +inf and keeps the whole trial from winning.
        return sum / static_cast<double>(entries.size());
    }
};

} // namespace

// Returns true when a step won or when the seed's y or z entries differed from source beforehand.
// A null pointer or a seed without palm knuckles returns false before anything is touched.
bool probe_knuckle_height(const std::string& urdf_path, StagedCalibParams* P, Eigen::MatrixXd* Q,
                          const std::vector<std::int64_t>& keyframes, const BcdKeyframePlan& plan,
                          const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                          const CalibIkConfig& config, Model* model, Data* data, const CalibIkLayout* layout,
                          FrameIkCache* cache, int /*n_anchor*/, const double source[5][3])
{
    if (P == nullptr || Q == nullptr || model == nullptr || data == nullptr || layout == nullptr ||
        cache == nullptr || source == nullptr || !P->seed.has_palm_mcp) {
        return false;
    }
    const Model& tmpl = urdf_model_template(urdf_path);
    const double margin = config.outer.rmse_improve_min_m;
    const FrameRowLoc loc = make_frame_row_loc(keyframes);

    std::vector<KnuckleProbeFinger> entries;
    for (const char* name : kFourFingers) {
        const auto it = plan.finger_frames.find(name);
        if (it == plan.finger_frames.end() || it->second.empty()) {
            continue;
        }
        const std::vector<double>& w = mustFind(plan.finger_weights, name);
        const Eigen::VectorXd weights =
            Eigen::Map<const Eigen::VectorXd>(w.data(), static_cast<Eigen::Index>(w.size()));
        KnuckleProbeFinger entry;
        pick_scoring_frames(it->second, weights, kScoringFrameCap, &entry.frames, &entry.weights);
        if (!entry.frames.empty()) {
            entry.name = name;
            entry.row = finger_index(name);
            entries.push_back(std::move(entry));
        }
    }

    const Table T0 = tableOf(source);
    bool changed = false;
    for (const char* name : kFourFingers) {
        const int r = finger_index(name);
        for (int c = 1; c <= 2; ++c) {
            // Compared before the lock below is applied to the same seed; afterwards the
            // difference could no longer be seen. Only y and z count, not x.
            changed = changed || std::abs(P->seed.palm_mcp_m(r, c) - source[r][c]) > kTableTolerance;
        }
    }
    apply_four_finger_yz_lock(&P->seed, 0.0, source);

    const Probe probe{tmpl, *P, *Q, loc, entries, positions, orientations, *model, *data, *layout, *cache};
    // The baseline scores the angles already in Q on the source table without re-solving, while
    // the steps below are re-solved.
    double best = probe.cost(0.0, false, T0, nullptr);
    double d = 0.0;
    Table T = T0;
    bool retryWon = false;
    std::vector<Eigen::MatrixXd> kept;
    std::vector<Eigen::MatrixXd> angles;
    const int indexRow = finger_index("index");

    const auto tryStep = [&](double dz, bool resolve, const Table& table) {
        const double c = probe.cost(dz, resolve, table, &angles);
        // The winner becomes the new bar, so a later step must beat it by the margin again. With a
        // best of 2.0 mm and a margin of 0.05 mm, a first step at 1.9 mm wins and the next needs
        // less than 1.85 mm. The angles are copied because the next trial overwrites the buffer.
        if (c < best - margin) {
            best = c;
            kept = angles;
            return true;
        }
        return false;
    };

    double steps[kMaxSteps];
    const int n0 = mcp_z_probe_dz_m(T0.v[indexRow][2], steps, kMaxSteps);
    for (int i = 0; i < n0; ++i) {
        if (tryStep(steps[i], true, T0)) {
            // Steps are offsets from the table, not from each other, so a later winner replaces d
            // instead of adding to it.
            d = steps[i];
        }
    }
    double retryZ = 0.0;
    // The shift found so far decides whether a second round runs from another index height. Its
    // table is made from the source again, and is tried as it is before its own steps.
    if (mcp_z_retry_index_m(d, &retryZ)) {
        Table T1 = T0;
        shift_four_finger_z_to_index(T1.v, retryZ);
        if (tryStep(0.0, true, T1)) {
            T = T1;
            d = 0.0;
            // Needed because d is 0 here: the new height sits in T itself, and the test on d alone
            // would discard this win.
            retryWon = true;
        }
        const int n1 = mcp_z_probe_dz_m(retryZ, steps, kMaxSteps);
        for (int i = 0; i < n1; ++i) {
            if (tryStep(steps[i], true, T1)) {
                d = steps[i];
                T = T1;
                retryWon = true;
            }
        }
    }

    if (std::abs(d) > kZeroStepM || retryWon) {
        apply_four_finger_yz_lock(&P->seed, d, T.v);
        apply_params_geometry(*model, *layout, *P, tmpl, {});
        // kept holds the angles that belong to the winning d and T. They go back only for the
        // scored frames and each finger's own joints; other entries of Q keep their earlier
        // values.
        for (std::size_t e = 0; e < entries.size() && e < kept.size(); ++e) {
            const std::vector<int> qidx = finger_q_indices(*layout, entries[e].name);
            for (std::size_t j = 0; j < entries[e].frames.size(); ++j) {
                const auto it = loc.find(entries[e].frames[j]);
                if (it == loc.end()) {
                    continue;
                }
                for (const int i : qidx) {
                    (*Q)(it->second, i) = kept[e](static_cast<Eigen::Index>(j), i);
                }
            }
        }
        return true;
    }
    // No step won, so the model still has the geometry of the last rejected trial and must be
    // returned to the locked parameters.
    apply_params_geometry(*model, *layout, *P, tmpl, {});
    return changed;
}

} // namespace tv_calib
