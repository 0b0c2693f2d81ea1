/*
 * Feeds byte streams to FrameAssembler and checks the frames it hands out, its error counters and
 * the bytes it still holds. A frame is 1129 bytes on the wire and opens with AA 55; when a
 * candidate's trailer is wrong, the assembler looks for a later start inside the bytes it has.
 * Streams are built from encodeFrame output and filler, then cut into pieces, since the result
 * must not depend on how reads split the data.
 */
#include "tactile/fisensor/frame_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fisensor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed shifts the whole pattern, so frames with different seeds can be told apart. Values stay
// in 0 to 159: seed 50 at taxel 20 gives 190 % 160 = 30.
TaxelFrame patternFrame(std::uint8_t seed)
{
    TaxelFrame taxels{};
    for (std::size_t i = 0; i < taxels.size(); ++i) {
        // Never AA, so no false start hides in a payload unless a case puts one there.
        taxels[i] = static_cast<std::uint8_t>((seed + i * 7) % 0xA0);
    }
    return taxels;
}

Bytes wire(const TaxelFrame& taxels)
{
    const auto frame = encodeFrame(taxels);
    return Bytes(frame.begin(), frame.end());
}

// Takes the left side by value and appends to that copy, so a chain of + leaves the named streams
// unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeated(std::size_t count, std::uint8_t value)
{
    return Bytes(count, value);
}

// The state of the assembler after the last piece; fill is the number of bytes it still holds.
struct Outcome {
    std::vector<TaxelFrame> frames;
    std::uint64_t trailerErrors = 0;
    std::uint64_t droppedBytes = 0;
    std::uint64_t fill = 0;
};

// Each call starts with a new assembler. The last piece may be short: 1129 bytes in pieces of 173
// are six full ones and one of 91. The piece size must not be zero, or the loop would not advance.
Outcome feed(const Bytes& stream, std::size_t pieceBytes)
{
    FrameAssembler assembler;
    Outcome out;
    for (std::size_t at = 0; at < stream.size(); at += pieceBytes) {
        assembler.push(stream.data() + at, std::min(pieceBytes, stream.size() - at),
                       [&](const TaxelFrame& frame) { out.frames.push_back(frame); });
    }
    // The assembler's own frame counter must agree with the number of callbacks.
    EXPECT_EQ(assembler.frames, out.frames.size());
    out.trailerErrors = assembler.trailerErrors;
    out.droppedBytes = assembler.droppedBytes;
    out.fill = assembler.fill;
    return out;
}

TEST(FiSensorFrameAssembler, StreamsAssembleAlikeInOneReadAndOneBytePerRead)
{
    const TaxelFrame a = patternFrame(1);
    const TaxelFrame b = patternFrame(50);
    const Bytes frameA = wire(a);
    const Bytes frameB = wire(b);
    // A false start: AA 55 a hundred bytes before a real frame.
    const Bytes falseStart = Bytes{0xAA, 0x55} + repeated(100, 0x11);
    // The counts follow from the 1129-byte frame. Cutting 600 bytes off leaves 529 to drop, with
    // no trailer error because no start was found. A false start costs its 2 + 100 bytes and one
    // error. A last AA is kept, because it may be the first half of a start pair split between
    // reads.
    struct Case {
        std::string name;
        Bytes stream;
        std::vector<TaxelFrame> frames;
        std::uint64_t trailerErrors;
        std::uint64_t droppedBytes;
        std::uint64_t fill;
    } const kCases[] = {
        {"two clean frames", frameA + frameB, {a, b}, 0, 0, 0},
        {"joined mid-frame", Bytes(frameA.begin() + 600, frameA.end()) + frameB, {b}, 0, 529, 0},
        {"AA AA 55 starts at the second AA", Bytes{0xAA} + frameA, {a}, 0, 1, 0},
        {"AA then another byte drops both", Bytes{0xAA, 0x12} + frameA, {a}, 0, 2, 0},
        {"false start resyncs to the real frame", falseStart + frameA + frameB, {a, b}, 1, 102, 0},
        {"no start pair after the first byte drops all", Bytes{0xAA, 0x55} + repeated(1127, 0x33), {}, 1, 1129, 0},
        {"a final AA stays as a start", Bytes{0xAA, 0x55} + repeated(1126, 0x33) + Bytes{0xAA}, {}, 1, 1128, 1},
        {"payload may hold AA 55 and 55 AA", wire([] {
             // Start and end pairs inside the payload must not disturb a frame that was entered at
             // its true start.
             TaxelFrame t = patternFrame(3);
             t[10] = 0xAA, t[11] = 0x55, t[20] = 0x55, t[21] = 0xAA;
             return t;
         }()),
         {[] {
             TaxelFrame t = patternFrame(3);
             t[10] = 0xAA, t[11] = 0x55, t[20] = 0x55, t[21] = 0xAA;
             return t;
         }()},
         0, 0, 0},
    };
    for (const Case& c : kCases) {
        // Whole, byte by byte, and in pieces of 173, which does not divide 1129, so the cuts fall
        // at shifting places in successive frames.
        for (const std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{173}}) {
            const Outcome out = feed(c.stream, piece);
            EXPECT_EQ(out.frames, c.frames) << c.name << ", pieces of " << piece;
            EXPECT_EQ(out.trailerErrors, c.trailerErrors) << c.name << ", pieces of " << piece;
            EXPECT_EQ(out.droppedBytes, c.droppedBytes) << c.name << ", pieces of " << piece;
            EXPECT_EQ(out.fill, c.fill) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(FiSensorFrameAssembler, ResyncDropsOnlyUpToTheFirstStartPairInTheCandidate)
{
    // A candidate whose trailer is wrong but which holds two later start pairs.
    Bytes stream = Bytes{0xAA, 0x55} + repeated(1127, 0x44);
    // The pair at 300 must become the new start and the one at 700 must stay in the data; skipping
    // to the later pair could lose a real frame.
    stream[300] = 0xAA;
    stream[301] = 0x55;
    stream[700] = 0xAA;
    stream[701] = 0x55;
    const Outcome out = feed(stream, stream.size());
    EXPECT_EQ(out.trailerErrors, 1U);
    EXPECT_EQ(out.droppedBytes, 300U);
    // The 829 bytes from the first pair onward are kept. They are too few for a whole candidate,
    // so there is no second trailer error.
    EXPECT_EQ(out.fill, 1129U - 300U);
}

}  // namespace
}  // namespace fisensor
