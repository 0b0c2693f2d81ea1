/*
 * Builds one bounded Ceres least-squares problem over a single joint vector and re-solves it frame
 * after frame. The constructor adds the coil costs, the priors that hold the joints of unsolved
 * fingers and the regularising terms, and keeps raw pointers to the costs whose targets change.
 * solve() writes the start into the storage Ceres was given, zeroes the held joints, retargets the
 * costs and runs the solver, in that order. The result is a reference into that same storage, so
 * the next solve overwrites it and one object cannot serve two threads at once.
 */
#include "stages/reusable_frame_ik.h"

#include "stages/calib_costs.h"
#include "stages/calib_cpu_budget.h"

#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace tv_calib {
namespace {

// The locks are residuals, not constants, so even this weight leaves a held joint a tiny freedom
// to move.
constexpr double kLockWeight = 1e6;
constexpr double kInitialTrustRadius = 0.5;
constexpr int kLineSearchStepIterations = 5;
constexpr std::array<const char*, 4> kFourFingers{"index", "middle", "ring", "little"};

} // namespace

// The problem and its costs point into q, layout and memo, so these must keep their addresses
// while it lives; a heap-held Impl sees to that. The model and data are borrowed and must outlive
// the object.
struct ReusableFrameIk::Impl {
    const Model* model = nullptr;
    Data* data = nullptr;
    CalibIkLayout layout;
    CalibIkConfig cfg;
    std::set<std::string> fingers;
    std::set<std::string> coil_fingers;
    std::set<int> active_q;
    bool zero_inactive = false;
    bool free_abd_roll = false;
    Eigen::VectorXd q;
    std::unique_ptr<ceres::Problem> problem;
    // Ceres owns the added cost objects by default. The raw pointers here and in the next two
    // members serve only to change targets and must not be deleted.
    std::vector<ScalarPriorCost*> lock_priors;
    std::vector<CoilPoseCost*> coil_costs;
    QRegCost* smooth_cost = nullptr;
    double smooth_s = 0.0;
    FkMemo memo;
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;
    // Indices zeroed before and after a solve: the thumb's when it is not solved, and with
    // zero_inactive every index outside active_q.
    std::vector<int> zeroed;

    void zeroHeld()
    {
        for (const int i : zeroed) {
            q[i] = 0.0;
        }
    }
};

ReusableFrameIk::ReusableFrameIk(const Model& model, Data& data, const CalibIkLayout& layout,
                                 const CalibIkConfig& config, const std::vector<std::string>& fingers, bool use_q_ref,
                                 const std::vector<std::string>* coil_fingers, bool zero_inactive, bool free_abd_roll)
    : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    m.model = &model;
    m.data = &data;
    m.layout = layout;
    m.cfg = config;
    const CalibIkConfig::InnerIk& ik = m.cfg.inner_ik;
    m.fingers.insert(fingers.begin(), fingers.end());
    const std::vector<std::string>& coils = coil_fingers != nullptr ? *coil_fingers : fingers;
    m.coil_fingers.insert(coils.begin(), coils.end());
    m.zero_inactive = zero_inactive;
    m.free_abd_roll = free_abd_roll;
    for (const char* name : kCalibFingerNames) {
        if (m.fingers.count(name) != 0) {
            const std::vector<int> indices = finger_q_indices(m.layout, name);
            m.active_q.insert(indices.begin(), indices.end());
        }
    }
    const int nq = m.layout.nq;
    m.q = neutral_q(model);
    m.memo.setup(model, data);

    m.problem = std::make_unique<ceres::Problem>();
    m.problem->AddParameterBlock(m.q.data(), nq);
    for (int i = 0; i < nq; ++i) {
        m.problem->SetParameterLowerBound(m.q.data(), i, m.layout.q_lower[i]);
        m.problem->SetParameterUpperBound(m.q.data(), i, m.layout.q_upper[i]);
    }
    for (int i = 0; i < nq; ++i) {
        // The whole joint vector is one parameter block, so single joints are held by a strong
        // prior. The target 0.0 is replaced in solve() before each run.
        if (m.active_q.count(i) == 0) {
            auto* lock = new ScalarPriorCost(i, nq, kLockWeight, 0.0);
            m.problem->AddResidualBlock(lock, nullptr, m.q.data());
            m.lock_priors.push_back(lock);
        }
    }
    for (int k = 0; k < kFingerCount; ++k) {
        // Coils and joints are selected separately: a coil listed here still adds its error when
        // its finger's joints are locked. With both weights at 0 no coil cost is built.
        if (m.coil_fingers.count(kCalibFingerNames[static_cast<std::size_t>(k)]) != 0 &&
            (ik.w_pos > 0.0 || ik.w_rot > 0.0)) {
            auto* coil = new CoilPoseCost(&model, &data, &m.layout, k, ik.w_pos, ik.w_rot, &m.memo);
            m.problem->AddResidualBlock(coil, nullptr, m.q.data());
            m.coil_costs.push_back(coil);
        }
    }
    // Abduction falls back to the smoothing weight when it has none of its own: w_abd 0 with
    // w_reg_smooth 0.01 gives 0.01, even if use_q_ref is false. free_abd_roll removes both priors
    // whatever the weights.
    const double abductionW = free_abd_roll ? 0.0 : (ik.w_abd > 0.0 ? ik.w_abd : ik.w_reg_smooth);
    const double rollW = free_abd_roll ? 0.0 : ik.w_roll;
    // Here k counts from the index finger and picks entries of the layout's joint arrays; it is
    // not the coil row number used above.
    for (std::size_t k = 0; k < kFourFingers.size(); ++k) {
        if (m.fingers.count(kFourFingers[k]) == 0) {
            continue;
        }
        if (ik.w_couple > 0.0) {
            m.problem->AddResidualBlock(new CoupleCost(m.layout.middle_q[k], m.layout.distal_q[k], nq, ik.w_couple),
                                        nullptr, m.q.data());
        }
        if (abductionW > 0.0) {
            m.problem->AddResidualBlock(new ScalarPriorCost(m.layout.abduction_q[k], nq, abductionW, 0.0), nullptr,
                                        m.q.data());
        }
        if (rollW > 0.0) {
            m.problem->AddResidualBlock(new ScalarPriorCost(m.layout.roll_q[k], nq, rollW, 0.0), nullptr, m.q.data());
        }
    }
    if (ik.w_reg > 0.0) {
        m.problem->AddResidualBlock(new QRegCost(nq, ik.w_reg), nullptr, m.q.data());
    }
    if (use_q_ref && ik.w_reg_smooth > 0.0) {
        m.smooth_s = std::sqrt(ik.w_reg_smooth);
        m.smooth_cost = new QRegCost(nq, ik.w_reg_smooth);
        m.problem->AddResidualBlock(m.smooth_cost, nullptr, m.q.data());
    }

    m.options.minimizer_type = ceres::TRUST_REGION;
    m.options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    m.options.linear_solver_type = ceres::DENSE_QR;
    m.options.logging_type = ceres::SILENT;
    m.options.minimizer_progress_to_stdout = false;
    m.options.function_tolerance = ik.function_tolerance;
    m.options.parameter_tolerance = ik.function_tolerance;
    m.options.initial_trust_region_radius = kInitialTrustRadius;
    // The coil costs share one Data and one memo, so evaluating residual blocks in parallel would
    // let threads overwrite each other's kinematics.
    m.options.num_threads = 1;
    m.options.max_num_line_search_step_size_iterations = kLineSearchStepIterations;

    if (m.fingers.count("thumb") == 0) {
        m.zeroed.assign(m.layout.thumb_q.begin(), m.layout.thumb_q.end());
    }
    // An unsolved thumb is then listed twice, which is harmless because zeroing is repeatable.
    if (zero_inactive) {
        for (int i = 0; i < nq; ++i) {
            if (m.active_q.count(i) == 0) {
                m.zeroed.push_back(i);
            }
        }
    }
}

ReusableFrameIk::~ReusableFrameIk() = default;

const Eigen::VectorXd& ReusableFrameIk::solve(const CoilPositionsView& pos, const CoilQuatsView& quat_wxyz,
                                              const Eigen::VectorXd& q_init, const Eigen::VectorXd* q_ref,
                                              int max_iters)
{
    Impl& m = *impl_;
    // The parameter block lives in q's storage: a vector of another size must not replace it.
    if (q_init.size() != m.q.size() || (q_ref != nullptr && q_ref->size() != m.q.size())) {
        throw std::invalid_argument("calib IK: q_init/q_ref must have nq entries");
    }
    m.q = q_init;
    // q has just been rewritten outside the solver, so nothing remembered from the previous frame
    // may be reused.
    m.memo.invalidate();
    m.zeroHeld();
    // The targets are read after zeroHeld(), so a zeroed joint is locked at 0 and the other locked
    // joints at their q_init values. Read earlier, the locks would pull zeroed joints back to the
    // start.
    for (ScalarPriorCost* lock : m.lock_priors) {
        lock->set_target(m.q[lock->idx()]);
    }
    for (CoilPoseCost* coil : m.coil_costs) {
        coil->set_target(pos.row(coil->fi()).transpose());
        coil->set_target_quat(quat_wxyz.row(coil->fi()).transpose());
    }
    // The smoothing term stays in the problem, and a scale of 0 silences it for a frame without a
    // reference. The stored scale must be set again afterwards, or one such frame would switch
    // smoothing off for good. An object built without use_q_ref ignores q_ref apart from its size
    // check.
    if (m.smooth_cost != nullptr) {
        if (q_ref != nullptr) {
            m.smooth_cost->set_q_ref(*q_ref);
            m.smooth_cost->set_s(m.smooth_s);
        } else {
            m.smooth_cost->set_s(0.0);
        }
    }
    m.options.max_num_iterations = max_iters < 0 ? m.cfg.inner_ik.max_iters : max_iters;
    ceres::Solve(m.options, m.problem.get(), &m.summary);
    CalibCpuBudget::checkpoint(false);
    // Removes the small drift the soft locks allow, so zeroed joints leave as exactly 0. Locked
    // joints that are not in the zeroed list keep theirs.
    m.zeroHeld();
    return m.q;
}

} // namespace tv_calib
