#pragma once

// Inertial attitude sources: one 6D VQF filter for the transmitter and one per receiver
// channel, composed into each receiver coil's attitude relative to the transmitter
// coil, with rigid-coupling detection and heading correction per channel.

#include "api/rotation_math.h"
#include "attitude/heading_correction.h"
#include "attitude/rigid_coupling_detector.h"
#include "attitude/vqf.h"
#include "attitude/yaw_alignment.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

namespace tavelin_magsensor {

// Copied into every filter's parameters; the published defaults.
struct AttitudeSourceSettings {
    double tauAcc = 3.0; // s
    double restThGyr = 2.0; // deg/s
    double restThAcc = 0.5; // m/s^2
    double restMinT = 1.5; // s
    double biasClip = 2.0; // deg/s
    uint8_t motionBiasEstEnabled = 1;
    uint8_t restBiasEstEnabled = 1;
};

struct AttitudeSourceInput {
    Eigen::Vector3d acc = Eigen::Vector3d::Zero(); // g, calibrated
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero(); // deg/s, bias removed
    rot::Quat refQuat = rot::kIdentity; // attitude from the magnetic solution
    uint8_t refValid = 0;
    uint8_t mag_interference = 0;
    double rho = -1.0; // relative residual of the magnetic solution
    double rhoScale = 0.0;
    int32_t frameIndex = 0; // carried for the caller
    double rxGyroNormDps = -1.0; // negative: not given
    double txGyroNormDps = -1.0; // negative: not given
};

struct AttitudeSourceOutput {
    rot::Quat quat = rot::kIdentity;
    uint8_t valid = 0;
    uint8_t rigidlyCoupled = 0;
    double rxRateDps = std::numeric_limits<double>::quiet_NaN();
    double txRateDps = std::numeric_limits<double>::quiet_NaN();
    double rateDiffDps = std::numeric_limits<double>::quiet_NaN();
};

class AttitudeSourceBank {
public:
    static constexpr int kChannelCount = 6;
    static constexpr double kDefaultSamplePeriodS = 1.0 / 120.0;
    static constexpr int32_t kInitialMode = 1;

    // A period that is not positive gives 1/120 s.
    static std::unique_ptr<AttitudeSourceBank> create(double samplePeriodS);
    explicit AttitudeSourceBank(double samplePeriodS);

    void reset();
    void setMode(int32_t mode);
    int32_t mode() const { return mode_; }
    double samplePeriodS() const { return samplePeriodS_; }
    const AttitudeSourceSettings& settings() const { return settings_; }

    void setChannelMounting(int channel, const ChannelMounting& mounting);
    ChannelMounting channelMounting(int channel) const;

    // acc in g, gyro in deg/s.
    void updateTransmitter(const Eigen::Vector3d& accG, const Eigen::Vector3d& gyroDps);
    AttitudeSourceOutput updateChannel(int channel, const AttitudeSourceInput& input);
    AttitudeSourceOutput channelAttitude(int channel) const;
    bool channelQuat6D(int channel, rot::Quat* out) const;
    bool transmitterReady() const { return txReady_; }
    rot::Quat transmitterQuat() const { return txQuat_; }
    bool isChannelCoupled(int channel) const;
    bool isChannelStronglyCoupled(int channel) const;
    bool applyChannelYaw(int channel, double yawDeg);

    // Heading correction.
    bool setChannelMagInterference(int channel, uint8_t interference, int32_t frameKey);
    int32_t correctChannelHeading(int channel, const AttitudeSourceInput& input);
    bool magInterferenceChanged(int channel) const;
    bool bootstrapMode(int channel) const;
    int32_t headingWindowCount(int channel) const;
    bool allowVqfCorrection(int channel) const;
    double lastCorrectionDeg(int channel) const;
    double totalCorrectionDeg(int channel) const;
    double headingBaseOffsetDeg(int channel) const;
    bool hasHeadingBaseOffset(int channel) const;

    // Read access for diagnostics and tests.
    const VQF& transmitterFilter() const { return txFilter_; }
    const VQF* channelFilter(int channel) const;
    const HeadingCorrectionState* headingState(int channel) const;

private:
    struct Channel {
        VQF filter{kDefaultSamplePeriodS};
        ChannelMounting mounting;
        RigidCouplingDetector detector;
        HeadingCorrectionState heading;
    };

    static bool validChannel(int channel) { return channel >= 0 && channel < kChannelCount; }
    VQF makeFilter() const;
    int32_t headingStep(Channel& ch, const AttitudeSourceInput& input);
    int32_t runHeadingWindow(Channel& ch, const AttitudeSourceInput& input);
    int32_t runHeadingFilter(Channel& ch, const AttitudeSourceInput& input);
    int32_t applyBoundedYawCorrection(Channel& ch, double offsetDeg);

    double samplePeriodS_;
    AttitudeSourceSettings settings_;
    int32_t mode_ = kInitialMode;
    VQF txFilter_;
    bool txReady_ = false;
    rot::Quat txQuat_ = rot::kIdentity;
    double txRateDps_ = -1.0;
    std::array<double, 3> txGyroDps_{};
    bool txGyroStored_ = false;
    std::array<Channel, kChannelCount> channels_;
};

} // namespace tavelin_magsensor
