// The blind rigid-body yaw calibration's decision on collected samples: applied, postponed
// (too little transmitter path or excitation) and rejected, with the index finger's texts.

#include "api/runtime_impl.h"
#include "attitude/yaw_alignment.h"

#include "glove_stream/glove_synth.h"
#include "support/imu_trajectory.h"
#include "support/streaming_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavelin_magsensor;

namespace {

using Sample = RuntimeImpl::BlindCalibSample;

// 200 instants of a receiver moving rigidly with the transmitter, its attitude source's
// reference frame turned by -offset about the vertical; every rate 100 deg/s per axis.
std::vector<Sample> rigidSamples(double offsetDeg, double maxRateDps, std::int32_t frame)
{
    test_support::ImuTrajectorySettings s;
    // The duration only has to yield enough instants; the break below caps the set at
    // kBlindCalibSamples.
    s.durationS = 200 / 120.0;
    s.maxRateDps = maxRateDps;
    s.gyroNoiseDps = 0.0;
    s.accNoiseMps2 = 0.0;
    s.seed = 3;
    // The four components square to 1.0049 in sum, so this is not yet a unit quaternion and is
    // normalized where it is used.
    const rot::Quat relative{0.2, -0.3, 0.1, 0.93};
    std::vector<Sample> samples;
    for (const auto& t : test_support::makeImuTrajectory(s)) {
        Sample sample;
        sample.txQuat = t.truthQuat;
        // With the constant relative turn on the right and the yaw on the left, the same heading
        // error of -offsetDeg sits in each sample however the hand moves. Undoing it takes
        // +offsetDeg, which is the sign the test expects.
        sample.rxQuat = rot::normalized(rot::multiply(yawQuat(-offsetDeg), rot::multiply(t.truthQuat, rot::normalized(relative))));
        // The rates are set apart from the trajectory, so maxRateDps changes the path alone. At 3
        // deg/s the path fails while the excitation counts stay full: 1.67 s gives about 5
        // degrees, far below 25.
        sample.rxRateDps = sample.txRateDps = Eigen::Vector3d::Constant(100.0);
        sample.frameNumber = frame;
        samples.push_back(sample);
        if (samples.size() == RuntimeImpl::kBlindCalibSamples) {
            break;
        }
    }
    return samples;
}

} // namespace

// Each case gets a fresh runtime, overwrites its collected samples and calls the solver directly,
// then compares the yaw sum, the live attitude, the buffer and the texts with the table.
TEST(BlindYawCalibration, AppliesPostponesOrRejects)
{
    struct Case {
        const char* name;
        int channel;
        double offsetDeg;
        double maxRateDps;
        void (*spoil)(std::vector<Sample>&);
        bool applied;
        // A postponed attempt keeps its 200 samples, while an applied or rejected one empties the
        // buffer.
        std::size_t samplesLeft;
        const char* textPrefix; // of the one status text, or null for none
    } const kCases[] = {
        {"12.5 degrees applied", 1, 12.5, 90.0, nullptr, true, 0, "CH1 | 刚体盲标定写回 Δyaw=12.5"},
        {"ring finger calibrates silently", 3, 12.5, 90.0, nullptr, true, 0, nullptr},
        {"transmitter path below 25 degrees", 1, 12.5, 3.0, nullptr, false, 200,
         "CH1 | 刚体盲标定暂缓：样本已满200，但 TX 路径="},
        {"one transmitter axis excited 49 times", 1, 12.5, 90.0,
         [](std::vector<Sample>& s) {
             // Counting goes by magnitude, so -100 counts and 10 does not: 49 frames, one short of
             // the 50 needed, on a single axis of one side.
             for (std::size_t i = 0; i < s.size(); ++i) {
                 s[i].txRateDps.x() = i < 49 ? -100.0 : 10.0;
             }
         },
         false, 200, "CH1 | 刚体盲标定暂缓：分轴激励不足 RX[x,y,z]=200/200/200 TX[x,y,z]=49/200/200（每轴需≥50帧 |ω|>30dps）"},
        {"rates of exactly 30 deg/s count for nothing", 1, 12.5, 90.0,
         [](std::vector<Sample>& s) {
             for (Sample& x : s) {
                 x.rxRateDps = x.txRateDps = Eigen::Vector3d::Constant(30.0);
             }
         },
         false, 200, "CH1 | 刚体盲标定暂缓：分轴激励不足 RX[x,y,z]=0/0/0 TX[x,y,z]=0/0/0"},
        {"0.04 degrees is no calibration", 1, 0.04, 90.0, nullptr, false, 0, "CH1 | 刚体盲标定无效：样本=200 TX路径="},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        glove_stream::GloveSynth glove(glove_stream::heldStill(glove_stream::fusedHandSettings(false, 0.0)));
        auto runtime = test_support::makeStreamingRuntime(120.0, Right);
        runtime->setupChannel(c.channel, glove.calib(c.channel));
        const auto bytes = glove.bytes(0, 30);
        std::vector<Frame> frames;
        runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr);
        // Drains the texts of set-up and streaming, so that the poll after the solver returns its
        // text alone.
        runtime->pollStatusMessages();
        const rot::Quat before = runtime->attitudeBank().channelAttitude(c.channel).quat;

        // This must stay a reference: the assignment replaces the runtime's own buffer, and its
        // size is read again after the solver has run.
        std::vector<Sample>& samples = runtime->blindCalibSamples(c.channel);
        samples = rigidSamples(c.offsetDeg, c.maxRateDps, 30);
        if (c.spoil != nullptr) {
            c.spoil(samples);
        }
        runtime->solveBlindYawCalibration(c.channel);

        EXPECT_EQ(samples.size(), c.samplesLeft);
        const double turnedDeg =
            rot::quatAngle(before, runtime->attitudeBank().channelAttitude(c.channel).quat) * rot::kRadToDeg;
        if (c.applied) {
            // The booked sum and the channel's attitude are checked separately, since a correction
            // could reach one without the other.
            EXPECT_NEAR(runtime->yawChangeSumDeg(c.channel), c.offsetDeg, 0.2);
            EXPECT_NEAR(turnedDeg, c.offsetDeg, 0.2);
        } else {
            EXPECT_EQ(runtime->yawChangeSumDeg(c.channel), 0.0);
            EXPECT_LT(turnedDeg, 1e-9);
        }
        const auto texts = runtime->pollStatusMessages();
        if (c.textPrefix == nullptr) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].rfind(c.textPrefix, 0), 0u) << texts[0];
        }
    }
}
