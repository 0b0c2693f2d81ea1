#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace tav::fw {

// Reply codes of the main controller and the bootloaders.
namespace boot_reply {
constexpr quint16 kAck = 0x0064;
constexpr quint16 kDeviceInfo = 0x00FF;
constexpr quint16 kCrc = 0x753C;
constexpr quint16 kProgramAck = 0x753D;

constexpr quint32 kAckOk = 16;
constexpr quint32 kAckRefused = 17;
constexpr quint32 kAckRefusedOther = 19;

constexpr int kOverheadBytes = 10;         // sync, code, length, CRC
constexpr int kMaxParsedPayloadBytes = 1023;
constexpr int kMaxVersionPayloadBytes = 1024;
constexpr int kValuesPayloadBytes = 8;     // values are read only from this many payload bytes on
constexpr int kScanKeepBytes = 4096;
}  // namespace boot_reply

// One reply with a valid CRC.
struct BootReply {
    quint16 code = 0;
    quint32 value0 = 0;  // payload bytes 0..3, ack replies only
    quint32 value1 = 0;  // payload bytes 4..7, ack, CRC and program-ack replies
    QByteArray payload;
};

// Byte-wise reply parser for the upgrade link: constant memory, no allocation
// until a reply completes. Bad lengths and CRCs only make it resynchronise.
class BootReplyParser {
public:
    BootReplyParser() { reset(); }

    void reset();
    // True exactly when this byte completed a reply with a valid CRC and out was given.
    bool feed(quint8 byte, BootReply* out);

private:
    void startFrame(quint8 byte);

    int state_ = 0;
    quint32 crc_ = 1;
    int count_ = 0;
    quint16 code_ = 0;
    quint16 length_ = 0;
    quint8 codeLow_ = 0;
    quint8 lengthLow_ = 0;
    std::array<quint8, 3> crcBytes_{};
    std::array<quint8, boot_reply::kMaxVersionPayloadBytes> buffer_{};
};

// The APP firmware version from a device-information reply.
struct AppVersionInfo {
    quint32 version = 0;
    QString versionText() const;
};

// Adds newBytes to the caller's buffer and takes out replies; true once a
// device-information reply was found (out, when given, then holds its version).
bool feedVersionReply(QByteArray& buffer, const QByteArray& newBytes, AppVersionInfo* out);

// The tolerant fallback search for a device-information reply in either sync
// order; leaves the buffer as it was on success, keeps its last 4096 bytes otherwise.
bool scanVersionReply(QByteArray& buffer, QString* version);

// The first maxCount bytes as "AA 05 ..." for log lines.
QString hexSample(const QByteArray& bytes, int maxCount);

}  // namespace tav::fw
