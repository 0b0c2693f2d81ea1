// The simulated glove streams the synthetic moving hand over its pseudo-terminal, and the pose
// runtime poses every channel from what a host reads there.

#include "glove_simulator.h"

#include "glove_stream/glove_synth.h"
#include "tavelin_magsensor/runtime.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

TEST(GloveSimStream, MovingHandIsPosedFromTheTerminal)
{
    auto hand = std::make_shared<glove_stream::GloveSynth>(glove_stream::movingHandSettings(false));
    const tav::test::TempFolder folder("glove_sim_moving_hand");
    hand->writeCalibFiles(folder.path());

    tav::sim::GloveSimulatorOptions options;
    options.streamingAtStart = true;
    options.sample = [hand](std::uint32_t index) { return hand->sample(index); };
    tav::sim::GloveSimulator glove(options);
    std::string error;
    ASSERT_TRUE(glove.start(&error)) << error;
    const int fd = ::open(glove.devicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);

    tavelin_magsensor::Runtime runtime;
    ASSERT_TRUE(runtime.initialize(folder.path(), 120.0, tavelin_magsensor::Right));
    std::vector<tavelin_magsensor::Frame> frames;
    std::vector<tavelin_magsensor::Frame> all;
    std::uint8_t buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (all.size() < 60 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            runtime.processBytes(buffer, static_cast<std::size_t>(n), &frames);
            all.insert(all.end(), frames.begin(), frames.end());
        }
    }
    ::close(fd);
    glove.stop();
    ASSERT_GE(all.size(), 60u);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(all.back().channels[c].valid, 1) << c;
    }
    // Consecutive samples of a moving hand: the positions change between frames.
    EXPECT_NE(all.back().channels[1].position[0], all[all.size() - 2].channels[1].position[0]);
}
