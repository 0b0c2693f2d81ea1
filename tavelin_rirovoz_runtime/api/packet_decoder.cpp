/*
 * Turns the payload of a glove packet into a DecodedPacket by finding its type and length in a
 * layout table, so that wire formats differ mainly by table row. decodePacket picks the row, reads
 * time, counter, battery and coupling, advances the caller's SampleCounterUnwrapper, and keeps the
 * inertial words raw. Scaling to g and deg/s happens later, when decodeImus or channelImu is
 * called on the decoded packet. The unwrapper carries state from one packet to the next, so
 * packets must be decoded in arrival order.
 */
#include "api/packet_decoder.h"

#include "api/glove_packet.h"

#include <cstring>

namespace tavelin_magsensor {

namespace {

enum class TimeField { Ms32, DeviceUs64, SampleUs64 };

// Where each field sits in one payload type. Offsets are from the first payload byte;
// -1 means the type does not carry the field.
struct PayloadLayout {
    std::uint16_t type;
    std::uint16_t payloadBytes;
    // Also selects the inertial branch in decodePacket: kind 1 reads the singleImu fields, other
    // kinds read imuOffsets, so a row must fill the set its kind uses.
    std::uint32_t kind;
    TimeField time;
    int counterOffset;
    int couplingOffset;
    int couplingCount;
    bool floatCoupling;
    int singleImuOffset; // kind 1: the one sensor's words
    int singleImuWords;
    // Listed one by one because the spacing varies: kTypeDeviceTime starts its first five sensors
    // 42 bytes apart and its last three 14 apart.
    std::array<int, kImuSensorCount> imuOffsets; // kinds 2 and 3
    int batteryOffset;
};

constexpr std::array<int, kImuSensorCount> kNoImus{-1, -1, -1, -1, -1, -1, -1};

// A matrix block ends at offset + count * 9 * value size: five float matrices from 4 take 180
// bytes and end at 184, six 16-bit ones from 6 take 108 and end at 114. Reads are not checked
// against payloadBytes one by one, so every offset plus its size must stay within the row's
// length.
constexpr PayloadLayout kLayouts[] = {
    {glove_packet::kTypeFloatCoupling, 204, 1, TimeField::Ms32, -1, 4, 5, true, 184, 10, kNoImus, -1},
    {glove_packet::kTypeFiveChannels, 120, 1, TimeField::Ms32, 4, 6, 5, false, 96, 7, kNoImus, 110},
    {glove_packet::kTypeSixChannels, 224, 2, TimeField::Ms32, 4, 6, 6, false, -1, 0,
     {114, 128, 142, 156, 170, 184, 198}, 212},
    {glove_packet::kTypeDeviceTime, 415, 3, TimeField::DeviceUs64, 8, 10, 6, false, -1, 0,
     {152, 194, 236, 278, 320, 334, 348}, -1},
    {glove_packet::kTypeSampleTime, 244, 2, TimeField::SampleUs64, 8, 10, 6, false, -1, 0,
     {118, 132, 146, 160, 174, 188, 202}, 216},
};

// Assembles the bytes low first, so the result depends neither on the host's byte order nor on p
// being aligned.
std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::int16_t readI16(const std::uint8_t* p) { return static_cast<std::int16_t>(readU16(p)); }

std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t readU64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(readU32(p)) | (static_cast<std::uint64_t>(readU32(p + 4)) << 32);
}

float readF32(const std::uint8_t* p)
{
    const std::uint32_t bits = readU32(p);
    float value;
    // Copies the bit pattern; reading it through a cast pointer would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Wire order is row by row (w0..w8); storage is column by column.
constexpr std::array<int, 9> kWireIndexOfStored{0, 3, 6, 1, 4, 7, 2, 5, 8};

void readCoupling(const PayloadLayout& layout, const std::uint8_t* payload, DecodedPacket& out)
{
    const int valueBytes = layout.floatCoupling ? 4 : 2;
    for (int channel = 0; channel < layout.couplingCount; ++channel) {
        const std::uint8_t* matrix = payload + layout.couplingOffset + channel * 9 * valueBytes;
        // Stored index k + 3i comes from wire index 3k + i: stored 1 (row 1, column 0) takes wire
        // value 3. Integer words scale by 0.05, so -200 becomes -10.0.
        for (int stored = 0; stored < 9; ++stored) {
            const std::uint8_t* value = matrix + kWireIndexOfStored[stored] * valueBytes;
            out.coupling[channel][stored] =
                layout.floatCoupling ? static_cast<double>(readF32(value)) : readI16(value) * kCouplingPerWord;
        }
    }
}

} // namespace

void scaleImuRaw(const std::int16_t* sixWords, Vec3& accG, Vec3& gyroDps)
{
    for (int axis = 0; axis < 3; ++axis) {
        accG[axis] = sixWords[axis] * kAccGPerWord;
        gyroDps[axis] = sixWords[3 + axis] * kGyroDpsPerWord;
    }
}

// A sensor counts as absent when its six words are all zero; the seventh word has no say.
bool imuRawPresent(const std::int16_t* sixWords)
{
    for (int i = 0; i < 6; ++i) {
        if (sixWords[i] != 0) {
            return true;
        }
    }
    return false;
}

ImuSample PacketImuSet::channelSample(int channel) const
{
    ImuSample sample;
    if (channel < 0 || channel >= kReceiverImuCount) {
        return sample;
    }
    sample.acc = rxAccG[channel];
    sample.gyro = rxGyroDps[channel];
    sample.present = rxPresent[channel];
    sample.txPresent = txPresent;
    if (txPresent) {
        sample.txAcc = txAccG;
        sample.txGyro = txGyroDps;
    }
    return sample;
}

void DecodedPacket::decodeImus(PacketImuSet& out) const
{
    // Clearing first matters when out is reused: the one-sensor path fills receiver 0 alone, so
    // the others and the transmitter would keep the previous packet's values.
    out = PacketImuSet{};
    if (multiImu) {
        for (int s = 0; s < kReceiverImuCount; ++s) {
            out.rxRaw[s] = imuWords[s];
            out.rxPresent[s] = imuRawPresent(imuWords[s].data());
            scaleImuRaw(imuWords[s].data(), out.rxAccG[s], out.rxGyroDps[s]);
        }
        out.txRaw = imuWords[kTransmitterImu];
        out.txPresent = imuRawPresent(out.txRaw.data());
        if (out.txPresent) {
            scaleImuRaw(out.txRaw.data(), out.txAccG, out.txGyroDps);
        }
        return;
    }
    // One inertial sensor: it is receiver 0; its seventh word is not carried over.
    for (int i = 0; i < 6; ++i) {
        out.rxRaw[0][i] = firstImuWords[i];
    }
    out.rxPresent[0] = imuRawPresent(out.rxRaw[0].data());
    scaleImuRaw(out.rxRaw[0].data(), out.rxAccG[0], out.rxGyroDps[0]);
}

ImuSample DecodedPacket::channelImu(int channel) const
{
    ImuSample sample;
    if (channel < 0 || channel >= kReceiverImuCount) {
        return sample;
    }
    // With one sensor, any valid channel gets that sensor's sample, whereas decodeImus files it
    // under receiver 0 alone.
    if (!multiImu) {
        scaleImuRaw(firstImuWords.data(), sample.acc, sample.gyro);
        sample.present = imuRawPresent(firstImuWords.data());
        return sample;
    }
    scaleImuRaw(imuWords[channel].data(), sample.acc, sample.gyro);
    sample.present = imuRawPresent(imuWords[channel].data());
    sample.txPresent = imuRawPresent(imuWords[kTransmitterImu].data());
    if (sample.txPresent) {
        scaleImuRaw(imuWords[kTransmitterImu].data(), sample.txAcc, sample.txGyro);
    }
    return sample;
}

// The first call returns 0. Later calls add the difference from the last counter modulo 65536, so
// 32767 followed by -32768 adds 1 and a repeated counter adds 0. Missed packets show up as a
// larger step, up to 65535.
std::uint32_t SampleCounterUnwrapper::next(std::uint16_t packetType, std::int16_t counter)
{
    if (seen_) {
        // This type carries no counter (its counterOffset is -1), so the packets themselves are
        // counted.
        const std::uint32_t step = packetType == glove_packet::kTypeFloatCoupling
                                       ? 1u
                                       : static_cast<std::uint16_t>(counter - lastCounter_);
        unwrapped_ += step;
    }
    lastCounter_ = counter;
    seen_ = true;
    return unwrapped_;
}

bool decodePacket(std::uint16_t type, const std::uint8_t* payload, std::uint16_t payloadBytes,
                  SampleCounterUnwrapper& counters, DecodedPacket& out)
{
    out = DecodedPacket{};
    const PayloadLayout* layout = nullptr;
    for (const PayloadLayout& candidate : kLayouts) {
        // Both must match, because the row's fixed offsets hold for that exact length only.
        if (candidate.type == type && candidate.payloadBytes == payloadBytes) {
            layout = &candidate;
        }
    }
    if (layout == nullptr || payload == nullptr) {
        return false;
    }

    out.kind = layout->kind;
    switch (layout->time) {
    case TimeField::Ms32:
        out.timeMs = readU32(payload);
        break;
    case TimeField::DeviceUs64:
        // The cast keeps the low 32 bits, so timeMs wraps after 2^32 ms, about 49.7 days.
        out.timeMs = static_cast<std::uint32_t>(readU64(payload) / 1000u);
        break;
    case TimeField::SampleUs64:
        out.sampleTimeUs = readU64(payload);
        out.timeMs = static_cast<std::uint32_t>(out.sampleTimeUs / 1000u);
        break;
    }
    if (layout->counterOffset >= 0) {
        out.counter = readI16(payload + layout->counterOffset);
    }
    // Reached only for a known pair with a payload, so refused packets do not move the count.
    out.sampleCounter = counters.next(type, out.counter);
    if (layout->batteryOffset >= 0) {
        out.batteryMv = readU16(payload + layout->batteryOffset);
    }
    readCoupling(*layout, payload, out);

    if (layout->kind == 1) {
        // A row with seven words leaves firstImuWords[7] to [9] at zero.
        for (int i = 0; i < layout->singleImuWords; ++i) {
            out.firstImuWords[i] = readI16(payload + layout->singleImuOffset + 2 * i);
        }
        return true;
    }
    out.multiImu = 1;
    for (int s = 0; s < kImuSensorCount; ++s) {
        for (int w = 0; w < kImuWordCount; ++w) {
            out.imuWords[s][w] = readI16(payload + layout->imuOffsets[s] + 2 * w);
        }
    }
    // The ten words run on from sensor 0 into sensor 1: i = 8 takes imuWords[1][1].
    for (int i = 0; i < kFirstImuWordCount; ++i) {
        out.firstImuWords[i] = out.imuWords[i / kImuWordCount][i % kImuWordCount];
    }
    return true;
}

} // namespace tavelin_magsensor
