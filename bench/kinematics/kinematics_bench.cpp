// Cost of one hand evaluation as the IK solver makes it: forward kinematics of the calibrated
// hand plus the world-aligned Jacobians of the five coil frames (target below 5 us per call),
// and the same placements through ceres::Jet for automatic differentiation.

#include "embedded_documents.h"
#include "hand_model.h"
#include "kinematics/algorithms.h"

#include <benchmark/benchmark.h>
#include <ceres/jet.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Builds the right hand from the embedded URDF and seed calibration, then times its kinematics
// over a fixed set of random joint vectors. One benchmark computes plain values and explicit coil
// Jacobians, the other gets derivatives by running the same model on Jets. Model, data and joint
// vectors are set up before the loops and reused.
tv_ik::HandModel make_hand()
{
    return tv_ik::HandModel(tv_ik::FromUrdfXml{}, std::string(tv_ik::embedded::urdf_xml()),
                            tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml_right())));
}

// Draws each joint uniformly between its own bounds. The fixed seed makes the set the same in each
// run and for both benchmarks.
std::vector<Eigen::VectorXd> random_configurations(const tv_ik::HandModel& hand, int count)
{
    std::mt19937 rng(1);
    std::vector<Eigen::VectorXd> qs(count, Eigen::VectorXd(hand.nq()));
    for (Eigen::VectorXd& q : qs) {
        for (int i = 0; i < hand.nq(); ++i) {
            q[i] = std::uniform_real_distribution<double>(hand.lower_bounds()[i], hand.upper_bounds()[i])(rng);
        }
    }
    return qs;
}

void BM_ForwardKinematicsAndCoilJacobians(benchmark::State& state)
{
    const tv_ik::HandModel hand = make_hand();
    const kin::Model& model = hand.model();
    kin::Data data(model);
    const std::vector<Eigen::VectorXd> qs = random_configurations(hand, 64);
    std::vector<Eigen::Matrix<double, 6, Eigen::Dynamic>> jacobians(tv_ik::kFingerCount,
                                                                     Eigen::Matrix<double, 6, Eigen::Dynamic>(6, model.nq));
    std::size_t next = 0;
    for (auto _ : state) {
        // Must come before the Jacobians, which take no joint vector and work from what this
        // leaves in data. Call 65 is back at the first of the 64 configurations.
        kin::forwardKinematics(model, data, qs[next++ % qs.size()]);
        for (int finger = 0; finger < tv_ik::kFingerCount; ++finger) {
            kin::computeFrameJacobian(model, data, hand.coil_fid(finger), jacobians[finger]);
        }
        // Exposes the matrices and forces pending writes to memory, so the compiler cannot drop
        // the Jacobian work.
        benchmark::DoNotOptimize(jacobians.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ForwardKinematicsAndCoilJacobians);

void BM_JetCoilPlacements(benchmark::State& state)
{
    using Jet = ceres::Jet<double, TV_IK_NQ>;
    const tv_ik::HandModel hand = make_hand();
    const kin::Model& model = hand.model();
    kin::DataTpl<Jet> data(model);
    const std::vector<Eigen::VectorXd> qs = random_configurations(hand, 64);
    Eigen::Matrix<Jet, Eigen::Dynamic, 1> q(model.nq);
    std::size_t next = 0;
    for (auto _ : state) {
        const Eigen::VectorXd& value = qs[next++ % qs.size()];
        for (int i = 0; i < model.nq; ++i) {
            // Seeds joint i with derivative 1 in slot i and 0 elsewhere, so for i = 2 only slot 2
            // is set. Each placement then carries its derivatives by all joints, which requires
            // model.nq to be no larger than TV_IK_NQ.
            q[i] = Jet(value[i], i);
        }
        kin::forwardKinematics(model, data, q);
        for (int finger = 0; finger < tv_ik::kFingerCount; ++finger) {
            benchmark::DoNotOptimize(kin::updateFramePlacement(model, data, hand.coil_fid(finger)));
        }
    }
}
BENCHMARK(BM_JetCoilPlacements);

} // namespace
