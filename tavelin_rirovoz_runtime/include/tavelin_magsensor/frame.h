#pragma once

// Records the pose runtime returns. Host and library exchange them as plain memory, so
// field order and types are part of the interface: change nothing here without a new ABI.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tavelin_magsensor {

// One channel's pose. Channels: 0 thumb, 1 index, 2 middle, 3 ring, 4 little, 5 forearm.
struct FrameChannel {
    double position[3];  // mm, receiver relative to the transmitter
    double velocity[3];  // mm/s
    double euler[3];     // roll, pitch, yaw in degrees
    double quat[4];      // x, y, z, w
    std::uint8_t valid;
    std::uint8_t disturbed; // the pose is a substitute (held or predicted)
    float confidence;       // 0..1
};

// One inertial sensor's sample.
struct FrameImu {
    std::int16_t raw[7]; // acc x y z, rate x y z, one word carried through; sensor axes
    double acc[3];       // g
    double gyro[3];      // deg/s
    std::uint8_t present;
};

struct Frame {
    std::int32_t frameIndex;    // 1 for the first frame after initialize or reset
    std::int32_t sampleCounter; // unwrapped packet sample counter
    FrameChannel channels[6];
    FrameImu imu[6]; // receivers, output axes
    FrameImu txImu;  // transmitter, its own axes
    double txQuat[4]; // x, y, z, w; identity when not available
    std::uint8_t txQuatValid;
    std::int16_t rawImuWords[10];
    float batteryPercent;
};

// One fused channel's attitude diagnostics for one full frame.
struct AttitudeSourceSample {
    std::int32_t sampleCounter;
    std::int32_t packetTimeMs;
    std::int32_t channel;
    std::int32_t frameIndex;
    std::uint8_t magQuatValid;
    std::uint8_t refQuatValid;
    std::uint8_t rawMagQuatValid;
    std::uint8_t disturbed;
    std::uint8_t protectionActive;
    std::uint8_t sourceCode;
    std::uint8_t previousSourceCode;
    std::uint8_t protectionTransition;
    std::uint8_t steadyMode;
    std::uint8_t blendActive;
    std::uint8_t attitudeVqfActive;
    std::uint8_t outputFilterLevel;
    float residualWeight;
    float confidence;
    double rho;
    double blendElapsed;
    double blendDuration;
    double blendFactor;
    double protectionCounters[2];
    std::int32_t vqfCheckEnterStreak;
    std::int32_t vqfCheckExitStreak;
    double vqfQuat[4];
    double refQuat[4];
    double rawMagQuat[4];
    double magQuat[4];
    double lastOutputQuat[4];
    double selectedQuat[4];
    double solvedQuat[4];
    double finalQuat[4];
    double blendOffsetQuat[4];
    double totalHeadingCorrectionDeg;
    double headingBaseOffsetDeg;
};

static_assert(std::is_trivially_copyable_v<FrameChannel> && std::is_standard_layout_v<FrameChannel>);
static_assert(std::is_trivially_copyable_v<FrameImu> && std::is_standard_layout_v<FrameImu>);
static_assert(std::is_trivially_copyable_v<Frame> && std::is_standard_layout_v<Frame>);
static_assert(std::is_trivially_copyable_v<AttitudeSourceSample> &&
              std::is_standard_layout_v<AttitudeSourceSample>);

// The layout with natural alignment, as the host expects it.
static_assert(offsetof(FrameChannel, quat) == 72 && offsetof(FrameChannel, valid) == 104 &&
              offsetof(FrameChannel, confidence) == 108 && sizeof(FrameChannel) == 112);
static_assert(offsetof(FrameImu, acc) == 16 && offsetof(FrameImu, present) == 64 && sizeof(FrameImu) == 72);
static_assert(offsetof(Frame, channels) == 8 && offsetof(Frame, imu) == 680 && offsetof(Frame, txImu) == 1112 &&
              offsetof(Frame, txQuat) == 1184 && offsetof(Frame, txQuatValid) == 1216 &&
              offsetof(Frame, rawImuWords) == 1218 && offsetof(Frame, batteryPercent) == 1240 &&
              sizeof(Frame) == 1248);
static_assert(offsetof(AttitudeSourceSample, magQuatValid) == 16 &&
              offsetof(AttitudeSourceSample, outputFilterLevel) == 27 &&
              offsetof(AttitudeSourceSample, residualWeight) == 28 && offsetof(AttitudeSourceSample, rho) == 40 &&
              offsetof(AttitudeSourceSample, vqfCheckEnterStreak) == 88 &&
              offsetof(AttitudeSourceSample, vqfQuat) == 96 && offsetof(AttitudeSourceSample, finalQuat) == 320 &&
              offsetof(AttitudeSourceSample, headingBaseOffsetDeg) == 392 && sizeof(AttitudeSourceSample) == 400);

} // namespace tavelin_magsensor
