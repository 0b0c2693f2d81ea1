// Both hand libraries in one program, linked as the application links them. Each carries its own
// copy of the kinematics layer, while the URDF parser's logging is one for the whole process: a
// hostile model parsed in one library while the other parses the built-in model must neither
// crash the program nor change the log level the host set.

#include "calibengine/calibengine.h"
#include "ikengine/tv_ik.h"

#include "frontend/embedded_documents.h"
#include "support/synthetic_take.h"
#include "temp_folder/temp_folder.h"

#include <console_bridge/console.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The takes record the axis map the calibration library has built in.
std::string_view calibengine::embedded::axmap_json() { return calibengine_embedded_axmap_json(); }

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Takes the parser's messages in place of stderr, so that its thousands of debug lines stay out of
// the test's log, and counts the errors logged from one thread.
class ErrorsOfOneThread : public console_bridge::OutputHandler {
public:
    explicit ErrorsOfOneThread(std::thread::id thread) : thread_(thread) {}
    void log(const std::string&, console_bridge::LogLevel level, const char*, int) override
    {
        errors += level == console_bridge::CONSOLE_BRIDGE_LOG_ERROR && std::this_thread::get_id() == thread_;
    }
    std::atomic<int> errors{0};

private:
    const std::thread::id thread_;
};

TEST(HandLibraries, ParseAHostileUrdfInOneWhileTheOtherParsesKeepingTheHostsLogLevel)
{
    constexpr int kIkCreates = 150;
    constexpr int kCalibrationRuns = 40;
    const tav::test::TempFolder folder("hand_libraries_urdf");
    const std::string urdfPath = folder.path() + "/hostile.urdf";
    const std::string seedPath = folder.path() + "/seed.toml";
    const std::string openPath = folder.path() + "/open.npz";
    const std::string fistPath = folder.path() + "/fist.npz";
    std::string urdf = readFile(CALIBENGINE_SHARED_DIR "/tavelin.urdf");
    const std::string rotation = "rpy=\"0.0 0.624 0\"";
    ASSERT_NE(urdf.find(rotation), std::string::npos);
    writeFile(urdfPath, urdf.replace(urdf.find(rotation), rotation.size(), "rpy=\"0.0 %n%n%n%n 0\""));
    const std::string seed = calibengine_embedded_seed_toml("left"); // the shipped hand_seed_left.toml
    writeFile(seedPath, seed);
    writeFile(folder.path() + "/axmap_default.json", calibengine_embedded_axmap_json());
    namespace test = calibengine::test;
    test::write_bytes(openPath, test::zip_archive(test::take_members(test::static_take(300, 100.0, "left", 1), false)));
    // The fist: the same still hand with the four fingers' coils curled towards the palm.
    test::RuntimeTake fist = test::static_take(300, 100.0, "left", 2);
    for (std::size_t frame = 0; frame < fist.frames(); ++frame) {
        for (int finger = 1; finger < 5; ++finger) {
            fist.coil_pos_mm[15 * frame + 3 * finger + 1] -= 50.0;
            fist.coil_pos_mm[15 * frame + 3 * finger + 2] -= 60.0;
        }
    }
    test::write_bytes(fistPath, test::zip_archive(test::take_members(fist, false)));

    ErrorsOfOneThread calibrationErrors(std::this_thread::get_id());
    console_bridge::useOutputHandler(&calibrationErrors);
    const console_bridge::LogLevel levelBefore = console_bridge::getLogLevel();
    console_bridge::setLogLevel(console_bridge::CONSOLE_BRIDGE_LOG_DEBUG);

    std::atomic<int> handles{0};
    std::thread ik([&] {
        for (int i = 0; i < kIkCreates; ++i) {
            TvIkHandle* handle = tv_ik_create_from_toml(seed.c_str(), 0);
            handles += handle != nullptr;
            tv_ik_destroy(handle);
        }
    });
    int refusals = 0;
    for (int i = 0; i < kCalibrationRuns; ++i) {
        CalibengineHandle* handle =
            calibengine_create("left", urdfPath.c_str(), seedPath.c_str(), nullptr, (folder.path() + "/out.toml").c_str());
        if (handle == nullptr) {
            ADD_FAILURE() << "no handle";
            break;
        }
        refusals += calibengine_feed_stage12(handle, openPath.c_str(), fistPath.c_str(), 0, 0) != CALIBENGINE_OK;
        calibengine_destroy(handle);
    }
    ik.join();
    const console_bridge::LogLevel levelAfter = console_bridge::getLogLevel();
    console_bridge::setLogLevel(levelBefore);
    console_bridge::restorePreviousOutputHandler();

    EXPECT_EQ(levelAfter, console_bridge::CONSOLE_BRIDGE_LOG_DEBUG);
    EXPECT_EQ(handles.load(), kIkCreates);
    // Each calibration run got as far as the parser, whose reason for refusing the model was logged.
    EXPECT_EQ(refusals, kCalibrationRuns);
    EXPECT_GE(calibrationErrors.errors.load(), kCalibrationRuns);
}

} // namespace
