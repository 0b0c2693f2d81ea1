#pragma once

// The per-sample hand fit: the 26 joint angles of the hand model fitted to the five coil target
// poses with Ceres (Levenberg-Marquardt, dense QR), warm-started from the previous solution,
// with priors toward zero and toward the previous pose, soft limits, distance pinch and
// per-finger reweighting of magnetically disturbed fingers. The problem is built once; a
// sample only rewrites targets, references and weights inside the existing cost functions.
// Not thread-safe: one solver per handle, driven from one thread.

#include "coil_pose_cost.h"
#include "finger_disturb.h"
#include "hand_model.h"
#include "ik_config.h"
#include "pinch_contact.h"
#include "regularization_costs.h"
#include "target_preparation.h"

#include <ceres/evaluation_callback.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tv_ik {

struct SolveResult {
    bool ok = false;          // the minimizer left a usable solution
    std::int32_t solve_ns = 0; // wall time of the minimizer, truncated to 32 bits
};

using CoilValid = std::array<std::uint8_t, kFingerCount>;

class IkengineSolver {
public:
    IkengineSolver(HandModel& model, const IkConfig& config);
    ~IkengineSolver();
    IkengineSolver(const IkengineSolver&) = delete;
    IkengineSolver& operator=(const IkengineSolver&) = delete;

    // Targets in the model's root frame (metres; w, x, y, z). q: the previous solution in, the
    // solution out, with the model's placements left at it. pinch_input is required whenever
    // pinch partners are configured.
    SolveResult solve(const CoilPositions& target_pos, const CoilQuats& target_quat, const CoilValid& valid,
                      Eigen::VectorXd& q, const PinchSolveInput* pinch_input);

    void set_pinch_enabled(bool enabled);
    bool set_finger_disturbed(int finger, bool disturbed) { return disturb_.set_cmd(finger, disturbed); }
    // Once per solved sample before the solve; dt in seconds since the previous call.
    void advance_disturb(double dt, const Eigen::VectorXd& q);
    const std::array<double, kFingerCount>& disturb_blend() const { return disturb_.blend; }
    void set_iteration_cap(int cap) { iteration_cap_ = cap; }
    bool finger_counts_in_schedule(int finger) const;
    void reset_continuous_state() { disturb_.reset(); }

    // Read or write blend[0], timer[0], fist_blend[0], cmd[1] and entered[2]; nulls are skipped.
    void test_read_continuous(double* a, double* b, double* c, std::uint8_t* d, std::uint8_t* e) const;
    void test_write_continuous(double a, double b, double c, std::uint8_t d, std::uint8_t e);

    double last_mean_err_mm() const { return last_mean_err_mm_; }
    // The iteration limit the last solve ran with.
    int last_iteration_limit() const { return options_.max_num_iterations; }
    const std::vector<double>& smooth_sqrt_w() const { return smooth_sqrt_w_; }
    // The residual blocks as the last solve weighted them (null when not created).
    const CombinedCoilPoseCost* coil_cost() const { return coil_cost_; }
    const MultiTipDistanceCost* pinch_cost() const { return pinch_cost_; }
    const QRegularizationCost* reg_zero_cost() const { return reg_zero_cost_; }
    const QRegularizationCost* reg_prev_cost() const { return reg_prev_cost_; }
    const SoftNegAngleCost* soft_neg_cost() const { return soft_neg_cost_; }

private:
    class FkEvalCallback final : public ceres::EvaluationCallback {
    public:
        FkEvalCallback(HandModel& model, const double* q) : model_(model), q_(q) {}
        void PrepareForEvaluation(bool evaluate_jacobians, bool new_evaluation_point) override;

    private:
        HandModel& model_;
        const double* q_;
    };

    struct FistAxis {
        int proximal = -1;
        int abduction = -1;
        int roll = -1;
        std::array<int, 3> chain{-1, -1, -1};
        double sqrt_w_roll = 0.0;
        double sqrt_w_proximal = 0.0;
        double sqrt_w_abduction = 0.0;
        std::array<double, 3> sqrt_w_chain{};
        std::array<double, 3> upper_chain{};
    };

    void ensure_problem();
    int pinch_partner_finger(int j) const;
    void init_fist();
    void apply_fist(const Eigen::VectorXd& q);
    void apply_weights(const CoilValid& valid, const Eigen::VectorXd& q, const PinchSolveInput* pinch_input);
    int iteration_limit() const;
    void update_schedule_error(const CoilPositions& target_pos, const CoilValid& valid);

    HandModel& model_;
    IkConfig config_;
    std::vector<double> smooth_sqrt_w_;
    Eigen::VectorXd q_;
    std::unique_ptr<FkEvalCallback> fk_callback_;
    std::unique_ptr<ceres::Problem> problem_;
    CombinedCoilPoseCost* coil_cost_ = nullptr;
    QRegularizationCost* reg_zero_cost_ = nullptr;
    QRegularizationCost* reg_prev_cost_ = nullptr;
    MultiTipDistanceCost* pinch_cost_ = nullptr;
    SoftNegAngleCost* soft_neg_cost_ = nullptr;
    std::array<int, kFingerCount> finger_joint_count_{};
    std::array<std::array<int, 6>, kFingerCount> finger_joints_{};
    ceres::Solver::Options options_;
    ceres::Solver::Summary summary_;
    int iteration_cap_ = 0;
    double last_mean_err_mm_ = 1e9;
    FingerDisturbState disturb_;
    std::array<FistAxis, kLongFingerCount> fist_axes_{};
    bool fist_ready_ = false;
};

} // namespace tv_ik
