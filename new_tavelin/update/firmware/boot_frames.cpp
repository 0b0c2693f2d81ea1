/*
 * Builds the byte frames sent to the glove's controller and bootloaders. Small helpers write
 * little-endian fields into a zeroed payload, which buildHostFrame then wraps with the command.
 * Fixed-size commands and data chunks share this path; the channel token alone goes out unframed.
 */
#include "update/firmware/boot_frames.h"

#include "glove/glove_command_protocol.h"
#include "update/firmware/firmware_settings.h"

#include <cstring>

namespace tav::fw {
namespace {

void putU16(char* at, quint16 value)
{
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8);
}

// Low byte first on any host: 0x400 becomes 00 04 00 00.
void putU32(char* at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Sends the bit pattern, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void putF32(char* at, float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(at, bits);
}

// Chunk data, then offset, length and flags: the payload of both data frames.
QByteArray chunkPayload(int dataBytes, quint8 flags, quint32 offset, quint16 length, const char* data)
{
    // Needs dataBytes >= length, which both callers ensure. Bytes beyond length stay zero.
    QByteArray payload(dataBytes + boot_frame::kChunkTrailerBytes, '\0');
    char* at = payload.data();
    if (data && length > 0) {
        std::memcpy(at, data, length);
    }
    putU32(at + dataBytes, offset);
    putU16(at + dataBytes + 4, length);
    at[dataBytes + 6] = static_cast<char>(flags);
    return payload;
}

}  // namespace

// Six four-byte fields fill the 24 payload bytes. The casts keep the bits of negative values, so
// -1 goes out as FF FF FF FF.
QByteArray makeCommandFrame(quint16 command, float p1, float p2, qint32 p3, qint32 p4, qint32 p5, qint32 p6)
{
    QByteArray payload(boot_frame::kCommandPayloadBytes, '\0');
    char* at = payload.data();
    putF32(at, p1);
    putF32(at + 4, p2);
    putU32(at + 8, static_cast<quint32>(p3));
    putU32(at + 12, static_cast<quint32>(p4));
    putU32(at + 16, static_cast<quint32>(p5));
    putU32(at + 20, static_cast<quint32>(p6));
    return buildHostFrame(command, payload);
}

QByteArray deviceInfoRequest()
{
    return makeCommandFrame(boot_command::kDeviceInfo, 0.0f, 0.0f, 0, 0, 0, 0);
}

QByteArray enterBootloaderFrame()
{
    const std::optional<BootGuardValues> guard = configuredBootGuard();
    if (!guard) {
        return {};
    }
    return makeCommandFrame(boot_command::kEnterBootloader, guard->p1, guard->p2, guard->p3, guard->p4, guard->p5,
                            guard->p6);
}

QByteArray channelHandshakeToken()
{
    return configuredChannelToken();
}

QByteArray makeDataFrame(quint8 command, quint8 flags, quint32 offset, quint16 length, const char* data)
{
    // Must come before chunkPayload, whose copy would run past the payload for a longer chunk.
    if (length > boot_frame::kMaxChunkBytes) {
        return {};
    }
    return buildHostFrame(command, chunkPayload(boot_frame::kMaxChunkBytes, flags, offset, length, data));
}

QByteArray makeCompactDataFrame(quint8 command, quint8 flags, quint32 offset, quint16 length, const char* data)
{
    // The limit is 65528 bytes; with the 7 trailer bytes that makes 65535, the largest u16.
    if (length > boot_frame::kMaxCompactChunkBytes) {
        return {};
    }
    // The u16 command field with a zero high byte is the one-byte command and its zero.
    return buildHostFrame(command, chunkPayload(length, flags, offset, length, data));
}

}  // namespace tav::fw
