// The finger predictor through its whole load and inference path, on a test library that
// exports the TensorFlow Lite C functions over a trivial linear model format.

#include "attitude/yaw_alignment.h"
#include "solver/embedded_scaler_document.h"
#include "solver/mlp_predictor.h"
#include "solver/scaler_document.h"

#include "glove_stream/kinematic_hand.h"
#include "support/streaming_runtime.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace tavelin_magsensor;

namespace {

namespace fs = std::filesystem;

using Weights = std::array<std::array<double, 20>, 3>;

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A linear model out = W in + b with the given tensor sizes, type code and invoke status.
void writeModel(const std::string& dir, bool left, const char* finger, const Weights& w, std::array<double, 3> b,
                int inputs = 20, int outputs = 3, int type = 1, int invokeStatus = 0)
{
    std::ostringstream text;
    text << "TESTMLP " << inputs << ' ' << outputs << ' ' << type << ' ' << invokeStatus << '\n';
    for (int o = 0; o < outputs; ++o) {
        for (int i = 0; i < inputs; ++i) {
            text << (o < 3 && i < 20 ? w[o][i] : 0.0) << ' ';
        }
    }
    for (int o = 0; o < outputs; ++o) {
        text << (o < 3 ? b[o] : 0.0) << ' ';
    }
    writeText(modelFilePath(dir, left, finger), text.str());
}

// Never over an existing file: a process that loaded it would run the changed bytes.
void copyLibrary(const std::string& dir, const char* source = TEST_TFLITE_PATH,
                 const char* name = "libtensorflowlite_c.so")
{
    fs::copy_file(source, fs::path(dir) / name);
}

// A scaler document whose every finger has the given numbers.
std::string scalerDocument(const std::string& xMean, const std::string& xScale, const std::string& yMean,
                           const std::string& yScale)
{
    std::string doc = "{";
    for (int f = 0; f < 5; ++f) {
        doc += std::string(f ? "," : "") + "\"" + kFingerNames[f] + "\": {\"scaler_X\": {\"mean\": " + xMean +
               ", \"scale\": " + xScale + "}, \"scaler_Y\": {\"mean\": " + yMean + ", \"scale\": " + yScale + "}}";
    }
    return doc + "}";
}

Weights picking(int o0, int o1, int o2)
{
    Weights w{};
    w[0][o0] = 1.0;
    w[1][o1] = 1.0;
    w[2][o2] = 1.0;
    return w;
}

} // namespace

TEST(MlpPredictorLoad, StatusTexts)
{
    struct Case {
        const char* name;
        bool left;
        std::vector<const char*> fingers; // models written
        bool library;
        const char* scalerFile; // written when not null, under "<hand>_scaler_params.json" or this name
        std::string expected;   // the status; "<dir>" stands for the directory
        bool enabled;
    } const kCases[] = {
        {"four of five, embedded scaler", true, {"thumb", "index", "middle", "ring"}, true, nullptr,
         "MLP TFLite enabled (attitude-only, left hand, 4/5 fingers, embedded scaler): <dir>; skipped: little(missing tflite)",
         true},
        {"all five, disk scaler", false, {"thumb", "index", "middle", "ring", "little"}, true, "right_scaler_params.json",
         "MLP TFLite enabled (attitude-only, right hand, 5/5 fingers, disk scaler): <dir>", true},
        {"right hand ignores scaler_params.json", false, {"index"}, true, "scaler_params.json",
         "MLP TFLite enabled (attitude-only, right hand, 1/5 fingers, embedded scaler): <dir>; skipped: thumb(missing "
         "tflite); middle(missing tflite); ring(missing tflite); little(missing tflite)",
         true},
        {"no models", true, {}, true, nullptr, "MLP disabled: .tflite models not found in: <dir>", false},
        {"no library", true, {"index"}, false, nullptr, "MLP disabled: tensorflowlite_c shared library not found", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tav::test::TempFolder folder("mlp_status");
        const std::string& dir = folder.path();
        for (const char* finger : c.fingers) {
            writeModel(dir, c.left, finger, picking(0, 1, 2), {0, 0, 0});
        }
        if (c.library) {
            copyLibrary(dir);
        }
        if (c.scalerFile != nullptr) {
            writeText(dir + "/" + c.scalerFile, scalerDocument("[0,0,0,0]", "[1,1,1,1]", "[0,0,0]", "[1,1,1]"));
        }
        MlpPredictor predictor;
        std::string error = "stale";
        EXPECT_EQ(predictor.load(dir, c.left, "", &error), c.enabled);
        std::string expected = c.expected;
        if (const std::size_t at = expected.find("<dir>"); at != std::string::npos) {
            expected.replace(at, 5, dir);
        }
        EXPECT_EQ(predictor.statusMessage(), expected);
        EXPECT_EQ(error, c.enabled ? std::string() : expected);
        EXPECT_EQ(predictor.enabled(), c.enabled);
    }
}

TEST(MlpPredictorLoad, RefusesWhatItCannotUseSafely)
{
    const std::string kOnlyIndexRefused =
        "MLP disabled: no finger models loaded: thumb(missing tflite); index(unexpected tensor layout); "
        "middle(missing tflite); ring(missing tflite); little(missing tflite)";
    struct Case {
        const char* name;
        int inputs;
        int outputs;
        int type;
        const char* library;
        std::string error;
    } const kCases[] = {
        {"input tensor too small", 12, 3, 1, TEST_TFLITE_PATH,
         kOnlyIndexRefused},
        {"output tensor too small", 20, 2, 1, TEST_TFLITE_PATH,
         kOnlyIndexRefused},
        {"tensors not float32", 20, 3, 9, TEST_TFLITE_PATH,
         kOnlyIndexRefused},
        {"library without a function", 20, 3, 1, TEST_TFLITE_INCOMPLETE_PATH, "TFLite missing symbol: TfLiteTensorData"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tav::test::TempFolder folder("mlp_refuse");
        const std::string& dir = folder.path();
        writeModel(dir, true, "index", picking(0, 1, 2), {0, 0, 0}, c.inputs, c.outputs, c.type);
        copyLibrary(dir, c.library);
        MlpPredictor predictor;
        std::string error;
        EXPECT_FALSE(predictor.load(dir, true, "", &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(predictor.fingerEnabled(1));
    }
}

TEST(MlpPredictorLoad, VersionedLibraryFirstAndThirdPartyBeforeTheModelDirectory)
{
    const tav::test::TempFolder folder("mlp_libs");
    const std::string& root = folder.path();
    const std::string dir = root + "/app/mlp";
    fs::create_directories(dir);
    fs::create_directories(root + "/app/third_party/tflite_c/linux_x86");
    writeModel(dir, true, "index", picking(0, 1, 2), {0, 0, 0});
    // The model directory holds a library that cannot load; the third_party one must win.
    writeText(dir + "/libtensorflowlite_c.so", "not a library");
    copyLibrary(root + "/app/third_party/tflite_c/linux_x86", TEST_TFLITE_PATH, "libtensorflowlite_c-2.17.1.so");
    writeText(root + "/app/third_party/tflite_c/linux_x86/libtensorflowlite_c.so", "not a library either");
    MlpPredictor predictor;
    std::string error;
    EXPECT_TRUE(predictor.load(dir, true, root + "/app", &error)) << error;
}

// A library in a folder above the model directory (outside the application) is never loaded.
TEST(MlpPredictorLoad, LibraryAboveTheModelDirectoryIsNotSearched)
{
    const tav::test::TempFolder folder("mlp_above");
    const std::string& root = folder.path();
    const std::string dir = root + "/shared/a/b/mlp";
    fs::create_directories(dir);
    writeModel(dir, true, "index", picking(0, 1, 2), {0, 0, 0});
    for (const char* above : {"/shared/a/b/third_party/tflite_c", "/shared/a/third_party/tflite_c",
                              "/shared/third_party/tflite_c"}) {
        fs::create_directories(root + above);
        copyLibrary(root + above, TEST_TFLITE_PATH);
    }
    fs::create_directories(root + "/app");
    MlpPredictor predictor;
    std::string error;
    EXPECT_FALSE(predictor.load(dir, true, root + "/app", &error));
    EXPECT_EQ(error, "MLP disabled: tensorflowlite_c shared library not found");
}

TEST(MlpPredictor, StandardisesInputsWxyzAndRestoresOutputs)
{
    const tav::test::TempFolder folder("mlp_scaling");
    const std::string& dir = folder.path();
    // Middle: w, x and y of the newest step; index: z of the newest step, w and x of the oldest.
    writeModel(dir, true, "middle", picking(4, 9, 14), {0, 0, 0});
    writeModel(dir, true, "index", picking(19, 0, 5), {0, 0, 0});
    copyLibrary(dir);
    // Scaler entries in the model's input order w, x, y, z.
    writeText(dir + "/left_scaler_params.json",
              scalerDocument("[0.5, 0.1, 0.2, 0.3]", "[2.0, 4.0, 0.0, 0.5]", "[10, 20, 30]", "[100, 200, 300]"));
    MlpPredictor predictor;
    ASSERT_TRUE(predictor.load(dir, true, "", nullptr));
    // Turns about an oblique axis, so that every component differs from the others.
    const auto turned = [](double deg) {
        const Eigen::Vector3d axis = Eigen::Vector3d(1.0, 2.0, 3.0).normalized() * std::sin(0.5 * deg * rot::kDegToRad);
        return rot::Quat{axis.x(), axis.y(), axis.z(), std::cos(0.5 * deg * rot::kDegToRad)};
    };
    const rot::Quat oldest = turned(30.0);
    const rot::Quat newest = turned(50.0);
    double middle[3];
    double index[3];
    for (int call = 1; call <= 10; ++call) {
        const rot::Quat q = call <= 6 ? oldest : newest;
        EXPECT_EQ(predictor.predict(2, q.data(), middle, false), call == 10) << call;
        EXPECT_EQ(predictor.predict(1, q.data(), index, false), call == 10) << call;
    }
    // History after ten calls: oldest first, steps 6..10 = oldest, then four newest. Output o
    // comes back as value * 100 (o + 1) + 10 (o + 1).
    const auto restored = [](double standardised, int output) {
        return static_cast<float>(standardised) * 100.0 * (output + 1) + 10.0 * (output + 1);
    };
    EXPECT_NEAR(middle[0], restored((newest[3] - 0.5) / 2.0, 0), 1e-9);
    EXPECT_NEAR(middle[1], restored((newest[0] - 0.1) / 4.0, 1), 1e-9);
    EXPECT_NEAR(middle[2], restored((newest[1] - 0.2) / 1.0, 2), 1e-9); // a zero scale divides by one
    EXPECT_NEAR(index[0], restored((newest[2] - 0.3) / 0.5, 0), 1e-9);
    EXPECT_NEAR(index[1], restored((oldest[3] - 0.5) / 2.0, 1), 1e-9);
    EXPECT_NEAR(index[2], restored((oldest[0] - 0.1) / 4.0, 2), 1e-9);
}

// The built-in left scaler against the thumb attitude the runtime really hands the predictor:
// channel 0's attitude source record on the simulated left hand (fusion on) over one loop of
// its movements. A scaler fitted on the model's inputs leaves every component's mean within a
// few spreads of zero; read in another order it lands far outside.
TEST(MlpPredictor, EmbeddedLeftThumbScalerFitsTheRuntimeThumbAttitude)
{
    MlpScalers scalers{};
    std::string error;
    ASSERT_TRUE(parseScalerJson(embeddedScalerDocument(true), scalers, &error)) << error;

    const auto hand = std::make_shared<const glove_stream::KinematicHand>(true, glove_stream::HandScript::Movements);
    glove_stream::GloveSynth glove(glove_stream::kinematicHandSettings(hand));
    auto runtime = test_support::makeStreamingRuntime(120.0, Left);
    for (int c = 0; c < glove_stream::kSynthChannelCount; ++c) {
        runtime->setupChannel(c, glove.calib(c));
    }
    ASSERT_TRUE(runtime->channel(0).enabled && runtime->channel(0).fusionEnabled); // its records reach the predictor
    const auto packets = static_cast<std::uint32_t>(hand->cycleS() * 120.0);
    std::array<double, 4> sum{};
    int samples = 0;
    std::vector<Frame> frames;
    for (std::uint32_t i = 0; i < packets; ++i) {
        const std::vector<std::uint8_t> bytes = glove.bytes(i, 1);
        frames.clear();
        runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr);
        // The source's attitude after the packet: the record finger blending was fed with, turned
        // by that packet's heading correction if one ran (a fraction of a degree, but at the
        // first alignment); over the loop the two agree to a thousandth in every mean.
        const AttitudeSourceOutput record = runtime->attitudeBank().channelAttitude(0);
        if (record.valid != 1) {
            continue;
        }
        const std::array<double, 4> in = standardisedInput(scalers[0], record.quat);
        for (std::size_t c = 0; c < 4; ++c) {
            sum[c] += in[c];
        }
        ++samples;
    }
    ASSERT_GT(samples, static_cast<int>(packets) / 2);
    constexpr const char* kComponent[4] = {"w", "x", "y", "z"};
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_LT(std::abs(sum[c] / samples), 3.0) << kComponent[c] << " mean standardised " << sum[c] / samples;
    }
}

TEST(MlpPredictor, CadenceBlendAndTurnGate)
{
    const tav::test::TempFolder folder("mlp_cadence");
    const std::string& dir = folder.path();
    // Output x follows z of the newest attitude: a yaw turn moves the prediction.
    Weights w{};
    w[0][19] = 1000.0;
    writeModel(dir, true, "index", w, {0, 5, 7});
    copyLibrary(dir);
    writeText(dir + "/left_scaler_params.json", scalerDocument("[0,0,0,0]", "[1,1,1,1]", "[0,0,0]", "[1,1,1]"));
    MlpPredictor predictor;
    ASSERT_TRUE(predictor.load(dir, true, "", nullptr));
    std::vector<double> xs;
    double out[3];
    for (int call = 1; call <= 30; ++call) {
        const rot::Quat q = yawQuat(call <= 10 ? 10.0 : 20.0);
        const bool ok = predictor.predict(1, q.data(), out, false);
        EXPECT_EQ(ok, call >= 10) << call;
        xs.push_back(ok ? out[0] : NAN);
    }
    const double first = 1000.0 * static_cast<float>(yawQuat(10.0)[2]);
    const double second = 1000.0 * static_cast<float>(yawQuat(20.0)[2]);
    EXPECT_NEAR(xs[9], first, 1e-4); // tick 10: the first target is returned at once
    EXPECT_NEAR(xs[18], first, 1e-4);
    EXPECT_NEAR(xs[19], first, 1e-4); // tick 20: the turn ran the model; the glide starts
    EXPECT_NEAR(xs[20], first + 0.1 * (second - first), 1e-4);
    EXPECT_NEAR(xs[28], first + 0.9 * (second - first), 1e-4);
    EXPECT_NEAR(xs[29], second, 1e-4); // call 30: arrived

    // After an observation an unchanged attitude keeps the observed position at every tick,
    // and a turn below 0.2 degrees runs no model either.
    const double observed[3] = {1.0, 2.0, 3.0};
    ASSERT_TRUE(predictor.observe(1, observed, yawQuat(35.0).data(), nullptr));
    for (int call = 1; call <= 25; ++call) {
        ASSERT_TRUE(predictor.predict(1, yawQuat(35.0 + 0.005 * call).data(), out, false));
        EXPECT_EQ(out[0], 1.0) << call;
    }
    // A hold at a tick keeps the target even after a large turn; no target, no position.
    for (int call = 1; call <= 10; ++call) {
        predictor.predict(1, yawQuat(90.0).data(), out, true);
    }
    EXPECT_EQ(out[0], 1.0);
    predictor.reset();
    EXPECT_FALSE(predictor.lastObservedPosition(1, out));
    for (int call = 1; call <= 10; ++call) {
        EXPECT_FALSE(predictor.predict(1, yawQuat(90.0).data(), out, true));
    }
    // The forearm has no model; NaN attitudes are refused; a zero attitude is the identity.
    EXPECT_FALSE(predictor.fingerEnabled(5));
    EXPECT_FALSE(predictor.predict(5, rot::kIdentity.data(), out, false));
    const double nanQuat[4] = {NAN, 0, 0, 1};
    EXPECT_FALSE(predictor.predict(1, nanQuat, out, false));
    const double zero[4] = {0, 0, 0, 0};
    EXPECT_TRUE(predictor.observe(1, observed, zero, nullptr));
}

TEST(ScalerDocument, ReadsEachMemberFromItsOwnObject)
{
    struct Case {
        const char* name;
        std::string document;
        bool ok;
        std::string error;
    } const kCases[] = {
        {"complete", scalerDocument("[1,2,3,4]", "[1,1,1,1]", "[0,0,0]", "[1,1,1]"), true, ""},
        {"surplus values ignored", scalerDocument("[1,2,3,4,5]", "[1,1,1,1]", "[0,0,0]", "[1,1,1]"), true, ""},
        {"too few values", scalerDocument("[1,2,3]", "[1,1,1,1]", "[0,0,0]", "[1,1,1]"), false,
         "Failed to parse scaler arrays for: thumb"},
        {"not a number", scalerDocument("[1,\"a\",3,4]", "[1,1,1,1]", "[0,0,0]", "[1,1,1]"), false,
         "Failed to parse scaler arrays for: thumb"},
        {"empty", "", false, "Empty scaler JSON"},
        {"ring missing", R"({"thumb": {"scaler_X": {"mean": [0,0,0,0], "scale": [1,1,1,1]}, "scaler_Y": {"mean": [0,0,0], "scale": [1,1,1]}}})",
         false, "Missing finger node: index"},
        {"index lacks scaler_Y, middle has one",
         R"({"thumb": {"scaler_X": {"mean": [0,0,0,0], "scale": [1,1,1,1]}, "scaler_Y": {"mean": [0,0,0], "scale": [1,1,1]}},
             "index": {"scaler_X": {"mean": [0,0,0,0], "scale": [1,1,1,1]}},
             "middle": {"scaler_X": {"mean": [0,0,0,0], "scale": [1,1,1,1]}, "scaler_Y": {"mean": [0,0,0], "scale": [1,1,1]}}})",
         false, "Missing scaler_X or scaler_Y for: index"},
        {"scaler_X lacks scale, scaler_Y has one",
         R"({"thumb": {"scaler_X": {"mean": [0,0,0,0]}, "scaler_Y": {"mean": [0,0,0], "scale": [1,1,1]}}})", false,
         "Missing mean/scale arrays for: thumb"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MlpScalers scalers{};
        std::string error;
        EXPECT_EQ(parseScalerJson(c.document, scalers, &error), c.ok);
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(scalers[4].inputMean[3], 4.0);
        }
    }
}
