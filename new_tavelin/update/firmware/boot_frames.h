#pragma once

#include <QByteArray>

#include <cstdint>

namespace tav::fw {

// Commands of the glove's main controller and of the bootloaders.
namespace boot_command {
constexpr quint16 kDeviceInfo = 0x0001;
constexpr quint16 kStreamMode = 0x0003;
constexpr quint16 kSoftReboot = 0x0009;
constexpr quint16 kGetSync = 0x0021;
constexpr quint16 kPrepareStaging = 0x0023;
constexpr quint16 kData = 0x0027;
constexpr quint16 kCrcQuery = 0x0029;
constexpr quint16 kCommit = 0x0030;
constexpr quint16 kPassthroughSelect = 0x88B8;
constexpr quint16 kEnterBootloader = 0x88BB;
}  // namespace boot_command

// Frame sizes; every frame ends in a CRC-32 (initial 1) over the bytes before it.
namespace boot_frame {
constexpr int kCommandFrameBytes = 34;
constexpr int kCommandPayloadBytes = 24;
constexpr int kDataFrameBytes = 1041;
constexpr int kMaxChunkBytes = 1024;
constexpr int kChunkTrailerBytes = 7;   // offset u32, length u16, flags u8
constexpr int kCompactOverheadBytes = 17;
constexpr int kMaxCompactChunkBytes = 0xFFFF - kChunkTrailerBytes;  // the payload length is a u16
}  // namespace boot_frame

// 55 AA, command, length 24, p1..p6, CRC.
QByteArray makeCommandFrame(quint16 command, float p1, float p2, qint32 p3, qint32 p4, qint32 p5, qint32 p6);
QByteArray deviceInfoRequest();
// 0x88BB with the configured guard values; empty when none are configured.
QByteArray enterBootloaderFrame();
// The configured 16-byte token, sent raw; empty when none is configured.
QByteArray channelHandshakeToken();

// One chunk for the main controller, always 1041 bytes with the data zero-filled.
// Empty when length exceeds 1024. Nothing is copied from a null pointer.
QByteArray makeDataFrame(quint8 command, quint8 flags, quint32 offset, quint16 length, const char* data);
// One chunk for a fingertip module: length + 17 bytes. Empty when the payload
// length would not fit its u16 field.
QByteArray makeCompactDataFrame(quint8 command, quint8 flags, quint32 offset, quint16 length, const char* data);

}  // namespace tav::fw
