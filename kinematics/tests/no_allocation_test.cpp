// The solver evaluates the hand many times per sample: once the workspace exists, forward
// kinematics, frame placements and Jacobians must not touch the heap.

#include "kinematics/algorithms.h"
#include "kinematics/urdf_builder.h"

#include "alloc_counter/alloc_counter.h"

#include <ceres/jet.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kin_test {
std::string_view hand_urdf();
}

namespace {

TEST(Kinematics, EvaluationDoesNotAllocate)
{
    using Jet = ceres::Jet<double, 26>;
    const kin::Model model = kin::buildModelFromUrdfString(std::string(kin_test::hand_urdf()));
    kin::Data data(model);
    kin::DataTpl<Jet> jetData(model);
    const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(model.nq, -0.3, 0.4);
    Eigen::Matrix<Jet, Eigen::Dynamic, 1> qJet(model.nq);
    for (int i = 0; i < model.nq; ++i) {
        qJet[i] = Jet(q[i], i);
    }
    Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, model.nq);

    const tav::testing::AllocationCounter allocations;
    for (int repeat = 0; repeat < 10; ++repeat) {
        kin::framesForwardKinematics(model, data, q);
        for (kin::FrameIndex f = 0; f < model.frames.size(); ++f) {
            kin::computeFrameJacobian(model, data, f, J);
        }
        kin::framesForwardKinematics(model, jetData, qJet);
    }
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
