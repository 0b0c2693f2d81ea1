// Initialisation of a runtime from calibration files: every route, its texts and the state
// it leaves behind.

#include "api/runtime_impl.h"
#include "api/runtime_texts.h"

#include "calib_test_files.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavelin_magsensor;
using calib_test::bundleSection;
using calib_test::TempDir;
using Strings = std::vector<std::string>;

namespace {

// There is no imu_R_ic line, and the tests below expect such a channel to be set up mag-only.
const Strings kMagneticOnly = {"M_tx,1,0,0,0,1,0,0,0,1", "bias,0.1,0.2,0.3"};
// The tests below expect a channel with an imu_R_ic line to use fusion. Read column-major, the
// matrix exchanges x and y and negates z, which is a rotation with determinant +1.
const Strings kFused = {"M_tx,1,0,0,0,1,0,0,0,1", "imu_R_ic,0,1,0,1,0,0,0,0,-1"};
// The 2s of its M_tx differ from the 1s of the receiver files, so the value in a composed channel
// tells which file supplied it.
const Strings kGold = {"M_tx,2,0,0,0,2,0,0,0,2", "n_exp,3,3,3"};
// Expected as the last warning after a successful initialisation, as the tests provide no MLP
// files.
const char* const kNoPrediction = "Mag-interference position prediction is unavailable until MLP is loaded.";

// Receives both text lists of a call. Assigning {} before another call keeps the texts of the two
// calls apart.
struct Lists {
    Strings warnings;
    Strings errors;
};

} // namespace

// The number in a file name selects the channel: files 0 and 2 enable these two and the other
// channels stay disabled. Warnings come in channel order, followed by the summary and the
// prediction notice. The missing MLP directory is listed as an error, yet the call returns true.
TEST(RuntimeInit, FolderOfChannelFilesSetsUpThoseChannels)
{
    TempDir dir;
    dir.writeLines("calib_parameters_0.csv", kFused);
    dir.writeLines("calib_parameters_2.csv", kMagneticOnly);
    RuntimeImpl runtime;
    Lists lists;
    ASSERT_TRUE(runtime.initialize(dir.path().string(), 120.0, Right, &lists.warnings, &lists.errors));
    EXPECT_EQ(lists.warnings, (Strings{"Channel 0 (thumb) initialized with IMU fusion [joint-csv] mapped_calib_ch=0",
                                       "Channel 2 (middle) initialized (mag-only) [joint-csv] mapped_calib_ch=2",
                                       "Tavelin runtime initialized with 2 channels (hand=right)", kNoPrediction}));
    EXPECT_EQ(lists.errors, Strings{texts::kMlpDirectoryNotFound});
    EXPECT_TRUE(runtime.initialised());
    for (int c = 0; c < kChannelCount; ++c) {
        EXPECT_EQ(runtime.channel(c).enabled, c == 0 || c == 2) << c;
        EXPECT_EQ(runtime.channel(c).fusionEnabled, c == 0) << c;
    }
    // Fusion changes the solver settings: the solver gets the real channel number and may
    // reacquire. The mag-only channel 2 has channelIndex -1 and reacquisition off.
    const SolverSettings& fused = runtime.channel(0).solverSettings;
    EXPECT_EQ(fused.channelIndex, 0);
    EXPECT_TRUE(fused.reacquireEnabled);
    EXPECT_EQ(fused.reacquireCooldown, 120);
    EXPECT_EQ(fused.lostSolvePeriod, 25);
    EXPECT_FALSE(fused.leftHand);
    EXPECT_EQ(runtime.channel(2).solverSettings.channelIndex, -1);
    EXPECT_FALSE(runtime.channel(2).solverSettings.reacquireEnabled);
    // The file of channel 0 has an imu_R_ic line and that of channel 2 has none; the mounting is
    // valid accordingly.
    EXPECT_EQ(runtime.attitudeBank().channelMounting(0).valid, 1);
    EXPECT_EQ(runtime.attitudeBank().channelMounting(2).valid, 0);
    EXPECT_TRUE(runtime.channel(2).coilSolver.ready());
    EXPECT_EQ(runtime.channel(2).params.bias.z(), 0.3);
}

// A rate of 0, a negative rate and NaN are replaced by 100 Hz. NaN needs its own case because it
// compares false with any number, so a check such as rate <= 0 would let it through. The hand is
// stored as given, even the value 2, for which the summary says left.
TEST(RuntimeInit, RateAndHandSideAreStored)
{
    TempDir dir;
    dir.writeLines("calib_parameters_1.csv", kMagneticOnly);
    struct Case {
        double rateHz;
        std::int32_t hand;
        double storedHz;
        const char* summary;
    } const kCases[] = {
        {120.0, Right, 120.0, "Tavelin runtime initialized with 1 channels (hand=right)"},
        {0.0, Right, 100.0, "Tavelin runtime initialized with 1 channels (hand=right)"},
        {-1.0, Left, 100.0, "Tavelin runtime initialized with 1 channels (hand=left)"},
        {std::nan(""), 2, 100.0, "Tavelin runtime initialized with 1 channels (hand=left)"},
    };
    for (const Case& c : kCases) {
        // A new runtime for each case, so that no rate or hand is left over from the case before.
        RuntimeImpl runtime;
        Lists lists;
        ASSERT_TRUE(runtime.initialize(dir.path().string(), c.rateHz, c.hand, &lists.warnings, &lists.errors));
        EXPECT_EQ(runtime.sampleRateHz(), c.storedHz);
        EXPECT_EQ(runtime.handedness(), c.hand);
        // One channel line, the summary and the prediction notice. This is an ASSERT because the
        // next line indexes the list.
        ASSERT_EQ(lists.warnings.size(), 3u);
        EXPECT_EQ(lists.warnings[1], c.summary);
    }
}

// Entry 0 of the path list is the gold file, and entry i is the receiver file of channel i - 1.
// Each receiver file is composed with the same gold file, and channels succeed or fail one by one.
TEST(RuntimeInit, TransmitterFileAndReceiverFiles)
{
    TempDir dir;
    Strings paths{dir.writeLines("tx.param", kGold)};
    // The channel warnings end at channel 5, so the file at entry 7 sets up no channel and does
    // not fail the call. Entry 2 holds the fused file, which is why channel 1 reports IMU.
    for (int i = 1; i <= 7; ++i) {
        paths.push_back(dir.writeLines("rx" + std::to_string(i) + ".param", i == 2 ? kFused : kMagneticOnly));
    }
    // An empty path skips its channel but still counts among the 8 files of the summary.
    paths[3].clear(); // channel 2 has no file
    RuntimeImpl runtime;
    Lists lists;
    ASSERT_TRUE(runtime.initializeFromPaths(paths, 120.0, Right, &lists.warnings, &lists.errors));
    EXPECT_EQ(lists.warnings,
              (Strings{"TX gold: " + paths[0], "Ch0(thumb) loaded [decoupled] mag-only mapped_calib_ch=0",
                       "Ch1(index) loaded [decoupled] IMU mapped_calib_ch=1",
                       "Ch3(ring) loaded [decoupled] mag-only mapped_calib_ch=3",
                       "Ch4(little) loaded [decoupled] mag-only mapped_calib_ch=4",
                       "Ch5(wrist) loaded [decoupled] mag-only mapped_calib_ch=5", "Init 5 fingers from 8 param files",
                       kNoPrediction}));
    EXPECT_EQ(runtime.channel(2).enabled, 0);
    EXPECT_EQ(runtime.channel(0).params.M_tx(0, 0), 1.0); // the receiver file's line wins
    EXPECT_EQ(runtime.channel(0).params.n_exp.x(), 3.0);

    // A receiver file that cannot be read fails that channel only.
    paths[2] = (dir.path() / "missing.param").string();
    lists = {};
    ASSERT_TRUE(runtime.initializeFromPaths(paths, 120.0, Right, &lists.warnings, &lists.errors));
    // The failed channel and the missing MLP directory. The call still returns true, because
    // channels 0, 3, 4 and 5 loaded.
    ASSERT_EQ(lists.errors.size(), 2u);
    EXPECT_EQ(lists.errors[0].rfind("Ch1 load fail: Cannot open calibration file: ", 0), 0u) << lists.errors[0];
    // The first call had enabled channel 1, so a 0 here also shows that initialising again drops
    // the earlier channel.
    EXPECT_EQ(runtime.channel(1).enabled, 0);
    // The entry before the last one, which is the prediction notice.
    EXPECT_EQ(lists.warnings.end()[-2], "Init 4 fingers from 8 param files");
}

// A list with one path is taken as a joint bundle. Sections 0 to 4 give five channel lines, then
// come the summary at index 5 and the prediction notice, seven warnings in all.
TEST(RuntimeInit, OneParameterBundle)
{
    TempDir dir;
    std::string text;
    for (int c = 0; c < 5; ++c) {
        text += bundleSection(c, kMagneticOnly);
    }
    const std::string bundle = dir.writeBundle("joint.param", text);
    RuntimeImpl runtime;
    Lists lists;
    ASSERT_TRUE(runtime.initializeFromPaths({bundle}, 120.0, Right, &lists.warnings, &lists.errors));
    ASSERT_EQ(lists.warnings.size(), 7u);
    EXPECT_EQ(lists.warnings[0], "Ch0(thumb) loaded [joint-bundle] mag-only mapped_calib_ch=0");
    EXPECT_EQ(lists.warnings[5], "Init 5 channels from joint bundle " + bundle);
    EXPECT_EQ(lists.errors, Strings{texts::kMlpDirectoryNotFound}); // nothing about channel 5
    EXPECT_EQ(runtime.channel(5).enabled, 0);

    // The same bundle as a single path: its sections name the channels.
    lists = {};
    // Through initialize the bundle sets up five channels as well, but the texts have the wording
    // of the folder route.
    ASSERT_TRUE(runtime.initialize(bundle, 120.0, Right, &lists.warnings, &lists.errors));
    EXPECT_EQ(lists.warnings[0], "Channel 0 (thumb) initialized (mag-only) [joint-bundle] mapped_calib_ch=0");
    EXPECT_EQ(lists.warnings[5], "Tavelin runtime initialized with 5 channels (hand=right)");
}

// Each case first initialises with a good file, so that the failing call has a state to clear.
// Afterwards the runtime must be uninitialised, answer 0 to bytes, keep its output filter level
// and accept the good file again.
TEST(RuntimeInit, FailuresLeaveTheRuntimeUninitialised)
{
    TempDir dir;
    const std::string good = dir.writeLines("calib_parameters_0.csv", kMagneticOnly);
    const std::string tx = dir.writeLines("tx.param", kGold);
    const std::string singularRx = dir.writeLines("rx_bad.param", {"K_rx,0,0,0,0,0,0,0,0,0"});
    // Its one section is for channel 7, beyond channels 0 to 5: the bundle can be read but has
    // nothing to load.
    const std::string sectionless = dir.writeBundle("far.param", bundleSection(7, kMagneticOnly));
    TempDir emptyDir;
    TempDir brokenDir;
    brokenDir.writeLines("calib_parameters_3.csv", {"K_rx,0,0,0,0,0,0,0,0,0"});
    struct Case {
        const char* name;
        Strings paths; // one entry: the single-path route
        // true passes all paths to initializeFromPaths, false passes the first one to initialize.
        bool list;
        // The expected errors in order. An empty text stands for an error that must be present but
        // is not compared, as for the channel failure in the last two cases.
        Strings errors;
    } const kCases[] = {
        {"no paths", {}, true, {"No param paths provided."}},
        {"one plain file", {good}, true,
         {"Single param is not a joint bundle. Decoupled loading needs TX + at least 1 RX."}},
        {"empty folder", {emptyDir.path().string()}, false, {"Calibration selection is invalid or empty."}},
        {"bundle without these channels", {sectionless}, true, {"No channels loaded from joint bundle."}},
        {"every receiver fails", {tx, singularRx, ""}, true, {"", "No fingers loaded."}},
        {"every channel fails", {brokenDir.path().string()}, false, {"", "No channels initialized."}},
    };
    for (const Case& c : kCases) {
        // Adds the case name to the failures of the checks below, which do not print it
        // themselves.
        SCOPED_TRACE(c.name);
        RuntimeImpl runtime;
        runtime.setOutputFilterLevel(Medium);
        ASSERT_TRUE(runtime.initialize(good, 120.0, Right, nullptr, nullptr));
        Lists lists;
        // paths[0] is evaluated on the single-path route alone, so the case with an empty list
        // does not read past its end.
        const bool ok = c.list ? runtime.initializeFromPaths(c.paths, 90.0, Left, &lists.warnings, &lists.errors)
                               : runtime.initialize(c.paths[0], 90.0, Left, &lists.warnings, &lists.errors);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(runtime.initialised());
        // Has to be an ASSERT, as the loop below indexes lists.errors up to this size.
        ASSERT_EQ(lists.errors.size(), c.errors.size());
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            if (!c.errors[i].empty()) {
                EXPECT_EQ(lists.errors[i], c.errors[i]);
            }
        }
        EXPECT_EQ(runtime.outputFilterLevel(), Medium);
        std::vector<Frame> frames;
        const std::uint8_t bytes[16] = {0xAA, 0x55};
        EXPECT_EQ(runtime.processBytes(bytes, sizeof bytes, &frames, nullptr), 0);
        ASSERT_TRUE(runtime.initialize(good, 120.0, Right, nullptr, nullptr)); // recovers without a new runtime
    }
}

// An error of the file system library must come back as a false result and one error text, not as
// an exception. The runtime was initialised before, so the final 0 shows that the failed call
// ended that state.
TEST(RuntimeInit, FileSystemErrorIsReportedNotThrown)
{
    TempDir dir;
    const std::string good = dir.writeLines("calib_parameters_0.csv", kMagneticOnly);
    Runtime runtime;
    ASSERT_TRUE(runtime.initialize(good, 120.0, Right));
    Strings warnings;
    Strings errors;
    // 5000 characters are far more than the 255 that common file systems allow for one name.
    const std::string tooLong = (dir.path() / std::string(5000, 'a')).string(); // the status query fails
    EXPECT_FALSE(runtime.initialize(tooLong, 120.0, Right, &warnings, &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Initialization failed: ", 0), 0u) << errors[0];
    std::vector<Frame> frames;
    const std::uint8_t bytes[4] = {0xAA, 0x55, 0, 0};
    EXPECT_EQ(runtime.processBytes(bytes, sizeof bytes, &frames), 0);
}

// Switches set before initialisation have to be remembered by the runtime, because the channel's
// solver settings are filled in later.
TEST(RuntimeInit, SwitchesReachTheChannelsSetUpLater)
{
    TempDir dir;
    dir.writeLines("calib_parameters_2.csv", kFused);
    RuntimeImpl runtime;
    runtime.setEnableZupt(false);
    MagInterfOptions options;
    options.positionJump = false;
    runtime.setMagInterfOptions(options);
    ASSERT_TRUE(runtime.initialize(dir.path().string(), 120.0, Right, nullptr, nullptr));
    EXPECT_FALSE(runtime.channel(2).solverSettings.zuptEnabled);
    // The file has an imu_R_ic line, so the solver gets the channel number from the file name and
    // not -1.
    EXPECT_EQ(runtime.channel(2).solverSettings.channelIndex, 2);
    // With the channel already set up, the switch must reach its settings without another
    // initialize.
    runtime.setEnableZupt(true);
    EXPECT_TRUE(runtime.channel(2).solverSettings.zuptEnabled);
    EXPECT_FALSE(runtime.magInterfOptions().positionJump);
}
