// End to end: a synthetic magnetic-only glove, written as calibration files and a byte stream,
// comes out of the runtime as posed channels.

#include "tavelin_magsensor/runtime.h"

#include "api/rotation_math.h"
#include "glove_stream/glove_synth.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavelin_magsensor;

namespace {

// At this rate the 24 settling samples cover the first 0.2 s of the run.
constexpr double kRateHz = 120.0;
constexpr std::uint32_t kSettleSamples = 24; // acquisition and the track filter's start
constexpr std::uint32_t kSamples = 600;      // five seconds

// Position error over valid channel samples only. Invalid ones are counted apart and add nothing
// to the two distances, so a run without a single valid block would report 0 mm. The distances
// therefore mean something only together with the invalid count.
struct Accuracy {
    double worstMm = 0.0;
    double rmsMm = 0.0;
    int invalidAfterSettling = 0;
};

// Streams the glove through an initialised runtime in serial-sized reads and compares every
// frame after settling with the truth.
Accuracy runGlove(glove_stream::GloveSynth& glove, Runtime& runtime, std::vector<Frame>* keep = nullptr)
{
    const std::vector<std::uint8_t> bytes = glove.bytes(0, kSamples);
    std::vector<Frame> frames;
    std::vector<Frame> all;
    // The last read is cut to the bytes that are left. The whole of frames is appended after each
    // read without being cleared here, so the count of 600 below comes out only if processBytes
    // replaces its contents.
    for (std::size_t offset = 0; offset < bytes.size(); offset += 1000) {
        runtime.processBytes(bytes.data() + offset, std::min<std::size_t>(1000, bytes.size() - offset), &frames);
        all.insert(all.end(), frames.begin(), frames.end());
    }
    // One frame per packet, settling included, is what makes index i in all the same as sample i
    // of the synth. A fatal ASSERT cannot be used in a function that returns a value, so the loop
    // below is bounded by all.size() and not by kSamples.
    EXPECT_EQ(all.size(), kSamples);
    Accuracy accuracy;
    double squared = 0.0;
    int count = 0;
    for (std::uint32_t i = kSettleSamples; i < all.size(); ++i) {
        for (int c = 0; c < 6; ++c) {
            const FrameChannel& block = all[i].channels[c];
            if (!block.valid) {
                ++accuracy.invalidAfterSettling;
                continue;
            }
            const Eigen::Vector3d error =
                Eigen::Vector3d(block.position[0], block.position[1], block.position[2]) - glove.trueOutputPositionMm(c, i);
            accuracy.worstMm = std::max(accuracy.worstMm, error.norm());
            squared += error.squaredNorm();
            ++count;
        }
    }
    // Root of the mean squared distance: errors of 3 mm and 4 mm give sqrt(25 / 2), about 3.54 mm.
    // The floor of 1 avoids dividing by zero when no block was valid.
    accuracy.rmsMm = std::sqrt(squared / std::max(count, 1));
    if (keep != nullptr) {
        *keep = std::move(all);
    }
    return accuracy;
}

} // namespace

TEST(MagneticOnlyStream, EveryChannelFollowsItsReceiver)
{
    struct Case {
        const char* name;
        bool leftHand;
        std::uint16_t packetType;
        double couplingNoise;
        double worstMm; // every sample after settling
        double rmsMm;
    } const kCases[] = {
        {"noise-free, right hand", false, glove_stream::kTypeSixChannels, 0.0, 1.0, 1.0},
        {"noise-free, left hand, sample-time packets", true, glove_stream::kTypeSampleTime, 0.0, 1.0, 1.0},
        {"realistic noise", false, glove_stream::kTypeSixChannels, 0.01, 6.0, 2.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The synth and initialize must be given the same hand, so both take it from the case.
        glove_stream::GloveSynthSettings settings = glove_stream::movingHandSettings(c.leftHand, 100.0);
        settings.packetType = c.packetType;
        settings.couplingNoiseFraction = c.couplingNoise;
        // The inertial noise is switched by the coupling noise, so the two noise-free cases have
        // neither and can be held to 1 mm.
        settings.gyroNoiseDps = c.couplingNoise > 0 ? 0.1 : 0.0;
        settings.accNoiseG = c.couplingNoise > 0 ? 0.002 : 0.0;
        glove_stream::GloveSynth glove(settings);
        const tav::test::TempFolder folder("magnetic_only_glove");
        glove.writeCalibFiles(folder.path());

        Runtime runtime;
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
        // Fatal, because the accuracy of a runtime that did not initialise would say nothing.
        ASSERT_TRUE(runtime.initialize(folder.path(), kRateHz, c.leftHand ? Left : Right, &warnings, &errors));
        const Accuracy accuracy = runGlove(glove, runtime);
        EXPECT_EQ(accuracy.invalidAfterSettling, 0);
        EXPECT_LT(accuracy.worstMm, c.worstMm);
        EXPECT_LT(accuracy.rmsMm, c.rmsMm);
    }
}

TEST(MagneticOnlyStream, FramesFollowTheOutputAxisConvention)
{
    glove_stream::GloveSynth glove(glove_stream::movingHandSettings(false));
    const tav::test::TempFolder folder("axis_convention_glove");
    glove.writeCalibFiles(folder.path());
    Runtime runtime;
    ASSERT_TRUE(runtime.initialize(folder.path(), kRateHz, Right));
    std::vector<Frame> frames;
    runGlove(glove, runtime, &frames);
    ASSERT_EQ(frames.size(), kSamples);

    // A second synth with equal settings recovers the words that were streamed. This relies on
    // sample(i) depending on the index and not on which samples were asked for before.
    glove_stream::GloveSynth reference(glove_stream::movingHandSettings(false));
    // Checks samples 24, 121, 218, 315, 412 and 509.
    for (std::uint32_t i = kSettleSamples; i < kSamples; i += 97) {
        const glove_stream::PacketFields sent = reference.sample(i);
        for (int c = 0; c < 6; ++c) {
            // Attitude: the receiver's output attitude turned half a turn about its own z axis.
            const CalibParams& calib = glove.calib(c);
            const rot::Quat solved =
                rot::fromMatrix(calib.R_att_rigid * rot::toMatrix(glove.truePose(c, i).quat));
            // Quaternions are stored x, y, z, w, so {0, 0, 1, 0} is a half turn about z.
            // Multiplying on the right turns about the receiver's own axis; on the left it would
            // turn about the fixed frame's z.
            const rot::Quat expected = rot::multiply(rot::normalized(solved), {0.0, 0.0, 1.0, 0.0});
            const FrameChannel& block = frames[i].channels[c];
            const rot::Quat got{block.quat[0], block.quat[1], block.quat[2], block.quat[3]};
            EXPECT_LT(rot::quatAngle(got, expected) * rot::kRadToDeg, 1.0) << "channel " << c << " sample " << i;
            // The angles are recomputed from the quaternion in the same frame, not from the truth,
            // so the tight tolerance tests only that the two fields agree.
            const rot::Euler euler = rot::eulerDegAtan2(got);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(block.euler[k], euler[k], 1e-9);
            }
            // Receiver inertial samples: (x, y, z) of the sensor leaves as (-y, -x, -z).
            const auto& words = sent.imuWords[c];
            // Words 0 to 2 are acceleration and 3 to 5 rotation rate. A y word of 1000 must leave
            // as -0.244 g on x.
            EXPECT_DOUBLE_EQ(frames[i].imu[c].acc[0], -words[1] * 0.000244);
            EXPECT_DOUBLE_EQ(frames[i].imu[c].acc[1], -words[0] * 0.000244);
            EXPECT_DOUBLE_EQ(frames[i].imu[c].gyro[2], -words[5] * 0.14);
        }
        // Row 6 is the transmitter's sensor, whose z keeps its sign, unlike the receivers'.
        EXPECT_DOUBLE_EQ(frames[i].txImu.acc[2], sent.imuWords[6][2] * 0.000244);
    }
}
