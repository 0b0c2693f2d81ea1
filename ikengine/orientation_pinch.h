#pragma once

// Pinch recognised from coil orientations while fingers are magnetically disturbed: the gate
// compares the thumb's and each partner's coil orientation with the user's recorded pinch and
// background poses, the envelope limits how fast the decision's weight changes, and the
// attraction corrects the pair's 11 joints after the solve so the tips close to a set gap and
// then slide with the free solution, releasing smoothly when recognition ends.

#include "calibengine.h"
#include "hand_model.h"
#include "ik_config.h"
#include "target_preparation.h"

#include <array>
#include <cstdint>

namespace tv_ik {

constexpr int kPinchPairs = 4;      // thumb with index, middle, ring, little
constexpr int kPairJointCount = 11; // 6 thumb + 5 partner joints

struct OrientationPinchDecision {
    std::int32_t partner = -1; // finger 1..4, or -1
    double weight = 0.0;       // 0..1
};

class OrientationPinchGate {
public:
    OrientationPinchGate(const OrientationPinchReferences& references, const OrientationPinchConfig& config);

    void reset();
    // coil_quat: the sample's coil quaternions before target preparation; dt in seconds.
    OrientationPinchDecision update(const CoilQuats& coil_quat, const std::array<std::uint8_t, kFingerCount>& valid,
                                    const std::array<double, kFingerCount>& blend, double dt);

    // Larger of the thumb's and finger f's angle (degrees) between two sets of five quaternions.
    static double pair_angle(const PinchReferencePose& a, const PinchReferencePose& b, int finger);

private:
    const OrientationPinchReferences& references_;
    OrientationPinchConfig config_;
    std::int32_t candidate_ = -1;
    std::int32_t tracked_ = -1;
    double dwell_s_ = 0.0;
};

class OrientationPinchEnvelope {
public:
    explicit OrientationPinchEnvelope(const OrientationPinchConfig& config);

    void reset();
    OrientationPinchDecision update(const OrientationPinchDecision& decision, double dt);

private:
    double rise_s_;
    double fall_s_;
    double gap_reset_s_;
    OrientationPinchDecision out_;
};

class OrientationPinchAttraction {
public:
    // Throws "orientation contact joint count" / "orientation contact requires 6+5 joints".
    OrientationPinchAttraction(const HandModel& model, const IkConfig& config);

    // q_free: this sample's solution; q_out: the corrected angles. Leaves the model at q_out
    // whenever a correction is present.
    void apply(const OrientationPinchDecision& decision, double dt, HandModel& model, const Eigen::VectorXd& q_free,
               Eigen::VectorXd& q_out);
    bool has_correction() const;
    void reset();

private:
    // Thumb tip in the partner tip frame, at the model's current placements.
    Eigen::Vector3d relative_tip(const HandModel& model) const;
    void close_pair(double h, HandModel& model, Eigen::VectorXd& q_out);

    OrientationPinchEnvelope envelope_;
    std::int32_t partner_ = -1;
    double weight_ = 0.0;
    std::array<double, TV_IK_NQ> dq_{};
    std::array<double, TV_IK_NQ> dq_rate_{};
    std::array<std::array<int, kPairJointCount>, kPinchPairs> pair_joints_{};
    std::array<std::array<double, kPairJointCount>, kPinchPairs> mobility_{};
    FrameJacobian jac_thumb_ = FrameJacobian::Zero();
    FrameJacobian jac_partner_ = FrameJacobian::Zero();
    bool anchor_set_ = false;
    Eigen::Vector3d anchor_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d slide_ = Eigen::Vector3d::Zero();
    double target_distance_ = 0.0;
    OrientationPinchConfig config_;
};

} // namespace tv_ik
