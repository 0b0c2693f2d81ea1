// End to end with the real fusion engine: a synthetic fused glove, written as calibration
// files with receiver mountings and a byte stream, comes out of the runtime as posed channels,
// guarded against a field distortion on one finger.

#include "tavelin_magsensor/runtime.h"

#include "api/rotation_math.h"
#include "api/runtime_impl.h"
#include "glove_stream/glove_synth.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <regex>

using namespace tavelin_magsensor;

namespace {

constexpr double kRateHz = 120.0;
constexpr std::uint32_t kSettleSamples = 360; // start-up of six channels and the filters' settling
constexpr int kIndex = 1;

// The runtime initialised from the glove's calibration files, written to `folder`.
std::unique_ptr<Runtime> fusedRuntime(const glove_stream::GloveSynth& glove, const std::string& folder)
{
    auto runtime = std::make_unique<Runtime>();
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    glove.writeCalibFiles(folder);
    EXPECT_TRUE(runtime->initialize(folder, kRateHz, Right, &warnings, &errors));
    for (int c = 0; c < 6; ++c) {
        EXPECT_NE(warnings[static_cast<std::size_t>(c)].find("with IMU fusion"), std::string::npos) << warnings[c];
    }
    return runtime;
}

// The output attitude of the true receiver pose, in the output axes.
rot::Quat trueOutputQuat(const glove_stream::GloveSynth& glove, int c, std::uint32_t index)
{
    const CalibParams& calib = glove.calib(c);
    const rot::Quat q = rot::fromMatrix(calib.R_att_rigid * rot::toMatrix(glove.truePose(c, index).quat));
    return rot::normalized(rot::multiply(rot::normalized(q), {0.0, 0.0, 1.0, 0.0}));
}

// A field distortion near one receiver: transmitter coil 0's field reaches it 40 % stronger.
void distort(glove_stream::PacketFields& fields, int c)
{
    for (int k = 0; k < 3; ++k) {
        std::int16_t& word = fields.couplingWords[c][3 * k];
        word = static_cast<std::int16_t>(std::clamp(std::lround(word * 1.4), -32768L, 32767L));
    }
}

bool finiteBlock(const FrameChannel& b)
{
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(b.position[k]) || !std::isfinite(b.velocity[k]) || !std::isfinite(b.euler[k])) {
            return false;
        }
    }
    return std::isfinite(b.quat[0]) && std::isfinite(b.quat[1]) && std::isfinite(b.quat[2]) &&
           std::isfinite(b.quat[3]) && std::isfinite(b.confidence);
}

// Feeds the stream in reads of the sizes `nextRead` gives.
template <typename NextRead>
std::vector<Frame> feedInReads(Runtime& runtime, const std::vector<std::uint8_t>& bytes, NextRead nextRead)
{
    std::vector<Frame> all;
    std::vector<Frame> frames;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t count = std::min(nextRead(), bytes.size() - offset);
        runtime.processBytes(bytes.data() + offset, count, &frames);
        all.insert(all.end(), frames.begin(), frames.end());
        offset += count;
    }
    return all;
}

// Feeds the stream as a serial port read promptly delivers it: one packet per read.
std::vector<Frame> feed(Runtime& runtime, const std::vector<std::uint8_t>& bytes, std::size_t packetBytes)
{
    return feedInReads(runtime, bytes, [packetBytes] { return packetBytes; });
}

// Two seconds of distortion on the index finger after ten seconds of hand motion, then three
// seconds clean.
constexpr std::uint32_t kDistortFrom = 1200;
constexpr std::uint32_t kDistortTo = kDistortFrom + 240;
constexpr std::uint32_t kSamples = kDistortTo + 360;

std::vector<std::uint8_t> distortedIndexStream(glove_stream::GloveSynth& glove)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        glove_stream::PacketFields fields = glove.sample(i);
        if (i >= kDistortFrom && i < kDistortTo) {
            distort(fields, kIndex);
        }
        glove_stream::appendPacket(bytes, fields);
    }
    return bytes;
}

// The first frame after the distortion whose index finger is valid, clean and on its receiver.
std::uint32_t recoveryFrame(const glove_stream::GloveSynth& glove, const std::vector<Frame>& frames)
{
    for (std::uint32_t i = kDistortTo; i < frames.size(); ++i) {
        const FrameChannel& b = frames[i].channels[kIndex];
        const Eigen::Vector3d p(b.position[0], b.position[1], b.position[2]);
        if (b.valid && !b.disturbed && (p - glove.trueOutputPositionMm(kIndex, i)).norm() < 3.0) {
            return i;
        }
    }
    return kSamples;
}

// During the distortion the index finger is flagged and carries a substitute pose; within a
// second after it ends the finger is clean and on its receiver again.
void expectRidesOutTheDistortion(const glove_stream::GloveSynth& glove, const std::vector<Frame>& frames)
{
    int disturbedFrames = 0;
    for (std::uint32_t i = kDistortFrom; i < kDistortTo; ++i) {
        const FrameChannel& b = frames[i].channels[kIndex];
        ASSERT_TRUE(!b.valid || finiteBlock(b));
        if (b.disturbed) {
            ++disturbedFrames;
            EXPECT_EQ(b.valid, 1) << "frame " << i;
            EXPECT_EQ(b.confidence, 0.0f);
        }
    }
    std::printf("disturbed frames during the distortion: %d of %u\n", disturbedFrames, kDistortTo - kDistortFrom);
    EXPECT_GT(disturbedFrames, 120);
    const std::uint32_t recoveredAt = recoveryFrame(glove, frames);
    std::printf("recovered %u frames after the distortion\n", recoveredAt - kDistortTo);
    EXPECT_LE(recoveredAt, kDistortTo + 120);
}

// The heading about the vertical of the turn from a to b, degrees.
double headingBetweenDeg(const double (&a)[4], const double (&b)[4])
{
    const rot::Quat d = rot::multiply(rot::normalized({b[0], b[1], b[2], b[3]}),
                                      rot::conjugate(rot::normalized({a[0], a[1], a[2], a[3]})));
    double deg = 2.0 * std::atan2(d[2], d[3]) * rot::kRadToDeg;
    while (deg > 180.0) {
        deg -= 360.0;
    }
    while (deg < -180.0) {
        deg += 360.0;
    }
    return deg;
}

} // namespace

TEST(FusedStream, EveryChannelSettlesOnItsReceiverAndRidesOutADistortion)
{
    glove_stream::GloveSynth glove(glove_stream::fusedHandSettings(false, 60.0));
    const tav::test::TempFolder folder("fused_stream");
    auto runtime = fusedRuntime(glove, folder.path());
    const std::vector<std::uint8_t> bytes = distortedIndexStream(glove);
    const std::vector<Frame> frames = feed(*runtime, bytes, bytes.size() / kSamples);
    ASSERT_EQ(frames.size(), kSamples);

    double squaredMm = 0.0;
    double squaredDeg = 0.0;
    int count = 0;
    for (std::uint32_t i = kSettleSamples; i < kDistortFrom; ++i) {
        for (int c = 0; c < 6; ++c) {
            const FrameChannel& b = frames[i].channels[c];
            ASSERT_EQ(b.valid, 1) << "frame " << i << " channel " << c;
            ASSERT_TRUE(finiteBlock(b));
            EXPECT_EQ(b.disturbed, 0) << "frame " << i << " channel " << c;
            const Eigen::Vector3d p(b.position[0], b.position[1], b.position[2]);
            squaredMm += (p - glove.trueOutputPositionMm(c, i)).squaredNorm();
            const double angleDeg =
                rot::quatAngle({b.quat[0], b.quat[1], b.quat[2], b.quat[3]}, trueOutputQuat(glove, c, i)) * rot::kRadToDeg;
            squaredDeg += angleDeg * angleDeg;
            ++count;
        }
    }
    const double rmsMm = std::sqrt(squaredMm / count);
    const double rmsDeg = std::sqrt(squaredDeg / count);
    RecordProperty("positionRmsMm", std::to_string(rmsMm));
    RecordProperty("attitudeRmsDeg", std::to_string(rmsDeg));
    std::printf("settled: position RMS %.3f mm, attitude RMS %.3f deg\n", rmsMm, rmsDeg);
    EXPECT_LT(rmsMm, 1.5);
    EXPECT_LT(rmsDeg, 1.0);

    expectRidesOutTheDistortion(glove, frames);
}

// A hand turning at 15 deg/s stays under the heading correction's rate gate: the index finger's
// inertial source is aligned to its magnetic heading, each applied correction is reported, the
// reported running sum is the runtime's own, and the distortion is ridden out on that source.
TEST(FusedStream, SlowHandIsHeadingCorrectedAndRidesOutADistortion)
{
    glove_stream::GloveSynth glove(glove_stream::fusedHandSettings(false, 60.0, 15.0));
    RuntimeImpl runtime;
    const tav::test::TempFolder folder("fused_stream_slow");
    glove.writeCalibFiles(folder.path());
    ASSERT_TRUE(runtime.initialize(folder.path(), kRateHz, Right, nullptr, nullptr));
    const std::vector<std::uint8_t> bytes = distortedIndexStream(glove);
    const std::size_t packetBytes = bytes.size() / kSamples;

    const std::regex applied(R"(^CH1 \| 自动磁航向校准已应用：Δyaw=(-?[0-9.]+)° \| 累计=(-?[0-9.]+)°)");
    std::vector<Frame> frames; // the runtime appends
    int corrections = 0;
    double appliedSumDeg = 0.0;
    double reportedSumDeg = 0.0;
    double lastSumDeg = 0.0;
    std::vector<double> offsetDeg; // source heading against the magnetic one, index finger
    for (std::size_t offset = 0; offset < bytes.size(); offset += packetBytes) {
        runtime.processBytes(bytes.data() + offset, packetBytes, &frames, nullptr);
        for (const std::string& text : runtime.pollStatusMessages()) {
            std::smatch m;
            if (std::regex_search(text, m, applied)) {
                ++corrections;
                appliedSumDeg += std::stod(m[1]);
                reportedSumDeg = std::stod(m[2]);
                // The text reports the sum kept by the runtime at that moment.
                EXPECT_NEAR(reportedSumDeg, runtime.yawChangeSumDeg(kIndex), 0.051) << text;
            }
        }
        for (const AttitudeSourceSample& s : runtime.pollAttitudeSourceSamples()) {
            if (s.channel == kIndex && s.frameIndex > static_cast<std::int32_t>(kSettleSamples) &&
                s.frameIndex < static_cast<std::int32_t>(kDistortFrom) && s.magQuatValid && s.refQuatValid) {
                offsetDeg.push_back(headingBetweenDeg(s.magQuat, s.refQuat));
            }
        }
        lastSumDeg = runtime.yawChangeSumDeg(kIndex);
    }
    ASSERT_EQ(frames.size(), kSamples);
    ASSERT_FALSE(offsetDeg.empty());
    double worstOffsetDeg = 0.0;
    for (std::size_t i = offsetDeg.size() / 2; i < offsetDeg.size(); ++i) {
        worstOffsetDeg = std::max(worstOffsetDeg, std::abs(offsetDeg[i]));
    }
    std::printf("heading corrections: %d, sum %.2f deg (reported %.1f), source heading offset before the "
                "distortion: first %.2f deg, worst of the later half %.2f deg\n",
                corrections, lastSumDeg, reportedSumDeg, offsetDeg.front(), worstOffsetDeg);
    ASSERT_GT(corrections, 0);
    EXPECT_NEAR(lastSumDeg, reportedSumDeg, 0.051);
    EXPECT_NEAR(lastSumDeg, appliedSumDeg, 0.005 * corrections + 1e-9);
    EXPECT_LT(worstOffsetDeg, 3.0);
    expectRidesOutTheDistortion(glove, frames);
}

// A host reading whatever the port holds gets several packets per read; while a finger is
// disturbed the runtime then solves only the newest of them. The finger must still come back,
// and the other fingers must not be dragged into the disturbance.
TEST(FusedStream, FingerRecoversFromADistortionWhenReadsHoldSeveralPackets)
{
    struct Case {
        const char* name;
        std::size_t minPackets;
        std::size_t maxPackets; // reads of random byte counts between the two, in packets
    };
    const Case cases[] = {
        {"three packets per read", 3, 3},
        {"five packets per read", 5, 5},
        {"random reads of up to eight packets", 1, 8},
    };
    // At 45 deg/s the heading correction never fires; at 15 deg/s the source is aligned.
    for (const double turnRateDps : {45.0, 15.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(turnRateDps);
            glove_stream::GloveSynth glove(glove_stream::fusedHandSettings(false, 60.0, turnRateDps));
            const tav::test::TempFolder folder("fused_stream_reads");
            auto runtime = fusedRuntime(glove, folder.path());
            const std::vector<std::uint8_t> bytes = distortedIndexStream(glove);
            const std::size_t packetBytes = bytes.size() / kSamples;
            std::mt19937 rng(7);
            std::uniform_int_distribution<std::size_t> readBytes(
                c.minPackets == c.maxPackets ? c.minPackets * packetBytes : 1, c.maxPackets * packetBytes);
            const std::vector<Frame> frames = feedInReads(*runtime, bytes, [&] { return readBytes(rng); });
            ASSERT_EQ(frames.size(), kSamples) << c.name;

            int disturbedFrames = 0;
            for (std::uint32_t i = 0; i < kSamples; ++i) {
                for (int ch = 0; ch < 6; ++ch) {
                    const FrameChannel& b = frames[i].channels[ch];
                    ASSERT_TRUE(finiteBlock(b)) << c.name << " frame " << i << " channel " << ch;
                    if (i >= kSettleSamples && ch != kIndex) {
                        ASSERT_EQ(b.disturbed, 0) << c.name << " frame " << i << " channel " << ch;
                    }
                }
                disturbedFrames += i >= kDistortFrom && i < kDistortTo && frames[i].channels[kIndex].disturbed;
            }
            EXPECT_GT(disturbedFrames, 120) << c.name;
            const std::uint32_t recoveredAt = recoveryFrame(glove, frames);
            std::printf("%s: recovered %u frames after the distortion\n", c.name, recoveredAt - kDistortTo);
            ASSERT_LE(recoveredAt, kDistortTo + 120) << c.name;
            for (std::uint32_t i = recoveredAt; i < kSamples; ++i) {
                const FrameChannel& b = frames[i].channels[kIndex];
                EXPECT_TRUE(b.valid && !b.disturbed) << c.name << " frame " << i;
            }
        }
    }
}

// Ten minutes; a sanitizer build, which runs the fusion many times slower, plays the first two.
#ifndef FUSED_SOAK_MINUTES
#define FUSED_SOAK_MINUTES 10
#endif

TEST(FusedStream, TenMinutesOfDisturbancesAndDropsStayFiniteAndNumbered)
{
    constexpr std::uint32_t kPackets = FUSED_SOAK_MINUTES * 60 * 120;
    glove_stream::GloveSynthSettings settings = glove_stream::fusedHandSettings(true, 120.0);
    settings.couplingNoiseFraction = 0.002;
    settings.gyroNoiseDps = 0.2;
    settings.accNoiseG = 0.003;
    glove_stream::GloveSynth glove(settings);
    auto runtime = std::make_unique<Runtime>();
    const tav::test::TempFolder folder("fused_soak");
    glove.writeCalibFiles(folder.path());
    ASSERT_TRUE(runtime->initialize(folder.path(), kRateHz, Left, nullptr, nullptr));

    std::mt19937 rng(12);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> channel(0, 5);
    std::uniform_int_distribution<std::size_t> chunk(1, 1500);
    int distortedChannel = -1;
    std::uint32_t distortionLeft = 0;
    std::vector<std::uint8_t> pending;
    std::vector<Frame> frames;
    std::int32_t lastIndex = 0;
    std::size_t frameCount = 0;
    std::size_t disturbedBlocks = 0;
    // Per packet, the last packet each channel was distorted in (none: kNever); a channel more
    // than a second past its last distortion must have recovered.
    constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t kRecoveryPackets = 120;
    std::array<std::uint32_t, 6> lastDistorted;
    lastDistorted.fill(kNever);
    std::vector<std::array<std::uint32_t, 6>> lastDistortedAt(kPackets);
    std::uint32_t firstDelivered = kNever;
    std::size_t lateDisturbedBlocks = 0;
    const auto check = [&] {
        for (const Frame& f : frames) {
            ASSERT_EQ(f.frameIndex, lastIndex + 1);
            lastIndex = f.frameIndex;
            const std::uint32_t packet = firstDelivered + static_cast<std::uint32_t>(f.sampleCounter);
            ASSERT_LT(packet, kPackets);
            for (int c = 0; c < 6; ++c) {
                const FrameChannel& b = f.channels[c];
                ASSERT_TRUE(finiteBlock(b)) << "frame " << f.frameIndex;
                disturbedBlocks += b.disturbed;
                const std::uint32_t last = lastDistortedAt[packet][static_cast<std::size_t>(c)];
                lateDisturbedBlocks += b.disturbed && packet >= kSettleSamples &&
                                       (last == kNever || packet - last > kRecoveryPackets);
            }
            for (double q : f.txQuat) {
                ASSERT_TRUE(std::isfinite(q));
            }
        }
        frameCount += frames.size();
    };
    for (std::uint32_t i = 0; i < kPackets; ++i) {
        if (distortionLeft == 0 && percent(rng) == 0) {
            distortedChannel = channel(rng);
            distortionLeft = 60 + 4 * static_cast<std::uint32_t>(percent(rng)); // 0.5 to 3.8 s
        }
        glove_stream::PacketFields fields = glove.sample(i);
        if (distortionLeft > 0) {
            distort(fields, distortedChannel);
            --distortionLeft;
            lastDistorted[static_cast<std::size_t>(distortedChannel)] = i;
        }
        lastDistortedAt[i] = lastDistorted;
        if (percent(rng) < 2) {
            continue; // lost on the way
        }
        firstDelivered = std::min(firstDelivered, i);
        glove_stream::appendPacket(pending, fields);
        if (pending.size() >= chunk(rng)) {
            runtime->processBytes(pending.data(), pending.size(), &frames);
            pending.clear();
            check();
            if (i % 1200 == 0) {
                for (const AttitudeSourceSample& s : runtime->pollAttitudeSourceSamples()) {
                    ASSERT_TRUE(std::isfinite(s.confidence) && std::isfinite(s.rho) && std::isfinite(s.finalQuat[3]));
                }
                runtime->pollStatusMessages();
            }
        }
    }
    std::printf("%zu frames, %zu disturbed channel blocks, %zu of them a second after any distortion\n", frameCount,
                disturbedBlocks, lateDisturbedBlocks);
    EXPECT_GT(frameCount, kPackets * 95 / 100);
    EXPECT_GT(disturbedBlocks, 0u);
    EXPECT_LT(lateDisturbedBlocks, frameCount * 6 / 1000);
}
