#pragma once

// A synthetic glove on a moving kinematic hand: joint angles of the URDF hand model that the hand
// IK embeds drive the model, and every receiver's pose comes from forward kinematics: the five
// finger coils from the model's own coil frames (placed by the hand's seed calibration), the
// forearm coil on the forearm, and the transmitter on the back of the hand as the seed's base
// calibration places it. Each coil pose goes backwards through the steps that carry a measured
// pose to the IK (axis map, base calibration, mirroring of a left hand, coil offsets), so the IK
// sees exactly the model's coil frames. The hand plays human movements in a loop, or the guided
// basic calibration's steps, and the played joint angles can be read back by time.

#include "glove_stream/glove_synth.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace glove_stream {

constexpr int kHandJointCount = 26;
using JointAngles = Eigen::Matrix<double, kHandJointCount, 1>; // radians, in the model's joint order

// Where the hand is in its movements: joint angles and the wrist (hand frame in forearm frame).
struct HandState {
    JointAngles q = JointAngles::Zero();
    Eigen::Matrix3d wrist = Eigen::Matrix3d::Identity();
};

enum class HandScript {
    Movements,        // open hand, fist, each finger, pinches, spread, wrist turns; a flat hold first
    CalibrationSteps, // flat hold, fist hold, repeated fists, thumb sweeps, as the guided steps ask,
                      // timed so that a guided calibration started anywhere in the loop completes
};

class KinematicHand {
public:
    KinematicHand(bool leftHand, HandScript script);
    ~KinematicHand();
    KinematicHand(const KinematicHand&) = delete;
    KinematicHand& operator=(const KinematicHand&) = delete;

    bool leftHand() const;
    // Joint names in the model's order (the order of every JointAngles).
    const std::vector<std::string>& jointNames() const;
    // Seconds of one loop of the script; the flat hold opens every loop.
    double cycleS() const;
    double flatHoldS() const;
    // The state played at a time (s); the script repeats.
    HandState stateAt(double timeS) const;
    // Joint angles of a finger (0 thumb .. 4 little): indices into JointAngles.
    std::vector<int> fingerJoints(int finger) const;
    // The model's joint limits (radians).
    const JointAngles& lowerLimits() const;
    const JointAngles& upperLimits() const;
    // Bone lengths (mcp_to_pip, pip_to_dip, dip_to_tip, m) of the hand, by finger.
    Eigen::Vector3d boneLengthsM(int finger) const;

    // Receiver poses for the stream of a state: channels 0-4 the finger coils, 5 the forearm,
    // each relative to the transmitter coil through the channel's calibration.
    std::array<CoilPose, kSynthChannelCount> coilPoses(const HandState& state,
                                                       const std::array<CalibParams, kSynthChannelCount>& calib) const;
    // The IK's input of a state: positions (m) and quaternions (w, x, y, z) of the five coils in
    // the transmitter frame with the model's axes, as the hand worker passes them.
    void ikInput(const HandState& state, Eigen::Matrix<double, 5, 3>& positionsM,
                 Eigen::Matrix<double, 5, 4>& quatsWxyz) const;
    // The transmitter in the earth frame: the forearm rests, the hand turns at the wrist.
    TransmitterPose transmitterPose(const HandState& state, const CalibParams& calib) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The glove streaming a kinematic hand: realistic calibration (transmitter moments scaled to the
// 16-bit words at the hand's closest range), the given script, and with `inertial` a receiver
// inertial sensor on every channel mounted so that its z axis leaves the back of the finger.
// The hand is shared by the six trajectories and the transmitter motion.
GloveSynthSettings kinematicHandSettings(const std::shared_ptr<const KinematicHand>& hand, bool inertial = true);

// One truth row: the packet (sample) number and the joint angles played, in degrees.
std::string truthHeader(const KinematicHand& hand);
std::string truthRow(const KinematicHand& hand, std::uint32_t sampleIndex, double rateHz);

} // namespace glove_stream
