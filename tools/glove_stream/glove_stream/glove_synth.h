#pragma once

// A synthetic glove: given each channel's calibration and the trajectory of its receiver coil
// relative to the transmitter, it writes the calibration files the runtime loads and the byte
// stream the glove sends (120 Hz, types 10002 or 20002), with coupling matrices from the field
// model and inertial samples that match the motion. Couplings are computed from the
// calibration as it reads back from its file, so file and stream agree to the last digit.

#include "glove_stream/coupling_synth.h"
#include "glove_stream/glove_packet_encoder.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace glove_stream {

constexpr int kSynthChannelCount = 6;

// Receiver coil pose (m, receiver -> transmitter rotation) at a time in seconds.
using CoilTrajectory = std::function<CoilPose(double timeS)>;

// The transmitter in the earth frame (z up): attitude transmitter coil -> earth, position in m.
struct TransmitterPose {
    rot::Quat attitude = rot::kIdentity;
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
};
using TransmitterMotion = std::function<TransmitterPose(double timeS)>;

struct GloveSynthSettings {
    // A channel without a trajectory has no file and sends zero coupling.
    std::array<CalibParams, kSynthChannelCount> calib;
    std::array<CoilTrajectory, kSynthChannelCount> trajectory;
    std::uint16_t packetType = kTypeSixChannels; // or kTypeSampleTime
    double rateHz = 120.0;
    // Transmitter coil -> earth (z up) while the transmitter lies still...
    rot::Quat transmitterAttitude = rot::kIdentity;
    // ...unless it moves with the hand that carries it; receivers' inertial samples follow both.
    TransmitterMotion transmitterMotion;
    // Zero-mean Gaussian noise: coupling as a fraction of each matrix's RMS value.
    double couplingNoiseFraction = 0.0;
    double gyroNoiseDps = 0.0;
    double accNoiseG = 0.0;
    // Constant gyroscope offsets of the transmitter and of every receiver.
    Eigen::Vector3d txGyroBiasDps = Eigen::Vector3d::Zero();
    Eigen::Vector3d rxGyroBiasDps = Eigen::Vector3d::Zero();
    std::uint16_t batteryMv = 3900;
    unsigned seed = 1;
};

// The calibration as text lines the loader reads ("key,v0,v1,...").
std::vector<std::string> calibLines(const CalibParams& params);

class GloveSynth {
public:
    explicit GloveSynth(GloveSynthSettings settings);

    // The packet of sample `index` (time index / rateHz). Noise draws follow the call order.
    PacketFields sample(std::uint32_t index);
    // Packets first .. first + count - 1, framed.
    std::vector<std::uint8_t> bytes(std::uint32_t first, std::uint32_t count);

    // Writes "calib_parameters_<c>.csv" for every channel with a trajectory into the folder
    // (created when missing); returns the paths by channel, empty for channels without one.
    std::array<std::string, kSynthChannelCount> writeCalibFiles(const std::string& folder) const;

    bool hasChannel(int channel) const { return static_cast<bool>(settings_.trajectory[channel]); }
    // The true receiver pose of a sample and its output-frame position (mm).
    CoilPose truePose(int channel, std::uint32_t index) const;
    Eigen::Vector3d trueOutputPositionMm(int channel, std::uint32_t index) const;
    // The calibration the stream was made with (as read back from its text).
    const CalibParams& calib(int channel) const { return calib_[channel]; }

private:
    double timeS(std::uint32_t index) const { return index / settings_.rateHz; }
    TransmitterPose transmitterAt(double timeS) const;
    void fillImu(std::array<std::int16_t, 7>& words, const Eigen::Matrix3d& earthFromSensor,
                 const Eigen::Vector3d& rateDps, const Eigen::Vector3d& linearAccEarthMps2);

    GloveSynthSettings settings_;
    std::array<CalibParams, kSynthChannelCount> calib_;
    CouplingNoise couplingNoise_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

// Output-frame positions (mm) that each channel's half-space of a hand accepts, with room for
// motion: fingers ahead of the transmitter and below it, the thumb to the side, the forearm
// behind. For the given hand.
std::array<Eigen::Vector3d, kSynthChannelCount> handLayoutMm(bool leftHand);

// A receiver circling an output-frame centre (mm) at the given speed while turning about a
// fixed axis; positions go through the inverse of the calibration's output transform.
CoilTrajectory circlingTrajectory(const CalibParams& calib, const Eigen::Vector3d& centreMm, double radiusMm,
                                  double speedMmS, double turnRateDps, double phaseRad);

// A magnetic-only hand (no receiver mountings) on the realistic calibration, its transmitter
// moments scaled so that every coupling fits the glove's 16-bit words: all six receivers circle
// inside their half-spaces at the given speed while turning at the given rate.
GloveSynthSettings movingHandSettings(bool leftHand, double speedMmS = 100.0, double turnRateDps = 45.0);

// The moving hand with a receiver inertial sensor on every channel: each calibration carries
// an imu_R_ic mounting (sensor axes turned against the coil), so every channel fuses.
GloveSynthSettings fusedHandSettings(bool leftHand, double speedMmS = 100.0, double turnRateDps = 45.0);

// The settings with every receiver held at its pose of time 0.
GloveSynthSettings heldStill(GloveSynthSettings settings);

} // namespace glove_stream
