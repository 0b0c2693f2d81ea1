/*
 * Finds controller and bootloader replies in a byte stream and accepts one only when its CRC
 * matches. BootReplyParser works byte by byte with fixed state, while feedVersionReply and
 * scanVersionReply search a buffer the caller keeps between reads. All read the same layout: two
 * sync bytes, code, length, payload and CRC, with numbers low byte first.
 */
#include "update/firmware/boot_reply_parser.h"

#include "update/firmware/firmware_file.h"

#include <algorithm>
#include <cstring>

namespace tav::fw {
namespace {

constexpr quint8 kSyncFirst = 0xAA;
constexpr quint8 kSyncSecond = 0x55;

// The casts to quint8 matter where char is signed: a byte such as 0x80 would otherwise spread its
// sign over the upper bits.
quint32 readU16(const char* at)
{
    return static_cast<quint8>(at[0]) | (static_cast<quint8>(at[1]) << 8);
}

quint32 readU32(const char* at)
{
    return readU16(at) | (readU16(at + 2) << 16);
}

// Carries a running CRC forward by one byte, so feed need not keep the header for a later check.
quint32 crcStep(quint32 crc, quint8 byte)
{
    return crc32(crc, reinterpret_cast<const char*>(&byte), 1);
}

// A whole frame of payloadBytes at `at` carries a good CRC in its last four bytes.
bool frameCrcOk(const char* at, int payloadBytes)
{
    // Covers sync, code, length and payload. With 4 payload bytes that is 10 bytes, and the CRC
    // sits at offset 10. The caller must already hold payloadBytes + 10 bytes.
    const unsigned checked = static_cast<unsigned>(payloadBytes) + boot_reply::kOverheadBytes - 4;
    return crc32(firmware_file::kFrameCrcInitial, at, checked) == readU32(at + checked);
}

}  // namespace

// Back to state 0, the search for a sync. Used after a finished reply as well as after a bad one.
void BootReplyParser::reset()
{
    state_ = 0;
    crc_ = firmware_file::kFrameCrcInitial;
    count_ = 0;
    code_ = 0;
    length_ = 0;
    codeLow_ = 0;
    lengthLow_ = 0;
    crcBytes_.fill(0);
    buffer_.fill(0);
}

// The sync bytes count towards the CRC, so it starts with this byte.
void BootReplyParser::startFrame(quint8 byte)
{
    reset();
    crc_ = crcStep(firmware_file::kFrameCrcInitial, byte);
    state_ = 1;
}

// One state per expected byte: 0 and 1 the sync, 2 and 3 the code, 4 and 5 the length, 6 the
// payload, 7 to 9 the first three CRC bytes, and the default state the last one.
bool BootReplyParser::feed(quint8 byte, BootReply* out)
{
    switch (state_) {
    case 0:
        if (byte == kSyncFirst) {
            startFrame(byte);
        }
        return false;
    case 1:
        if (byte == kSyncSecond) {
            crc_ = crcStep(crc_, byte);
            state_ = 2;
        } else if (byte == kSyncFirst) {
            // In AA AA 55 the second AA may be the real start, so it begins a new frame instead of
            // being thrown away.
            startFrame(byte);
        } else {
            reset();
        }
        return false;
    case 2:
        codeLow_ = byte;
        crc_ = crcStep(crc_, byte);
        state_ = 3;
        return false;
    case 3:
        code_ = static_cast<quint16>(byte << 8 | codeLow_);
        crc_ = crcStep(crc_, byte);
        state_ = 4;
        return false;
    case 4:
        lengthLow_ = byte;
        crc_ = crcStep(crc_, byte);
        state_ = 5;
        return false;
    case 5:
        length_ = static_cast<quint16>(byte << 8 | lengthLow_);
        crc_ = crcStep(crc_, byte);
        count_ = 0;
        // Keeps the index in state 6 within buffer_, and rejects length 0, for which state 6 would
        // still store a byte.
        if (length_ >= 1 && length_ <= boot_reply::kMaxParsedPayloadBytes) {
            state_ = 6;
        } else {
            reset();
        }
        return false;
    case 6:
        buffer_[static_cast<std::size_t>(count_++)] = byte;
        crc_ = crcStep(crc_, byte);
        if (count_ == length_) {
            state_ = 7;
        }
        return false;
    case 7:
    case 8:
    case 9:
        // States 7 to 9 map to indices 0 to 2. These bytes stay out of crc_, which has to cover
        // only what precedes them.
        crcBytes_[static_cast<std::size_t>(state_ - 7)] = byte;
        ++state_;
        return false;
    default: {
        const quint32 received = static_cast<quint32>(byte) << 24 | static_cast<quint32>(crcBytes_[2]) << 16 |
                                 static_cast<quint32>(crcBytes_[1]) << 8 | crcBytes_[0];
        // Without out a good reply is dropped and reported as false.
        const bool complete = received == crc_ && out;
        if (complete) {
            out->code = code_;
            out->value0 = 0;
            out->value1 = 0;
            const auto* payload = reinterpret_cast<const char*>(buffer_.data());
            // A shorter payload is still delivered, with both values left at 0.
            if (length_ >= boot_reply::kValuesPayloadBytes) {
                if (code_ == boot_reply::kAck) {
                    out->value0 = readU32(payload);
                }
                if (code_ == boot_reply::kAck || code_ == boot_reply::kCrc || code_ == boot_reply::kProgramAck) {
                    out->value1 = readU32(payload + 4);
                }
            }
            // Copies the bytes, since the reset below clears buffer_.
            out->payload = QByteArray(payload, length_);
        }
        reset();
        return complete;
    }
    }
}

QString AppVersionInfo::versionText() const
{
    return QString::number(version);
}

// Works through the buffer until a version reply turns up or more bytes are needed. An unfinished
// frame stays at the front for the next call; other valid replies are removed and skipped.
bool feedVersionReply(QByteArray& buffer, const QByteArray& newBytes, AppVersionInfo* out)
{
    buffer.append(newBytes);
    for (;;) {
        if (buffer.size() < boot_reply::kOverheadBytes) {
            return false;
        }
        const qsizetype sync = buffer.indexOf(QByteArrayView("\xAA\x55", 2));
        if (sync < 0) {
            // A trailing AA may be the first half of a sync split across reads.
            const bool keepLast = static_cast<quint8>(buffer.back()) == kSyncFirst;
            buffer.remove(0, buffer.size() - (keepLast ? 1 : 0));
            return false;
        }
        buffer.remove(0, sync);
        if (buffer.size() < boot_reply::kOverheadBytes) {
            return false;
        }
        const quint32 code = readU16(buffer.constData() + 2);
        const int payloadBytes = static_cast<int>(readU16(buffer.constData() + 4));
        if (payloadBytes == 0 || payloadBytes > boot_reply::kMaxVersionPayloadBytes) {
            // Drops just the sync, so a real frame starting inside the rejected bytes can still be
            // found, and each retry shortens the buffer.
            buffer.remove(0, 2);
            continue;
        }
        if (buffer.size() < payloadBytes + boot_reply::kOverheadBytes) {
            return false;
        }
        if (!frameCrcOk(buffer.constData(), payloadBytes)) {
            buffer.remove(0, 2);
            continue;
        }
        // Within the buffer even for a one-byte payload, as the four CRC bytes follow it; the
        // value is used only when the payload has at least 4 bytes.
        const quint32 version = readU32(buffer.constData() + 6);
        buffer.remove(0, payloadBytes + boot_reply::kOverheadBytes);
        if (code == boot_reply::kDeviceInfo && payloadBytes >= 4) {
            if (out) {
                out->version = version;
            }
            return true;
        }
    }
}

bool scanVersionReply(QByteArray& buffer, QString* version)
{
    const char* bytes = buffer.constData();
    const qsizetype size = buffer.size();
    // i is the first byte after the sync pair. Code, length and CRC need 8 bytes from there, so
    // the header reads below stay inside the buffer.
    for (qsizetype i = 2; i + 8 <= size; ++i) {
        const auto first = static_cast<quint8>(bytes[i - 2]);
        const auto second = static_cast<quint8>(bytes[i - 1]);
        const bool sync = (first == 0xAA && second == 0x55) || (first == 0x55 && second == 0xAA);
        if (!sync || static_cast<quint8>(bytes[i]) != 0xFF || bytes[i + 1] != 0) {
            continue;
        }
        const int payloadBytes = static_cast<int>(readU16(bytes + i + 2));
        // The size test must precede the CRC test, which reads the whole frame starting at the
        // sync, two bytes before i.
        if (payloadBytes <= 3 || size < payloadBytes + i + 8 || !frameCrcOk(bytes + i - 2, payloadBytes)) {
            continue;
        }
        if (version) {
            *version = QString::number(readU32(bytes + i + 4));
        }
        return true;
    }
    // Limits the buffer over repeated failed scans, while a reply still arriving at its end is
    // kept.
    if (size > boot_reply::kScanKeepBytes) {
        buffer.remove(0, size - boot_reply::kScanKeepBytes);
    }
    return false;
}

// A negative maxCount counts as 0 and gives an empty text.
QString hexSample(const QByteArray& bytes, int maxCount)
{
    const QByteArray sample = bytes.left(std::max(maxCount, 0));
    return QString::fromLatin1(sample.toHex(' ').toUpper());
}

}  // namespace tav::fw
