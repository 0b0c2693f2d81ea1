// Arbitrary bytes from a tactile port. The FiSensor assembler accounts for every byte
// (in a frame, dropped, or held). The Huaweike parser gives the same counts whether it
// parses after each byte or after a whole run, never holds a whole window after a
// parse, and a payload that fails to decode leaves no blocks behind.
#include "tactile/fisensor/frame_assembler.h"
#include "tactile/huaweike/frame_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct HuaweikeCounts {
    std::uint64_t values[6];
    std::size_t blocks;
};

HuaweikeCounts parse(const std::uint8_t* data, std::size_t size, std::size_t piece)
{
    huaweike::FrameParser parser;
    std::size_t blocks = 0;
    const huaweike::FrameParser::BlockCallback count = [&](const huaweike::TactileBlock& block) {
        if (!block.hasData || block.part < 1 || block.part > 4) {
            __builtin_trap();
        }
        ++blocks;
    };
    for (std::size_t at = 0; at < size; at += piece) {
        parser.push(data + at, piece < size - at ? piece : size - at, count);
        if (parser.fill() >= huaweike::kWindowBytes) {
            __builtin_trap();
        }
    }
    return {{parser.framesDecoded, parser.otherStreamFrames, parser.crcErrors, parser.trailerErrors,
             parser.payloadErrors, parser.droppedBytes},
            blocks};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fisensor::FrameAssembler assembler;
    std::size_t offset = 0;
    std::size_t piece = 1;
    while (offset < size) {
        const std::size_t take = piece < size - offset ? piece : size - offset;
        assembler.push(data + offset, take, [](const fisensor::TaxelFrame&) {});
        offset += take;
        piece = piece * 5 % 251 + 1;
    }
    if (assembler.frames * fisensor::kFrameBytes + assembler.droppedBytes + assembler.fill != size) {
        __builtin_trap();
    }

    if (size > 0) {
        const HuaweikeCounts whole = parse(data, size, size);
        const HuaweikeCounts bytewise = parse(data, size, 1);
        for (int i = 0; i < 6; ++i) {
            if (whole.values[i] != bytewise.values[i]) {
                __builtin_trap();
            }
        }
        if (whole.blocks != bytewise.blocks) {
            __builtin_trap();
        }
    }

    if (size >= 2) {
        std::vector<huaweike::TactileBlock> blocks(1);
        if (!huaweike::decodePayload(data[0], data[1], data + 2, size - 2, blocks) && !blocks.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
