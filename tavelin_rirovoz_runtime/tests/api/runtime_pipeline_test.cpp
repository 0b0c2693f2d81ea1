// The per-packet pipeline on synthetic glove streams: magnetic-only poses and their fallback,
// the automatic gyroscope bias, the fast-rotation flags.

#include "api/runtime_impl.h"

#include "glove_stream/glove_synth.h"
#include "support/streaming_runtime.h"

#include "alloc_counter/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavelin_magsensor;

namespace {

// Feeds the bytes as a single chunk and returns just the frames of this call. The runtime keeps
// its state, so consecutive calls continue one stream.
std::vector<Frame> run(RuntimeImpl& runtime, const std::vector<std::uint8_t>& bytes)
{
    std::vector<Frame> frames;
    runtime.processBytes(bytes.data(), bytes.size(), &frames, nullptr);
    return frames;
}

bool finiteBlock(const FrameChannel& b)
{
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(b.position[k]) || !std::isfinite(b.velocity[k]) || !std::isfinite(b.euler[k])) {
            return false;
        }
    }
    return rot::isFinite({b.quat[0], b.quat[1], b.quat[2], b.quat[3]});
}

// A hand lying still: every receiver at its place of the layout with a fixed attitude.
glove_stream::GloveSynthSettings stillHand(bool fused)
{
    return glove_stream::heldStill(fused ? glove_stream::fusedHandSettings(false, 0.0)
                                         : glove_stream::movingHandSettings(false, 0.0));
}

// The words a receiver sends when no transmitter coil reaches it: its offsets alone.
std::array<std::int16_t, 9> noSignalWords(const CalibParams& calib)
{
    // The words encode exactly the offsets that the calibration describes, so removing them leaves
    // a coupling of about zero, within half a word of rounding. They are laid out row by row:
    // offsets(1, 2) goes to words[5].
    const Eigen::Matrix3d offsets = calib.R_ortho * (calib.bias.replicate<1, 3>() + calib.C_elec);
    std::array<std::int16_t, 9> words{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            words[3 * k + i] = static_cast<std::int16_t>(std::lround(offsets(k, i) / kCouplingPerWord));
        }
    }
    return words;
}

// Sets up the channels that the glove has, with the same calibration the glove uses to synthesise
// its words. Without that match the solved poses would not follow the trajectories.
std::unique_ptr<RuntimeImpl> runtimeFor(const glove_stream::GloveSynth& glove)
{
    auto runtime = test_support::makeStreamingRuntime(120.0, Right);
    for (int c = 0; c < 6; ++c) {
        if (glove.hasChannel(c)) {
            runtime->setupChannel(c, glove.calib(c));
        }
    }
    return runtime;
}

} // namespace

TEST(MagneticOnlyPath, NonFiniteOutputPoseIsNeverValid)
{
    struct Case {
        const char* name;
        // Changes a copy of the calibration; the glove goes on synthesising from the intact one.
        // The signal of channel 1 is therefore good, and what breaks is the runtime's own
        // calculation with the spoilt values.
        void (*spoil)(CalibParams&);
    } const kCases[] = {
        {"position overflows", [](CalibParams& p) { p.T_pos_rigid(0, 0) = 1e308; }},
        {"attitude transform not finite", [](CalibParams& p) { p.R_att_rigid(1, 1) = std::nan(""); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        glove_stream::GloveSynth glove(glove_stream::movingHandSettings(false));
        auto runtime = runtimeFor(glove);
        CalibParams spoilt = glove.calib(1);
        c.spoil(spoilt);
        // Replaces the setup made by runtimeFor and has to come before the first packet.
        runtime->setupChannel(1, spoilt);
        const auto frames = run(*runtime, glove.bytes(0, 60));
        ASSERT_EQ(frames.size(), 60u);
        for (const Frame& frame : frames) {
            EXPECT_EQ(frame.channels[1].valid, 0);
            for (const FrameChannel& block : frame.channels) {
                // An invalid block may hold anything; a valid one must be finite throughout.
                EXPECT_TRUE(!block.valid || finiteBlock(block));
            }
        }
        EXPECT_EQ(frames.back().channels[2].valid, 1); // the others are unharmed
    }
}

TEST(MagneticOnlyPath, LostSolutionHoldsTheLastPoseAndNeverInventsOne)
{
    glove_stream::GloveSynth glove(glove_stream::movingHandSettings(false));
    auto runtime = runtimeFor(glove);
    std::vector<std::uint8_t> bytes;
    // Channel 3 has no signal in samples 0 to 9, before it ever had a pose. Channel 2 loses its
    // signal in samples 30 to 34, after it has been tracked, so it has a pose to fall back on.
    for (std::uint32_t i = 0; i < 40; ++i) {
        glove_stream::PacketFields fields = glove.sample(i);
        if (i >= 30 && i < 35) {
            fields.couplingWords[2] = noSignalWords(glove.calib(2)); // channel 2 loses its signal for five samples
        }
        if (i < 10) {
            fields.couplingWords[3] = noSignalWords(glove.calib(3)); // channel 3 has none at the start
        }
        glove_stream::appendPacket(bytes, fields);
    }
    const auto frames = run(*runtime, bytes);
    ASSERT_EQ(frames.size(), 40u);
    for (int i = 0; i < 10; ++i) {
        // With no earlier pose to hold, the channel must stay invalid.
        EXPECT_EQ(frames[i].channels[3].valid, 0) << i;
    }
    EXPECT_EQ(frames[12].channels[3].valid, 1);
    // Frame 29 is the last one solved before the gap, and the five frames after it must repeat its
    // pose exactly.
    const FrameChannel& last = frames[29].channels[2];
    ASSERT_EQ(last.valid, 1);
    for (int i = 30; i < 35; ++i) {
        const FrameChannel& held = frames[i].channels[2];
        EXPECT_EQ(held.valid, 1) << i;
        EXPECT_EQ(held.disturbed, 0) << i;
        EXPECT_EQ(held.confidence, 1.0f) << i;
        // The held pose is a standstill, so the velocity must be zero and not the last measured
        // one.
        EXPECT_EQ(held.velocity[0], 0.0) << i;
        EXPECT_TRUE(std::equal(last.position, last.position + 3, held.position)) << i;
        EXPECT_TRUE(std::equal(last.quat, last.quat + 4, held.quat)) << i;
    }
    EXPECT_NE(frames[36].channels[2].position[0], last.position[0]); // tracking again
}

TEST(MagneticOnlyPath, SolutionOnTheWrongSideIsMirroredAndTheTrackReseeded)
{
    struct Case {
        const char* name;
        int channel;
        Eigen::Vector3d truthMm; // its mirror lies inside the solver's gate but outside the hand
        bool mirrorUsable;
    } const kCases[] = {
        {"index", 1, {45, 5, -10}, true},
        {"forearm", 5, {10, -45, -8}, true},
        // The solver's pick is high on the far side of a right palm, its mirror too far back.
        {"thumb with an implausible mirror", 0, {-5, -75, -15}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        glove_stream::GloveSynthSettings settings;
        // Because both sides fit the signal equally well, the solver cannot tell them apart by
        // itself; the side has to be decided by where the hand can be.
        CalibParams calib = glove_stream::idealCalib(); // a pure dipole: p and -p fit alike
        calib.M_tx *= 0.05;
        settings.calib[c.channel] = calib;
        // The table is in millimetres and the solver works in metres.
        const CoilPose truth{c.truthMm / 1000.0, rot::normalized({0.1, 0.2, 0.3, 0.9})};
        settings.trajectory[c.channel] = [truth](double) { return truth; };
        glove_stream::GloveSynth glove(settings);
        auto runtime = runtimeFor(glove);

        const Eigen::Vector3d mirrorSeedM = -truth.positionM;
        // Starting the track at the mirrored position makes the first solution land on the wrong
        // side. For the index finger at (45, 5, -10) mm the seed is (-45, -5, 10) mm.
        runtime->channel(c.channel).coilSolver.resetTrack(&mirrorSeedM);
        const auto frames = run(*runtime, glove.bytes(0, 3));
        ASSERT_EQ(frames.size(), 3u);
        const FrameChannel& first = frames[0].channels[c.channel];
        if (!c.mirrorUsable) {
            EXPECT_EQ(first.valid, 0);
            EXPECT_EQ(first.disturbed, 0);
            EXPECT_EQ(first.confidence, 1.0f);
            // The solver did solve, and is left on its side: no re-seed.
            EXPECT_LT((runtime->channel(c.channel).coilSolver.pose().positionM - mirrorSeedM).norm(), 1e-3);
            continue;
        }
        ASSERT_EQ(first.valid, 1);
        // The output must already be on the true side in the first frame, within 0.5 mm.
        EXPECT_LT((Eigen::Vector3d(first.position[0], first.position[1], first.position[2]) - c.truthMm).norm(), 0.5);
        // From then on the solver itself tracks the true side.
        EXPECT_LT((runtime->channel(c.channel).coilSolver.pose().positionM - truth.positionM).norm(), 1e-3);
        EXPECT_EQ(frames[2].channels[c.channel].valid, 1);
    }
}

TEST(AutoGyroBias, LocksOnTheTwoHundredthStillSampleWithItsMean)
{
    glove_stream::GloveSynthSettings settings = stillHand(false);
    // At 0.14 deg/s per word these are 2, -1 and 5 words. Rounding adds no error, which allows the
    // tight tolerance below.
    settings.txGyroBiasDps = {0.28, -0.14, 0.7}; // whole words: the mean is exact
    glove_stream::GloveSynth glove(settings);
    auto runtime = runtimeFor(glove);
    // The windows fill on the tenth sample, so the run of 200 ends on the 209th.
    run(*runtime, glove.bytes(0, 208));
    EXPECT_FALSE(runtime->gyroBias().done(GyroBiasEstimator::kTransmitterSlot));
    // The receivers are magnetic-only here and show as a dash. They are not counted, so the total
    // is 1, the transmitter alone.
    EXPECT_EQ(runtime->autoGyroBiasStatusMessage(), "自动零偏: TX=采集中 RX=[-,-,-,-,-,-] 已锁0/1 (strict静止满200帧估一次)");
    EXPECT_TRUE(runtime->pollStatusMessages().empty());
    // Index 208 is the 209th sample: nine to begin filling the windows, then 200 still ones.
    run(*runtime, glove.bytes(208, 1));
    ASSERT_TRUE(runtime->gyroBias().done(GyroBiasEstimator::kTransmitterSlot));
    const Eigen::Vector3d bias = runtime->gyroBias().slot(GyroBiasEstimator::kTransmitterSlot).gyroBiasDps;
    EXPECT_NEAR(bias.x(), 2 * 0.14, 1e-12);
    EXPECT_NEAR(bias.y(), -1 * 0.14, 1e-12);
    EXPECT_NEAR(bias.z(), 5 * 0.14, 1e-12);
    EXPECT_EQ(runtime->pollStatusMessages(),
              std::vector<std::string>{"自动零偏(TX) | gyro_bias_dps=[0.2800,-0.1400,0.7000] | 窗=200（仅一次）"});
    EXPECT_EQ(runtime->autoGyroBiasStatusMessage(), "自动零偏: TX=已锁定 RX=[-,-,-,-,-,-] 已锁1/1 (strict静止满200帧估一次)");

    // After a reset every sensor is estimated, and announced, again.
    runtime->reset();
    // The reset also drops the locked bias, so the full 209 samples are needed again. The same
    // announcement is queued anew because the repeat rule starts over.
    EXPECT_FALSE(runtime->gyroBias().done(GyroBiasEstimator::kTransmitterSlot));
    run(*runtime, glove.bytes(0, 209));
    EXPECT_EQ(runtime->pollStatusMessages().size(), 1u);
}

TEST(AutoGyroBias, OneMovingSampleRestartsTheRun)
{
    glove_stream::GloveSynth glove(stillHand(false));
    auto runtime = runtimeFor(glove);
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < 400; ++i) {
        glove_stream::PacketFields fields = glove.sample(i);
        // By now the run holds 141 samples, from index 9 to 149. They must count for nothing
        // afterwards; if they did, the lock would come well before sample 359.
        if (i == 150) {
            fields.imuWords[6][3] = 1000; // 140 deg/s for one sample
        }
        glove_stream::appendPacket(bytes, fields);
    }
    // The bad sample stays in the rate window until sample 160, which starts the run again.
    const std::size_t packetBytes = bytes.size() / 400;
    // The first 359 packets end at sample 358. Counted from 160 that makes 199 still samples, one
    // too few; the next packet brings the 200th.
    run(*runtime, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 359 * packetBytes));
    EXPECT_FALSE(runtime->gyroBias().done(GyroBiasEstimator::kTransmitterSlot));
    run(*runtime, std::vector<std::uint8_t>(bytes.begin() + 359 * packetBytes, bytes.begin() + 360 * packetBytes));
    EXPECT_TRUE(runtime->gyroBias().done(GyroBiasEstimator::kTransmitterSlot));
}

TEST(AutoGyroBias, FusedReceiversAreEstimatedAndListed)
{
    glove_stream::GloveSynthSettings settings = stillHand(true);
    settings.trajectory[5] = nullptr; // no forearm
    const auto moving = glove_stream::movingHandSettings(false);
    for (int c : {0, 2, 4}) {
        // Takes over just the trajectory, so these channels remain fused and are listed as
        // estimated but unlocked.
        settings.trajectory[c] = moving.trajectory[c]; // these never hold still
    }
    glove_stream::GloveSynth glove(settings);
    auto runtime = runtimeFor(glove);
    EXPECT_EQ(runtime->autoGyroBiasStatusMessage(), "自动零偏: TX=采集中 RX=[0,0,0,0,0,-] 已锁0/6 (strict静止满200帧估一次)");
    // 240 samples are more than the 209 needed. The transmitter and receivers 1 and 3 lock; 0, 2
    // and 4 keep moving. The total of 6 is the transmitter plus five fingers.
    run(*runtime, glove.bytes(0, 240));
    EXPECT_EQ(runtime->autoGyroBiasStatusMessage(), "自动零偏: TX=已锁定 RX=[0,1,0,1,0,-] 已锁3/6 (strict静止满200帧估一次)");
    std::vector<std::string> messages;
    for (const std::string& text : runtime->pollStatusMessages()) {
        if (text.rfind("自动零偏", 0) == 0) { // the index finger's heading lines come every frame
            messages.push_back(text);
        }
    }
    ASSERT_EQ(messages.size(), 3u);
    // A search backwards from position 0 can match at the start alone, so this tests for a prefix.
    // The texts must come in the order transmitter, then receivers by number.
    EXPECT_EQ(messages[0].rfind("自动零偏(TX) | ", 0), 0u);
    EXPECT_EQ(messages[1].rfind("自动零偏(RX1) | gyro_bias_dps=[", 0), 0u);
    EXPECT_EQ(messages[2].rfind("自动零偏(RX3) | ", 0), 0u);
    // Every fused channel has finished its start-up by now and gives a pose.
    std::vector<Frame> frames = run(*runtime, glove.bytes(240, 1));
    ASSERT_EQ(frames.size(), 1u);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(frames[0].channels[c].valid, 1) << c;
        EXPECT_TRUE(finiteBlock(frames[0].channels[c])) << c;
    }
}

TEST(PacketPipeline, FastRotationFlagsNeedAPreviousSlowRate)
{
    glove_stream::GloveSynth glove(stillHand(true));
    auto runtime = runtimeFor(glove);
    run(*runtime, glove.bytes(0, 1));
    // Before the first packet there is no earlier rate, and the flags then stand at fast. One slow
    // packet is enough to clear them for the next.
    EXPECT_TRUE(runtime->txFastRotation());
    EXPECT_TRUE(runtime->rxFastRotation(2));
    run(*runtime, glove.bytes(1, 1));
    EXPECT_FALSE(runtime->txFastRotation());
    EXPECT_FALSE(runtime->rxFastRotation(2));
    glove_stream::PacketFields spinning = glove.sample(2);
    // At 0.14 deg/s per word, 2200 words make 308 deg/s, on receiver 2 alone.
    spinning.imuWords[2][5] = 2200; // 308 deg/s
    std::vector<std::uint8_t> bytes;
    glove_stream::appendPacket(bytes, spinning);
    glove_stream::appendPacket(bytes, glove.sample(3));
    run(*runtime, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    // The spinning packet itself is still judged by the slow rate before it. The flag rises with
    // the following packet, although that one is slow again, and receiver 1 must not be affected.
    EXPECT_FALSE(runtime->rxFastRotation(2));
    run(*runtime, std::vector<std::uint8_t>(bytes.begin() + bytes.size() / 2, bytes.end()));
    EXPECT_TRUE(runtime->rxFastRotation(2));
    EXPECT_FALSE(runtime->rxFastRotation(1));
}

TEST(PacketPipeline, SteadyStateAllocatesNothing)
{
    glove_stream::GloveSynthSettings settings = glove_stream::movingHandSettings(false);
    settings.couplingNoiseFraction = 0.01;
    glove_stream::GloveSynth glove(settings);
    auto runtime = runtimeFor(glove);
    runtime->setOutputFilterLevel(Strong);
    const std::vector<std::uint8_t> warmUp = glove.bytes(0, 300); // past the gyroscope bias message
    // Both streams are built before counting starts, because building them allocates.
    const std::vector<std::uint8_t> steady = glove.bytes(300, 120);
    std::vector<Frame> frames;
    frames.reserve(400);
    runtime->processBytes(warmUp.data(), warmUp.size(), &frames, nullptr);
    // Clearing keeps the reserved capacity, so the 120 frames appended below need no new memory.
    frames.clear();
    const tav::testing::AllocationCounter allocations;
    // Chunks of 700 bytes ignore packet borders, so carrying over an unfinished packet is part of
    // what must not allocate.
    for (std::size_t offset = 0; offset < steady.size(); offset += 700) {
        runtime->processBytes(steady.data() + offset, std::min<std::size_t>(700, steady.size() - offset), &frames,
                              nullptr);
    }
    EXPECT_EQ(allocations.count(), 0);
    ASSERT_EQ(frames.size(), 120u);
    EXPECT_EQ(frames.back().channels[4].valid, 1);
}

TEST(PacketPipeline, QueuedFramesOfABatchHoldTheLastPoses)
{
    glove_stream::GloveSynth glove(glove_stream::movingHandSettings(false));
    auto runtime = runtimeFor(glove);
    const auto before = run(*runtime, glove.bytes(0, 30));
    ASSERT_EQ(before.back().channels[3].valid, 1);
    // A fused finger latched as disturbed turns the next chunk into a batch.
    ChannelState& latched = runtime->channel(0);
    latched.fusionEnabled = 1;
    latched.disturbanceLatch = 1;
    // The three packets must arrive in one chunk. The first two give queued frames and the third
    // is solved.
    const auto batch = run(*runtime, glove.bytes(30, 3));
    ASSERT_EQ(batch.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        for (int c : {3, 5}) {
            // Both a finger and the forearm are checked: the batch was caused by channel 0 but
            // holds the other channels too. They repeat the pose of the 30th frame with zero
            // velocity, while the frame numbers go on with 31 and 32.
            const FrameChannel& held = batch[i].channels[c];
            EXPECT_EQ(held.valid, 1) << i << " " << c;
            EXPECT_EQ(held.velocity[0], 0.0);
            EXPECT_TRUE(std::equal(held.position, held.position + 3, before.back().channels[c].position));
        }
        EXPECT_EQ(batch[i].frameIndex, 31 + i);
    }
    // Only the newest packet is solved.
    EXPECT_NE(batch[2].channels[3].position[0], before.back().channels[3].position[0]);
    EXPECT_NE(batch[2].channels[3].velocity[0], 0.0);
}
