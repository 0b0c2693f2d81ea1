/*
 * Pulls the thumb and one other fingertip together when the solved tips come near each other. The
 * controller measures the thumb's distance to each configured finger, has a detector turn it into
 * a weight, picks a single winner and writes a target gap and weights to its output. The Ceres
 * cost turns gaps and weights of that kind into residuals that only ever close a gap. The winner
 * and the thumb trust persist between calls, so the controller must be run once per sample, in
 * order. The closing functions compute the gap and gain and name why a pinch stopped short.
 */
#include "pinch_contact.h"

#include "rotation_conversions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tv_ik {
namespace {

constexpr double kMinPinchRangeM = 1e-4;
constexpr double kMinContactWeight = 1e-4;
constexpr double kNoWinnerDistanceM = 1e9;
constexpr double kMinTipDistanceM = 1e-9;

} // namespace

// The negated comparisons also reject NaN. The minimum range keeps inv_range at or below about
// 10000.
FingerPairContactDetector::FingerPairContactDetector(double dFar, double dNear) : d_far(dFar), d_near(dNear)
{
    if (!(d_far > 0.0)) {
        throw std::runtime_error("pinch: d_far_m must be > 0");
    }
    if (!(d_near >= 0.0 && d_near < d_far)) {
        throw std::runtime_error("pinch: d_near_m must be >=0 and < d_far_m");
    }
    if (!(d_far - d_near >= kMinPinchRangeM)) {
        throw std::runtime_error("pinch: d_far_m - d_near_m must be >= 1e-4");
    }
    inv_range = 1.0 / (d_far - d_near);
}

double FingerPairContactDetector::weight(double distance) const
{
    const double t = (d_far - distance) * inv_range;
    if (t <= 0.0) {
        return 0.0;
    }
    if (t >= 1.0) {
        return 1.0;
    }
    return smoothstep(t);
}

// A NaN, infinite or negative distance is passed on as it came but gets weight 0, so it can't win.
FingerPairContactState FingerPairContactDetector::update(double distance) const
{
    const bool usable = std::isfinite(distance) && distance >= 0.0;
    return {distance, usable ? weight(distance) : 0.0};
}

PinchController::PinchController(const PinchConfig& config)
    : fingers(config.fingers),
      d_contact_m(config.d_contact_m),
      d_wta_margin_m(config.d_wta_margin_m),
      w_pinch(config.w_pinch),
      c_thumb_min(config.c_thumb_min),
      alpha_thumb(config.alpha_thumb),
      alpha_max(config.alpha_max),
      d_refine_m(config.d_refine_m),
      refine_gain(config.refine_gain)
{
    if (fingers.empty()) {
        throw std::runtime_error("PinchController: fingers empty");
    }
    if (!(d_contact_m >= 0.0)) {
        throw std::runtime_error("PinchController: d_contact_m must be >= 0");
    }
    if (!(alpha_max > 0.0 && alpha_max <= 1.0)) {
        throw std::runtime_error("PinchController: alpha_max must be in (0, 1]");
    }
    if (!(refine_gain >= 0.0)) {
        throw std::runtime_error("PinchController: refine_gain must be >= 0");
    }
    // d_refine_m matters only when the gain is on, where its difference to d_contact_m becomes a
    // divisor.
    if (refine_gain > 0.0 && !(d_refine_m > d_contact_m)) {
        throw std::runtime_error("PinchController: d_refine_m must be > d_contact_m when refine_gain > 0");
    }
    // finger_ids, detectors, distances, states and the output vectors share the order of the
    // configured names; finger_ids maps a position there to the hand's finger number.
    for (const std::string& name : fingers) {
        finger_ids.push_back(finger_index(name));
        detectors.emplace_back(config.d_far_m, config.d_near_m);
    }
    out.target_gap.assign(fingers.size(), 0.0);
    out.contact_w.assign(fingers.size(), 0.0);
    distances.assign(fingers.size(), 0.0);
    states.assign(fingers.size(), FingerPairContactState{});
}

// Pass modelUpdated as true only when the model already stands at q, since q is then ignored. The
// returned reference is to the controller's own output, which the next call overwrites.
const PinchSolveInput& PinchController::update(HandModel& model, const Eigen::VectorXd& q, bool modelUpdated,
                                               const double* disturbBlend)
{
    if (!modelUpdated) {
        model.update(q);
    }
    const kin::Data& data = model.data();
    const Eigen::Vector3d thumbTip = data.oMf[model.tip_fid(0)].translation;
    for (std::size_t i = 0; i < fingers.size(); ++i) {
        distances[i] = (thumbTip - data.oMf[model.tip_fid(finger_ids[i])].translation).norm();
    }
    return decide(disturbBlend);
}

const PinchSolveInput& PinchController::decide(const double* disturbBlend)
{
    std::fill(out.target_gap.begin(), out.target_gap.end(), 0.0);
    std::fill(out.contact_w.begin(), out.contact_w.end(), 0.0);
    out.winner = -1;
    out.winner_d0 = out.winner_d_cmd = out.winner_w = out.winner_a = out.w_eff = 0.0;

    const int count = static_cast<int>(fingers.size());
    for (int i = 0; i < count; ++i) {
        states[i] = detectors[i].update(distances[i]);
        // A disturbed thumb blocks every finger, because all the distances depend on it.
        if (disturbBlend != nullptr && std::max(disturbBlend[0], disturbBlend[finger_ids[i]]) > 0.0) {
            states[i].weight = 0.0; // a disturbed finger takes no distance pinch
        }
    }

    int best = -1;
    double bestDistance = kNoWinnerDistanceM;
    double margin = 0.0;
    double bestWeight = 0.0;
    // The previous winner keeps its place while it has weight, and a rival must beat it by the
    // margin. With a margin of 0.003 and the winner at 0.020, a rival at 0.018 loses and one at
    // 0.016 wins. Without a previous winner the nearest finger is taken.
    if (last_winner && *last_winner >= 0 && *last_winner < count && states[*last_winner].weight > kMinContactWeight) {
        best = *last_winner;
        bestDistance = distances[best];
        margin = d_wta_margin_m;
        bestWeight = states[best].weight;
    }
    for (int i = 0; i < count; ++i) {
        if (i != best && states[i].weight > kMinContactWeight && distances[i] < bestDistance - margin) {
            best = i;
            bestDistance = distances[i];
            bestWeight = states[i].weight;
        }
    }

    // Forgetting the winner means the next pinch is chosen by distance alone, with no margin.
    if (best < 0) {
        last_winner.reset();
    } else {
        last_winner = best;
        const double a = std::clamp(bestWeight * alpha_max, 0.0, 1.0);
        out.target_gap[best] = pinch_frame_cmd_gap(bestDistance, d_contact_m, bestWeight, alpha_max);
        out.contact_w[best] = bestWeight;
        out.winner = best;
        out.winner_d0 = bestDistance;
        out.winner_d_cmd = out.target_gap[best];
        out.winner_w = bestWeight;
        out.winner_a = a;
        out.w_eff = w_pinch * pinch_contact_w_scale(bestDistance, d_refine_m, d_contact_m, refine_gain);
    }

    // Moves the trust a fraction alpha_thumb toward its target on each call: from 1.0 toward 0.5
    // with 0.1 it becomes 0.95. A disturbed thumb overrides only the output, so the filter runs on
    // underneath.
    const double target = bestWeight > kMinContactWeight ? c_thumb_min : 1.0;
    trust_state += alpha_thumb * (target - trust_state);
    out.thumb_trust = trust_state;
    if (disturbBlend != nullptr && disturbBlend[0] > 0.0) {
        out.thumb_trust = 1.0;
    }
    return out;
}

// One residual per partner over a single block of all joint angles. The model is kept by reference
// and must outlive the cost.
MultiTipDistanceCost::MultiTipDistanceCost(HandModel& model, const std::vector<std::string>& partners, double w)
    : targets(partners.size(), 0.0),
      weights(partners.size(), 0.0),
      model_(model),
      partners_(partners),
      thumb_tip_fid_(0),
      sqrt_w_(0.0),
      thumb_jacobian_(FrameJacobian::Zero()),
      partner_jacobian_(FrameJacobian::Zero())
{
    if (partners_.empty()) {
        throw std::runtime_error("MultiTipDistanceCost: partners empty");
    }
    if (model.nq() != TV_IK_NQ) {
        throw std::runtime_error("MultiTipDistanceCost: expected nq==TV_IK_NQ");
    }
    for (const std::string& name : partners_) {
        if (name == "thumb") {
            throw std::runtime_error("MultiTipDistanceCost: partner cannot be thumb");
        }
        partner_tip_fids_.push_back(model.tip_fid(finger_index(name)));
    }
    thumb_tip_fid_ = model.tip_fid(0);
    set_sqrt_w(w);
    set_num_residuals(static_cast<int>(partners_.size()));
    mutable_parameter_block_sizes()->push_back(TV_IK_NQ);
}

// Ceres squares residuals, so the root makes w a plain factor on the cost; a negative w counts as
// 0.
void MultiTipDistanceCost::set_sqrt_w(double w) { sqrt_w_ = std::sqrt(std::max(w, 0.0)); }

// The parameters are ignored: placements come from the shared model, which must already be updated
// to the angles being evaluated. The targets and weights must be set beforehand too.
bool MultiTipDistanceCost::Evaluate(double const* const* /*parameters*/, double* residuals, double** jacobians) const
{
    const int count = static_cast<int>(partners_.size());
    // Ceres may ask for residuals alone, and may pass a null entry for the block.
    double* J = jacobians != nullptr ? jacobians[0] : nullptr;
    // Skipped partners leave their row untouched below, so the rows must start at zero.
    if (J != nullptr) {
        std::fill(J, J + count * TV_IK_NQ, 0.0);
    }
    const kin::Data& data = model_.data();
    const Eigen::Vector3d thumbTip = data.oMf[thumb_tip_fid_].translation;
    bool thumbJacobianReady = false;
    for (int i = 0; i < count; ++i) {
        residuals[i] = 0.0;
        if (weights[i] == 0.0) {
            continue;
        }
        const Eigen::Vector3d delta = thumbTip - data.oMf[partner_tip_fids_[i]].translation;
        const double c = delta.norm();
        // Coincident tips also have no direction, and the division by c below would break down.
        if (c - targets[i] <= 0.0 || c < kMinTipDistanceM) {
            continue; // already at or inside the commanded gap: never push apart
        }
        const double s = weights[i] * sqrt_w_;
        residuals[i] = s * (c - targets[i]);
        if (J == nullptr) {
            continue;
        }
        // The thumb's Jacobian is the same for all partners, so it is computed once and only if
        // some residual is active.
        if (!thumbJacobianReady) {
            model_.frame_jacobian(thumb_tip_fid_, thumb_jacobian_);
            thumbJacobianReady = true;
        }
        model_.frame_jacobian(partner_tip_fids_[i], partner_jacobian_);
        Eigen::Map<Eigen::Matrix<double, 1, TV_IK_NQ>> row(J + i * TV_IK_NQ);
        const Eigen::Matrix<double, 3, TV_IK_NQ> relative = thumb_jacobian_.topRows<3>() - partner_jacobian_.topRows<3>();
        // The distance changes by the unit vector between the tips times their relative velocity;
        // row i starts at i * TV_IK_NQ.
        row.noalias() = (s / c) * delta.transpose() * relative;
    }
    return true;
}

// Closes a fraction W * alpha_max of the excess over contact. From 0.030 with contact at 0.010, W
// 0.5 and alpha_max 0.4 it gives 0.010 + 0.8 * 0.020 = 0.026. Tips already inside contact get
// d_contact.
double pinch_frame_cmd_gap(double distance, double d_contact, double W, double alpha_max)
{
    return d_contact + (1.0 - std::clamp(W * alpha_max, 0.0, 1.0)) * std::max(distance - d_contact, 0.0);
}

// Rises from 1 at d_refine to 1 + refine_gain at d_contact, so the pull stiffens near contact; a
// gain of 2 triples it there.
double pinch_contact_w_scale(double distance, double d_refine, double d_contact, double refine_gain)
{
    if (!(refine_gain > 0.0 && d_refine > d_contact)) {
        return 1.0;
    }
    const double t = (d_refine - distance) / (d_refine - d_contact);
    if (t <= 0.0) {
        return 1.0;
    }
    if (t >= 1.0) {
        return 1.0 + refine_gain;
    }
    return 1.0 + refine_gain * FingerPairContactDetector::smoothstep(t);
}

// The order of the tests matters: contact wins over all else. A solve is short when it covered
// less than half the commanded closing or ended above the command by more than tol. From 30 mm,
// commanded to 20 and ending at 26, it closed 4 of the 5 needed.
PinchStop pinch_stop_reason(double d0, double d_cmd, double d_final, double dc, double tol)
{
    if (d_final <= dc + tol) {
        return PinchStop::at_contact;
    }
    if ((d0 - d_cmd) * 0.5 > d0 - d_final || d_final > d_cmd + tol) {
        return PinchStop::ceres_short;
    }
    // The solver did reach the command, but the command itself has not come down to contact yet.
    if (std::abs(d_final - d_cmd) <= tol && d_cmd > dc + tol) {
        return PinchStop::cmd_lag;
    }
    if (d_final < d_cmd - tol) {
        return PinchStop::closer_than_cmd;
    }
    return PinchStop::tracking;
}

// Returns string literals, so the caller must not free them; an unknown value reads as tracking.
const char* pinch_stop_name(PinchStop stop)
{
    switch (stop) {
    case PinchStop::ceres_short: return "ceres_short";
    case PinchStop::at_contact: return "at_contact";
    case PinchStop::cmd_lag: return "cmd_lag";
    case PinchStop::closer_than_cmd: return "closer_than_cmd";
    default: return "tracking";
    }
}

} // namespace tv_ik
