/*
 * Checks frame placements and Jacobians in two independent ways, on the hand and on a small model
 * with slanted axes. One helper nudges each joint and compares the movement of every frame with
 * its Jacobian column; the other runs the same kinematics on ceres::Jet and compares values and
 * derivatives with the double results. computeFrameJacobian is not given q, so forward kinematics
 * must first have run at that q on the same Data. The last test passes a configuration and a
 * Jacobian that are one entry too small.
 */
#include "kinematics/algorithms.h"
#include "kinematics/urdf_builder.h"

#include <ceres/jet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace kin_test {
std::string_view hand_urdf();
}

namespace {

// A compile-time constant because it sets the derivative count of the Jet type, while model.nq is
// known only at run time; the tests assert that the two agree.
constexpr int kNq = 26;

Eigen::Vector3d rotationVee(const Eigen::Matrix3d& skew)
{
    // Half the difference with the transpose drops any symmetric part, which rounding and the
    // finite step leave in a numeric derivative, so only the rotation rate remains.
    const Eigen::Matrix3d s = 0.5 * (skew - skew.transpose());
    return {s(2, 1), s(0, 2), s(1, 0)};
}

// Oblique axes and rotated origins, which the hand hardly has.
const char* kObliqueUrdf = R"(<?xml version="1.0"?>
<robot name="oblique">
  <link name="base"/>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="l1"/>
    <origin xyz="0.1 0.2 0.3" rpy="0.3 -0.2 0.5"/><axis xyz="1 2 3"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <link name="l1"/>
  <joint name="j2" type="revolute">
    <parent link="l1"/><child link="l2"/>
    <origin xyz="0 0.05 0.1" rpy="0 0.7 0"/><axis xyz="0 -1 0"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <link name="l2"/>
  <joint name="fixed_tool" type="fixed">
    <parent link="l2"/><child link="tool"/>
    <origin xyz="0.02 0 0.04" rpy="1 0 0"/>
  </joint>
  <link name="tool"/>
  <joint name="j3" type="revolute">
    <parent link="tool"/><child link="l3"/>
    <origin xyz="0 0 0.03" rpy="0 0 0"/><axis xyz="-0.5 0 0.5"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <link name="l3"/>
</robot>
)";

Eigen::VectorXd randomConfiguration(const kin::Model& model, std::mt19937& rng)
{
    Eigen::VectorXd q(model.nq);
    for (int i = 0; i < model.nq; ++i) {
        // Drawn between the joint's own limits, so a step of h from a value close to a limit can
        // land up to 1e-6 outside them.
        q[i] = std::uniform_real_distribution<double>(model.lowerPositionLimit[i], model.upperPositionLimit[i])(rng);
    }
    return q;
}

// Every frame's Jacobian against central differences of its placement, position and rotation.
void expectJacobiansMatchCentralDifferences(const kin::Model& model, int samples)
{
    kin::Data data(model);
    // Overwrites the captured data, so after a call it describes the nudged configuration and no
    // longer q.
    const auto placement = [&](const Eigen::VectorXd& q, kin::FrameIndex frame) {
        kin::forwardKinematics(model, data, q);
        return kin::updateFramePlacement(model, data, frame);
    };
    std::mt19937 rng(6);
    // The truncation error shrinks with h squared, about 1e-12, and rounding adds about 1e-16 /
    // 1e-6 = 1e-10, so both stay well below the 1e-7 tolerance.
    const double h = 1e-6;
    Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, model.nq);
    for (int sample = 0; sample < samples; ++sample) {
        const Eigen::VectorXd q = randomConfiguration(model, rng);
        for (kin::FrameIndex f = 0; f < model.frames.size(); ++f) {
            // Needed again for each frame, because the differences taken for the previous frame
            // left data at its last qMinus.
            kin::forwardKinematics(model, data, q);
            // J is reused without being cleared, so the columns of joints that do not move frame f
            // have to be written as zeros; a leftover from the frame before would fail the
            // comparison.
            kin::computeFrameJacobian(model, data, f, J);
            // Copied before the nudges below overwrite oMf[f], and read without a call to
            // updateFramePlacement, so the two calls above must have left it current for q.
            const Eigen::Matrix3d rotation = data.oMf[f].rotation;
            for (int k = 0; k < model.nq; ++k) {
                Eigen::VectorXd qPlus = q, qMinus = q;
                qPlus[k] += h;
                qMinus[k] -= h;
                const kin::Transform plus = placement(qPlus, f);
                const kin::Transform minus = placement(qMinus, f);
                const Eigen::Vector3d linear = (plus.translation - minus.translation) / (2 * h);
                // The derivative of R times R transposed is the skew matrix of the angular
                // velocity in the axes of the universe frame, which is what Jacobian rows 3 to 5
                // must hold.
                const Eigen::Vector3d angular =
                    rotationVee((plus.rotation - minus.rotation) / (2 * h) * rotation.transpose());
                ASSERT_LT((J.block<3, 1>(0, k) - linear).cwiseAbs().maxCoeff(), 1e-7)
                    << "frame " << model.frames[f].name << " joint " << k << " sample " << sample;
                ASSERT_LT((J.block<3, 1>(3, k) - angular).cwiseAbs().maxCoeff(), 1e-7)
                    << "frame " << model.frames[f].name << " joint " << k << " sample " << sample;
            }
        }
    }
}

class HandKinematics : public ::testing::Test {
protected:
    HandKinematics() : model(kin::buildModelFromUrdfString(std::string(kin_test::hand_urdf()))), data(model) {}

    // Must stay declared before data: members are initialised in declaration order, and data is
    // built from the model.
    kin::Model model;
    kin::Data data;
};

TEST_F(HandKinematics, FrameJacobiansMatchCentralDifferences)
{
    ASSERT_EQ(model.nq, kNq);
    expectJacobiansMatchCentralDifferences(model, 100);
}

TEST(ObliqueKinematics, FrameJacobiansMatchCentralDifferences)
{
    // The axis 1 2 3 of j1 has length sqrt(14), about 3.74, so a Jacobian that used it unscaled
    // next to a rotation about the unit axis would be off by that factor.
    expectJacobiansMatchCentralDifferences(kin::buildModelFromUrdfString(kObliqueUrdf), 100);
}

// Placements evaluated with ceres::Jet match the double ones, and their derivatives the Jacobians.
template <int N>
void expectJetAgreesWithDoubleAndJacobian(const kin::Model& model)
{
    using JetN = ceres::Jet<double, N>;
    // Has to stop the helper on a mismatch, since the loop below uses the joint index as a
    // position among the N derivatives of a Jet.
    ASSERT_EQ(model.nq, N);
    std::mt19937 rng(7);
    kin::Data data(model);
    kin::DataTpl<JetN> jetData(model);
    Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, model.nq);
    Eigen::Matrix<JetN, Eigen::Dynamic, 1> qJet(model.nq);
    for (int sample = 0; sample < 100; ++sample) {
        const Eigen::VectorXd q = randomConfiguration(model, rng);
        for (int i = 0; i < model.nq; ++i) {
            // Gives joint i a derivative of 1 in slot i and 0 elsewhere, so after the kinematics
            // v[k] of any result is its derivative by q[k]. With N = 3, joint 1 starts with v =
            // (0, 1, 0).
            qJet[i] = JetN(q[i], i);
        }
        kin::framesForwardKinematics(model, jetData, qJet);
        kin::framesForwardKinematics(model, data, q);
        for (kin::FrameIndex f = 0; f < model.frames.size(); ++f) {
            kin::computeFrameJacobian(model, data, f, J);
            const kin::TransformT<JetN>& jetPlacement = jetData.oMf[f];
            const Eigen::Matrix3d rotation = data.oMf[f].rotation;
            for (int r = 0; r < 3; ++r) {
                EXPECT_NEAR(jetPlacement.translation[r].a, data.oMf[f].translation[r], 1e-14);
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(jetPlacement.rotation(r, c).a, rotation(r, c), 1e-14);
                }
            }
            for (int k = 0; k < model.nq; ++k) {
                Eigen::Vector3d dp;
                Eigen::Matrix3d dR;
                for (int r = 0; r < 3; ++r) {
                    dp[r] = jetPlacement.translation[r].v[k];
                    for (int c = 0; c < 3; ++c) {
                        dR(r, c) = jetPlacement.rotation(r, c).v[k];
                    }
                }
                // Jets carry derivatives with no step error, only rounding, which allows 1e-12
                // here against 1e-7 for the central differences.
                ASSERT_LT((J.block<3, 1>(0, k) - dp).cwiseAbs().maxCoeff(), 1e-12) << model.frames[f].name;
                ASSERT_LT((J.block<3, 1>(3, k) - rotationVee(dR * rotation.transpose())).cwiseAbs().maxCoeff(), 1e-12)
                    << model.frames[f].name;
            }
        }
    }
}

TEST_F(HandKinematics, JetEvaluationAgreesWithDoubleAndItsJacobian)
{
    expectJetAgreesWithDoubleAndJacobian<kNq>(model);
}

TEST(ObliqueKinematics, JetEvaluationAgreesWithDoubleAndItsJacobian)
{
    // Three, not four: the builder gives fixed_tool frames of its own but no joint, so only j1, j2
    // and j3 take an entry of q.
    expectJetAgreesWithDoubleAndJacobian<3>(kin::buildModelFromUrdfString(kObliqueUrdf));
}

TEST_F(HandKinematics, RejectsWrongSizes)
{
    Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, model.nq - 1);
    EXPECT_THROW(kin::forwardKinematics(model, data, Eigen::VectorXd::Zero(model.nq - 1)), std::invalid_argument);
    // A valid call first, so that the exception expected next can only come from J being one
    // column short.
    kin::forwardKinematics(model, data, Eigen::VectorXd::Zero(model.nq));
    EXPECT_THROW(kin::computeFrameJacobian(model, data, 1, J), std::invalid_argument);
}

} // namespace
