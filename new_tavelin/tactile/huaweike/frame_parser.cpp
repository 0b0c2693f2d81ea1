/*
 * Cuts a byte stream into frames, checks them and decodes their payloads into tactile blocks. push
 * copies bytes into storage_ and calls parse, which works on the window between begin_ and end_
 * and keeps an unfinished frame there for the next call. A complete frame goes through the CRC and
 * type checks to decodePayload, and its blocks reach the callback only if the whole payload
 * decodes. Counters record what was decoded, dropped or refused.
 */
#include "tactile/huaweike/frame_parser.h"

#include "glove/crc16.h"

#include <algorithm>
#include <cstring>

namespace huaweike {
namespace {

constexpr std::uint16_t kCrcInitial = 0;  // CRC-16/ARC
constexpr int kClassScalar = 1;
constexpr int kClassThreeAxis = 2;
constexpr std::size_t kPointBytes = 12;
// The two size bytes of a block can multiply to 65025, so the product is capped.
constexpr int kMaxPoints = 255;

std::uint16_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t readI32(const std::uint8_t* p)
{
    // Joined as unsigned, so that a set top bit is not shifted into a sign bit.
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

// Numbered parts take an index from 1 to kFingerCount; the palm and the all-fingertips form must
// have index 0.
bool validPosition(int part, int index)
{
    if (part >= kPartFingertip && part <= kPartFingerPad) {
        return index >= 1 && index <= kFingerCount;
    }
    return (part == kPartPalm || part == kPartAllFingertips) && index == 0;
}

bool isTactileType(std::uint8_t type)
{
    return (type & 0x0F) != 0 && (type >> 4) == 0;
}

// Walks the blocks with offset e and checks the length before reading on. The position byte holds
// side, part and index: 0x93 is side 1, part 1, index 3. The caller must provide at least two
// bytes; on failure out may already hold some blocks.
bool decodeInto(std::uint8_t flags, const std::uint8_t* payload, std::size_t length, std::vector<TactileBlock>& out)
{
    const std::uint8_t position = payload[0];
    const int side = (position >> 7) & 1;
    const int part = (position >> 4) & 7;
    const int index = position & 0x0F;
    const int blockCount = payload[1];
    if (!validPosition(part, index) || blockCount == 0) {
        return false;
    }
    TactileBlock merged;
    std::size_t e = 2;
    for (int i = 0; i < blockCount; ++i) {
        if (e + 3 > length) {
            return false;
        }
        const int blockClass = payload[e] >> 6;
        const int count = payload[e + 1] * payload[e + 2];
        if ((blockClass != kClassScalar && blockClass != kClassThreeAxis) || count < 1 || count > kMaxPoints) {
            return false;
        }
        TactileBlock block;
        block.side = side;
        // One payload carries several fingertips: block i gets index i + 1, and each block must be
        // three-axis.
        if (part == kPartAllFingertips) {
            if (i >= kFingerCount || blockClass != kClassThreeAxis) {
                return false;
            }
            block.part = kPartFingertip;
            block.index = i + 1;
        } else {
            block.part = part;
            block.index = index;
        }
        e += 3;
        block.hasData = true;
        if (blockClass == kClassThreeAxis) {
            // Four points need 48 bytes. Checking this first keeps the reads below inside the
            // payload.
            const std::size_t size = static_cast<std::size_t>(count) * kPointBytes;
            if (e + size > length) {
                return false;
            }
            block.threeAxis = true;
            block.points.resize(static_cast<std::size_t>(count));
            for (int k = 0; k < count; ++k) {
                const std::uint8_t* p = payload + e + static_cast<std::size_t>(k) * kPointBytes;
                block.points[static_cast<std::size_t>(k)] = {readI32(p), readI32(p + 4), readI32(p + 8)};
            }
            e += size;
        } else {
            // The flags matter for scalar blocks only: bits 0-1 give the extra bytes per value and
            // bits 2-3 the layout, so 0x05 means sparse with width 1.
            const int width = flags & 0x03;
            const int layout = (flags >> 2) & 0x03;
            if (width > 1 || layout > 1) {
                return false;
            }
            if (layout == 1) {
                if (e + 2 > length) {
                    return false;
                }
                // A two-byte entry count, then entries of 3 + width bytes: four entries at width 1
                // take 18 bytes. The entries are stepped over, not decoded, so a sparse block has
                // no values.
                const std::size_t size = 2 + static_cast<std::size_t>(readU16(payload + e)) * (3 + width);
                if (e + size > length) {
                    return false;
                }
                block.sparse = true;
                e += size;
            } else {
                const std::size_t size = static_cast<std::size_t>(count) * (1 + width);
                if (e + size > length) {
                    return false;
                }
                block.values.resize(static_cast<std::size_t>(count));
                for (int k = 0; k < count; ++k) {
                    const std::uint8_t* p = payload + e + static_cast<std::size_t>(k) * (1 + width);
                    block.values[static_cast<std::size_t>(k)] = width == 0 ? p[0] : readU16(p);
                }
                e += size;
            }
        }
        if (part == kPartAllFingertips) {
            out.push_back(std::move(block));
        } else if (i == 0) {
            merged = std::move(block);
        } else {
            // Further blocks of the same position are appended to the first, which needs one class
            // throughout and no sparse block.
            if (block.threeAxis != merged.threeAxis || block.sparse || merged.sparse) {
                return false;
            }
            merged.points.insert(merged.points.end(), block.points.begin(), block.points.end());
            merged.values.insert(merged.values.end(), block.values.begin(), block.values.end());
        }
    }
    // Bytes left over mean that the block sizes do not describe this payload, so all of it is
    // refused.
    if (e != length) {
        return false;
    }
    if (part != kPartAllFingertips) {
        out.push_back(std::move(merged));
    }
    return true;
}

}  // namespace

bool decodePayload(std::uint8_t type, std::uint8_t flags, const std::uint8_t* payload, std::size_t length,
                   std::vector<TactileBlock>& out)
{
    out.clear();
    // decodeInto reads the first two bytes without a check of its own.
    if (!isTactileType(type) || length < 2) {
        return false;
    }
    if (!decodeInto(flags, payload, length, out)) {
        // Fingertip blocks may have been added before the error; clearing them gives the caller a
        // whole payload or nothing.
        out.clear();
        return false;
    }
    return true;
}

void FrameParser::push(const std::uint8_t* bytes, std::size_t count, const BlockCallback& onBlock)
{
    // Parsing after a run of bytes finds exactly what parsing after each byte finds:
    // every decision looks only at bytes before the end of the frame it waits for.
    while (count > 0) {
        if (end_ == storage_.size()) {
            // What parse left is less than one frame.
            const std::size_t held = fill();
            // The held bytes may overlap their new place, which memmove allows and memcpy does
            // not.
            std::memmove(storage_.data(), storage_.data() + begin_, held);
            begin_ = 0;
            end_ = held;
        }
        // storage_ must have more room than parse can hold back; otherwise n would be 0 here and
        // the loop would not end.
        const std::size_t n = std::min(count, storage_.size() - end_);
        std::memcpy(storage_.data() + end_, bytes, n);
        end_ += n;
        bytes += n;
        count -= n;
        parse(onBlock);
    }
}

// Takes frames from the front of the window until more bytes are needed. A false start drops a
// single byte, so a real opener just behind it is still found. Once both closers match, the whole
// frame is consumed, whatever its content.
void FrameParser::parse(const BlockCallback& onBlock)
{
    while (fill() >= 2) {
        const std::uint8_t* w = window();
        if (w[0] != kFrameOpen) {
            // Skip to the next opener at once; each skipped byte still counts. Without
            // one, the last byte stays: it is judged with the byte after it.
            const void* opener = std::memchr(w, kFrameOpen, fill());
            const std::size_t skipped =
                opener != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(opener) - w) : fill() - 1;
            discard(skipped);
            droppedBytes += skipped;
            continue;
        }
        if (w[1] != kFrameOpen) {
            discard(1);
            ++droppedBytes;
            continue;
        }
        // Two openers, type, flags and the two length bytes must be there before the length is
        // read.
        if (fill() < 6) {
            return;
        }
        const std::size_t length = readU16(w + 4);
        // Tested before waiting for the body, so an out-of-range length does not make the parser
        // wait for bytes.
        if (length < kMinPayloadBytes || length > kMaxPayloadBytes) {
            discard(1);
            ++droppedBytes;
            continue;
        }
        const std::size_t frameBytes = length + kFrameOverheadBytes;
        if (fill() < frameBytes) {
            return;
        }
        // With a 20-byte payload the CRC lies at 26 and 27 and the closers at 28 and 29.
        if (w[length + 8] != kFrameClose || w[length + 9] != kFrameClose) {
            ++trailerErrors;
            discard(1);
            ++droppedBytes;
            continue;
        }
        const std::uint8_t type = w[2];
        // The CRC covers the payload only. Each complete frame raises exactly one of the counters
        // in this chain.
        if (tav::crc16Reflected(w + 6, length, kCrcInitial) != readU16(w + 6 + length)) {
            ++crcErrors;
        } else if ((type & 0x0F) == 0) {
            ++payloadErrors;
        } else if ((type >> 4) != 0) {
            ++otherStreamFrames;
        } else if (!decodePayload(type, w[3], w + 6, length, blocks_)) {
            ++payloadErrors;
        } else {
            ++framesDecoded;
            // The callback runs while blocks_ is being read and the frame is still in the window,
            // so it must not call push on this parser.
            for (const TactileBlock& block : blocks_) {
                onBlock(block);
            }
        }
        discard(frameBytes);
    }
    // An empty window goes back to the start of the storage, which saves moving bytes later.
    if (fill() == 0) {
        begin_ = end_ = 0;
    }
}

}  // namespace huaweike
