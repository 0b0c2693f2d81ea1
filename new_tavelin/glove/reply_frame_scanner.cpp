/*
 * Cuts reply frames out of a byte stream that arrives in pieces of any size. Each feed appends to
 * one buffer, then looks for the sync, checks the length, waits for the whole frame and verifies
 * its checksum. It returns at the first match, and bytes behind that frame stay buffered for the
 * next call.
 */
#include "glove/reply_frame_scanner.h"

#include "glove/glove_command_protocol.h"

namespace tav {
namespace {

std::uint32_t readU16(const QByteArray& bytes, qsizetype at)
{
    // Low byte first: the bytes 12 27 read as 0x2712. The casts keep bytes above 7F from being
    // sign-extended.
    return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::uint32_t readU32(const QByteArray& bytes, qsizetype at)
{
    return readU16(bytes, at) | (readU16(bytes, at + 2) << 16);
}

}  // namespace

ReplyFrameScanner::ReplyFrameScanner(std::uint16_t expectedCode) : expectedCode_(expectedCode) {}

QByteArray ReplyFrameScanner::feed(const char* data, qsizetype size)
{
    buffer_.append(data, size);
    while (buffer_.size() > 5) {
        const qsizetype sync = buffer_.indexOf(QByteArrayView("\xAA\x55", 2));
        if (sync < 0) {
            // The last byte may be the first half of a sync split across reads.
            buffer_.remove(0, buffer_.size() - 1);
            break;
        }
        buffer_.remove(0, sync);
        if (buffer_.size() < kHeaderBytes) {
            break;
        }
        const bool matches = readU16(buffer_, 2) == expectedCode_;
        const std::uint32_t payloadBytes = readU16(buffer_, 4);
        if (payloadBytes > kMaxPayloadBytes) {
            // A false sync: resume right after its two sync bytes.
            sawIncomplete_ = sawIncomplete_ || matches;
            buffer_.remove(0, 2);
            continue;
        }
        const qsizetype frameBytes = static_cast<qsizetype>(payloadBytes) + kFrameOverheadBytes;
        if (buffer_.size() < frameBytes) {
            // Stays set even if the rest of this frame arrives with a later feed.
            sawIncomplete_ = sawIncomplete_ || matches;
            break;
        }
        QByteArray frame = buffer_.left(frameBytes);
        buffer_.remove(0, frameBytes);
        // A payload of 4 bytes makes a frame of 14: the checksum covers the first 10 and is stored
        // in the last 4.
        const qsizetype checkedBytes = frameBytes - 4;
        const bool goodChecksum =
            gloveCrc32(reinterpret_cast<const std::uint8_t*>(frame.constData()), static_cast<std::size_t>(checkedBytes),
                       kGloveCrcSeed) == readU32(frame, checkedBytes);
        if (matches && goodChecksum) {
            return frame;
        }
        sawBadChecksum_ = sawBadChecksum_ || matches;
    }
    return {};
}

}  // namespace tav
