/*
 * Feeds hand-built byte streams to FrameParser and single payloads to decodePayload, without a
 * port or a session. The parser finds frames in a stream, checks length, trailer and CRC, and
 * passes blocks to a callback while its counters record what went wrong. The tests cut the same
 * stream into different pieces, since the result must not depend on where a read ends. The
 * decodePayload tests then cover the rules inside a frame: which payloads are refused, and how
 * blocks are merged or split by part.
 */
#include "glove/crc16.h"
#include "huaweike_packets.h"
#include "tactile/huaweike/frame_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace huaweike {
namespace {

using tactile::sim::Bytes;
using tactile::sim::HuaweikePayload;
using tactile::sim::huaweikeFrame;

// The left operand is taken by value, so shared frames such as good stay unchanged when cases are
// joined from them.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A left index fingertip, three points: the frame every case builds around.
Bytes goodFrame()
{
    // The nine axis values run from 1 to 9, so the third point is 7, 8, 9.
    return huaweikeFrame(HuaweikePayload(1, kPartFingertip, 2).threeAxis(1, 3, 1).bytes());
}

TEST(HuaweikeCrc, IsCrc16ArcOverThePayload)
{
    const std::string check = "123456789";
    // 0xBB3D is the well-known check value of this CRC for the digits 1 to 9, so it pins down
    // polynomial, bit order and start value at once.
    EXPECT_EQ(tav::crc16Reflected(reinterpret_cast<const std::uint8_t*>(check.data()), check.size(), 0), 0xBB3D);
}

// The cases fill these fields by position, so their order must match the expected lists.
struct Counts {
    std::uint64_t decoded = 0, crc = 0, trailer = 0, payload = 0, other = 0, dropped = 0;
    std::size_t blocks = 0;
};

// Pushes the stream in pieces, the last one possibly shorter; pieceBytes must be above 0 or the
// loop would not advance. The parser's counters keep adding up over calls, so pass a fresh parser
// to get the counts of one stream. Blocks are counted here, through the callback.
Counts parseAll(const Bytes& stream, std::size_t pieceBytes, FrameParser* parser)
{
    Counts out;
    for (std::size_t at = 0; at < stream.size(); at += pieceBytes) {
        parser->push(stream.data() + at, std::min(pieceBytes, stream.size() - at),
                     [&](const TactileBlock&) { ++out.blocks; });
    }
    out.decoded = parser->framesDecoded;
    out.crc = parser->crcErrors;
    out.trailer = parser->trailerErrors;
    out.payload = parser->payloadErrors;
    out.other = parser->otherStreamFrames;
    out.dropped = parser->droppedBytes;
    return out;
}

TEST(HuaweikeFrameParser, CountsEveryKindOfDamageOnceAndResynchronises)
{
    const Bytes good = goodFrame();
    // Only the last byte differs, so the opener, length and payload all look right until the
    // trailer is checked. The parser then gives up the opener and searches on, which drops the
    // whole frame byte by byte but counts one trailer error.
    Bytes badTrailer(good.begin(), good.end() - 1);
    badTrailer.push_back(0x00);  // ">" then a wrong byte
    Bytes badCrc = good;
    // Bytes 0 to 5 are the header, so index 7 lies in the payload. With the trailer intact the
    // frame is consumed as a unit, and none of its bytes count as dropped.
    badCrc[7] ^= 0x01;  // a payload byte: the CRC no longer matches
    const Bytes payload = HuaweikePayload(1, kPartFingertip, 2).threeAxis(1, 3, 1).bytes();
    // The length is stored low byte first: 04 00 is 4, and 01 04 in the next header is 0x0401 =
    // 1025. Both are out of range, so the six header bytes are dropped and the good frame behind
    // them is still found.
    const Bytes shortLength = {0x3C, 0x3C, 0x05, 0x00, 0x04, 0x00};
    const Bytes longLength = {0x3C, 0x3C, 0x05, 0x00, 0x01, 0x04};
    // In the stray < case the first two bytes already form an opener, one byte too early. The
    // length is then read from 00 and L, the real low byte, as L × 256. As L is at least 5 this is
    // 1280 or more and is refused, so one byte is dropped and the real opener comes next.
    struct Case {
        std::string name;
        Bytes stream;
        Counts expected;  // decoded, crc, trailer, payload, other, dropped, blocks
    } const kCases[] = {
        {"one frame", good, {1, 0, 0, 0, 0, 0, 1}},
        {"garbage before the frame", Bytes{0x01, 0x3E, 0x3C, 0x7F} + good, {1, 0, 0, 0, 0, 4, 1}},
        {"a stray < before the frame", Bytes{0x3C} + good, {1, 0, 0, 0, 0, 1, 1}},
        {"a wrong trailer loses one byte at a time", badTrailer + good,
         {1, 0, 1, 0, 0, badTrailer.size(), 1}},
        {"a wrong CRC skips the whole frame", badCrc + good, {1, 1, 0, 0, 0, 0, 1}},
        {"length 4 is searched past", shortLength + good, {1, 0, 0, 0, 0, 6, 1}},
        {"length 1025 is searched past", longLength + good, {1, 0, 0, 0, 0, 6, 1}},
        {"type 0x00 is a payload error", huaweikeFrame(payload, 0x00) + good, {1, 0, 0, 1, 0, 0, 1}},
        {"type 0x15 is another stream", huaweikeFrame(payload, 0x15) + good, {1, 0, 0, 0, 1, 0, 1}},
        {"an undecodable payload", huaweikeFrame(HuaweikePayload(1, 4, 2).scalars(1, 1, 1).bytes()) + good,
         {1, 0, 0, 1, 0, 0, 1}},
        {"all five fingertips", huaweikeFrame(HuaweikePayload(0, kPartAllFingertips, 0)
                                                  .threeAxis(1, 1, 1)
                                                  .threeAxis(1, 1, 2)
                                                  .threeAxis(1, 1, 3)
                                                  .threeAxis(1, 1, 4)
                                                  .threeAxis(1, 1, 5)
                                                  .bytes()),
         {1, 0, 0, 0, 0, 0, 5}},
        {"a lone < at the end waits", good + Bytes{0x3C}, {1, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : kCases) {
        // Whole stream, single bytes and sevens: the counts must be equal however the reads fall.
        for (const std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{7}}) {
            FrameParser parser;
            const Counts got = parseAll(c.stream, piece, &parser);
            const Counts& want = c.expected;
            const std::string where = c.name + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(got.decoded, want.decoded) << where;
            EXPECT_EQ(got.crc, want.crc) << where;
            EXPECT_EQ(got.trailer, want.trailer) << where;
            EXPECT_EQ(got.payload, want.payload) << where;
            EXPECT_EQ(got.other, want.other) << where;
            EXPECT_EQ(got.dropped, want.dropped) << where;
            EXPECT_EQ(got.blocks, want.blocks) << where;
        }
    }
}

TEST(HuaweikeFrameParser, ALoneOpenerAtAChunkEndCompletesWithTheNextChunk)
{
    const Bytes good = goodFrame();
    FrameParser parser;
    std::vector<TactileBlock> blocks;
    // The callback gets a reference, so the block is copied to be looked at after push returns.
    const FrameParser::BlockCallback keep = [&](const TactileBlock& b) { blocks.push_back(b); };
    parser.push(good.data(), 1, keep);
    // One byte is held and not judged, because an opener takes two.
    EXPECT_EQ(parser.fill(), 1U);
    parser.push(good.data() + 1, good.size() - 1, keep);
    ASSERT_EQ(blocks.size(), 1U);
    EXPECT_EQ(parser.fill(), 0U);
    EXPECT_EQ(blocks[0].side, 1);
    EXPECT_EQ(blocks[0].part, kPartFingertip);
    EXPECT_EQ(blocks[0].index, 2);
    ASSERT_EQ(blocks[0].points.size(), 3U);
    EXPECT_EQ(blocks[0].points[2].x, 7);
    EXPECT_EQ(blocks[0].points[2].z, 9);
}

TEST(HuaweikeFrameParser, TheLastByteWaitsForTheNextWhateverItIs)
{
    // Parsed after each byte, a lone byte is never judged; a run must end the same way.
    const Bytes garbage = {0x01, 0x02, 0x03, 0x3C, 0x04, 0x05};
    // 01, 02 and 03 are dropped, 3C goes because 04 follows it, and 04 goes too. The final 05 has
    // no successor yet and stays, which makes 5 dropped and 1 held.
    for (const std::size_t piece : {garbage.size(), std::size_t{1}}) {
        FrameParser parser;
        parseAll(garbage, piece, &parser);
        EXPECT_EQ(parser.droppedBytes, 5U) << piece;
        EXPECT_EQ(parser.fill(), 1U) << piece;
    }
}

TEST(HuaweikeFrameParser, WindowNeverHoldsMoreThanOneFrame)
{
    // A maximal header announcing 1024 bytes that never come right, then garbage.
    Bytes stream = {0x3C, 0x3C, 0x05, 0x00, 0x00, 0x04};
    stream.resize(6 + 5000, 0x11);
    FrameParser parser;
    std::size_t largest = 0;
    for (const std::uint8_t byte : stream) {
        parser.push(&byte, 1, [](const TactileBlock&) {});
        // Measured after every byte, since the peak comes just before the bad trailer is noticed.
        largest = std::max(largest, parser.fill());
    }
    EXPECT_LT(largest, kWindowBytes);
    // The filler 0x11 cannot form another opener, so the trailer fails just once.
    EXPECT_EQ(parser.trailerErrors, 1U);
    // Each byte is either dropped or still held; none is lost from the count.
    EXPECT_EQ(parser.droppedBytes, stream.size() - parser.fill());
}

TEST(HuaweikeDecodePayload, AcceptsOnlyWellFormedPayloads)
{
    using P = HuaweikePayload;
    // The cases mark the limits: 1 to 255 points per block, index 0 for the palm and 1 to 5 for a
    // finger, at most five blocks for part 5, and a sparse block only on its own. The upper two
    // bits of the kind decide its meaning: 0x7F (01) is scalar, 0xBF (10) is three-axis, while
    // 0x3F (00) and 0xC0 (11) are refused.
    struct Case {
        std::string name;
        Bytes payload;
        std::uint8_t type;
        // For scalars the low two bits give the width and the next two the layout: 0x04 is layout
        // 1, sparse, and 0x08 is layout 2, refused. Three-axis blocks ignore the flags, so even
        // 0xFF passes.
        std::uint8_t flags;
        bool valid;
    } const kCases[] = {
        {"no blocks", P(1, 1, 1).bytes(), 0x05, 0, false},
        {"trailing byte", P(1, 1, 1).scalars(1, 2, 1).extraByte(0).bytes(), 0x05, 0, false},
        {"block header cut short", P(1, 1, 1).scalars(1, 2, 1).blockCount(2).bytes(), 0x05, 0, false},
        {"data cut short", [] {
             Bytes b = P(1, 1, 1).threeAxis(1, 2, 1).bytes();
             // The block header now promises one byte more than the payload holds.
             b.pop_back();
             return b;
         }(), 0x05, 0, false},
        {"zero points", P(1, 1, 1).scalars(0, 3, 1).bytes(), 0x05, 0, false},
        {"255 points", P(1, 4, 0).scalars(15, 17, 1).bytes(), 0x05, 0, true},
        {"256 points", P(1, 4, 0).scalars(16, 16, 1).bytes(), 0x05, 0, false},
        {"kind 0x3F", P(1, 1, 1).scalars(1, 1, 1, 0, 0x3F).bytes(), 0x05, 0, false},
        {"kind 0xC0", P(1, 1, 1).threeAxis(1, 1, 1, 0xC0).bytes(), 0x05, 0, false},
        {"kind 0x7F is scalar", P(1, 1, 1).scalars(1, 1, 1, 0, 0x7F).bytes(), 0x05, 0, true},
        {"kind 0xBF is three-axis", P(1, 1, 1).threeAxis(1, 1, 1, 0xBF).bytes(), 0x05, 0, true},
        {"scalar width 2", P(1, 1, 1).scalars(1, 1, 1).bytes(), 0x05, 0x02, false},
        {"scalar layout 2", P(1, 1, 1).scalars(1, 1, 1).bytes(), 0x05, 0x08, false},
        {"scalar layout 3", P(1, 1, 1).scalars(1, 1, 1).bytes(), 0x05, 0x0C, false},
        {"three-axis ignores any flags", P(1, 1, 1).threeAxis(1, 1, 1).bytes(), 0x05, 0xFF, true},
        {"part 5 with six blocks", [] {
             P p(1, 5, 0);
             for (int i = 0; i < 6; ++i) p.threeAxis(1, 1, i);
             return p.bytes();
         }(), 0x05, 0, false},
        {"part 5 with a scalar", P(1, 5, 0).threeAxis(1, 1, 1).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"sparse with another block", P(1, 2, 3).sparse(2, 2, 1).sparse(1, 1, 0).bytes(), 0x05, 0x04, false},
        {"sparse alone", P(1, 2, 3).sparse(2, 2, 1).bytes(), 0x05, 0x04, true},
        {"three-axis with a scalar", P(1, 2, 3).threeAxis(1, 1, 1).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"palm with index 2", P(1, 4, 2).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"fingertip index 0", P(1, 1, 0).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"fingertip index 6", P(1, 1, 6).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"part 0", P(1, 0, 1).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"part 6", P(1, 6, 1).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"part 7", P(1, 7, 0).scalars(1, 1, 1).bytes(), 0x05, 0, false},
        {"type 0x00", P(1, 1, 1).scalars(1, 1, 1).bytes(), 0x00, 0, false},
        {"type 0x15", P(1, 1, 1).scalars(1, 1, 1).bytes(), 0x15, 0, false},
        {"one byte", Bytes{0x91}, 0x05, 0, false},
    };
    for (const Case& c : kCases) {
        // Starts with one block inside, so that a refusal which forgot to clear the list would
        // show.
        std::vector<TactileBlock> out(1);  // cleared on every path
        const bool valid = decodePayload(c.type, c.flags, c.payload.data(), c.payload.size(), out);
        EXPECT_EQ(valid, c.valid) << c.name;
        if (!c.valid) {
            EXPECT_TRUE(out.empty()) << c.name;
        }
    }
}

TEST(HuaweikeDecodePayload, MergesAndSplitsBlocksByPart)
{
    std::vector<TactileBlock> out;
    // Two scalar blocks, 2 × 3 with values 1 to 6 and 4 × 1 with 7 to 10, become one block of ten
    // values in payload order.
    const Bytes middle = HuaweikePayload(1, kPartFingerMiddle, 3).scalars(2, 3, 1).scalars(4, 1, 7).bytes();
    ASSERT_TRUE(decodePayload(0x05, 0, middle.data(), middle.size(), out));
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].part, kPartFingerMiddle);
    EXPECT_EQ(out[0].index, 3);
    EXPECT_EQ(out[0].side, 1);
    EXPECT_EQ(out[0].values, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // Flag 0x01 selects two-byte values. They are read as unsigned: 0xFFFE stays 65534 and does
    // not become -2.
    const Bytes wide = HuaweikePayload(0, kPartPalm, 0).scalars(1, 2, 0xFFFE, 1).bytes();
    ASSERT_TRUE(decodePayload(0x05, 0x01, wide.data(), wide.size(), out));
    EXPECT_EQ(out[0].values, (std::vector<std::int32_t>{0xFFFE, 0xFFFF}));
    EXPECT_EQ(out[0].side, 0);

    HuaweikePayload all(0, kPartAllFingertips, 0);
    for (int i = 0; i < 5; ++i) {
        all.threeAxis(1, 2, -10 * i);
    }
    const Bytes tips = all.bytes();
    ASSERT_TRUE(decodePayload(0x05, 0, tips.data(), tips.size(), out));
    ASSERT_EQ(out.size(), 5U);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i].part, kPartFingertip);
        // The payload carries index 0 for all five; the finger number comes from the block's
        // position, starting at 1.
        EXPECT_EQ(out[i].index, i + 1);
        EXPECT_TRUE(out[i].threeAxis);
        ASSERT_EQ(out[i].points.size(), 2U);
        EXPECT_EQ(out[i].points[0].x, -10 * i);
    }

    const Bytes sparse = HuaweikePayload(1, kPartFingerPad, 5).sparse(3, 3, 4, 1).bytes();
    // Flags 0x05 combine sparse (0x04) with two-byte values (0x01). The block is accepted and
    // marked as having data, but its values are left undecoded.
    ASSERT_TRUE(decodePayload(0x05, 0x05, sparse.data(), sparse.size(), out));
    ASSERT_EQ(out.size(), 1U);
    EXPECT_TRUE(out[0].sparse);
    EXPECT_TRUE(out[0].hasData);
    EXPECT_TRUE(out[0].values.empty());
}

}  // namespace
}  // namespace huaweike
