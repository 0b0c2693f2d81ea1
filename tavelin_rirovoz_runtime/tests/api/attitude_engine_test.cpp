// The attitude engine of the fused channels against a scripted solver engine: start-up timing,
// the mode table and rejection branches, the jump limit after a re-seed, the hemisphere check,
// the transition blend, attitude protection and the two interference criteria.

#include "api/attitude_engine.h"
#include "api/runtime_impl.h"
#include "attitude/attitude_blend.h"
#include "attitude/output_pose.h"

#include "glove_stream/glove_synth.h"
#include "support/fake_solver_engine.h"
#include "support/streaming_runtime.h"
#include "temp_folder/temp_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

using namespace tavelin_magsensor;
using test_support::FakeSolverEngine;

namespace {

rot::Quat axisAngle(const Eigen::Vector3d& axis, double angleDeg)
{
    const Eigen::Quaterniond q(Eigen::AngleAxisd(angleDeg * rot::kDegToRad, axis.normalized()));
    return {q.x(), q.y(), q.z(), q.w()};
}

Eigen::Vector3d position(const FrameChannel& block)
{
    return {block.position[0], block.position[1], block.position[2]};
}

Eigen::Vector3d position(const ChannelPose& pose)
{
    return {pose.positionMm[0], pose.positionMm[1], pose.positionMm[2]};
}

// A solver step whose magnetic and fused solutions agree.
StepResult solution(const CalibParams& calib, const Eigen::Vector3d& positionM, const rot::Quat& quat, double rho = 0.0,
                    bool disturbed = false, bool still = false)
{
    StepResult r;
    r.magnetic.ok = true;
    r.magnetic.positionM = positionM;
    r.magnetic.quaternion = quat;
    r.magneticValid = true;
    r.magneticPose = toOutputPose(positionM, quat, calib);
    r.reported.initialised = true;
    r.reported.positionM = positionM;
    r.reported.orientation = quat;
    r.reported.bothStill = still;
    r.reportedPose = r.magneticPose;
    r.residualRatio = rho;
    r.disturbed = disturbed;
    return r;
}

// A fused right hand, held still unless given its own glove, whose chosen channels run on scripted
// engines.
class ScriptedHand {
public:
    explicit ScriptedHand(std::initializer_list<int> channels, bool criteria = false,
                          glove_stream::GloveSynthSettings settings =
                              glove_stream::heldStill(glove_stream::fusedHandSettings(false, 0.0)))
        : glove_(std::move(settings))
        , runtime_(test_support::makeStreamingRuntime(120.0, Right))
    {
        MagInterfOptions options;
        options.attitudeVqf = criteria;
        options.motorGlitch = criteria;
        runtime_->setMagInterfOptions(options);
        for (int c : channels) {
            runtime_->setupChannel(c, glove_.calib(c));
            auto fake = std::make_unique<FakeSolverEngine>();
            fakes_[c] = fake.get();
            runtime_->channel(c).solverEngine = std::move(fake);
            script(c, truth(c));
        }
    }

    // The solution of the next packet's true pose.
    StepResult truth(int c, double rho = 0.0, bool disturbed = false, bool still = false) const
    {
        const CoilPose pose = glove_.truePose(c, next_);
        return solution(glove_.calib(c), pose.positionM, pose.quat, rho, disturbed, still);
    }
    void script(int c, const StepResult& r)
    {
        fakes_[c]->scriptedResult = r;
        fakes_[c]->stored = r;
    }
    Frame step() { return step(glove_.sample(next_)); }
    Frame step(glove_stream::PacketFields fields)
    {
        ++next_;
        std::vector<std::uint8_t> bytes;
        glove_stream::appendPacket(bytes, fields);
        std::vector<Frame> frames;
        runtime_->processBytes(bytes.data(), bytes.size(), &frames, nullptr);
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? Frame{} : frames.back();
    }
    void steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            step();
        }
    }
    glove_stream::PacketFields fields() { return glove_.sample(next_); }
    // Packets lost on the way.
    void skip(std::uint32_t count) { next_ += count; }
    // The next packets in one read.
    std::vector<Frame> read(std::uint32_t count)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < count; ++i) {
            glove_stream::appendPacket(bytes, glove_.sample(next_++));
        }
        std::vector<Frame> frames;
        runtime_->processBytes(bytes.data(), bytes.size(), &frames, nullptr);
        return frames;
    }

    RuntimeImpl& runtime() { return *runtime_; }
    FakeSolverEngine& fake(int c) { return *fakes_[c]; }
    ChannelState& state(int c) { return runtime_->channel(c); }
    const CalibParams& calib(int c) const { return glove_.calib(c); }
    Eigen::Vector3d positionM(int c) const { return glove_.truePose(c, 0).positionM; }
    rot::Quat quat(int c) const { return glove_.truePose(c, 0).quat; }

private:
    glove_stream::GloveSynth glove_;
    std::unique_ptr<RuntimeImpl> runtime_;
    std::array<FakeSolverEngine*, 6> fakes_{};
    std::uint32_t next_ = 0;
};

} // namespace

TEST(AttitudeEngine, StartsAfterTenPacketsOneChannelPerFrame)
{
    ScriptedHand hand({0, 1, 2, 3, 4, 5});
    for (int frame = 1; frame <= 15; ++frame) {
        const Frame f = hand.step();
        for (int c = 0; c < 6; ++c) {
            const std::size_t expectedCalls = frame >= 10 + c ? 1u : 0u;
            EXPECT_EQ(hand.fake(c).acquireCalls.size(), expectedCalls) << "frame " << frame << " channel " << c;
            EXPECT_EQ(f.channels[c].valid, frame >= 10 + c ? 1 : 0) << "frame " << frame << " channel " << c;
        }
    }
    const auto& call = hand.fake(0).acquireCalls.front();
    EXPECT_EQ(call.sampleCount, 10u);
    EXPECT_TRUE(call.sampleRateHz == 1000.0 / 8 || call.sampleRateHz == 1000.0 / 9) << call.sampleRateHz;
    // Started engines get the automatic gyroscope biases (none done yet).
    ASSERT_FALSE(hand.fake(0).gyroBiasCalls.empty());
    EXPECT_FALSE(hand.fake(0).gyroBiasCalls.back().rxValid);
}

// The engine is told how many sample periods each step covers: lost packets and, once a
// disturbed finger puts the runtime into solving only the newest packet of a read, the
// packets it did not solve.
TEST(AttitudeEngine, EachStepCoversTheSamplesSinceThePreviousOne)
{
    ScriptedHand hand({1});
    hand.steps(12); // acquisition with the tenth packet, then two steps
    hand.skip(2);
    hand.step();
    hand.script(1, hand.truth(1, 0.0, true));
    hand.step();
    ASSERT_EQ(hand.state(1).disturbanceLatch, 1);
    EXPECT_EQ(hand.read(4).size(), 4u);
    EXPECT_EQ(hand.fake(1).elapsedSampleCounts, (std::vector<std::int32_t>{1, 1, 3, 1, 4}));
}

// A finger that starts while another one is disturbed still starts from consecutive packets,
// so the rate it measures from their times is the glove's.
TEST(AttitudeEngine, StartInBatchModeUsesConsecutivePackets)
{
    ScriptedHand hand({1, 2});
    hand.fake(2).acquireSucceeds = false;
    hand.steps(12);
    ASSERT_EQ(hand.fake(2).acquireCalls.size(), 1u);
    hand.script(1, hand.truth(1, 0.0, true));
    hand.step();
    ASSERT_EQ(hand.state(1).disturbanceLatch, 1);
    hand.fake(2).acquireSucceeds = true;
    for (int read = 0; read < 40 && hand.fake(2).acquireCalls.size() < 2; ++read) {
        EXPECT_EQ(hand.read(4).size(), 4u);
    }
    ASSERT_EQ(hand.fake(2).acquireCalls.size(), 2u);
    const double rateHz = hand.fake(2).acquireCalls.back().sampleRateHz;
    EXPECT_TRUE(rateHz == 1000.0 / 8 || rateHz == 1000.0 / 9) << rateHz;
}

TEST(AttitudeEngine, FailedStartWaitsTwentyFiveFrames)
{
    ScriptedHand hand({1});
    hand.fake(1).acquireSucceeds = false;
    std::vector<int> attempts;
    for (int frame = 1; frame <= 70; ++frame) {
        const std::size_t before = hand.fake(1).acquireCalls.size();
        EXPECT_EQ(hand.step().channels[1].valid, 0);
        if (hand.fake(1).acquireCalls.size() > before) {
            attempts.push_back(frame);
        }
    }
    EXPECT_EQ(attempts, (std::vector<int>{10, 36, 62}));
}

TEST(AttitudeEngine, ModeTable)
{
    ScriptedHand hand({1});
    hand.steps(10); // started
    struct Step {
        const char* name;
        bool disturbed;
        bool still;
        std::uint8_t mode;
        std::uint8_t blockDisturbed;
        float confidence;
        bool repeatsLastOutput;
    } const kSteps[] = {
        {"live", false, false, 0, 0, 0.5f, false},
        {"clean and still: held", false, true, 1, 0, 0.5f, true},
        {"live again", false, false, 0, 0, 0.5f, false},
        {"disturbed and moving: reference", true, false, 3, 1, 0.0f, true},
        {"disturbed and still: held", true, true, 4, 1, 0.0f, true},
        {"clean again: re-seed, limited", false, false, 5, 0, 0.5f, false},
        {"clean and still after re-seed", false, true, 5, 0, 0.5f, true},
    };
    double shiftMm = 0.0;
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        // The magnetic solution moves 1 mm per frame so that holds and live outputs differ.
        shiftMm += 1.0;
        const StepResult r = solution(hand.calib(1), hand.positionM(1) + Eigen::Vector3d(0.0, shiftMm / 1000.0, 0.0), hand.quat(1), 0.1,
                     s.disturbed, s.still);
        hand.script(1, r);
        const ChannelPose before = hand.state(1).lastOutput;
        const Frame f = hand.step();
        const FrameChannel& b = f.channels[1];
        EXPECT_EQ(hand.state(1).engineMode, s.mode);
        EXPECT_EQ(b.valid, 1);
        EXPECT_EQ(b.disturbed, s.blockDisturbed);
        EXPECT_FLOAT_EQ(b.confidence, s.confidence);
        if (s.repeatsLastOutput) {
            EXPECT_LT((position(b) - position(before)).norm(), 1e-9);
            EXPECT_EQ(b.velocity[0], 0.0);
        } else {
            EXPECT_NEAR((position(b) - r.magneticPose.positionMm).norm(), 0.0, 1e-9);
        }
    }
    EXPECT_EQ(hand.fake(1).positionResets.size(), 1u); // the re-seed
    // The index finger's heading diagnostics: one text per frame with a solver step.
    std::size_t headingTexts = 0;
    for (const std::string& text : hand.runtime().pollStatusMessages()) {
        EXPECT_EQ(text.rfind("CH1 | ", 0), 0u) << text;
        headingTexts += text.rfind("CH1 | 磁航向=", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(headingTexts, 1u + std::size(kSteps));
}

TEST(AttitudeEngine, RejectionBranches)
{
    struct Case {
        const char* name;
        bool latched;       // a disturbed frame came first
        bool magnetic;      // the magnetic solution exists
        bool fused;         // the fused solution exists
        bool still;
        std::uint8_t valid;
        std::uint8_t disturbed;
    } const kCases[] = {
        {"no solution, clean and moving: invalid, then the last output by the fallback", false, false, false, false, 1, 0},
        {"no solution, clean and still: last output held", false, false, false, true, 1, 0},
        {"no solution while latched: reference", true, false, false, false, 1, 1},
        {"no fused pose, clean: rejected, last output held", false, true, false, false, 1, 0},
        {"no fused pose while latched: rejected, reference", true, true, false, false, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedHand hand({2});
        hand.steps(12);
        if (c.latched) {
            hand.script(2, hand.truth(2, 0.0, true));
            hand.step();
        }
        StepResult r = hand.truth(2, 0.0, false, c.still);
        r.magneticValid = c.magnetic;
        r.reported.initialised = c.fused;
        hand.script(2, r);
        const std::uint8_t modeBefore = hand.state(2).engineMode;
        const Frame f = hand.step();
        EXPECT_EQ(f.channels[2].valid, c.valid);
        EXPECT_EQ(f.channels[2].disturbed, c.disturbed);
        EXPECT_EQ(hand.state(2).engineMode, modeBefore); // no mode chosen
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(f.channels[2].position[k]));
        }
    }
}

TEST(AttitudeEngine, ReseedLimitsEachOfTheNextEightyOutputsToFourMillimetres)
{
    ScriptedHand hand({1});
    hand.steps(15);
    const Eigen::Vector3d start = position(hand.state(1).lastOutput);
    hand.script(1, hand.truth(1, 0.0, true));
    hand.steps(3); // disturbed: the output stays on the reference
    const Eigen::Vector3d farM = hand.positionM(1) + Eigen::Vector3d(0.0, 0.34, 0.0);
    hand.script(1, solution(hand.calib(1), farM, hand.quat(1)));
    Eigen::Vector3d last = start;
    for (int i = 0; i < 80; ++i) {
        const Eigen::Vector3d now = position(hand.step().channels[1]);
        EXPECT_NEAR((now - last).norm(), 4.0, 1e-6) << "output " << i;
        last = now;
    }
    EXPECT_EQ(hand.state(1).jumpLimitFrames, 0);
    const Eigen::Vector3d free = position(hand.step().channels[1]);
    EXPECT_GT((free - last).norm(), 10.0);
    ASSERT_EQ(hand.fake(1).positionResets.size(), 1u);
    EXPECT_NEAR((hand.fake(1).positionResets[0] - start).norm(), 0.0, 1e-9);
}

TEST(SolutionHemisphere, MirrorsWhatTheHandCannotReach)
{
    const Eigen::Matrix4d identity4 = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d identity3 = Eigen::Matrix3d::Identity();
    struct Case {
        const char* name;
        int channel;
        bool leftHand;
        Eigen::Vector3d positionMm;
        bool useReference;
        Eigen::Vector3d referenceMm;
        std::uint8_t ok;
        std::uint8_t flipped;
    } const kCases[] = {
        {"finger below the palm", 1, false, {50, -80, -10}, false, {}, 1, 1},
        {"finger ahead", 1, false, {50, 40, -10}, false, {}, 1, 0},
        {"finger behind and above", 3, true, {20, 5, 8}, false, {}, 1, 1},
        {"forearm ahead", 5, false, {0, 30, -20}, false, {}, 1, 1},
        {"right thumb on the back side", 0, false, {5, 0, 20}, false, {}, 1, 1},
        {"left thumb on the back side", 0, true, {-5, 0, 20}, false, {}, 1, 1},
        {"right thumb whose mirror is out of reach", 0, false, {5, 80, 20}, false, {}, 0, 1},
        {"reference near the mirror", 2, false, {0, 50, 0}, true, {0, -48, 0}, 1, 1},
        {"mirror only 2 mm closer", 2, false, {0, 50, 0}, true, {0, -1, 0}, 1, 0},
        {"reference overrides the half-space", 2, false, {50, -80, -10}, true, {50, -80, -10}, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        StepResult r = solution(CalibParams{}, c.positionMm / 1000.0, rot::kIdentity);
        r.reportedPose = toOutputPose(r.reported.positionM, r.reported.orientation, identity4, identity3);
        const HemisphereCheck check =
            checkSolutionHemisphere(c.channel, r, identity4, identity3, c.useReference, c.referenceMm, true, c.leftHand);
        EXPECT_EQ(check.ok, c.ok);
        EXPECT_EQ(check.flipped, c.flipped);
        const Eigen::Vector3d expected = c.flipped ? Eigen::Vector3d(-c.positionMm) : c.positionMm;
        EXPECT_NEAR((r.reportedPose.positionMm - expected).norm(), 0.0, 1e-9);
        if (c.flipped) {
            EXPECT_NEAR((check.resetPositionM + c.positionMm / 1000.0).norm(), 0.0, 1e-12);
        }
    }
}

TEST(AttitudeEngine, ConfidenceFollowsTheResidual)
{
    EXPECT_FLOAT_EQ(confidenceFromRho(0.0, false), 1.0f);
    EXPECT_FLOAT_EQ(confidenceFromRho(0.1, false), 0.5f);
    EXPECT_FLOAT_EQ(confidenceFromRho(0.1, true), 0.0f);
    EXPECT_FLOAT_EQ(confidenceFromRho(-1.0, false), 0.0f);
    EXPECT_FLOAT_EQ(confidenceFromRho(std::nan(""), false), 0.0f);
}

TEST(AttitudeBlend, StartsAndEndsSmoothly)
{
    ChannelState state;
    state.lastOutput.valid = 1;
    state.lastOutput.quat = axisAngle({0, 0, 1}, 40.0);
    // Ending protection: four frames, the start frame advancing once.
    ASSERT_TRUE(startAttitudeBlend(state, rot::kIdentity, 4.0));
    for (double weight : {0.15625, 0.5, 0.84375}) {
        advanceAttitudeBlend(state);
        EXPECT_TRUE(state.blendActive);
        EXPECT_NEAR(quatAngleDeg(state.blendOffset, rot::kIdentity), 40.0 * (1.0 - weight), 1e-9);
    }
    advanceAttitudeBlend(state);
    EXPECT_FALSE(state.blendActive);
    EXPECT_EQ(state.blendOffset, rot::kIdentity);

    // Starting protection: one frame on the last output, then the new source.
    ASSERT_TRUE(startAttitudeBlend(state, rot::kIdentity, 1.0));
    EXPECT_NEAR(quatAngleDeg(state.blendOffset, rot::kIdentity), 40.0, 1e-9);
    advanceAttitudeBlend(state);
    EXPECT_FALSE(state.blendActive);

    // A target within half a degree starts nothing and cancels a running blend.
    ASSERT_TRUE(startAttitudeBlend(state, rot::kIdentity, 4.0));
    EXPECT_FALSE(startAttitudeBlend(state, axisAngle({0, 0, 1}, 39.7), 4.0));
    EXPECT_FALSE(state.blendActive);
    EXPECT_EQ(state.blendOffset, rot::kIdentity);
}

TEST(AttitudeProtection, EntersInADisturbedFrameAndLeavesAfterSixtyCleanOnes)
{
    ScriptedHand hand({1});
    hand.steps(30); // clean, confident frames set the reference pair
    hand.runtime().pollStatusMessages();
    hand.runtime().pollAttitudeSourceSamples();
    ASSERT_TRUE(hand.state(1).protectionReference.valid);

    hand.script(1, hand.truth(1, 0.0, true));
    hand.step();
    EXPECT_TRUE(hand.state(1).protectionActive);
    auto samples = hand.runtime().pollAttitudeSourceSamples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].protectionTransition, 1);
    EXPECT_EQ(samples[0].channel, 1);
    EXPECT_EQ(samples[0].disturbed, 1);

    hand.script(1, hand.truth(1));
    int endedAt = 0;
    for (int i = 1; i <= 70 && endedAt == 0; ++i) {
        hand.step();
        if (!hand.state(1).protectionActive) {
            endedAt = i;
        }
    }
    EXPECT_EQ(endedAt, 60);
    std::vector<std::string> protectionTexts;
    for (const std::string& text : hand.runtime().pollStatusMessages()) {
        if (text.find("姿态保护") != std::string::npos) {
            protectionTexts.push_back(text);
        }
    }
    ASSERT_EQ(protectionTexts.size(), 2u);
    EXPECT_EQ(protectionTexts[0].rfind("CH1 | 姿态保护开始 | 置信度=0% 磁偏差=", 0), 0u) << protectionTexts[0];
    EXPECT_EQ(protectionTexts[1].rfind("CH1 | 姿态保护结束 | 置信度=100% 磁偏差=", 0), 0u) << protectionTexts[1];
    samples = hand.runtime().pollAttitudeSourceSamples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().protectionTransition, 3);
}

// Protection ends only after 60 frames in a row with a magnetic solution and a confidence above
// 0.92. Frames that are not flagged as disturbed but have no magnetic solution, or a confidence at
// or below that (a mild distortion), keep it on however long they last, and one such frame starts
// the count again.
TEST(AttitudeProtection, EndsOnlyAfterSixtyFramesWithAConfidentMagneticSolution)
{
    const struct {
        const char* name;
        double rho; // confidence 1 / (1 + (rho / 0.1)^2)
        bool magneticValid;
        int lapseAt; // one frame of confidence 0.5 there; 0: none
        int endedAt; // 0: still on after the run
    } kCases[] = {
        {"confidence 0.922", 0.029, true, 0, 60},
        {"confidence 0.917", 0.03, true, 0, 0},
        {"confidence 0.5", 0.1, true, 0, 0},
        {"confident without a magnetic solution", 0.0, false, 0, 0},
        {"confident, one frame of confidence 0.5 at the 30th", 0.0, true, 30, 90},
    };
    constexpr int kRunFrames = 300;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedHand hand({1});
        hand.steps(30); // clean, confident frames set the reference pair
        ASSERT_TRUE(hand.state(1).protectionReference.valid);
        hand.script(1, hand.truth(1, 0.0, true));
        hand.step();
        ASSERT_TRUE(hand.state(1).protectionActive);

        int endedAt = 0;
        for (int i = 1; i <= kRunFrames && endedAt == 0; ++i) {
            StepResult r = hand.truth(1, i == c.lapseAt ? 0.1 : c.rho);
            r.magneticValid = c.magneticValid;
            hand.script(1, r);
            hand.step();
            endedAt = hand.state(1).protectionActive ? 0 : i;
        }
        EXPECT_EQ(endedAt, c.endedAt);
    }
}

// Without a disturbed flag, protection starts in the third frame in a row in which the magnetic
// attitude, at low confidence, lies more than 5 degrees off what the inertial source predicts through
// the reference pair and moved more than the source did. The finger turns between the reference
// pair and the stray: a prediction that composed the pair's offset on the wrong side would be
// 15 degrees off by then.
TEST(AttitudeProtection, EntersInACleanFrameWhenTheMagneticAttitudeStraysFromTheTurnedSource)
{
    const struct {
        const char* name;
        double strayDegPerFrame;
        int enteredAt; // 0: not within the frames
        double deviationDeg;
    } kCases[] = {
        {"magnetic attitude strays 1.5 degrees a frame", 1.5, 6, 9.0},
        {"no stray", 0.0, 0, 0.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The index finger held for 0.5 s, turned by 40 degrees at 20 deg/s, then held again.
        glove_stream::GloveSynthSettings settings =
            glove_stream::heldStill(glove_stream::fusedHandSettings(false, 0.0));
        const CoilPose start = settings.trajectory[1](0.0);
        settings.trajectory[1] = [start](double t) {
            CoilPose pose = start;
            pose.quat = rot::multiply(axisAngle({1, 0, 0}, 20.0 * std::clamp(t - 0.5, 0.0, 2.0)), start.quat);
            return pose;
        };
        ScriptedHand hand({1}, false, std::move(settings));
        for (int i = 0; i < 60; ++i) { // confident: the reference pair
            hand.script(1, hand.truth(1));
            hand.step();
        }
        for (int i = 0; i < 260; ++i) { // the turn, at confidence 0.5
            hand.script(1, hand.truth(1, 0.1));
            hand.step();
        }
        ASSERT_FALSE(hand.state(1).protectionActive);
        hand.runtime().pollStatusMessages();
        hand.runtime().pollAttitudeSourceSamples();

        int enteredAt = 0;
        for (int i = 1; i <= 10 && enteredAt == 0; ++i) {
            StepResult r = hand.truth(1, 0.1);
            r.magneticPose.quat = rot::multiply(axisAngle({0, 1, 0}, c.strayDegPerFrame * i), r.magneticPose.quat);
            hand.script(1, r);
            hand.step();
            enteredAt = hand.state(1).protectionActive ? i : 0;
        }
        EXPECT_EQ(enteredAt, c.enteredAt);
        if (c.enteredAt == 0) {
            continue;
        }
        const auto samples = hand.runtime().pollAttitudeSourceSamples();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.back().protectionTransition, 2);
        std::string text;
        for (const std::string& t : hand.runtime().pollStatusMessages()) {
            text = t.find("姿态保护") != std::string::npos ? t : text;
        }
        const std::string started = "CH1 | 姿态保护开始 | 置信度=50% 磁偏差=";
        ASSERT_EQ(text.rfind(started, 0), 0u) << text;
        EXPECT_NEAR(std::stod(text.substr(started.size())), c.deviationDeg, 0.3) << text;
    }
}

// Each diagnostics sample names the source of the channel's previous sample: a new
// initialisation carries that memory over, a reset forgets it.
TEST(AttitudeSourceSamples, PreviousSourceSurvivesAnInitialisationButNotAReset)
{
    // A moving hand: a hand held still is output from the stationary hold, which keeps no samples.
    glove_stream::GloveSynth glove(glove_stream::fusedHandSettings(false, 60.0));
    const tav::test::TempFolder folder("previous_source_code");
    glove.writeCalibFiles(folder.path());
    RuntimeImpl runtime;
    ASSERT_TRUE(runtime.initialize(folder.path(), 120.0, Right, nullptr, nullptr));
    const std::vector<std::uint8_t> bytes = glove.bytes(0, 240);
    // Per channel the first sample's previous source and the last sample's source.
    struct Codes {
        std::array<int, kChannelCount> firstPrevious;
        std::array<int, kChannelCount> last;
    };
    const auto run = [&] {
        std::vector<Frame> frames;
        runtime.processBytes(bytes.data(), bytes.size(), &frames, nullptr);
        Codes codes{};
        codes.firstPrevious.fill(-1);
        codes.last.fill(-1);
        for (const AttitudeSourceSample& s : runtime.pollAttitudeSourceSamples()) {
            if (codes.firstPrevious[s.channel] < 0) {
                codes.firstPrevious[s.channel] = s.previousSourceCode;
            }
            codes.last[s.channel] = s.sourceCode;
        }
        return codes;
    };

    const Codes first = run();
    ASSERT_TRUE(runtime.initialize(folder.path(), 120.0, Right, nullptr, nullptr));
    const Codes reinitialised = run();
    runtime.reset();
    const Codes afterReset = run();
    for (int c = 0; c < 5; ++c) { // the fingers; the forearm keeps no samples
        ASSERT_GT(first.last[c], 0) << c;
        EXPECT_EQ(first.firstPrevious[c], 0) << c;
        EXPECT_EQ(reinitialised.firstPrevious[c], first.last[c]) << c;
        EXPECT_EQ(afterReset.firstPrevious[c], 0) << c;
    }
}

TEST(InterferenceCriteria, MotorGlitchLatchesOnTheThirdSpikeAndReleasesAfterTwentyQuietFrames)
{
    ScriptedHand hand({1}, true);
    hand.steps(15);
    // Element 0 jumps by 100 words on every other packet.
    std::vector<int> latched;
    for (int i = 0; i < 8; ++i) {
        glove_stream::PacketFields fields = hand.fields();
        if (i % 2 == 0) {
            fields.couplingWords[1][0] = static_cast<std::int16_t>(fields.couplingWords[1][0] + 100);
        }
        const Frame f = hand.step(fields);
        latched.push_back(hand.runtime().criteria(1).motorGlitchActive);
        EXPECT_EQ(f.channels[1].disturbed, latched.back());
    }
    EXPECT_EQ(latched, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1}));
    // The packet after the last jump is still a spike frame; the quiet count starts with the next.
    int releasedAt = 0;
    for (int i = 1; i <= 30 && releasedAt == 0; ++i) {
        hand.step();
        if (!hand.runtime().criteria(1).motorGlitchActive) {
            releasedAt = i;
        }
    }
    EXPECT_EQ(releasedAt, 20);

    // Switching the criterion off clears it at once.
    for (int i = 0; i < 6; ++i) {
        glove_stream::PacketFields fields = hand.fields();
        if (i % 2 == 0) {
            fields.couplingWords[1][0] = static_cast<std::int16_t>(fields.couplingWords[1][0] + 100);
        }
        hand.step(fields);
    }
    ASSERT_TRUE(hand.runtime().criteria(1).motorGlitchActive);
    MagInterfOptions options;
    options.motorGlitch = false;
    hand.runtime().setMagInterfOptions(options);
    hand.step();
    EXPECT_FALSE(hand.runtime().criteria(1).motorGlitchActive);
    EXPECT_EQ(hand.runtime().criteria(1).spikeStreak, 0);
}

TEST(InterferenceCriteria, AttitudeCheckIgnoresHeadingAndHoldsOffAfterFastRates)
{
    struct Case {
        const char* name;
        rot::Quat turn;          // applied on the left of the true magnetic attitude
        int fastPacket;          // index of a packet with a 350 deg/s receiver rate, or -1
        int latchedAt;           // frame of the latch, 0 for never
    } const kCases[] = {
        {"true attitude", rot::kIdentity, -1, 0},
        {"40 degrees about the vertical", axisAngle({0, 0, 1}, 40.0), -1, 0},
        {"20 degrees of tilt", axisAngle({1, 0, 0}, 20.0), -1, 3},
        {"20 degrees of tilt after a fast rate", axisAngle({1, 0, 0}, 20.0), 0, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedHand hand({1}, true);
        hand.steps(60);
        ASSERT_FALSE(hand.runtime().criteria(1).attitudeVqfActive);
        StepResult r = hand.truth(1);
        r.magneticPose.quat = rot::multiply(c.turn, r.magneticPose.quat);
        hand.script(1, r);
        int latchedAt = 0;
        for (int i = 0; i < 12; ++i) {
            glove_stream::PacketFields fields = hand.fields();
            if (i == c.fastPacket) {
                fields.imuWords[1][5] = static_cast<std::int16_t>(350.0 / kGyroDpsPerWord);
            }
            hand.step(fields);
            if (latchedAt == 0 && hand.runtime().criteria(1).attitudeVqfActive) {
                latchedAt = i + 1;
            }
        }
        EXPECT_EQ(latchedAt, c.latchedAt);
    }
}

TEST(FingertipCalibration, StartRefusals)
{
    struct Case {
        const char* name;
        bool initialised;
        int frames;
        bool spoilChannel2;
        const char* text;
    } const kCases[] = {
        {"not initialised", false, 0, false, "模块→指尖标定失败：runtime 未初始化。"},
        {"no frame yet", true, 0, false, "模块→指尖标定失败：暂无有效帧。"},
        {"a finger without magnetic attitude", true, 15, true, "模块→指尖标定失败：中指 磁相对姿态无效。"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedHand hand({1, 2, 5});
        if (!c.initialised) {
            RuntimeImpl fresh;
            EXPECT_FALSE(fresh.startMod2FtCalib());
            EXPECT_EQ(fresh.mod2FtCalibStatusMessage(), c.text);
            EXPECT_EQ(fresh.mod2FtCalibState(), Failed);
            continue;
        }
        if (c.spoilChannel2) {
            StepResult r = hand.truth(2);
            r.magneticValid = false;
            hand.script(2, r);
        }
        hand.steps(c.frames);
        hand.runtime().pollStatusMessages();
        EXPECT_FALSE(hand.runtime().startMod2FtCalib());
        EXPECT_EQ(hand.runtime().mod2FtCalibState(), Failed);
        EXPECT_EQ(hand.runtime().mod2FtCalibStatusMessage(), c.text);
        const auto texts = hand.runtime().pollStatusMessages();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(c.text)), 1);
    }
}

TEST(FingertipCalibration, AlignsSignsAndCorrectsTheForearm)
{
    ScriptedHand hand({5});
    hand.steps(12);
    ASSERT_TRUE(hand.runtime().startMod2FtCalib());
    EXPECT_EQ(hand.runtime().mod2FtCalibStatusMessage(),
              "模块→指尖标定开始：手平放，目标相对姿(0,0,180°)，采 120 帧磁姿态，目标=[小臂]。");
    EXPECT_FALSE(hand.runtime().startMod2FtCalib()); // while collecting: refused, nothing changes
    EXPECT_EQ(hand.runtime().mod2FtCalibState(), Collecting);
    // The magnetic attitude arrives as q and -q in turn: the same attitude.
    const StepResult plain = hand.truth(5);
    StepResult negated = plain;
    for (double& v : negated.magneticPose.quat) {
        v = -v;
    }
    for (int i = 1; i <= 120; ++i) {
        hand.script(5, i % 2 ? negated : plain);
        hand.step();
        if (i == 10) {
            EXPECT_EQ(hand.runtime().mod2FtCalibStatusMessage(), "模块→指尖标定: 采集中 10/120");
        }
    }
    EXPECT_EQ(hand.runtime().mod2FtCalibState(), Finished);
    EXPECT_TRUE(hand.runtime().mod2FtCalibrated());
    EXPECT_EQ(hand.runtime().mod2FtCalibStatusMessage(), "模块→指尖标定结束：成功 1 指，采样 120 帧。RX绝对欧拉角不受影响。");
    // The forearm now reports the flat-hand attitude (0, 0, 1, 0), which the output axes turn
    // into the identity.
    const Frame f = hand.step();
    const rot::Quat q{f.channels[5].quat[0], f.channels[5].quat[1], f.channels[5].quat[2], f.channels[5].quat[3]};
    EXPECT_LT(quatAngleDeg(q, rot::kIdentity), 1e-6);
}
