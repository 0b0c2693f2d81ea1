/*
 * Drives the runtime core with synthetic packets and checks which frames come out, in what order
 * and with what numbering. The helpers build packet bytes, cut them into chunks and switch a
 * channel into the latched state, and the tests compare the resulting frame lists. Processing
 * appends to the caller's frame list, so frames from successive chunks add up there. Bytes count
 * only once initialisation has begun and completed, and an unfinished packet waits in the parser
 * for the next chunk. The last tests check how settings are stored and passed on to solver
 * engines.
 */
#include "api/runtime_impl.h"

#include "glove_stream/glove_packet_encoder.h"
#include "glove_stream/mixed_stream.h"
#include "support/fake_solver_engine.h"
#include "support/streaming_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tavelin_magsensor;
using tavelin_magsensor::test_support::FakeSolverEngine;
using tavelin_magsensor::test_support::makeStreamingRuntime;
using tavelin_magsensor::test_support::sameFrame;

namespace {

// The generator is seeded afresh on each call, so equal arguments give equal bytes. Counters run
// upward from firstCounter, one step per packet.
std::vector<std::uint8_t> packets(std::uint16_t type, int count, int firstCounter = 0)
{
    std::mt19937 rng(11);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        glove_stream::appendPacket(bytes,
                                   glove_stream::randomPacket(rng, type, static_cast<std::int16_t>(firstCounter + i)));
    }
    return bytes;
}

// Walks through the chunk sizes cyclically, so a short list can cut up a long stream; {1} means
// byte by byte. The list must not be empty, because its size is the divisor, and needs a size
// above zero for the offset to advance. The final chunk is shortened to what is left.
std::vector<Frame> feedInChunks(RuntimeImpl& runtime, const std::vector<std::uint8_t>& bytes,
                                const std::vector<std::size_t>& chunkSizes)
{
    std::vector<Frame> all;
    std::size_t offset = 0;
    std::size_t next = 0;
    while (offset < bytes.size()) {
        const std::size_t n = std::min(chunkSizes[next++ % chunkSizes.size()], bytes.size() - offset);
        runtime.processBytes(bytes.data() + offset, n, &all, nullptr);
        offset += n;
    }
    return all;
}

// Sets the flags directly, without a disturbed signal or a solver engine. On channels 0 to 4 this
// makes the next chunk run as a batch unless pure magnetic mode is on.
void latchDisturbance(RuntimeImpl& runtime, int channel)
{
    ChannelState& state = runtime.channel(channel);
    state.enabled = 1;
    state.fusionEnabled = 1;
    state.disturbanceLatch = 1;
}

} // namespace

TEST(RuntimeCore, MixedStreamGivesTheSameFramesWholeByteByByteAndInRandomChunks)
{
    const auto stream = glove_stream::makeMixedStream(1000, 77);

    auto wholeRuntime = makeStreamingRuntime();
    std::vector<Frame> whole;
    // The return value counts the packets decoded in this call; the damaged or foreign parts of
    // the stream must add nothing to it.
    EXPECT_EQ(wholeRuntime->processBytes(stream.bytes.data(), stream.bytes.size(), &whole, nullptr),
              static_cast<int>(stream.goodPackets.size()));

    auto bytewiseRuntime = makeStreamingRuntime();
    const auto bytewise = feedInChunks(*bytewiseRuntime, stream.bytes, {1});

    std::mt19937 rng(3);
    std::vector<std::size_t> randomSizes(200);
    for (auto& n : randomSizes) {
        // Sizes run from 1 to 1500. The added 1 rules out empty chunks, and the fixed seed keeps
        // the cuts the same from run to run.
        n = 1 + rng() % 1500;
    }
    auto chunkedRuntime = makeStreamingRuntime();
    const auto chunked = feedInChunks(*chunkedRuntime, stream.bytes, randomSizes);

    ASSERT_EQ(whole.size(), stream.goodPackets.size());
    ASSERT_EQ(bytewise.size(), whole.size());
    ASSERT_EQ(chunked.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // Frame numbers start at 1 and have no gaps, whatever lay between the good packets.
        ASSERT_EQ(whole[i].frameIndex, static_cast<int>(i + 1));
        ASSERT_TRUE(sameFrame(whole[i], bytewise[i]));
        ASSERT_TRUE(sameFrame(whole[i], chunked[i]));
    }
}

TEST(RuntimeCore, PerPacketAndBatchModesEmitOneFramePerPacketInOrder)
{
    const auto bytes = packets(glove_stream::kTypeSampleTime, 3);
    struct Case {
        const char* name;
        // Channels 0 to 4 are the fingers and 5 is the forearm, so a latch on 2 selects the batch
        // and a latch on 5 does not.
        int latchedChannel; // -1: none
        bool pureMag;
    } const kCases[] = {
        {"per packet", -1, false},
        {"batch: a finger latched as disturbed", 2, false},
        {"forearm latch keeps per-packet mode", 5, false},
        {"pure magnetic keeps per-packet mode", 2, true},
    };
    std::vector<Frame> reference;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto runtime = makeStreamingRuntime();
        if (c.latchedChannel >= 0) {
            latchDisturbance(*runtime, c.latchedChannel);
        }
        runtime->setEnablePureMag(c.pureMag);
        std::vector<Frame> frames;
        std::vector<std::uint64_t> times;
        // The three packets go in as one chunk, because a batch can only form from packets that
        // arrive together.
        ASSERT_EQ(runtime->processBytes(bytes.data(), bytes.size(), &frames, &times), 3);
        ASSERT_EQ(times.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(frames[i].frameIndex, i + 1);
            EXPECT_EQ(frames[i].sampleCounter, i);
            EXPECT_NE(times[i], 0u);
        }
        // The first case runs per packet and becomes the yardstick, so it has to stay first in the
        // table.
        if (reference.empty()) {
            reference = frames;
        }
        const bool batch = c.latchedChannel >= 0 && c.latchedChannel < 5 && !c.pureMag;
        for (int i = 0; i < 3; ++i) {
            if (batch && i < 2) {
                // A queued frame shows the transmitter attitude after the whole batch.
                EXPECT_TRUE(std::equal(frames[i].txQuat, frames[i].txQuat + 4, frames[2].txQuat));
                // Frames 0 and 1 carry the attitude of frame 2 here. Once that is checked, the
                // reference value is put in its place so that sameFrame can compare the remaining
                // fields.
                std::copy(reference[i].txQuat, reference[i].txQuat + 4, frames[i].txQuat);
            }
            EXPECT_TRUE(sameFrame(frames[i], reference[i]));
        }
    }
}

TEST(RuntimeCore, ChunkWithoutACompletePacketAppendsNothing)
{
    auto runtime = makeStreamingRuntime();
    // The latch asks for batch mode, where frames are queued; a chunk with no finished packet must
    // still give none.
    latchDisturbance(*runtime, 0);
    const auto bytes = packets(glove_stream::kTypeSixChannels, 1);
    std::vector<Frame> frames;
    EXPECT_EQ(runtime->processBytes(bytes.data(), bytes.size() - 1, &frames, nullptr), 0);
    EXPECT_TRUE(frames.empty());
    // The missing last byte completes the packet, which shows that the parser kept the earlier
    // bytes.
    EXPECT_EQ(runtime->processBytes(&bytes.back(), 1, &frames, nullptr), 1);
}

TEST(RuntimeCore, BytesGivenBeforeInitialisationAreNotBuffered)
{
    RuntimeImpl runtime;
    glove_stream::PacketFields quiet; // an all-zero payload cannot fake a sync pair
    std::vector<std::uint8_t> bytes;
    glove_stream::appendPacket(bytes, quiet);
    glove_stream::appendPacket(bytes, quiet);
    // A quarter of two equal packets is half of the first one. The remaining one and a half
    // packets can therefore yield a single frame.
    const std::size_t half = bytes.size() / 4;
    std::vector<Frame> frames;
    EXPECT_EQ(runtime.processBytes(bytes.data(), half, &frames, nullptr), 0);
    runtime.beginInitialisation(120.0, Right);
    runtime.completeInitialisation();
    // The first packet's start was discarded, so only the second one decodes.
    EXPECT_EQ(runtime.processBytes(bytes.data() + half, bytes.size() - half, &frames, nullptr), 1);
}

TEST(RuntimeCore, ResetRestartsNumberingAndEmptiesTheQueues)
{
    auto runtime = makeStreamingRuntime();
    const auto bytes = packets(glove_stream::kTypeFiveChannels, 4, 500);
    std::vector<Frame> frames;
    // Holding back 5 bytes leaves three whole packets and a fourth waiting in the parser when
    // reset is called.
    ASSERT_EQ(runtime->processBytes(bytes.data(), bytes.size() - 5, &frames, nullptr), 3);
    runtime->postStatusMessage("status", false);

    runtime->reset();
    EXPECT_TRUE(runtime->pollStatusMessages().empty());
    EXPECT_TRUE(runtime->pollAttitudeSourceSamples().empty());
    frames.clear();
    // The unfinished fourth packet was dropped with the parser state.
    EXPECT_EQ(runtime->processBytes(bytes.data() + bytes.size() - 5, 5, &frames, nullptr), 0);
    ASSERT_EQ(runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr), 4);
    EXPECT_EQ(frames[0].frameIndex, 1);
    // The packets were built with counters 500 to 503, yet the samples are numbered from 0 after
    // the reset.
    EXPECT_EQ(frames[0].sampleCounter, 0);
    EXPECT_EQ(frames[3].sampleCounter, 3);
    // The repeat rule starts over too: the same text is queued again at once.
    runtime->postStatusMessage("status", false);
    EXPECT_EQ(runtime->pollStatusMessages().size(), 1u);
}

TEST(RuntimeCore, InitialisationStoresRateAndHandSide)
{
    struct Case {
        double rateHz;
        std::int32_t hand;
        double storedRateHz;
        bool left;
    } const kCases[] = {
        {120.0, Right, 120.0, false},
        {0.0, Left, 100.0, true},
        {-5.0, Right, 100.0, false},
        {std::nan(""), 2, 100.0, true},
    };
    // Rates of zero, below zero and NaN are replaced by 100 Hz. The hand value is stored as given,
    // and 2 counts as left because it is not Right. Beginning alone does not make the runtime
    // initialised; completeInitialisation must follow.
    for (const auto& c : kCases) {
        RuntimeImpl runtime;
        runtime.beginInitialisation(c.rateHz, c.hand);
        EXPECT_EQ(runtime.sampleRateHz(), c.storedRateHz);
        EXPECT_EQ(runtime.handedness(), c.hand);
        EXPECT_EQ(runtime.leftHand(), c.left);
        EXPECT_FALSE(runtime.initialised());
    }
}

TEST(RuntimeCore, ZeroVelocitySwitchAndInterferenceOptionsReachFusedChannelsOnly)
{
    RuntimeImpl runtime;
    auto engine = std::make_unique<FakeSolverEngine>();
    // The channel takes ownership of the engine below, so this plain pointer is valid only while
    // the runtime keeps it.
    FakeSolverEngine* fused = engine.get();
    runtime.channel(1).enabled = 1;
    runtime.channel(1).fusionEnabled = 1;
    runtime.channel(1).solverEngine = std::move(engine);
    runtime.channel(2).enabled = 1; // magnetic only

    runtime.setEnableZupt(false);
    EXPECT_EQ(fused->zuptCalls, std::vector<bool>{false});
    // The switch is stored for each channel, even a disabled one, while the engine call goes to
    // the fused channel.
    for (int c = 0; c < kChannelCount; ++c) {
        EXPECT_FALSE(runtime.channel(c).solverSettings.zuptEnabled) << c;
    }

    struct Case {
        const char* name;
        // The first four options map in order to the criteria array and the fifth to solveFailure.
        // The last two stay in the runtime: switching them off leaves the engine's values at 1.
        MagInterfOptions options;
        std::array<std::uint8_t, 4> criteria;
        std::uint8_t solveFailure;
    } const kCases[] = {
        {"all on", {}, {1, 1, 1, 1}, 1},
        {"attitude IMU off", {false, true, true, true, true, true, true}, {0, 1, 1, 1}, 1},
        {"position jump off", {true, true, true, false, true, true, true}, {1, 1, 1, 0}, 1},
        {"solve failure off", {true, true, true, true, false, true, true}, {1, 1, 1, 1}, 0},
        {"runtime-only criteria off", {true, true, true, true, true, false, false}, {1, 1, 1, 1}, 1},
    };
    for (const auto& c : kCases) {
        fused->criteriaCalls.clear();
        runtime.setMagInterfOptions(c.options);
        ASSERT_EQ(fused->criteriaCalls.size(), 1u) << c.name;
        EXPECT_EQ(fused->criteriaCalls[0].criteria, c.criteria) << c.name;
        EXPECT_EQ(fused->criteriaCalls[0].solveFailure, c.solveFailure) << c.name;
    }
}
