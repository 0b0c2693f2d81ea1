#pragma once

// Geometry tying a channel's inertial attitude to the transmitter's and to the
// magnetic solution, and the search for the yaw that aligns the two filters' headings.

#include "api/rotation_math.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavelin_magsensor {

class VQF;

// A channel's fixed rotations (stored column by column, as Eigen does).
struct ChannelMounting {
    Eigen::Matrix3d imu_R_ic = Eigen::Matrix3d::Identity(); // receiver IMU mounting
    Eigen::Matrix3d Ric_tx = Eigen::Matrix3d::Identity(); // transmitter IMU mounting
    Eigen::Matrix3d R_att_rigid = Eigen::Matrix3d::Identity(); // rigid attitude calibration
    uint8_t valid = 0;

    bool isValid() const;
};

// Index-aligned quaternions (x, y, z, w) of one sensor, viewed without copying.
struct QuatSequence {
    const rot::Quat* data = nullptr;
    std::size_t size = 0;

    QuatSequence() = default;
    QuatSequence(const rot::Quat* first, std::size_t count) : data(first), size(count) {}
    QuatSequence(const std::vector<rot::Quat>& quats) : data(quats.data()), size(quats.size()) {}
};

struct PredictedAttitude {
    rot::Quat quat = rot::kIdentity;
    uint8_t valid = 0;
};

// Rotation about z by the angle (degrees).
rot::Quat yawQuat(double yawDeg);
// Wraps degrees into [-180, 180].
double wrapDeg(double angleDeg);

// Quaternion of R(q) M, not normalised.
rot::Quat quatTimesMatrix(const rot::Quat& q, const Eigen::Matrix3d& m);

// Receiver coil attitude relative to the transmitter coil as the two filters predict it.
PredictedAttitude predictChannelAttitude(const rot::Quat& rxQuat, const rot::Quat& txQuat,
                                         const ChannelMounting& mounting);

// Yaw (degrees) to turn the receiver filter by so that the prediction matches refQuat;
// 0 when an input is unusable.
double headingOffsetDeg(const rot::Quat& rxQuat, const rot::Quat& txQuat, const rot::Quat& refQuat,
                        const ChannelMounting& mounting);

// Turns the filter's 6D attitude by d in its reference frame: only the gyroscope
// quaternion changes, so inclination, bias and rest state stay as they are.
bool rotateVqfHeading(VQF& filter, const rot::Quat& d);
bool rotateVqfYaw(VQF& filter, const ChannelMounting& mounting, double yawDeg);

// Sum of the population variances of predicted pitch and roll (deg^2) with the
// receiver turned by the trial yaw; +infinity when not computable.
double yawAlignmentCost(double yawDeg, QuatSequence txQuats, QuatSequence rxQuats, const ChannelMounting& mounting);

// Coarse then fine grid search in [-90, 90] degrees. Outputs are untouched on failure.
bool searchYawAlignment(QuatSequence txQuats, QuatSequence rxQuats, const ChannelMounting& mounting, double* yawDeg,
                        double* cost = nullptr);

} // namespace tavelin_magsensor
