/*
 * Packs hand and body frames into fixed little-endian layouts and sends finished datagrams over a
 * bound UDP socket. buildHandDatagram picks a writer by route mode; both writers share one 24-byte
 * header and then append fixed-size records. buildBodyDatagram fills its buffer by absolute
 * offsets and closes it with a CRC. The builders keep no state between calls, and the size they
 * return is what the caller passes on to sendCountedDatagram.
 */
#include "output/udp_datagrams.h"

#include "glove/glove_command_protocol.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cstring>

namespace tav {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "datagram fields are copied in host byte order");

// 4 magic bytes, 4 single-byte fields, a 4-byte counter, an 8-byte time and the 4-byte tag make
// 24.
constexpr std::size_t kHeaderBytes = 24;
// Seven floats (28 bytes) and a valid byte, padded to 32; version 3 adds six floats, so 52 + 1 is
// padded to 56.
constexpr std::size_t kMinfV2RecordBytes = 32;
constexpr std::size_t kMinfV3RecordBytes = 56;
constexpr std::size_t kJointRecordBytes = 28;
constexpr std::uint8_t kVersionMinfV2 = 2;
constexpr std::uint8_t kVersionMinfV3 = 3;
constexpr std::uint8_t kVersionShnf = 4;
constexpr std::uint8_t kShnfKindWrist = 1;
constexpr std::uint8_t kShnfKindForearm = 3;
constexpr char kTag[4] = {'y', 'z', 'x', 'w'};

constexpr std::uint16_t kBodyType = 7;
// Equals the bytes from kBodyTimeOffset up to the CRC: 1856 - 6 = 1850.
constexpr std::uint16_t kBodyLength = 1850;
constexpr std::size_t kBodyTimeOffset = 6;
constexpr std::size_t kBodyJointsOffset = 14;
// Two controller blocks of 9 bytes lead to the status at 1824, and its 8 bytes lead to 1832. The
// four floats there end at 1848, and the 8 bytes before the CRC stay zero.
constexpr std::size_t kBodyControllersOffset = 1806;
constexpr std::size_t kBodyStatusOffset = 1824;
constexpr std::size_t kBodyValues15Offset = 1832;
constexpr std::size_t kBodyCrcOffset = 1856;

// writeShnf copies ExportJoint arrays as raw memory, so padding or a new field in that struct
// would change the datagram.
static_assert(sizeof(ExportJoint) == kJointRecordBytes);
static_assert(kHeaderBytes + 6 * kMinfV2RecordBytes + 24 == kMinfV2Bytes);
static_assert(kHeaderBytes + 6 * kMinfV3RecordBytes + 24 == kMinfV3Bytes);
static_assert(kHeaderBytes + kExportHandJoints * kJointRecordBytes == kShnfWristBytes);
static_assert(kHeaderBytes + kExportForearmJoints * kJointRecordBytes == kShnfForearmBytes);
static_assert(kBodyJointsOffset + kBodyJoints * kJointRecordBytes == kBodyControllersOffset);

// Copies sizeof(T) bytes, so the type of the argument sets the field width. memcpy also allows for
// unaligned offsets, such as the 8-byte body time at offset 6.
template <typename T>
std::uint8_t* put(std::uint8_t* at, const T& value)
{
    std::memcpy(at, &value, sizeof(T));
    return at + sizeof(T);
}

std::uint8_t* putFloats(std::uint8_t* at, const float* values, std::size_t count)
{
    std::memcpy(at, values, count * sizeof(float));
    return at + count * sizeof(float);
}

void writeHeader(std::uint8_t* out, const char* magic, std::uint8_t version, const ExportHandFrame& frame,
                 std::uint8_t jointCount, std::uint8_t kindByte, std::uint64_t timeNs)
{
    std::memcpy(out, magic, 4);
    out[4] = version;
    out[5] = frame.hand == 0 ? 1 : 2;
    out[6] = jointCount;
    out[7] = kindByte;
    // The counter goes out as 32 bits, so a receiver sees it wrap to 0 after 4294967295.
    std::uint8_t* at = put(out + 8, static_cast<std::uint32_t>(frame.frameCounter));
    at = put(at, timeNs);
    std::memcpy(at, kTag, 4);
}

std::size_t writeMinf(const ExportHandFrame& frame, bool withImu, std::uint64_t timeNs, std::uint8_t* out)
{
    const std::size_t recordBytes = withImu ? kMinfV3RecordBytes : kMinfV2RecordBytes;
    const std::size_t size = withImu ? kMinfV3Bytes : kMinfV2Bytes;
    // Clears the record padding and the trailing 24-byte source IMU block, which stays zero when
    // sourceImuValid is false.
    std::memset(out, 0, size);
    writeHeader(out, "MINF", withImu ? kVersionMinfV3 : kVersionMinfV2, frame, 0, 0, timeNs);
    for (int c = 0; c < kExportChannels; ++c) {
        std::uint8_t* at = out + kHeaderBytes + recordBytes * std::size_t(c);
        at = putFloats(at, frame.channelPosMm[c], 3);
        at = putFloats(at, frame.channelQuat[c], 4);
        // Without the IMU floats the valid byte lands at record offset 28, with them at 52.
        if (withImu) {
            at = putFloats(at, frame.channelAccMps2[c], 3);
            at = putFloats(at, frame.channelGyroRadS[c], 3);
        }
        *at = frame.channelValid[c] ? 1 : 0;
    }
    if (frame.sourceImuValid) {
        std::uint8_t* at = out + kHeaderBytes + recordBytes * kExportChannels;
        at = putFloats(at, frame.sourceAccMps2, 3);
        putFloats(at, frame.sourceGyroRadS, 3);
    }
    return size;
}

// Needs no clearing first: the header and the joint records cover each byte of the returned size,
// e.g. 24 + 21 * 28 = 612 for the wrist kind.
std::size_t writeShnf(const ExportHandFrame& frame, bool forearm, bool resampled, std::uint64_t timeNs,
                      std::uint8_t* out)
{
    const std::uint8_t kind = forearm ? kShnfKindForearm : kShnfKindWrist;
    const int joints = forearm ? kExportForearmJoints : kExportHandJoints;
    // Bit 2 of the kind byte marks a resampled frame: forearm gives 3, or 7 when resampled; wrist
    // gives 1 or 5.
    writeHeader(out, "SHNF", kVersionShnf, frame, std::uint8_t(joints), std::uint8_t((resampled ? 1 : 0) << 2 | kind),
                timeNs);
    std::memcpy(out + kHeaderBytes, forearm ? frame.forearmJoints : frame.wristJoints, joints * kJointRecordBytes);
    return kHeaderBytes + joints * kJointRecordBytes;
}

}  // namespace

std::size_t buildHandDatagram(const ExportHandFrame& frame, bool resampled, int mode, std::uint64_t timeNs,
                              HandDatagramBuffer& out)
{
    switch (mode) {
    case kRouteModeShnfWrist:
        // A result of 0 leaves the buffer as it was, so it may still hold an earlier datagram and
        // must not be sent. "MINF" has no such gate; it flags validity per channel instead.
        return frame.ikValid ? writeShnf(frame, false, resampled, timeNs, out.data()) : 0;
    case kRouteModeShnfForearm:
        return frame.forearmRelativeValid ? writeShnf(frame, true, resampled, timeNs, out.data()) : 0;
    case kRouteModeMinfV3:
        return writeMinf(frame, true, timeNs, out.data());
    default:
        return writeMinf(frame, false, timeNs, out.data());
    }
}

void buildBodyDatagram(const BodyDatagramFrame& body, BodyDatagramBuffer& out)
{
    std::uint8_t* const d = out.data();
    // The CRC covers the unused bytes too, so they need a fixed value.
    std::memset(d, 0, out.size());
    d[0] = 0xAA;
    d[1] = 0x55;
    put(d + 2, kBodyType);
    put(d + 4, kBodyLength);
    put(d + kBodyTimeOffset, body.timeNs);
    for (int j = 0; j < kBodyJoints; ++j) {
        std::uint8_t* at = d + kBodyJointsOffset + kJointRecordBytes * std::size_t(j);
        at = putFloats(at, body.jointPosM[j], 3);
        putFloats(at, body.jointQuat[j], 4);
    }
    std::uint8_t* at = d + kBodyControllersOffset;
    // Each side takes one button byte and two floats: left starts at 1806, right at 1815 with
    // values 2 and 3 of the array.
    for (int side = 0; side < 2; ++side) {
        *at++ = body.controllerButtons[side];
        at = putFloats(at, body.values13and14 + 2 * side, 2);
    }
    std::memcpy(d + kBodyStatusOffset, body.statusBytes, sizeof(body.statusBytes));
    putFloats(d + kBodyValues15Offset, body.values15and16, 4);
    // Has to come last, since it covers all 1856 bytes before it, the two marker bytes included.
    put(d + kBodyCrcOffset, gloveCrc32(d, kBodyCrcOffset, kGloveCrcSeed));
}

bool sendCountedDatagram(QUdpSocket* socket, const std::uint8_t* data, std::size_t size, const QHostAddress& address,
                         quint16 port, std::atomic<std::uint64_t>* counter)
{
    if (!socket || socket->state() != QAbstractSocket::BoundState) {
        return false;
    }
    const qint64 written = socket->writeDatagram(reinterpret_cast<const char*>(data), qint64(size), address, port);
    // writeDatagram returns -1 on error, which fails this comparison as well.
    if (written != qint64(size)) {
        return false;
    }
    if (counter) {
        // Relaxed is enough for a plain tally; readers must not take it as a sign that other data
        // is ready.
        counter->fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace tav
