// Stage 5: the four pinch takes tune each finger's transmitter bias (x, y) and coil offset along
// the bone so that fingertips close whenever the measured coils are close enough to count as a
// pinch, while the coil fit may worsen only within a budget. Bone lengths are left alone.

#include "stages/stage5_pinch_coil.h"

#include "frontend/staged_calib.h"
#include "stages/batch_keyframe_solve.h"
#include "stages/calib_cpu_budget.h"
#include "stages/calib_model.h"
#include "kinematics/algorithms.h"
#include "stages/keyframe_plan.h"
#include "stages/observation_transforms.h"
#include "stages/reusable_frame_ik.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

namespace tv_calib {
namespace {

constexpr double kMmToM = 0.001;
constexpr double kSameValue = 1e-15;
constexpr double kChangeTol = 1e-12; // gap tolerance, duplicate probes, change detection
// Allows a mean fingertip distance to grow by one micrometre before it counts as worse.
constexpr double kTipTol = 1e-6;
constexpr int kMaxRefinePasses = 2;
constexpr std::array<const char*, 4> kTakeNames{"pinch_thumb_index", "pinch_thumb_middle", "pinch_thumb_ring",
                                                "pinch_thumb_pinky"};
// Same order as kTakeNames and the sessions array: take t pinches the thumb against kPartners[t].
constexpr std::array<const char*, 4> kPartners{"index", "middle", "ring", "little"};
constexpr int kThumb = 0;

// A selection of pinch rows with its observations already in the model frame. Row i of both
// matrices, partners[i], partner_rows[i] and frames[i] describe the same moment and must stay
// aligned.
struct PinchSubset {
    Eigen::MatrixXd positions;
    Eigen::MatrixXd quats_wxyz;
    std::vector<std::string> partners;
    std::vector<int> partner_rows; // finger row of the partner (1..4)
    std::vector<Eigen::Index> frames; // rows of the pinch frame set
};

// Quality of one set of solved poses. The coil error covers all rows, the gap and tip figures just
// the engaged ones. A finger without engaged rows has tip_dist_valid false, and its 0 is then not
// a distance.
struct PinchScore {
    double coil_rmse_m = 0.0;
    double mean_gap_m = 0.0;
    std::array<double, 4> tip_dist_m{};
    std::array<bool, 4> tip_dist_valid{};
    int engaged_frames = 0;
};

// Best accepted probe so far. The infinite start value lets the first accepted one win, and q is
// meaningful when found is true.
struct Candidate {
    double value = std::numeric_limits<double>::infinity();
    Eigen::MatrixXd q;
    bool found = false;
};

// The figure to minimise, in metres. With w_gap = 0.5, a 4 mm gap and a 2 mm coil error give 0.5 *
// 4 + 2 = 4 mm.
double scoreValue(const PinchScore& s, const CalibIkConfig& config)
{
    return config.stage5.w_gap * s.mean_gap_m + s.coil_rmse_m;
}

// Decides whether s1 may replace the baseline s0. The coil error may grow up to the budget, the
// mean gap may not grow, and the combined value must fall. With a 0.5 mm budget and a 2 mm
// baseline, 2.3 mm can pass but 2.6 mm is refused however small the gap gets. The conditions are
// negated so that NaN leads to rejection.
bool acceptedAgainst(const PinchScore& s1, const PinchScore& s0, const CalibIkConfig& config)
{
    if (!(s1.coil_rmse_m <= s0.coil_rmse_m + config.stage5.rmse_budget_m) ||
        !(s1.mean_gap_m <= s0.mean_gap_m + kChangeTol) || !(scoreValue(s1, config) < scoreValue(s0, config))) {
        return false;
    }
    // The mean gap can fall while one finger's tips drift apart, which matters for the thumb
    // because its rows span all four partners. Each finger is therefore checked, provided both
    // scores have engaged rows for it.
    for (std::size_t i = 0; i < 4; ++i) {
        if (s0.tip_dist_valid[i] && s1.tip_dist_valid[i] && !(s1.tip_dist_m[i] <= s0.tip_dist_m[i] + kTipTol)) {
            return false;
        }
    }
    return true;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Holds the model, the solvers and the current bias table for the search. Bias is applied to the
// observations and the offset along the bone to the model, so a bias probe needs shifted targets
// while an offset probe needs new geometry. The angles in store_ carry over from one fit to the
// next as warm starts.
class PinchStage {
public:
    // The set, state and config are held by reference and must outlive the object. The bias table
    // is copied, and changes reach the state when the caller reads bias().
    PinchStage(const PinchFrameSet& set, StagedCalibState& state, const std::string& urdf_path,
               const CalibIkConfig& config, std::atomic<bool>* cancel, const FingerTriples& bias = FingerTriples::Zero())
        : set_(set), state_(state), config_(config), cancel_(cancel), tmpl_(urdf_model_template(urdf_path)), bias_(bias)
    {
        P_ = state.to_stage3_params();
        // The coil vectors start at zero, so the z found later is a change relative to the stored
        // offset and not a new absolute value.
        P_.finger_vectors.setZero();
        P_.finger_flags.fill(false);
        std::string buildError;
        if (!build_calib_model(urdf_path, P_, &model_, &layout_, &buildError)) {
            throw std::runtime_error(buildError);
        }
        // Created once the model is complete and before the solvers, which all share this one
        // Data.
        data_ = std::make_unique<Data>(model_);
        useQRef_ = config.inner_ik.w_reg_smooth > 0.0;
        for (const char* partner : kPartners) {
            const std::vector<std::string> pair{"thumb", partner};
            solvers_.emplace(partner, std::make_unique<ReusableFrameIk>(model_, *data_, layout_, config, pair, useQRef_,
                                                                        &pair, false, true));
        }
        apply_params_geometry(model_, layout_, P_, tmpl_, {});
    }

    // Coarse search: tries the whole xy grid for each named finger and keeps the best accepted
    // point. It returns false just on cancellation. A finger's result is in bias_ before the next
    // finger's rows are built.
    bool fitCoilTxBiasXy(const std::vector<std::string>& fingers)
    {
        const std::vector<Eigen::Vector2d> grid =
            tx_bias_xy_grid(config_.stage5.tx_bias_xy_box_mm * kMmToM, config_.stage5.tx_bias_grid_n);
        // A store of the wrong height means that this is the first fit, so it is allocated and
        // marked cold. A later call finds it filled and starts its solves from it.
        if (store_.rows() != set_.positions.rows()) {
            store_ = Eigen::MatrixXd::Zero(set_.positions.rows(), layout_.nq);
            storeWarm_ = false;
        } else {
            storeWarm_ = true;
        }
        for (const std::string& f : fingers) {
            if (cancelled(cancel_)) {
                return false;
            }
            const int r = finger_index(f);
            const Eigen::Vector2d start = bias_.block<1, 2>(r, 0).transpose();
            const PinchSubset subset = subsetOf(f);
            if (subset.frames.empty()) {
                continue;
            }
            const Eigen::MatrixXd storeRows = rowsOf(store_, subset.frames);
            // Baseline poses under the present bias. All grid points for this finger are judged
            // against S0 and solved from Q0.
            const Eigen::MatrixXd Q0 = solve(subset, storeWarm_ ? &storeRows : nullptr);
            const PinchScore S0 = score(subset, Q0);
            Candidate best;
            Eigen::Vector2d bestPoint = start;
            // Without an engaged row no tip gap can be measured, so the bias stays and just the
            // baseline poses are stored.
            if (S0.engaged_frames > 0) {
                for (const Eigen::Vector2d& g : grid) {
                    if (cancelled(cancel_)) {
                        return false;
                    }
                    // This point is the baseline itself, already scored as S0.
                    if (std::abs(g.x() - start.x()) <= kSameValue && std::abs(g.y() - start.y()) <= kSameValue) {
                        continue;
                    }
                    // The subset already contains the start bias, so the difference is what gets
                    // applied. From a start of (1, 0) mm, grid point (-2, 2) needs a shift of (-3,
                    // 2).
                    if (tryCandidate(shifted(subset, r, g - start), Q0, S0, &best)) {
                        bestPoint = g;
                    }
                }
            }
            bias_.block<1, 2>(r, 0) = bestPoint.transpose();
            writeRows(&store_, subset.frames, best.found ? best.q : Q0);
            storeWarm_ = true;
        }
        return true;
    }

    // One pass over the four fingers; *changed tells whether any value moved.
    bool refinePinchCoil(bool* changed)
    {
        *changed = false;
        const double box = config_.stage5.tx_bias_xy_box_mm * kMmToM;
        const int gridN = config_.stage5.tx_bias_grid_n;
        // Half the spacing of the coarse grid, which is 2 * box / (n - 1). A 4 mm box with 5
        // points has 2 mm spacing and so 1 mm probes. With fewer than two points the step is 0 and
        // xy stays at its centre.
        const double half = gridN < 2 ? 0.0 : box / (gridN - 1);
        const double zMax = config_.stage5.coil_z_max_m;
        // The thumb's bias is not refined here, though it takes part in every row through the
        // observations.
        for (const char* f : kPartners) {
            if (cancelled(cancel_)) {
                return false;
            }
            const int g = finger_index(f);
            const PinchSubset subset = subsetOf(f);
            if (subset.frames.empty()) {
                continue;
            }
            const double x0 = bias_(g, 0);
            const double y0 = bias_(g, 1);
            const double z0 = P_.finger_vectors(g, 2);
            // Puts the finger's current z into the model before the baseline is solved and scored.
            apply_params_geometry_fi(model_, layout_, P_, g, tmpl_, false);
            const Eigen::MatrixXd storeRows = rowsOf(store_, subset.frames);
            const Eigen::MatrixXd Q0 = solve(subset, &storeRows);
            const PinchScore S0 = score(subset, Q0);
            Candidate best;
            Eigen::Vector3d bestPoint(x0, y0, z0);
            if (S0.engaged_frames >= 1) {
                // Limits are measured from zero bias, not from x0, so repeated passes cannot walk
                // out of the box. Three values per axis give up to 27 combinations.
                const std::vector<double> X = probe_values_around(x0, -box, box, half);
                const std::vector<double> Y = probe_values_around(y0, -box, box, half);
                // With zMax = 6 mm the first pass tries -3, 0 and 3. If 3 wins, the next pass
                // tries 0, 3 and 6.
                const std::vector<double> Z = probe_values_around(z0, -zMax, zMax, zMax / 2.0);
                double zSet = z0;
                for (const double z : Z) {
                    if (cancelled(cancel_)) {
                        return false;
                    }
                    // A z probe changes the geometry while xy probes just move targets. With z as
                    // the outermost loop, the geometry is rewritten at most once per z value.
                    if (std::abs(z - zSet) > kSameValue) {
                        setCoilZ(g, z);
                        zSet = z;
                    }
                    for (const double x : X) {
                        for (const double y : Y) {
                            const bool sameX = std::abs(x - x0) <= kSameValue;
                            const bool sameY = std::abs(y - y0) <= kSameValue;
                            // The unchanged triple is the baseline and needs no second solve.
                            if (sameX && sameY && std::abs(z - z0) <= kSameValue) {
                                continue;
                            }
                            const bool moved = tryCandidate(
                                sameX && sameY ? subset : shifted(subset, g, Eigen::Vector2d(x - x0, y - y0)), Q0, S0,
                                &best);
                            if (moved) {
                                bestPoint << x, y, z;
                            }
                        }
                    }
                }
            }
            // The model still has the last z tried, which need not be the best, so the winner or
            // the old value is written back.
            setCoilZ(g, bestPoint.z());
            bias_(g, 0) = bestPoint.x();
            bias_(g, 1) = bestPoint.y();
            // Without an accepted probe the baseline poses are stored, so the next pass starts
            // from angles that match the bias and z that were kept.
            writeRows(&store_, subset.frames, best.found ? best.q : Q0);
            // Tells the caller whether another pass could find something new around a shifted
            // centre.
            if (std::abs(bestPoint.x() - x0) > kChangeTol || std::abs(bestPoint.y() - y0) > kChangeTol ||
                std::abs(bestPoint.z() - z0) > kChangeTol) {
                *changed = true;
            }
        }
        apply_params_geometry(model_, layout_, P_, tmpl_, {});
        return true;
    }

    const FingerTriples& bias() const { return bias_; }
    const StagedCalibParams& params() const { return P_; }

    // Every pinch row fitted from the neutral pose under the current bias table.
    double coilRmseM()
    {
        // Asking for the thumb selects all rows, since it takes part in every pinch.
        const PinchSubset all = subsetOf("thumb");
        return score(all, solve(all, nullptr)).coil_rmse_m;
    }

private:
    // Changes the parameter and the model together. Writing P_ alone would let later solves run on
    // the old offset.
    void setCoilZ(int g, double z)
    {
        P_.finger_vectors(g, 2) = z;
        apply_params_geometry_fi(model_, layout_, P_, g, tmpl_, false);
    }

    // The rows of finger f (all rows for the thumb) observed through the current bias table.
    PinchSubset subsetOf(const std::string& f) const
    {
        const int row = finger_index(f);
        PinchSubset s;
        for (Eigen::Index i = 0; i < set_.positions.rows(); ++i) {
            const std::string& partner = set_.partners[static_cast<std::size_t>(i)];
            const int partnerRow = finger_index(partner);
            if (row == kThumb || partnerRow == row) {
                s.frames.push_back(i);
                s.partners.push_back(partner);
                s.partner_rows.push_back(partnerRow);
            }
        }
        Eigen::MatrixXd pos = rowsOf(set_.positions, s.frames);
        Eigen::MatrixXd quat = rowsOf(set_.quats_wxyz, s.frames);
        // The transform works in place on the copied rows, so the shared frame set stays raw and
        // can be read again under another bias.
        tx_to_ik_observations(pos, quat, state_.base_R, state_.base_pos_m, state_.coil_offset_rpy_deg,
                              state_.seed.hand, &bias_);
        s.positions = std::move(pos);
        s.quats_wxyz = std::move(quat);
        return s;
    }

    // Moving coil `coil`'s transmitter bias by d shifts its model-frame positions by R_base (d, 0),
    // mirrored for a left hand, which spares re-running the whole transform chain.
    PinchSubset shifted(const PinchSubset& subset, int coil, const Eigen::Vector2d& d) const
    {
        // With an identity base, d = (1, 2) mm shifts a right hand by (1, 2, 0) and a left hand by
        // (-1, 2, 0).
        Eigen::Vector3d shift = state_.base_R * Eigen::Vector3d(d.x(), d.y(), 0.0);
        if (state_.seed.hand == "left") {
            shift.x() = -shift.x();
        }
        PinchSubset s = subset;
        for (Eigen::Index i = 0; i < s.positions.rows(); ++i) {
            // Coil c takes up columns 3c to 3c + 2, so for coil 2 columns 6 to 8 move and the
            // other coils stay where they are.
            s.positions.block<1, 3>(i, 3 * coil) += shift.transpose();
        }
        return s;
    }

    static Eigen::MatrixXd rowsOf(const Eigen::MatrixXd& m, const std::vector<Eigen::Index>& rows)
    {
        Eigen::MatrixXd out(static_cast<Eigen::Index>(rows.size()), m.cols());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out.row(static_cast<Eigen::Index>(i)) = m.row(rows[i]);
        }
        return out;
    }

    static void writeRows(Eigen::MatrixXd* m, const std::vector<Eigen::Index>& rows, const Eigen::MatrixXd& q)
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            m->row(rows[i]) = q.row(static_cast<Eigen::Index>(i));
        }
    }

    // Solves and scores one probe, and replaces *best if it passes against the baseline and beats
    // the best so far. Starting from Q0 rather than from the last probe keeps the outcome
    // independent of probe order, and on a tie the earlier one stays.
    bool tryCandidate(const PinchSubset& subset, const Eigen::MatrixXd& Q0, const PinchScore& S0, Candidate* best)
    {
        Eigen::MatrixXd Q1 = solve(subset, &Q0);
        const PinchScore S1 = score(subset, Q1);
        const double value = scoreValue(S1, config_);
        if (acceptedAgainst(S1, S0, config_) && value < best->value) {
            best->value = value;
            best->q = std::move(Q1);
            best->found = true;
            return true;
        }
        return false;
    }

    // Rows in order, each with its partner's solver; a run of one partner is one warm-started chain.
    Eigen::MatrixXd solve(const PinchSubset& subset, const Eigen::MatrixXd* warm)
    {
        const Eigen::Index n = static_cast<Eigen::Index>(subset.frames.size());
        // Start angles with a different row count are ignored, and the solve falls back to
        // chaining from the previous row.
        const bool useWarm = warm != nullptr && warm->rows() == n;
        Eigen::MatrixXd Q(n, layout_.nq);
        CoilPositions p;
        CoilQuats q;
        int groupIndex = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const std::string& partner = subset.partners[static_cast<std::size_t>(i)];
            const auto solver = solvers_.find(partner);
            if (solver == solvers_.end()) {
                throw std::runtime_error("Stage5 missing solver for " + partner);
            }
            // Position within a run of equal partners: index, index, middle, middle gives 0, 1, 0,
            // 1. A new partner means another take, so the chain must not continue across it.
            groupIndex = (i > 0 && subset.partners[static_cast<std::size_t>(i) - 1] == partner) ? groupIndex + 1 : 0;
            const Eigen::VectorXd prev = groupIndex > 0 ? Eigen::VectorXd(Q.row(i - 1).transpose()) : neutral_q(model_);
            // Warm angles replace the starting point but not the smoothing reference, which
            // remains the previous solved row.
            const Eigen::VectorXd start = useWarm ? Eigen::VectorXd(warm->row(i).transpose()) : prev;
            frame_targets(subset.positions, subset.quats_wxyz, i, &p, &q);
            const int iters = warmup_iters_for_index(groupIndex, config_, config_.stage5.pinch_iters);
            // The first row of a run has no neighbour to be smoothed towards, so it gets no
            // reference even when smoothing is on.
            Q.row(i) = solver->second->solve(p, q, start, useQRef_ && groupIndex > 0 ? &prev : nullptr, iters).transpose();
        }
        return Q;
    }

    // Measures coil error and fingertip gap for solved poses. Q must have one row for each row of
    // the subset, in the same order.
    PinchScore score(const PinchSubset& subset, const Eigen::MatrixXd& Q)
    {
        PinchScore s;
        double sumSq = 0.0;
        int components = 0;
        double gapSum = 0.0;
        std::array<double, 4> tipSum{};
        std::array<int, 4> tipCount{};
        for (Eigen::Index i = 0; i < Q.rows(); ++i) {
            CalibCpuBudget::checkpoint(false);
            kin::framesForwardKinematics(model_, *data_, Q.row(i).transpose());
            const int partner = subset.partner_rows[static_cast<std::size_t>(i)];
            // Just the two pinching coils count, giving six components per row. If both are 3 mm
            // off along one axis in a single row, the result is sqrt(18 / 6), about 1.7 mm.
            for (const int f : {kThumb, partner}) {
                const Eigen::Vector3d model = data_->oMf[static_cast<std::size_t>(layout_.coil_frame[f])].translation;
                sumSq += (model - subset.positions.block<1, 3>(i, 3 * f).transpose()).squaredNorm();
                components += 3;
            }
            // Taken from the observed positions and not from the model, so a bias probe can change
            // which rows count as engaged.
            const double coilDistance =
                (subset.positions.block<1, 3>(i, 3 * kThumb) - subset.positions.block<1, 3>(i, 3 * partner)).norm();
            // Rows that are not engaged, or whose tip frames are absent from the layout, still
            // count towards the coil error above.
            if (!pinch_cmd::engaged(coilDistance, config_) || !layout_.has_tip_link_frame[kThumb] ||
                !layout_.has_tip_link_frame[static_cast<std::size_t>(partner)]) {
                continue;
            }
            const double tip = (data_->oMf[layout_.tip_link_frame[kThumb]].translation -
                                data_->oMf[layout_.tip_link_frame[static_cast<std::size_t>(partner)]].translation)
                                   .norm();
            const auto k = static_cast<std::size_t>(four_finger_index(subset.partners[static_cast<std::size_t>(i)]));
            tipSum[k] += tip;
            ++tipCount[k];
            // Tips closer than the contact distance count as zero. With 10 mm contact, 13 mm adds
            // 3 and 8 mm adds nothing, so pressing further brings no gain.
            gapSum += std::max(tip - config_.stage5.d_contact_m, 0.0);
            ++s.engaged_frames;
        }
        s.coil_rmse_m = components > 0 ? std::sqrt(sumSq / components) : 0.0;
        // Zero engaged rows give a gap of 0, which means no evidence and not a perfect pinch. The
        // fits therefore check engaged_frames before probing.
        s.mean_gap_m = s.engaged_frames > 0 ? gapSum / s.engaged_frames : 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            s.tip_dist_valid[k] = tipCount[k] > 0;
            s.tip_dist_m[k] = tipCount[k] > 0 ? tipSum[k] / tipCount[k] : 0.0;
        }
        return s;
    }

    const PinchFrameSet& set_;
    StagedCalibState& state_;
    const CalibIkConfig& config_;
    std::atomic<bool>* cancel_;
    const Model& tmpl_;
    StagedCalibParams P_;
    Model model_;
    CalibIkLayout layout_;
    std::unique_ptr<Data> data_;
    bool useQRef_ = false;
    // Declared after model_ and data_, so the solvers are destroyed before the objects they were
    // built on.
    std::map<std::string, std::unique_ptr<ReusableFrameIk>> solvers_;
    FingerTriples bias_;
    // Last kept joint angles, one row for each row of the pinch set and one column per joint
    // coordinate.
    Eigen::MatrixXd store_;
    bool storeWarm_ = false;
};

} // namespace

namespace pinch_cmd {
// The limit is inclusive, and NaN or infinity counts as not engaged, so a broken distance cannot
// enter the gap statistics.
bool engaged(double coil_distance_m, const CalibIkConfig& config)
{
    return std::isfinite(coil_distance_m) && coil_distance_m >= 0.0 &&
           coil_distance_m <= config.stage5.engage_coil_m;
}
} // namespace pinch_cmd

// Samples all four takes over a time window and stacks them into one set. Any unusable take fails
// the whole call, and *out is written after all four have been checked, so a failure leaves it as
// it was.
bool select_pinch_frames(const std::array<const calibengine::CalibSession*, 4>& sessions, const CalibIkConfig& config,
                         PinchFrameSet* out, std::string* error)
{
    const auto fail = [error](const std::string& text) {
        if (error != nullptr) {
            *error = text;
        }
        return false;
    };
    const auto& s5 = config.stage5;
    // Frames wanted per take: 5 Hz over 4 s gives 20, subject to the configured maximum. Results
    // below 2 become 1.
    long long k = std::llround(s5.outer_hz * s5.duration_s);
    k = std::min<long long>(k, s5.outer_max_frames);
    if (k < 2) {
        k = 1;
    }
    std::vector<std::pair<const calibengine::CalibSession*, std::vector<std::int64_t>>> taken;
    Eigen::Index rows = 0;
    for (std::size_t t = 0; t < sessions.size(); ++t) {
        const calibengine::CalibSession* session = sessions[t];
        const std::string name = kTakeNames[t];
        if (session == nullptr) {
            return fail("Stage5 missing pinch session: " + name);
        }
        const int n = session->n_frames;
        if (n < 1) {
            return fail("Stage5 empty session: " + name);
        }
        // A take whose arrays are shorter than its frame count would be read past its end.
        if (session->coil_pos_m.size() < 15 * static_cast<std::size_t>(n) ||
            session->coil_quat_wxyz.size() < 20 * static_cast<std::size_t>(n)) {
            return fail("Stage5 " + name + ": coil arrays shorter than N=" + std::to_string(n));
        }
        const std::vector<std::int64_t> window = select_native_window_indices(
            n, 0, s5.duration_s, session->monotonic_ns.data(), static_cast<int>(session->monotonic_ns.size()));
        std::vector<std::int64_t> frames;
        if (static_cast<long long>(window.size()) > k) {
            for (long long i = 0; i < k; ++i) {
                // Spreads k picks evenly from the first window entry to the last and rounds down.
                // A window of 8 with k = 3 gives 0, 3.5 and 7, so entries 0, 3 and 7. For k = 1
                // the separate case avoids dividing by zero.
                const double at = k == 1 ? 0.0
                                         : static_cast<double>(i) / static_cast<double>(k - 1) *
                                               static_cast<double>(window.size() - 1);
                frames.push_back(window[static_cast<std::size_t>(at)]);
            }
        } else {
            frames = window;
        }
        if (frames.empty()) {
            return fail("Stage5 " + name + ": no temporal frames selected (N=" + std::to_string(n) + ")");
        }
        rows += static_cast<Eigen::Index>(frames.size());
        taken.emplace_back(session, std::move(frames));
    }
    out->positions.resize(rows, 15);
    out->quats_wxyz.resize(rows, 20);
    out->partners.clear();
    Eigen::Index row = 0;
    for (std::size_t t = 0; t < taken.size(); ++t) {
        const calibengine::CalibSession& session = *taken[t].first;
        for (const std::int64_t f : taken[t].second) {
            // The session arrays are flat with 15 position and 20 quaternion values per frame,
            // hence the offsets by frame number.
            out->positions.row(row) =
                Eigen::Map<const Eigen::RowVectorXd>(session.coil_pos_m.data() + 15 * f, 15);
            out->quats_wxyz.row(row) =
                Eigen::Map<const Eigen::RowVectorXd>(session.coil_quat_wxyz.data() + 20 * f, 20);
            // Rows of one take stay together and in time order, which is what lets the solver
            // treat a run of one partner as a continuous motion.
            out->partners.emplace_back(kPartners[t]);
            ++row;
        }
    }
    return true;
}

// Square grid of n * n bias points centred on zero, in metres. A box of 2 mm with n = 3 has the
// axis -2, 0, 2 and nine points. A negative or NaN box throws.
std::vector<Eigen::Vector2d> tx_bias_xy_grid(double box_m, int n)
{
    if (std::isnan(box_m) || box_m < 0.0) {
        throw std::runtime_error("calib_ik_config [stage5] tx_bias_xy_box_mm must be >= 0");
    }
    // With fewer than two points or no width the division below makes no sense, so zero bias is
    // the single point.
    if (n < 2 || box_m <= kSameValue) {
        return {Eigen::Vector2d::Zero()};
    }
    std::vector<double> axis;
    for (int i = 0; i < n; ++i) {
        axis.push_back(i * 2.0 * box_m / (n - 1) - box_m);
    }
    std::vector<Eigen::Vector2d> grid;
    for (const double x : axis) {
        for (const double y : axis) {
            grid.emplace_back(x, y);
        }
    }
    return grid;
}

// Returns up to three ascending probe values: a and its neighbours at distance d, kept within [lo,
// hi]. For a = 1.5, d = 1 and limits of -2 and 2 they are 0.5, 1.5 and 2. The limits must satisfy
// lo <= hi.
std::vector<double> probe_values_around(double a, double lo, double hi, double d)
{
    const double centre = std::clamp(a, lo, hi);
    if (d <= kSameValue || hi <= lo + kSameValue) {
        return {centre};
    }
    std::vector<double> v{std::clamp(centre - d, lo, hi), centre, std::clamp(centre + d, lo, hi)};
    std::sort(v.begin(), v.end());
    std::vector<double> out;
    // Clamping can make neighbours coincide: a = 2 in the same range gives 1, 2, 2. Dropping the
    // repeat saves solving the same probe twice.
    for (const double x : v) {
        if (out.empty() || std::abs(x - out.back()) > kChangeTol) {
            out.push_back(x);
        }
    }
    return out;
}

// Runs the coarse grid, then up to two refinement passes, and stores the bias and the offsets
// along the bone in the state. Exceptions, cancellation included, end as false with a text in
// error.
bool run_stage5_pinch_coil(const std::array<const calibengine::CalibSession*, 4>& sessions, StagedCalibState* state,
                           const std::string& urdf_path, const CalibIkConfig& config, int /*reserved*/,
                           std::atomic<bool>* cancel, std::string* error)
{
    try {
        if (state == nullptr) {
            throw std::runtime_error("null state");
        }
        if (cancelled(cancel)) {
            throw std::runtime_error("cancelled");
        }
        const FingerTriples keptRot = state->coil_offset_rpy_deg;
        const FingerTriples keptPos = state->coil_offset_pos_m;
        const Eigen::Matrix3d keptR = state->base_R;
        const Eigen::Vector3d keptT = state->base_pos_m;
        state->coil_tx_bias_m.setZero();

        PinchFrameSet set;
        std::string selectError;
        if (!select_pinch_frames(sessions, config, &set, &selectError)) {
            throw std::runtime_error(selectError);
        }
        PinchStage stage(set, *state, urdf_path, config, cancel);
        // The four fingers go first, so the optional thumb fit, which uses all rows, sees their
        // new biases. False from either call means cancelled.
        if (!stage.fitCoilTxBiasXy({"index", "middle", "ring", "little"}) ||
            (config.stage5.estimate_thumb_tx_bias && !stage.fitCoilTxBiasXy({"thumb"}))) {
            throw std::runtime_error("cancelled");
        }
        // Each pass probes around the values the last one kept. A pass that moved nothing would be
        // repeated with the same centres, so the loop stops early.
        for (int pass = 0; pass < kMaxRefinePasses; ++pass) {
            bool changed = false;
            if (!stage.refinePinchCoil(&changed)) {
                throw std::runtime_error("cancelled");
            }
            if (!changed) {
                break;
            }
        }

        state->coil_tx_bias_m = stage.bias();
        state->coil_offset_rpy_deg = keptRot;
        state->coil_offset_pos_m = keptPos;
        state->base_R = keptR;
        state->base_pos_m = keptT;
        for (int g = 1; g < kFingerCount; ++g) {
            const double dz = stage.params().finger_vectors(g, 2);
            if (std::abs(dz) > kSameValue) {
                // The fitted z is a change, so it is added: a stored 2 mm with dz = -1.5 mm
                // becomes 0.5 mm. The thumb's row is left out.
                state->coil_offset_pos_m(g, 2) += dz;
            }
        }
        if (error != nullptr) {
            error->clear();
        }
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
}

// Coil error of the pinch takes under the state's own bias table, without fitting any bias or
// offset. Unlike the stage itself it throws when the takes cannot be used.
double pinch_coil_rmse_m(const std::array<const calibengine::CalibSession*, 4>& sessions, const StagedCalibState& state,
                         const std::string& urdf_path, const CalibIkConfig& config)
{
    PinchFrameSet set;
    std::string error;
    if (!select_pinch_frames(sessions, config, &set, &error)) {
        throw std::runtime_error(error);
    }
    // The stage's constructor wants a mutable state, so a copy is handed over and the caller's
    // const one stays untouched.
    StagedCalibState copy = state;
    PinchStage stage(set, copy, urdf_path, config, nullptr, state.coil_tx_bias_m);
    return stage.coilRmseM();
}

} // namespace tv_calib
