#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace huaweike {

constexpr std::size_t kMinPayloadBytes = 5;
constexpr std::size_t kMaxPayloadBytes = 1024;
constexpr std::size_t kFrameOverheadBytes = 10;  // "<<", type, flags, L, CRC, ">>"
constexpr std::size_t kWindowBytes = kMaxPayloadBytes + kFrameOverheadBytes;
constexpr std::uint8_t kFrameOpen = 0x3C;   // '<'
constexpr std::uint8_t kFrameClose = 0x3E;  // '>'

// Sensor-position parts of a packet.
constexpr int kPartFingertip = 1;
constexpr int kPartFingerMiddle = 2;
constexpr int kPartFingerPad = 3;
constexpr int kPartPalm = 4;
constexpr int kPartAllFingertips = 5;  // only in packets; its blocks become fingertips 1 to 5
constexpr int kFingerCount = 5;

struct ForcePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

// One decoded block of one sensor position.
struct TactileBlock {
    std::int32_t side = 0;   // 1 left hand, 0 right hand
    std::int32_t part = 0;   // 1 to 4
    std::int32_t index = 0;  // 1 to 5 for parts 1 to 3, 0 for the palm
    bool hasData = false;
    bool sparse = false;     // a sparse scalar block: no values
    bool threeAxis = false;
    std::vector<ForcePoint> points;
    std::vector<std::int32_t> values;
};

// Decodes one tactile payload. The output is cleared first and stays empty unless
// every block is valid and they end exactly at the payload's end.
bool decodePayload(std::uint8_t type, std::uint8_t flags, const std::uint8_t* payload, std::size_t length,
                   std::vector<TactileBlock>& out);

// Finds "<<" frames in a byte stream, checks length, trailer and CRC-16/ARC, and decodes
// tactile payloads. Bytes are dropped by moving a start index, not by shifting the held
// bytes, so garbage costs no copies; what stays held after a parse is less than one frame.
class FrameParser {
public:
    using BlockCallback = std::function<void(const TactileBlock&)>;

    // Appends the bytes and parses; every frame complete in them is handled before
    // push returns, with the same results as parsing after each byte.
    void push(const std::uint8_t* bytes, std::size_t count, const BlockCallback& onBlock);
    // Consumes every complete frame at the front of the window.
    void parse(const BlockCallback& onBlock);

    std::size_t fill() const { return end_ - begin_; }

    std::uint64_t framesDecoded = 0;
    std::uint64_t otherStreamFrames = 0;
    std::uint64_t crcErrors = 0;
    std::uint64_t trailerErrors = 0;
    std::uint64_t payloadErrors = 0;
    std::uint64_t droppedBytes = 0;

private:
    void discard(std::size_t count) { begin_ += count; }
    const std::uint8_t* window() const { return storage_.data() + begin_; }

    std::array<std::uint8_t, 4 * kWindowBytes> storage_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::vector<TactileBlock> blocks_;
};

}  // namespace huaweike
