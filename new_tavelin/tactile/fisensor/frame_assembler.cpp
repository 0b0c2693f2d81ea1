/*
 * Cuts a byte stream into taxel frames and builds the same wire form from taxels. push gathers a
 * candidate in buffer, where fill counts the bytes held from one call to the next. A full
 * candidate is either delivered or passed to resynchronise, which keeps the tail that may begin
 * the next frame.
 */
#include "tactile/fisensor/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace fisensor {

void FrameAssembler::push(const std::uint8_t* bytes, std::size_t count, const FrameCallback& onFrame)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (fill == 0) {
            if (b == kStartByte0) {
                buffer[0] = b;
                fill = 1;
            } else {
                ++droppedBytes;
            }
            continue;
        }
        // For AA AA 55 the first AA counts as dropped and the second takes its place; buffer[0]
        // already holds that value, so fill stays 1.
        if (fill == 1 && b != kStartByte1) {
            ++droppedBytes;  // the held start byte
            if (b != kStartByte0) {
                fill = 0;
                ++droppedBytes;
            }
            continue;
        }
        buffer[fill] = b;
        ++fill;
        if (fill < kFrameBytes) {
            continue;
        }
        if (buffer[kFrameBytes - 2] == kEndByte0 && buffer[kFrameBytes - 1] == kEndByte1) {
            ++frames;
            fill = 0;
            TaxelFrame taxels;
            std::memcpy(taxels.data(), buffer.data() + 2, kTaxelCount);
            onFrame(taxels);
        } else {
            ++trailerErrors;
            resynchronise();
        }
    }
}

void FrameAssembler::resynchronise()
{
    std::size_t j = 0;
    for (std::size_t k = 1; k + 1 < kFrameBytes; ++k) {
        if (buffer[k] == kStartByte0 && buffer[k + 1] == kStartByte1) {
            j = k;
            break;
        }
    }
    if (j == 0) {
        // The last byte may still start a frame.
        j = buffer[kFrameBytes - 1] == kStartByte0 ? kFrameBytes - 1 : kFrameBytes;
    }
    // j is at least 1 here, so push always has room to go on. A start pair at index 5 drops 5
    // bytes and keeps 1124.
    droppedBytes += j;
    std::memmove(buffer.data(), buffer.data() + j, kFrameBytes - j);
    fill = kFrameBytes - j;
}

std::array<std::uint8_t, kFrameBytes> encodeFrame(const TaxelFrame& taxels)
{
    std::array<std::uint8_t, kFrameBytes> wire{};
    wire[0] = kStartByte0;
    wire[1] = kStartByte1;
    std::copy(taxels.begin(), taxels.end(), wire.begin() + 2);
    wire[kFrameBytes - 2] = kEndByte0;
    wire[kFrameBytes - 1] = kEndByte1;
    return wire;
}

}  // namespace fisensor
