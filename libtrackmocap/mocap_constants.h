/*
 * Gathers the numbers that the glove, framing and arm-solving code share, so that related limits
 * and byte offsets can be checked against each other. Several values depend on one another or on
 * the packed records in protocol.h, and have to change together with them.
 */
#pragma once

// Every fixed number of the tracker arm IK pipeline, in one place.
#include <cstdint>

namespace kst::mocap {

namespace constants {
// Payload decoding and wrist tracker selection.
constexpr int kBodyJointCount = 24;
constexpr int kTrackerSlotCount = 6;  // slot 0 headset, 1-5 motion trackers
// Slot s sits at payload entry 24 + s, so slot 3 is entry 27 and the six slots end at entry 29,
// the last one.
constexpr int kFirstTrackerEntry = 24;
constexpr int kChestEntry = 9;
constexpr int kLeftWristEntry = 20;
constexpr int kRightWristEntry = 21;
constexpr double kSelectorMarginM = 0.05;
constexpr int kSelectorMinFrames = 10;
constexpr double kSelectorLeftShare = 0.7;
constexpr double kSelectorRightShare = 0.3;

// Tracker pose filter.
constexpr std::uint32_t kFilterRestartGapMs = 1000;
constexpr double kFilterZeroDtMs = 11.0;
constexpr std::uint32_t kGloveHoldGraceMs = 60;
constexpr double kHoldStrictRad = 0.0043633;   // 0.25°
constexpr double kHoldLooseRad = 0.0087266;    // 0.5°
constexpr double kStepStrictRad = 0.0020944;   // 0.12°
constexpr double kStepLooseRad = 0.0043633;    // 0.25°
constexpr double kSlerpLinearCos = 0.9999999999999998;

// Glove path.
constexpr double kGloveQuatScale = 10000.0;
constexpr int kGloveStatusValidMin = 1000;
constexpr int kGloveStatusValidMax = 1999;
// The centre is also the divisor, so raw 0 maps to -1 and raw 3300 to +1. The dead zone and full
// limits below are fractions of that span: raw 1980 is 0.2 and raw 2970 is 0.8.
constexpr double kJoystickCentre = 1650.0;
constexpr double kJoystickDeadZone = 0.2;
constexpr double kJoystickFull = 0.8;
// 100 ms on the steady clock; glove data exactly this old still counts as fresh.
constexpr std::int64_t kGloveFreshNs = 100'000'000;

// Body assembly.
constexpr double kWristOffsetFullM = 0.13;
constexpr double kHalfWristOffsetXM = 0.1;
constexpr double kHalfWristOffsetZM = 0.11;
constexpr double kCatchUpStepRad = 0.0349066;  // 2° per frame
constexpr double kHeadingAxisMin = 1e-12;

// Motion frame.
constexpr std::uint16_t kBodyLength = 1850;
constexpr int kJointCount = 64;
constexpr int kJointBytes = 28;
// The layout has no gaps: 8 time bytes + 64 x 28 joint bytes = 1800, two 9-byte glove blocks reach
// 1818, and 32 reserved bytes end at 1850. Resizing one part shifts every offset after it.
constexpr int kJointsOffset = 8;
constexpr int kLeftGloveOffset = 1800;
constexpr int kRightGloveOffset = 1809;
constexpr int kReservedOffset = 1818;
constexpr int kGloveBlockBytes = 9;
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr std::uint32_t kCrcInitial = 1u;

constexpr const char* kVersion = "untagged_a61c8f38_dirty";
}  // namespace constants

}  // namespace kst::mocap

namespace kst::mocap::pico {

namespace arm_constants {
constexpr const char* kModelName = "brenvik_bilateral_arm_ik";
constexpr double kElbowFlexionMaxRad = 2.6179939;  // 150°
constexpr double kForearmRotationMaxRad = 1.5707963;
constexpr double kWristMarkerWeight = 1.0;
constexpr double kElbowMarkerWeight = 100.0;
constexpr double kForearmOrientationWeight = 1.0;
constexpr double kOrientationConditionWeight = 0.1;
constexpr double kAccuracy = 1e-5;
constexpr double kGmmWeight = 0.002;
constexpr double kSmoothnessWeight = 0.002;
constexpr double kFirstDtS = 1.0 / 90.0;
// Compared with a squared norm, this corresponds to a length of 1e-6.
constexpr double kMinQuaternionNormSquared = 1e-12;
constexpr double kShoulderOffsetXM = -0.025;
constexpr double kShoulderOffsetYM = 0.189382668;  // left; the right negates it
constexpr double kShoulderOffsetZM = 0.115;
// Masses (kg) and principal inertias (kg·m²) of the segments.
constexpr double kUpperArmMassKg = 1.0, kUpperArmInertia = 0.001;
constexpr double kUlnaMassKg = 0.1, kUlnaInertia = 4e-5;
constexpr double kForearmMassKg = 1.0, kForearmInertia = 6.4e-4;
constexpr const char* kNonFiniteMessage = "OpenSim arm IK received a non-finite pose";
constexpr const char* kNeedsTwoWristsMessage = "OpenSim arm IK requires two valid wrist trackers for initialization";
}  // namespace arm_constants

}  // namespace kst::mocap::pico
