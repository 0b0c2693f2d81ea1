#pragma once

// Distance pinch: the controller picks at most one thumb partner per sample (the closest with
// a contact weight, with hysteresis) and commands a gap that closes a share of the remaining
// distance; the cost pulls the two tips toward that gap and never pushes them apart.

#include "hand_model.h"
#include "ik_config.h"

#include <ceres/cost_function.h>
#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv_ik {

struct FingerPairContactState {
    double distance = 0.0; // metres
    double weight = 0.0;
};

class FingerPairContactDetector {
public:
    FingerPairContactDetector(double d_far, double d_near);

    static double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }
    // 0 at and beyond d_far, 1 at and below d_near, smooth in between.
    double weight(double distance) const;
    // Weight 0 for a distance that is not finite or negative.
    FingerPairContactState update(double distance) const;

    double d_far;
    double d_near;
    double inv_range;
};

struct PinchSolveInput {
    std::vector<double> target_gap; // per partner, metres; 0 except the winner
    std::vector<double> contact_w;  // per partner; 0 except the winner
    double thumb_trust = 1.0;
    std::int32_t winner = -1;
    double winner_d0 = 0.0;
    double winner_d_cmd = 0.0;
    double winner_w = 0.0;
    double winner_a = 0.0;
    double w_eff = 0.0;
};

class PinchController {
public:
    explicit PinchController(const PinchConfig& config);

    // Once per solved sample, before the solve, with the previous solution as q. disturb_blend
    // (five values, may be null) takes magnetically disturbed fingers out of the distance pinch.
    const PinchSolveInput& update(HandModel& model, const Eigen::VectorXd& q, bool model_updated,
                                  const double* disturb_blend);
    // The choice and output of update from the tip distances already in `distances`.
    const PinchSolveInput& decide(const double* disturb_blend);

    std::vector<std::string> fingers;
    std::vector<std::int32_t> finger_ids;
    std::vector<FingerPairContactDetector> detectors;
    std::optional<std::int32_t> last_winner;
    PinchSolveInput out;
    std::vector<double> distances;
    std::vector<FingerPairContactState> states;
    double d_contact_m;
    double d_wta_margin_m;
    double w_pinch;
    double c_thumb_min;
    double alpha_thumb;
    double alpha_max;
    double d_refine_m;
    double refine_gain;
    double trust_state = 1.0;
};

// One residual per partner: weights[i] * sqrt_w * (|p_thumb - p_i| - targets[i]) when positive,
// else 0. Reads tip placements from the model (the solver's evaluation callback updated them).
class MultiTipDistanceCost final : public ceres::CostFunction {
public:
    MultiTipDistanceCost(HandModel& model, const std::vector<std::string>& partners, double w);

    void set_sqrt_w(double w);
    double sqrt_w() const { return sqrt_w_; }
    std::size_t partner_count() const { return partners_.size(); }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    std::vector<double> targets; // metres, set by the solver each sample
    std::vector<double> weights; // set by the solver each sample; 0 switches a partner off

private:
    HandModel& model_;
    std::vector<std::string> partners_;
    std::vector<std::uint64_t> partner_tip_fids_;
    std::uint64_t thumb_tip_fid_;
    double sqrt_w_;
    mutable FrameJacobian thumb_jacobian_;
    mutable FrameJacobian partner_jacobian_;
};

enum class PinchStop : int { ceres_short = 0, at_contact = 1, cmd_lag = 2, closer_than_cmd = 3, tracking = 4 };

// d_contact + (1 - clamp(W * alpha_max, 0, 1)) * max(distance - d_contact, 0).
TV_IK_API double pinch_frame_cmd_gap(double distance, double d_contact, double W, double alpha_max);
// Factor on the pinch weight: 1 far out, rising smoothly to 1 + refine_gain at contact.
TV_IK_API double pinch_contact_w_scale(double distance, double d_refine, double d_contact, double refine_gain);
// Why a pinch stopped closing on one sample (diagnostics).
TV_IK_API PinchStop pinch_stop_reason(double d0, double d_cmd, double d_final, double dc, double tol);
TV_IK_API const char* pinch_stop_name(PinchStop stop);

} // namespace tv_ik
