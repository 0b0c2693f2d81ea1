#pragma once

#include <QByteArray>

#include <cstdint>

namespace tav {

// Picks one glove reply frame (AA 55, code, length, payload, CRC-32) with the
// expected code out of whatever arrives on the port: stream packets in flight,
// echoes, noise, frames of other commands, corrupt or unfinished copies.
class ReplyFrameScanner {
public:
    static constexpr std::uint32_t kMaxPayloadBytes = 0xFFF7;
    static constexpr int kHeaderBytes = 6;
    static constexpr int kFrameOverheadBytes = 10;

    explicit ReplyFrameScanner(std::uint16_t expectedCode);

    // Adds received bytes; returns the first whole matching frame with a good
    // checksum, or an empty array while there is none yet.
    QByteArray feed(const char* data, qsizetype size);

    // Seen since construction; never cleared.
    bool sawBadChecksum() const { return sawBadChecksum_; }
    bool sawIncomplete() const { return sawIncomplete_; }

private:
    std::uint16_t expectedCode_;
    QByteArray buffer_;
    bool sawBadChecksum_ = false;
    bool sawIncomplete_ = false;
};

}  // namespace tav
