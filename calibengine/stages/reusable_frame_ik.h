#pragma once

// Fits the calibration model's joint vector to one frame of coil poses. The Ceres problem is
// built once; each solve changes only targets, the smoothing weight and reference, the start
// and the iteration limit. Joints of fingers not solved are held where they start.

#include "frontend/calib_ik_config.h"
#include "stages/calib_model.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace tv_calib {

using CoilPositionsView = Eigen::Ref<const Eigen::Matrix<double, 5, 3>, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
using CoilQuatsView = Eigen::Ref<const Eigen::Matrix<double, 5, 4>, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;

class ReusableFrameIk {
public:
    // `coil_fingers` null: the coils of `fingers`. Names outside the five are ignored.
    ReusableFrameIk(const Model& model, Data& data, const CalibIkLayout& layout, const CalibIkConfig& config,
                    const std::vector<std::string>& fingers, bool use_q_ref,
                    const std::vector<std::string>* coil_fingers, bool zero_inactive, bool free_abd_roll);
    ~ReusableFrameIk();
    ReusableFrameIk(const ReusableFrameIk&) = delete;
    ReusableFrameIk& operator=(const ReusableFrameIk&) = delete;

    // q_init (and q_ref when given) hold nq entries; max_iters < 0 takes the configuration's.
    // The result stays valid until the next solve.
    const Eigen::VectorXd& solve(const CoilPositionsView& pos, const CoilQuatsView& quat_wxyz,
                                 const Eigen::VectorXd& q_init, const Eigen::VectorXd* q_ref, int max_iters);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tv_calib
