// The finger predictor inside the runtime: the model directory, its status texts, and frames
// that keep flowing whether or not the predictor could be loaded.

#include "api/runtime_impl.h"

#include "glove_stream/glove_synth.h"
#include "support/streaming_runtime.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavelin_magsensor;

namespace {

namespace fs = std::filesystem;

// A finger model that always answers the given output (a linear model with zero weights).
void writeConstantModel(const std::string& dir, bool left, const char* finger, const Eigen::Vector3d& outputMm)
{
    std::ofstream out(modelFilePath(dir, left, finger), std::ios::binary);
    out << "TESTMLP 20 3 1 0\n";
    // The 60 weights are 20 inputs for each of 3 outputs. With all of them zero, only the three
    // offsets written after them reach the output.
    for (int i = 0; i < 60; ++i) {
        out << "0 ";
    }
    out << outputMm.x() << ' ' << outputMm.y() << ' ' << outputMm.z() << '\n';
}

// The valid flag is not consulted, so a block marked invalid must hold finite numbers too. Both
// NaN and infinity fail.
bool finiteBlock(const FrameChannel& b)
{
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(b.position[k]) || !std::isfinite(b.velocity[k])) {
            return false;
        }
    }
    return std::isfinite(b.quat[0]) && std::isfinite(b.quat[3]) && std::isfinite(b.confidence);
}

} // namespace

TEST(MlpRuntime, WithoutTheLibraryThePredictorIsOffAndFramesFlow)
{
    const tav::test::TempFolder folder("mlp_runtime_nolib");
    const std::string& dir = folder.path();
    // A model file is present, so the library is the only thing the directory lacks.
    writeConstantModel(dir, false, "index", {0, 0, 0});
    glove_stream::GloveSynth glove(glove_stream::fusedHandSettings(false));
    auto runtime = test_support::makeStreamingRuntime(120.0, Right);
    for (int c = 0; c < 6; ++c) {
        runtime->setupChannel(c, glove.calib(c));
    }
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    // The failure is reported three ways that must agree: the return value, one error text, and
    // the same text kept as the status message.
    EXPECT_FALSE(runtime->setMlpModelDirectory(dir, &warnings, &errors));
    const std::string expected = "MLP predictor disabled: MLP disabled: tensorflowlite_c shared library not found";
    EXPECT_EQ(errors, std::vector<std::string>{expected});
    EXPECT_FALSE(runtime->mlpEnabled());
    EXPECT_EQ(runtime->mlpStatusMessage(), expected);
    const auto bytes = glove.bytes(0, 120);
    std::vector<Frame> frames;
    // The frames are asked for after the failed load, which must leave the channels set up before
    // it working: 120 packets, 120 frames.
    runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr);
    ASSERT_EQ(frames.size(), 120u);
    EXPECT_EQ(frames.back().channels[1].valid, 1);
}

TEST(MlpRuntime, DisturbedFingerFollowsThePredictionWhileTheHandMoves)
{
    const tav::test::TempFolder folder("mlp_runtime");
    const std::string& dir = folder.path();
    // The test library is placed in the model directory under the file name the runtime looks for
    // there.
    fs::copy_file(TEST_TFLITE_PATH, fs::path(dir) / "libtensorflowlite_c.so");
    glove_stream::GloveSynth glove(glove_stream::fusedHandSettings(false, 80.0));
    // The target lies 3 mm off the finger's true position at sample 0. That offset is far larger
    // than the 0.001 mm used below to recognise a frame that sits on the prediction.
    const Eigen::Vector3d predictedMm = glove.trueOutputPositionMm(2, 0) + Eigen::Vector3d(0.0, 3.0, 0.0);
    // The status text checked below reports 5/5 fingers, so each finger needs a model file, though
    // only the middle finger's output is compared with the prediction.
    for (const char* finger : {"thumb", "index", "middle", "ring", "little"}) {
        writeConstantModel(dir, false, finger, predictedMm);
    }
    auto runtime = test_support::makeStreamingRuntime(120.0, Right);
    for (int c = 0; c < 6; ++c) {
        runtime->setupChannel(c, glove.calib(c));
    }
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    ASSERT_TRUE(runtime->setMlpModelDirectory(dir, &warnings, &errors)) << (errors.empty() ? "" : errors[0]);
    // A successful load announces itself through the warnings, not the errors.
    EXPECT_EQ(warnings, std::vector<std::string>{"MLP predictor loaded: MLP TFLite enabled (attitude-only, right hand, "
                                                 "5/5 fingers, embedded scaler): " + dir});
    // Settle, then distort the middle finger's field for two seconds.
    std::vector<Frame> frames;
    int predicted = 0;
    // At 120 Hz this is four seconds undisturbed, two seconds (480 to 719) distorted and 1.5
    // seconds of recovery.
    for (std::uint32_t i = 0; i < 900; ++i) {
        glove_stream::PacketFields fields = glove.sample(i);
        if (i >= 480 && i < 720) {
            // The words are stored row by row, so 0, 3 and 6 are the first column of the coupling
            // matrix. Scaling one column by 1.4 changes the matrix's shape and not just its
            // overall size. The cast drops the fraction: 101 becomes 141.
            for (int k = 0; k < 3; ++k) {
                fields.couplingWords[2][3 * k] = static_cast<std::int16_t>(fields.couplingWords[2][3 * k] * 1.4);
            }
        }
        std::vector<std::uint8_t> bytes;
        glove_stream::appendPacket(bytes, fields);
        frames.clear();
        // Feeding one packet per call ties each frame to sample i, so a failure names the right
        // one.
        runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr);
        ASSERT_EQ(frames.size(), 1u);
        for (const FrameChannel& b : frames[0].channels) {
            ASSERT_TRUE(finiteBlock(b)) << "frame " << i;
        }
        const FrameChannel& middle = frames[0].channels[2];
        // A block can be valid and disturbed at once. It then carries a usable position with
        // confidence zero.
        if (middle.disturbed && middle.valid) {
            EXPECT_EQ(middle.confidence, 0.0f);
            const Eigen::Vector3d p(middle.position[0], middle.position[1], middle.position[2]);
            predicted += (p - predictedMm).norm() < 1e-3 ? 1 : 0;
        }
    }
    // The model answers every tick once the finger turned; the glide reaches it within ten calls.
    EXPECT_GT(predicted, 150);
}

TEST(MlpRuntime, NeverLoadsFromTheWorkingDirectory)
{
    // A complete model folder with a library, planted in the working directory.
    const tav::test::TempFolder folder("mlp_planted");
    const std::string& root = folder.path();
    const std::string planted = root + "/mlp";
    fs::create_directories(planted);
    fs::copy_file(TEST_TFLITE_PATH, fs::path(planted) / "libtensorflowlite_c.so");
    writeConstantModel(planted, false, "index", {0, 0, 0});
    // The working directory belongs to the whole process. It is saved here and put back right
    // after the call, before the first check, so a failing check cannot leave later tests running
    // inside the temporary folder.
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    auto runtime = test_support::makeStreamingRuntime(120.0, Right);
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    const bool loaded = runtime->setMlpModelDirectory("", &warnings, &errors);
    fs::current_path(previous);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(runtime->mlpEnabled());
    ASSERT_EQ(errors.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this compares the prefix and
    // leaves the rest of the text free.
    EXPECT_EQ(errors[0].rfind("MLP model directory not found.", 0), 0u) << errors[0];
}

// Calls blendFingerPosition directly with made-up attitudes and times instead of streaming
// packets, so the number of calls and the spacing between them are exact.
TEST(FingerBlending, LatchedFingerFollowsThePrediction)
{
    const tav::test::TempFolder folder("mlp_blending");
    const std::string& dir = folder.path();
    fs::copy_file(TEST_TFLITE_PATH, fs::path(dir) / "libtensorflowlite_c.so");
    // x follows z of the newest attitude (a yaw turn moves it); y and z are fixed.
    {
        std::ofstream out(modelFilePath(dir, false, "index"), std::ios::binary);
        out << "TESTMLP 20 3 1 0\n";
        for (int i = 0; i < 60; ++i) {
            // Weight 19 is the last of the 20 that feed the first output, so x is 1000 times the
            // last input. The offsets then give y = 40 and z = -20.
            out << (i == 19 ? 1000 : 0) << ' ';
        }
        out << "0 40 -20\n";
    }
    glove_stream::GloveSynth glove(glove_stream::heldStill(glove_stream::fusedHandSettings(false, 0.0)));
    auto runtime = test_support::makeStreamingRuntime(120.0, Right);
    runtime->setupChannel(1, glove.calib(1));
    runtime->setupChannel(5, glove.calib(5));
    ASSERT_TRUE(runtime->setMlpModelDirectory(dir, nullptr, nullptr));
    ChannelState& finger = runtime->channel(1);
    // These flags would otherwise come from earlier frames. Channel 5 gets the same ones, so that
    // the missing model is what keeps it from having a reference.
    finger.lastOutput.valid = 1;
    finger.disturbanceLatch = 1;
    runtime->channel(5).lastOutput.valid = 1;
    runtime->channel(5).disturbanceLatch = 1;

    // A turn about z as x, y, z, w, using half the angle.
    const auto record = [](double yawDeg) {
        AttitudeSourceOutput r;
        r.quat = {0.0, 0.0, std::sin(0.5 * yawDeg * rot::kDegToRad), std::cos(0.5 * yawDeg * rot::kDegToRad)};
        r.valid = 1;
        return r;
    };
    // The x the model should give: about 87.16 mm at 10 degrees of yaw and 258.82 mm at 30.
    const auto xFor = [](double yawDeg) { return 1000.0 * static_cast<float>(std::sin(0.5 * yawDeg * rot::kDegToRad)); };
    std::uint32_t t = 1000;
    // Nine calls at 1000 to 1064 ms yield no reference. The tenth, at 1072 ms, brings the first
    // one, already at the full predicted x and not gliding towards it.
    for (int call = 1; call <= 9; ++call, t += 8) {
        runtime->blendFingerPosition(1, t, record(10.0));
        runtime->blendFingerPosition(5, t, record(10.0));
        EXPECT_FALSE(runtime->referenceValid(1)) << call; // no prediction, nothing observed
    }
    runtime->blendFingerPosition(1, t, record(10.0));
    ASSERT_TRUE(runtime->referenceValid(1));
    EXPECT_NEAR(runtime->referencePositionMm(1).x(), xFor(10.0), 1e-3);
    EXPECT_EQ(runtime->referenceVelocityMmS(1), Eigen::Vector3d::Zero()); // the first reference
    EXPECT_FALSE(runtime->referenceValid(5));                             // no forearm model

    // Turned at the next tick: the reference glides a tenth per call, 8 ms apart.
    for (int call = 11; call <= 21; ++call) {
        t += 8;
        runtime->blendFingerPosition(1, t, record(30.0));
    }
    // One tenth of the way from 87.16 to 258.82 mm is about 17.17 mm. After eleven calls x has
    // moved by just one such step, so the turn does not show until the model is asked again. Over
    // 8 ms the step makes a velocity of about 2146 mm/s.
    const double step = (xFor(30.0) - xFor(10.0)) / 10.0;
    EXPECT_NEAR(runtime->referencePositionMm(1).x(), xFor(10.0) + step, 1e-3);
    EXPECT_NEAR(runtime->referenceVelocityMmS(1).x(), step / 0.008, 1e-1);
    // 250 ms later: the position moves on, the velocity stays.
    const Eigen::Vector3d velocity = runtime->referenceVelocityMmS(1);
    // Steps are counted in calls and not in elapsed time, so the long gap still moves x by one
    // step, to about 121.49 mm. Dividing that step by 250 ms would give some 69 mm/s, hence the
    // exact comparison with the earlier velocity.
    t += 250;
    runtime->blendFingerPosition(1, t, record(30.0));
    EXPECT_NEAR(runtime->referencePositionMm(1).x(), xFor(10.0) + 2 * step, 1e-3);
    EXPECT_EQ(runtime->referenceVelocityMmS(1), velocity);
    // Held while disturbed and still: nothing moves.
    finger.heldWhileDisturbed = 1;
    const Eigen::Vector3d held = runtime->referencePositionMm(1);
    // Without the hold this call would take a third step, so exact equality shows that the flag
    // stops the glide.
    runtime->blendFingerPosition(1, t + 8, record(30.0));
    EXPECT_EQ(runtime->referencePositionMm(1), held);
}
