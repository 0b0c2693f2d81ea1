/*
 * Fits the hand's joint angles to five coil target poses by running Ceres on one persistent
 * problem. The constructor precomputes smoothing weights, joint indices and residual blocks. Each
 * solve then copies the previous angles into the buffer the problem is bound to, rewrites targets
 * and weights inside the existing cost functions, picks an iteration limit, minimizes and copies
 * the answer back. Disturbance state advances separately, before the solve, and its per-finger
 * blends shift each weight between a normal and a disturbed setting. The mean coil error of one
 * solve decides the iteration limit of the next.
 */
#include "ikengine_solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tv_ik {
namespace {

constexpr double kInitialTrustRegionRadius = 0.5;
constexpr int kMaxLineSearchStepIterations = 5;
constexpr double kMmPerM = 1000.0;
constexpr double kMsPerS = 1000.0;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("ik: " + text); }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

} // namespace

// Ceres calls this before it evaluates residuals, with the trial angles already written to the
// user's parameter block. That is why q_ can be a plain pointer, and why all cost functions can
// read one shared set of placements instead of each running forward kinematics.
void IkengineSolver::FkEvalCallback::PrepareForEvaluation(bool /*evaluate_jacobians*/, bool new_evaluation_point)
{
    // Frame Jacobians follow directly from the joint placements, so only new points need work.
    if (new_evaluation_point) {
        model_.update(Eigen::Map<const Eigen::VectorXd>(q_, TV_IK_NQ));
    }
}

// The order of the body matters: the smoothing weights must exist before init_fist caches them per
// joint and before ensure_problem copies them into the previous-pose prior.
IkengineSolver::IkengineSolver(HandModel& model, const IkConfig& config)
    : model_(model), config_(config), q_(Eigen::VectorXd::Zero(TV_IK_NQ))
{
    if (model_.nq() != TV_IK_NQ) {
        fail("expected nq==TV_IK_NQ");
    }
    // Zero or negative deltas are accepted and mean plain squared loss; the residual blocks are
    // added with a null loss function.
    if (config_.delta_pos > 0.0 || config_.delta_rot > 0.0) {
        fail("Huber (delta_pos/rot > 0) not supported; use reuse path with delta<=0");
    }
    if (config_.pinch.enabled && config_.pinch.fingers.empty()) {
        fail("pinch.enabled but fingers empty");
    }
    smooth_sqrt_w_ = build_smooth_sqrt_w(model_, config_.w_reg_smooth, config_.joint_flexibility);

    options_.minimizer_type = ceres::TRUST_REGION;
    options_.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options_.linear_solver_type = ceres::DENSE_QR;
    options_.function_tolerance = config_.function_tolerance;
    options_.initial_trust_region_radius = kInitialTrustRegionRadius;
    options_.num_threads = 1;
    options_.use_inner_iterations = false;
    // The joints have bounds, so Ceres may run a projected line search inside the trust-region
    // loop; this limits how many step sizes it tries there.
    options_.max_num_line_search_step_size_iterations = kMaxLineSearchStepIterations;
    options_.logging_type = ceres::SILENT;
    options_.minimizer_progress_to_stdout = false;

    const DisturbConfig& d = config_.disturb;
    disturb_.enter_s = d.enter_ms / kMsPerS;
    disturb_.leave_s = d.leave_ms / kMsPerS;
    disturb_.fist_s = d.fist_ms / kMsPerS;
    disturb_.w_pos_d = d.w_pos;

    init_fist();
    ensure_problem();
}

IkengineSolver::~IkengineSolver() = default;

// Builds the problem once; later calls return at once. The problem is bound to the address of q_'s
// storage, so q_ must keep its size for the solver's lifetime. The problem owns the cost
// functions, and the raw member pointers are views for rewriting them. It does not own the
// callback, which has to outlive it.
void IkengineSolver::ensure_problem()
{
    if (problem_) {
        return;
    }
    fk_callback_ = std::make_unique<FkEvalCallback>(model_, q_.data());
    ceres::Problem::Options problemOptions;
    problemOptions.evaluation_callback = fk_callback_.get();
    auto problem = std::make_unique<ceres::Problem>(problemOptions);
    double* q = q_.data();

    coil_cost_ = new CombinedCoilPoseCost(model_, config_.w_pos, config_.w_rot);
    problem->AddResidualBlock(coil_cost_, nullptr, q);

    // The block depends on configured partners and not on the enabled flag, so pinch can be
    // switched per sample through weights without rebuilding the problem.
    if (!config_.pinch.fingers.empty()) {
        const PinchConfig runtime = pinch_runtime_config(config_.pinch);
        pinch_cost_ = new MultiTipDistanceCost(model_, runtime.fingers, runtime.w_pinch);
        problem->AddResidualBlock(pinch_cost_, nullptr, q);
    }
    const DisturbConfig& d = config_.disturb;
    // One positive weight, normal or disturbed, is enough to create the block. With w_reg at 0 and
    // the disturbed weight positive, it starts without effect and gains weight as a finger's blend
    // rises.
    if (config_.w_reg > 0.0 || d.w_reg > 0.0) {
        reg_zero_cost_ = new QRegularizationCost(TV_IK_NQ, config_.w_reg);
        problem->AddResidualBlock(reg_zero_cost_, nullptr, q);
    }
    if (config_.w_reg_smooth > 0.0 || d.w_reg_smooth > 0.0) {
        reg_prev_cost_ = new QRegularizationCost(TV_IK_NQ, smooth_sqrt_w_);
        problem->AddResidualBlock(reg_prev_cost_, nullptr, q);
    }
    const SoftLimitsConfig& soft = config_.soft_limits;
    if ((soft.w_neg > 0.0 || soft.w_neg_abd > 0.0) && (soft.enabled || d.soft_limits_enabled)) {
        soft_neg_cost_ = new SoftNegAngleCost(model_, soft.w_neg, soft.w_neg_abd, soft.tau_rad);
        problem->AddResidualBlock(soft_neg_cost_, nullptr, q);
    }
    for (int i = 0; i < TV_IK_NQ; ++i) {
        problem->SetParameterLowerBound(q, i, model_.lower_bounds()[i]);
        problem->SetParameterUpperBound(q, i, model_.upper_bounds()[i]);
    }
    problem_ = std::move(problem);
}

// Resolves joint names to indices up front so the per-sample code works on integers. Long finger k
// is finger k + 1 in the five-finger arrays, because index 0 is the thumb.
void IkengineSolver::init_fist()
{
    for (int k = 0; k < kLongFingerCount; ++k) {
        const std::string finger = kFingerNames[k + 1];
        FistAxis& axis = fist_axes_[k];
        axis.proximal = joint_q_index(model_, finger + "_proximal_joint");
        axis.abduction = joint_q_index(model_, finger + "_abduction_joint");
        axis.roll = joint_q_index(model_, finger + "_roll_joint");
        axis.sqrt_w_proximal = smooth_sqrt_w_[axis.proximal];
        axis.sqrt_w_abduction = smooth_sqrt_w_[axis.abduction];
        axis.sqrt_w_roll = smooth_sqrt_w_[axis.roll];
        const char* words[3] = {"proximal", "middle", "distal"};
        for (int c = 0; c < 3; ++c) {
            axis.chain[c] = joint_q_index(model_, finger + "_" + words[c] + "_joint");
            axis.sqrt_w_chain[c] = smooth_sqrt_w_[axis.chain[c]];
            axis.upper_chain[c] = model_.upper_bounds()[axis.chain[c]];
        }
    }
    fist_ready_ = true;

    // The thumb has six joints and each long finger five, giving 6 + 4 × 5 = 26. The sixth slot of
    // a long finger stays 0, which is a valid joint index, so loops must stop at
    // finger_joint_count_.
    const char* thumbJoints[6] = {"thumb_abduction_joint", "thumb_proximal_joint",    "thumb_roll_joint",
                                  "thumb_middle_joint",    "thumb_middle_roll_joint", "thumb_distal_joint"};
    finger_joint_count_[0] = 6;
    for (int j = 0; j < 6; ++j) {
        finger_joints_[0][j] = joint_q_index(model_, thumbJoints[j]);
    }
    const char* longWords[5] = {"abduction", "roll", "proximal", "middle", "distal"};
    for (int f = 1; f < kFingerCount; ++f) {
        finger_joint_count_[f] = 5;
        for (int j = 0; j < 5; ++j) {
            finger_joints_[f][j] = joint_q_index(model_, std::string(kFingerNames[f]) + "_" + longWords[j] + "_joint");
        }
    }
}

// Changes a flag that apply_weights reads at the next solve. Enabling without partners throws,
// since no pinch block exists to carry the weight.
void IkengineSolver::set_pinch_enabled(bool enabled)
{
    if (enabled && config_.pinch.fingers.empty()) {
        fail("pinch.enabled but fingers empty");
    }
    config_.pinch.enabled = enabled;
}

// The finger blends advance first, then the fist blends, which head for 1 while a long finger's
// disturbed command is set and for 0 otherwise. The thumb has no fist blend.
void IkengineSolver::advance_disturb(double dt, const Eigen::VectorXd& /*q*/)
{
    disturb_.advance(dt);
    if (fist_ready_) {
        std::array<double, kLongFingerCount> targets{};
        for (int k = 0; k < kLongFingerCount; ++k) {
            targets[k] = disturb_.cmd[k + 1] ? 1.0 : 0.0;
        }
        disturb_.advance_fist(targets, dt);
    }
}

bool IkengineSolver::finger_counts_in_schedule(int finger) const
{
    return finger >= 0 && finger < kFingerCount && disturb_.counts_in_schedule[finger];
}

// Maps a pinch partner's position in the configured list to a finger index. It gives -1 for a
// position out of range or an unknown name, and the caller then leaves that partner's weight
// unblended.
int IkengineSolver::pinch_partner_finger(int j) const
{
    if (j < 0 || j >= static_cast<int>(config_.pinch.fingers.size())) {
        return -1;
    }
    const std::string& name = config_.pinch.fingers[j];
    for (int f = 0; f < kFingerCount; ++f) {
        if (name == kFingerNames[f]) {
            return f;
        }
    }
    return -1;
}

// Adds flexion-dependent priors to the previous-pose block. The caller must already have set the
// block's references to q.
void IkengineSolver::apply_fist(const Eigen::VectorXd& q)
{
    if (reg_prev_cost_ == nullptr) {
        return;
    }
    QRegularizationCost& prior = *reg_prev_cost_;
    // Starts from the base weights every time; otherwise the weights merged for the previous
    // sample would carry over into this one.
    std::copy(smooth_sqrt_w_.begin(), smooth_sqrt_w_.end(), prior.sqrt_w.begin());

    const FistPoseConfig& normal = config_.fist_pose;
    const FistPoseConfig& disturbed = config_.disturb.fist_pose;
    for (int k = 0; k < kLongFingerCount; ++k) {
        const FistAxis& axis = fist_axes_[k];
        const double s = disturb_.fist_blend[k];
        const bool dist = disturbed.enabled && s > 0.0;
        if (!normal.enabled && !dist) {
            continue;
        }
        // Linear mix by the fist blend: with s = 0.25, a normal weight of 2 and a disturbed weight
        // of 6 give 0.75 × 2 + 0.25 × 6 = 3. The normal values take part even when the normal fist
        // pose is disabled.
        const auto mix = [&](double a, double b) { return dist ? (1.0 - s) * a + s * b : a; };
        const double flexStart = mix(normal.flex_start_rad, disturbed.flex_start_rad);
        const double flexFull = mix(normal.flex_full_rad, disturbed.flex_full_rad);
        const double wAbd = mix(normal.w_abd, disturbed.w_abd);
        const double wRoll = mix(normal.w_roll, disturbed.w_roll);
        const double wFlex = mix(normal.w_flex, disturbed.w_flex);
        // Skips an empty or reversed flexion range, which would otherwise divide by zero or flip
        // the ramp below. Written as a negation, it also rejects NaN.
        if (!(flexFull > flexStart)) {
            continue;
        }
        // The ramp is driven by the proximal angle of the previous solution. With start 0.5 and
        // full 1.5, an angle of 1.0 gives g = 0.5, squared to 0.25, so the priors come in gently.
        // At or below the start the finger gets none.
        const double m = q[axis.proximal];
        double g = 0.0;
        if (m >= flexFull) {
            g = 1.0;
        } else if (m > flexStart) {
            g = (m - flexStart) / (flexFull - flexStart);
        } else {
            continue;
        }
        g *= g;
        merge_joint_prior(prior, axis.roll, m >= flexFull ? axis.sqrt_w_proximal : axis.sqrt_w_roll, g * wRoll, 0.0);
        merge_joint_prior(prior, axis.abduction, axis.sqrt_w_abduction, g * wAbd, 0.0);
        // Roll and abduction are given a target of zero, while this one targets the proximal
        // joint's upper bound, that is, a closed finger.
        if (wFlex > 0.0) {
            merge_joint_prior(prior, axis.chain[0], axis.sqrt_w_chain[0], g * wFlex, axis.upper_chain[0]);
        }
    }

    const DisturbCurlConfig& curl = config_.disturb.curl;
    if (!curl.enabled || !(curl.w > 0.0)) {
        return;
    }
    for (int k = 0; k < kLongFingerCount; ++k) {
        const double b = disturb_.blend[k + 1];
        if (!(b > 0.0)) {
            continue;
        }
        const FistAxis& axis = fist_axes_[k];
        const double mcp = q[axis.chain[0]];
        const double weight = b * curl.w;
        // A finger that has completed entry uses step_rad and one still entering uses
        // step_enter_rad; a negative setting counts as zero.
        const double step = std::max(disturb_.entered[k + 1] ? curl.step_rad : curl.step_enter_rad, 0.0);
        const double ratios[2] = {curl.pip_over_mcp, curl.dip_over_mcp};
        // Starts at 1 because chain[0] is the proximal joint that supplies mcp; the middle and
        // distal joints follow it through their own ratios.
        for (int c = 1; c <= 2; ++c) {
            const int j = axis.chain[c];
            const double target = disturb_curl_q(q[j], mcp, ratios[c - 1], step);
            merge_joint_prior(prior, j, prior.sqrt_w[j], weight, target);
        }
    }
}

// Rewrites every weight and reference for one sample. It must run before the minimizer and after
// advance_disturb, whose blends it reads. Here q is the previous solution.
void IkengineSolver::apply_weights(const CoilValid& valid, const Eigen::VectorXd& q, const PinchSolveInput* pinchInput)
{
    const DisturbConfig& d = config_.disturb;
    const std::array<double, kFingerCount>& blend = disturb_.blend;
    const double holdS = d.entry_hold_enabled ? d.entry_hold_ms / kMsPerS : 0.0;
    const auto inHold = [&](int f) { return disturb_in_entry_hold(disturb_.cmd[f], disturb_.timer[f], holdS); };

    const double thumbTrust = pinchInput != nullptr ? clamp01(pinchInput->thumb_trust) : 1.0;

    if (pinchInput != nullptr && pinch_cost_ != nullptr) {
        const double w = pinchInput->w_eff > 0.0 ? pinchInput->w_eff : config_.pinch.w_pinch;
        pinch_cost_->set_sqrt_w(w);
        const std::size_t partners = pinch_cost_->partner_count();
        // Checked before the loop, which indexes both vectors by partner.
        if (pinchInput->target_gap.size() != partners || pinchInput->contact_w.size() != partners) {
            fail("pinch vector size mismatch");
        }
        for (std::size_t j = 0; j < partners; ++j) {
            double e = config_.pinch.enabled ? 1.0 : 0.0;
            const int f = pinch_partner_finger(static_cast<int>(j));
            if (f >= 0) {
                // A pinch involves the thumb and a partner, so the more disturbed of the two
                // decides. With pinch enabled normally, disabled under disturbance and h = 0.25, e
                // is 0.75, and a contact weight of 0.8 becomes 0.6.
                const double h = std::max(blend[f], blend[0]);
                e = e * (1.0 - h) + (d.pinch_enabled ? 1.0 : 0.0) * h;
            }
            pinch_cost_->targets[j] = pinchInput->target_gap[j];
            pinch_cost_->weights[j] = e * pinchInput->contact_w[j];
        }
    }

    for (int c = 0; c < kFingerCount; ++c) {
        const double s = blend[c];
        // During the entry hold the position term takes its fully disturbed weight at once, while
        // rotation still follows the gradual blend.
        const double sPos = inHold(c) ? 1.0 : s;
        coil_cost_->pos_scale[c] = disturb_pos_sqrt_scale(config_.w_pos, sPos, d.w_pos);
        coil_cost_->rot_scale[c] = disturb_pos_sqrt_scale(config_.w_rot, s, d.w_rot);
        // An invalid coil is switched off by a zero factor, so the block keeps its size. Thumb
        // trust, limited to 0 to 1, scales the thumb's coil alone.
        coil_cost_->coil_enable[c] = valid[c] == 0 ? 0.0 : (c == 0 ? thumbTrust : 1.0);
    }

    if (reg_zero_cost_ != nullptr) {
        for (int f = 0; f < kFingerCount; ++f) {
            // The blend is done on weights and the root taken afterwards, because residuals are
            // squared: 0.02 and 0.06 at blend 0.5 give 0.04, stored as 0.2.
            const double w = std::sqrt(std::max((1.0 - blend[f]) * config_.w_reg + blend[f] * d.w_reg, 0.0));
            for (int j = 0; j < finger_joint_count_[f]; ++j) {
                reg_zero_cost_->sqrt_w[finger_joints_[f][j]] = w;
            }
        }
    }

    if (reg_prev_cost_ != nullptr) {
        std::copy(q.data(), q.data() + TV_IK_NQ, reg_prev_cost_->ref.begin());
        apply_fist(q);
        // Runs after apply_fist on purpose: for a finger in its entry hold it overwrites the fist
        // and curl priors, putting the reference back to the previous angle with a weight that
        // depends on the time since entry.
        if (holdS > 0.0) {
            for (int f = 0; f < kFingerCount; ++f) {
                if (!inHold(f)) {
                    continue;
                }
                const double w = disturb_entry_hold_w(disturb_.timer[f], holdS, d.entry_hold_w0, d.entry_hold_w1);
                for (int j = 0; j < finger_joint_count_[f]; ++j) {
                    const int k = finger_joints_[f][j];
                    reg_prev_cost_->sqrt_w[k] = std::sqrt(std::max(w, 0.0));
                    reg_prev_cost_->ref[k] = q[k];
                }
            }
        }
    }

    if (soft_neg_cost_ != nullptr) {
        const double on = config_.soft_limits.enabled ? 1.0 : 0.0;
        const double onDisturbed = d.soft_limits_enabled ? 1.0 : 0.0;
        for (int i = 0; i < kSoftNegResiduals; ++i) {
            const double b = blend[kSoftNegFinger[i]];
            soft_neg_cost_->scale[i] = (1.0 - b) * on + b * onDisturbed;
        }
    }
}

// Small errors get the small-error limit, middling ones the mid limit, the rest the default. Any
// active blend also selects the small-error limit. The stored error starts at 1e9, so a first
// undisturbed solve normally gets the default. A cap can lower the result but not raise it, and
// zero or less means no cap.
int IkengineSolver::iteration_limit() const
{
    const bool blending = std::any_of(disturb_.blend.begin(), disturb_.blend.end(), [](double b) { return b > 0.0; });
    int n = config_.max_iters_default;
    if (blending || last_mean_err_mm_ < config_.err_mm_small) {
        n = config_.max_iters_small_err;
    } else if (last_mean_err_mm_ < config_.err_mm_mid) {
        n = config_.max_iters_mid_err;
    }
    if (iteration_cap_ > 0 && iteration_cap_ < n) {
        n = iteration_cap_;
    }
    return n;
}

void IkengineSolver::update_schedule_error(const CoilPositions& targetPos, const CoilValid& valid)
{
    // With three equal limits the error cannot change the choice, so it is not computed and the
    // stored value stays as it was.
    if (config_.max_iters_default == config_.max_iters_small_err && config_.max_iters_default == config_.max_iters_mid_err) {
        return;
    }
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < kFingerCount; ++c) {
        if (valid[c] == 0 || !disturb_.counts_in_schedule[c]) {
            continue;
        }
        const Eigen::Vector3d p = model_.data().oMf[model_.coil_fid(c)].translation;
        sum += (p - targetPos.row(c).transpose()).norm() * kMmPerM;
        ++count;
    }
    // Averages over valid coils that count in the schedule: errors of 4 mm and 8 mm give 6. With
    // no such coil it becomes 0, which counts as a small error next time.
    last_mean_err_mm_ = count > 0 ? sum / count : 0.0;
}

SolveResult IkengineSolver::solve(const CoilPositions& targetPos, const CoilQuats& targetQuat, const CoilValid& valid,
                                  Eigen::VectorXd& q, const PinchSolveInput* pinchInput)
{
    if (q.size() != TV_IK_NQ) {
        fail("q size mismatch");
    }
    // With no valid coil it returns ok = false and leaves q, the model and the stored error
    // untouched.
    if (std::none_of(valid.begin(), valid.end(), [](std::uint8_t v) { return v != 0; })) {
        return {};
    }
    if (!config_.pinch.fingers.empty() && pinchInput == nullptr) {
        fail("pinch residual requires PinchSolveInput");
    }
    ensure_problem();
    // Both vectors have the same size, checked above, so Eigen copies in place and the address
    // held by the problem stays valid.
    q_ = q;
    coil_cost_->set_targets(targetPos, targetQuat);
    apply_weights(valid, q, pinchInput);
    options_.max_num_iterations = iteration_limit();

    const auto start = std::chrono::steady_clock::now();
    ceres::Solve(options_, problem_.get(), &summary_);
    const auto stop = std::chrono::steady_clock::now();

    // q is overwritten whether or not the summary reports a usable solution, so callers need to
    // look at ok.
    q = q_;
    update_schedule_error(targetPos, valid);
    model_.update(q); // the minimizer's last evaluation may have been a rejected step
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
    return {summary_.IsSolutionUsable(), static_cast<std::int32_t>(static_cast<std::uint32_t>(ns))};
}

void IkengineSolver::test_read_continuous(double* a, double* b, double* c, std::uint8_t* d, std::uint8_t* e) const
{
    if (a != nullptr) {
        *a = disturb_.blend[0];
    }
    if (b != nullptr) {
        *b = disturb_.timer[0];
    }
    if (c != nullptr) {
        *c = disturb_.fist_blend[0];
    }
    if (d != nullptr) {
        *d = disturb_.cmd[1] ? 1 : 0;
    }
    if (e != nullptr) {
        *e = disturb_.entered[2] ? 1 : 0;
    }
}

// Writes the state directly, bypassing set_cmd and the advance step; any nonzero byte counts as
// true.
void IkengineSolver::test_write_continuous(double a, double b, double c, std::uint8_t d, std::uint8_t e)
{
    disturb_.blend[0] = a;
    disturb_.timer[0] = b;
    disturb_.fist_blend[0] = c;
    disturb_.cmd[1] = d != 0;
    disturb_.entered[2] = e != 0;
}

} // namespace tv_ik
