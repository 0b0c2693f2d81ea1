#pragma once

// One checked glove packet in a uniform layout, and its inertial data scaled to units.

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

constexpr int kChannelCount = 6;       // thumb, index, middle, ring, little, forearm
constexpr int kReceiverImuCount = 6;   // one inertial sensor per channel
constexpr int kImuSensorCount = 7;     // the receivers, then the transmitter
constexpr int kTransmitterImu = 6;     // index of the transmitter in the sensor arrays
constexpr int kImuWordCount = 7;       // acc x y z, rate x y z, one word carried through
constexpr int kFirstImuWordCount = 10;

constexpr double kAccGPerWord = 0.000244;
constexpr double kGyroDpsPerWord = 0.14;
constexpr double kCouplingPerWord = 0.05;

using Vec3 = std::array<double, 3>;
using ImuWords = std::array<std::int16_t, kImuWordCount>;
// A 3x3 coupling matrix stored column by column: element (row k, column i) is value k + 3i.
using PacketCoupling = std::array<double, 9>;

// One receiver's sample together with the transmitter's.
struct ImuSample {
    Vec3 acc{};    // g
    Vec3 gyro{};   // deg/s
    Vec3 txAcc{};  // g
    Vec3 txGyro{}; // deg/s
    std::uint8_t present = 0;
    std::uint8_t txPresent = 0;
};

// All inertial data of one packet.
struct PacketImuSet {
    std::array<ImuWords, kReceiverImuCount> rxRaw{};
    std::array<Vec3, kReceiverImuCount> rxAccG{};
    std::array<Vec3, kReceiverImuCount> rxGyroDps{};
    std::array<std::uint8_t, kReceiverImuCount> rxPresent{};
    ImuWords txRaw{};
    Vec3 txAccG{};
    Vec3 txGyroDps{};
    std::uint8_t txPresent = 0;

    // Zero for a channel outside 0..5.
    ImuSample channelSample(int channel) const;
};

struct DecodedPacket {
    std::uint32_t kind = 0; // 1 one inertial sensor, 2 types 10002/20002, 3 type 10008
    std::uint32_t timeMs = 0;
    std::int16_t counter = 0;
    std::uint32_t sampleCounter = 0; // unwrapped
    std::uint16_t batteryMv = 0;
    std::array<PacketCoupling, kChannelCount> coupling{};
    std::array<std::int16_t, kFirstImuWordCount> firstImuWords{};
    std::array<ImuWords, kImuSensorCount> imuWords{}; // receivers 0..5, transmitter; zero for kind 1
    std::uint8_t multiImu = 0;
    std::uint64_t sampleTimeUs = 0; // type 20002 only

    void decodeImus(PacketImuSet& out) const;
    ImuSample channelImu(int channel) const;
};

void scaleImuRaw(const std::int16_t* sixWords, Vec3& accG, Vec3& gyroDps);
bool imuRawPresent(const std::int16_t* sixWords);

// Turns the glove's 16-bit sample counter into a running 32-bit count (wrapping modulo 2^32).
class SampleCounterUnwrapper {
public:
    std::uint32_t next(std::uint16_t packetType, std::int16_t counter);

private:
    std::uint32_t unwrapped_ = 0;
    std::int16_t lastCounter_ = 0;
    bool seen_ = false;
};

// Decodes the payload of an accepted (type, length) pair; every field of out is written.
// Returns false, leaving out zeroed, when the pair is not one of the accepted ones.
bool decodePacket(std::uint16_t type, const std::uint8_t* payload, std::uint16_t payloadBytes,
                  SampleCounterUnwrapper& counters, DecodedPacket& out);

} // namespace tavelin_magsensor
