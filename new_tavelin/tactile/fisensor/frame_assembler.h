#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace fisensor {

constexpr std::size_t kTaxelCount = 1125;
constexpr std::size_t kFrameBytes = kTaxelCount + 4;  // AA 55, taxels, 55 AA
constexpr std::uint8_t kStartByte0 = 0xAA;
constexpr std::uint8_t kStartByte1 = 0x55;
constexpr std::uint8_t kEndByte0 = 0x55;
constexpr std::uint8_t kEndByte1 = 0xAA;

// The raw taxel bytes of one frame, in frame-index order, unscaled.
using TaxelFrame = std::array<std::uint8_t, kTaxelCount>;

// Cuts a FiSensor byte stream into frames. The stream carries no length and no
// checksum, so a frame is a start pair, 1125 bytes and an end pair; a candidate with a
// wrong end pair is given up from its first byte to the next start pair inside it.
// Allocates nothing; a frame may be split across any number of pushes.
struct FrameAssembler {
    std::array<std::uint8_t, kFrameBytes> buffer{};
    std::uint64_t fill = 0;
    std::uint64_t frames = 0;
    std::uint64_t trailerErrors = 0;
    std::uint64_t droppedBytes = 0;

    using FrameCallback = std::function<void(const TaxelFrame&)>;
    // Feeds the bytes in order; onFrame runs synchronously for every complete frame.
    void push(const std::uint8_t* bytes, std::size_t count, const FrameCallback& onFrame);

private:
    void resynchronise();
};

// The wire form of one frame carrying the given taxels.
std::array<std::uint8_t, kFrameBytes> encodeFrame(const TaxelFrame& taxels);

}  // namespace fisensor
