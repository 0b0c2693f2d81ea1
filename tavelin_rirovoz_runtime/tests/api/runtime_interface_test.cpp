/*
 * Exercises the public runtime class from the outside: what its setters store, what it reports on
 * failure and how it behaves after a move. A moved-from object has no implementation, so its calls
 * must answer with fixed defaults and error texts until another runtime is assigned to it. Message
 * lists and frame vectors handed in by the caller are emptied of old content first, which is why
 * the tests fill them with stale entries.
 */
#include "tavelin_magsensor/runtime.h"

#include "glove_stream/glove_packet_encoder.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace tavelin_magsensor;

// Fixes the enums at 4 bytes and the runtime at one pointer, so a new data member or another
// underlying type stops the build here.
static_assert(sizeof(Handedness) == 4 && sizeof(OutputFilterLevel) == 4 && sizeof(Mod2FtCalibState) == 4);
static_assert(!std::is_copy_constructible_v<Runtime> && std::is_nothrow_move_constructible_v<Runtime>);
static_assert(sizeof(Runtime) == sizeof(void*));

namespace {

bool allSet(const MagInterfOptions& o)
{
    return o.attitudeImu && o.stillResidual && o.persistentResidual && o.positionJump && o.solveFailure &&
           o.attitudeVqf && o.motorGlitch;
}

// A complete packet, so a result of 0 comes from the state of the runtime and not from missing
// bytes.
std::vector<std::uint8_t> onePacket()
{
    glove_stream::PacketFields f;
    f.imuWords[0] = {100, 200, 4096, 1, 2, 3, 0};
    return glove_stream::encodePacket(f);
}

} // namespace

TEST(RuntimeInterface, MovedFromRuntimeAnswersWithTheDefaults)
{
    Runtime source;
    // These settings differ from a new runtime's defaults, so the checks on target prove that the
    // move carried them over.
    source.setEnableZupt(false);
    source.setEnablePureMag(true);
    source.setOutputFilterLevel(Medium);
    source.setMagInterfOptions(MagInterfOptions{false, false, false, false, false, false, false});
    Runtime target(std::move(source));
    EXPECT_FALSE(target.enableZupt());
    EXPECT_TRUE(target.enablePureMag());
    EXPECT_EQ(target.outputFilterLevel(), Medium);

    Runtime& moved = source;
    std::vector<std::string> warnings{"old"};
    std::vector<std::string> errors{"old"};
    // The old entries vanish even though nothing can be initialised. The overload taking a list of
    // paths, tested next, reports a shorter text.
    EXPECT_FALSE(moved.initialize("/nowhere", 120.0, Right, &warnings, &errors));
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(errors, std::vector<std::string>{"Internal error: runtime implementation is unavailable."});
    EXPECT_FALSE(moved.initialize(std::vector<std::string>{"a", "b"}, 120.0, Right, &warnings, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Internal error."});
    // Emptied by hand, so the next check does not depend on whether the call clears the list
    // itself.
    errors.clear();
    EXPECT_FALSE(moved.setMlpModelDirectory("mlp", nullptr, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Internal error."});

    EXPECT_EQ(moved.handedness(), Left);
    EXPECT_FALSE(moved.mlpEnabled());
    EXPECT_EQ(moved.mlpStatusMessage(), "MLP predictor not initialized");
    // Without an implementation this is false, although a new runtime answers true. The
    // interference options go the other way: source had switched them off, yet they read as all
    // on.
    EXPECT_FALSE(moved.enableZupt());
    EXPECT_FALSE(moved.enablePureMag());
    EXPECT_TRUE(allSet(moved.magInterfOptions()));
    EXPECT_EQ(moved.outputFilterLevel(), Off);
    EXPECT_EQ(moved.autoGyroBiasStatusMessage(), "自动零偏: runtime 未初始化");
    EXPECT_FALSE(moved.startMod2FtCalib());
    EXPECT_EQ(moved.mod2FtCalibState(), Idle);
    EXPECT_FALSE(moved.mod2FtCalibrated());
    EXPECT_EQ(moved.mod2FtCalibStatusMessage(), "模块→指尖标定: runtime 未初始化");
    EXPECT_TRUE(moved.pollStatusMessages().empty());
    EXPECT_TRUE(moved.pollAttitudeSourceSamples().empty());
    const auto bytes = onePacket();
    std::vector<Frame> frames(2);
    EXPECT_EQ(moved.processBytes(bytes.data(), bytes.size(), &frames), 0);
    // Neither call has a result to check; they must simply return without touching the absent
    // implementation.
    moved.reset();
    moved.setEnableZupt(true);

    // Assigning to a moved-from runtime gives it an implementation again.
    moved = std::move(target);
    EXPECT_EQ(moved.outputFilterLevel(), Medium);
    // A self-move must keep the implementation; releasing the old one before taking the new would
    // lose it.
    moved = std::move(moved);
    EXPECT_EQ(moved.outputFilterLevel(), Medium);
}

TEST(RuntimeInterface, UninitialisedRuntimeDiscardsBytesAndEmptiesTheFrameVector)
{
    Runtime runtime;
    const auto bytes = onePacket();
    // The vectors start with three entries each. Both must end up empty, while the frame vector
    // keeps its capacity so that a caller can reuse it without a new allocation.
    std::vector<Frame> frames(3);
    std::vector<std::uint64_t> times(3);
    EXPECT_EQ(runtime.processBytesWithSampleTimes(bytes.data(), bytes.size(), &frames, &times), 0);
    EXPECT_TRUE(frames.empty());
    EXPECT_GE(frames.capacity(), 3u);
    EXPECT_TRUE(times.empty());
    // The frame vector is optional, and null is accepted.
    EXPECT_EQ(runtime.processBytes(bytes.data(), bytes.size(), nullptr), 0);
}

TEST(RuntimeInterface, FailedInitialisationAndAbsentPredictorAreReported)
{
    Runtime runtime;
    std::vector<std::string> warnings{"stale"};
    std::vector<std::string> errors{"stale"};
    EXPECT_FALSE(runtime.initialize(std::vector<std::string>{}, 120.0, Right, &warnings, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{"No param paths provided."});
    EXPECT_TRUE(warnings.empty());

    const tav::test::TempFolder emptyDir("runtime_interface_empty");
    EXPECT_FALSE(runtime.initialize(emptyDir.path(), 120.0, true, &warnings, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Calibration selection is invalid or empty."});
    // The hand may be given as a bool, and both message lists may be left out.
    EXPECT_FALSE(runtime.initialize(emptyDir.path(), 120.0, false));

    // This build has no finger predictor; it says so rather than pretend.
    EXPECT_FALSE(runtime.setMlpModelDirectory("/tmp/mlp", &warnings, &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(runtime.mlpEnabled());
    // The status text must equal the reported error, so the reason can still be read later by
    // polling the status.
    EXPECT_EQ(runtime.mlpStatusMessage(), errors[0]);
    EXPECT_FALSE(runtime.startMod2FtCalib());
}

TEST(RuntimeInterface, SettersStoreTheirValues)
{
    Runtime runtime;
    EXPECT_TRUE(runtime.enableZupt());
    EXPECT_FALSE(runtime.enablePureMag());
    EXPECT_TRUE(allSet(runtime.magInterfOptions()));
    MagInterfOptions options;
    options.positionJump = false;
    options.motorGlitch = false;
    runtime.setMagInterfOptions(options);
    EXPECT_FALSE(runtime.magInterfOptions().positionJump);
    EXPECT_FALSE(runtime.magInterfOptions().motorGlitch);
    EXPECT_TRUE(runtime.magInterfOptions().attitudeVqf);

    // The level is an int so that values outside the enum can be cast in. 4 comes right after 3: a
    // setter that ignored bad values would still hold Strong, whereas the runtime must fall back
    // to Off.
    struct Case {
        int level;
        OutputFilterLevel stored;
    } const kCases[] = {{0, Off}, {1, Light}, {3, Strong}, {4, Off}, {7, Off}, {-1, Off}, {2, Medium}};
    for (const auto& c : kCases) {
        runtime.setOutputFilterLevel(static_cast<OutputFilterLevel>(c.level));
        EXPECT_EQ(runtime.outputFilterLevel(), c.stored) << c.level;
    }
}
