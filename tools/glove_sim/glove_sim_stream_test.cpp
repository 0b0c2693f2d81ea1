// The simulated glove streams the synthetic moving hand over its pseudo-terminal, and the pose
// runtime poses every channel from what a host reads there.

#include "glove_simulator.h"

#include "glove_stream/glove_synth.h"
#include "tavelin_magsensor/runtime.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The simulated glove streaming the moving hand, a host's end of its terminal and a runtime
// that poses what the host reads there.
struct StreamingGlove {
    StreamingGlove() : hand(std::make_shared<glove_stream::GloveSynth>(glove_stream::movingHandSettings(false)))
    {
        hand->writeCalibFiles(folder.path());
        tav::sim::GloveSimulatorOptions options;
        options.streamingAtStart = true;
        options.sample = [synth = hand](std::uint32_t index) { return synth->sample(index); };
        glove = std::make_unique<tav::sim::GloveSimulator>(options);
    }
    ~StreamingGlove()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    void start()
    {
        std::string error;
        ASSERT_TRUE(glove->start(&error)) << error;
        fd = ::open(glove->devicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(runtime.initialize(folder.path(), 120.0, tavelin_magsensor::Right));
    }

    // Reads what arrives within waitMs; false when nothing did.
    bool readOnce(int waitMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) {
            return false;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        std::vector<tavelin_magsensor::Frame> frames;
        runtime.processBytes(buffer, static_cast<std::size_t>(n), &frames);
        all.insert(all.end(), frames.begin(), frames.end());
        return true;
    }

    std::shared_ptr<glove_stream::GloveSynth> hand;
    const tav::test::TempFolder folder{"glove_sim_moving_hand"};
    std::unique_ptr<tav::sim::GloveSimulator> glove;
    int fd = -1;
    tavelin_magsensor::Runtime runtime;
    std::vector<tavelin_magsensor::Frame> all;
};

}  // namespace

TEST(GloveSimStream, MovingHandIsPosedFromTheTerminal)
{
    StreamingGlove s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.all.size() < 60 && std::chrono::steady_clock::now() < deadline) {
        s.readOnce(100);
    }
    s.glove->stop();
    const auto& all = s.all;
    ASSERT_GE(all.size(), 60u);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(all.back().channels[c].valid, 1) << c;
    }
    // Consecutive samples of a moving hand: the positions change between frames.
    EXPECT_NE(all.back().channels[1].position[0], all[all.size() - 2].channels[1].position[0]);
}

// A host that stops reading fills the line, and the glove loses packets. It loses them whole:
// a packet torn on the line would also cost the host the packet after it, which the glove
// counted as sent. So a host that then reads everything poses every packet counted.
TEST(GloveSimStream, AFullLineLosesWholePacketsOnly)
{
    StreamingGlove s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    for (int pause = 0; pause < 3; ++pause) {
        const auto reading = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < reading) {
            s.readOnce(20);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    s.glove->setSilent(true);
    // Everything left is read: the line stays quiet and the glove's count stands.
    std::uint32_t counted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!s.readOnce(500) && s.glove->packetsSent() == counted) {
            break;
        }
        counted = s.glove->packetsSent();
    }
    s.glove->stop();
    ASSERT_GT(s.glove->packetAfterLastSent(), counted) << "the line lost no packet";
    EXPECT_EQ(s.all.size(), counted);
}
