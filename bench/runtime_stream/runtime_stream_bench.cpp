// Decode throughput of processBytes, in MB/s of glove packet stream (the serial link carries at
// most 92 KB/s, so anything above 100 MB/s leaves the decoder idle), and the cost of one packet
// of a moving synthetic hand with six magnetic-only channels, each solved and posed.

#include "api/runtime_impl.h"

#include "alloc_counter/alloc_counter.h"
#include "glove_stream/glove_packet_encoder.h"
#include "glove_stream/glove_synth.h"
#include "glove_stream/mixed_stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

using namespace tavelin_magsensor;

namespace {

constexpr std::size_t kSerialReadBytes = 4096;

std::vector<std::uint8_t> streamOfType(std::uint16_t type, int packetCount)
{
    std::mt19937 rng(1);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < packetCount; ++i) {
        glove_stream::appendPacket(bytes, glove_stream::randomPacket(rng, type, static_cast<std::int16_t>(i)));
    }
    return bytes;
}

void runStream(benchmark::State& state, const std::vector<std::uint8_t>& bytes, std::size_t chunkBytes)
{
    RuntimeImpl runtime;
    runtime.beginInitialisation(120.0, Right);
    runtime.completeInitialisation();
    std::vector<Frame> frames;
    frames.reserve(512);
    std::int64_t frameCount = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < bytes.size(); offset += chunkBytes) {
            frames.clear();
            frameCount += runtime.processBytes(bytes.data() + offset, std::min(chunkBytes, bytes.size() - offset),
                                               &frames, nullptr);
            benchmark::DoNotOptimize(frames.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frameCount), benchmark::Counter::kIsRate);
}

void BM_ProcessBytesOneType(benchmark::State& state)
{
    const auto type = static_cast<std::uint16_t>(state.range(0));
    const auto bytes = streamOfType(type, 2000);
    state.SetLabel("type " + std::to_string(type));
    runStream(state, bytes, kSerialReadBytes);
}
BENCHMARK(BM_ProcessBytesOneType)
    ->Arg(glove_stream::kTypeFiveChannels)
    ->Arg(glove_stream::kTypeSixChannels)
    ->Arg(glove_stream::kTypeDeviceTime)
    ->Arg(glove_stream::kTypeSampleTime);

// All five types with noise, stray syncs and corrupted CRCs, in reads of a given size.
void BM_ProcessBytesMixedStream(benchmark::State& state)
{
    const auto stream = glove_stream::makeMixedStream(2000, 9);
    runStream(state, stream.bytes, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_ProcessBytesMixedStream)->Arg(64)->Arg(4096)->Arg(65536);

// One packet per call, as the glove delivers them: six channels solved, checked, filtered, either
// magnetic-only or fused through the attitude engine (argument 1). Reports the median and 99th
// percentile per packet (one full frame) and the heap allocations made after the first seconds.
void BM_ProcessBytesHand(benchmark::State& state)
{
    constexpr std::uint32_t kPackets = 2400; // 20 s of hand motion
    constexpr std::uint32_t kWarmUp = 360;   // acquisition and the gyroscope bias happen here
    const bool fused = state.range(0) != 0;
    state.SetLabel(fused ? "six fused channels" : "six magnetic-only channels");
    glove_stream::GloveSynthSettings settings =
        fused ? glove_stream::fusedHandSettings(false) : glove_stream::movingHandSettings(false);
    settings.couplingNoiseFraction = 0.01;
    settings.gyroNoiseDps = 0.1;
    glove_stream::GloveSynth glove(settings);
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::uint32_t i = 0; i < kPackets; ++i) {
        packets.push_back(glove.bytes(i, 1));
    }
    RuntimeImpl runtime;
    runtime.beginInitialisation(120.0, Right);
    for (int c = 0; c < kChannelCount; ++c) {
        runtime.setupChannel(c, glove.calib(c));
    }
    runtime.completeInitialisation();
    runtime.setOutputFilterLevel(Medium);
    std::vector<Frame> frames;
    frames.reserve(8);
    for (std::uint32_t i = 0; i < kWarmUp; ++i) {
        frames.clear();
        runtime.processBytes(packets[i].data(), packets[i].size(), &frames, nullptr);
    }

    std::vector<double> costsUs;
    costsUs.reserve(kPackets);
    std::uint32_t next = kWarmUp;
    int validChannels = 0;
    const tav::testing::AllocationCounter allocations;
    for (auto _ : state) {
        const auto& packet = packets[next];
        const auto start = std::chrono::steady_clock::now();
        frames.clear();
        runtime.processBytes(packet.data(), packet.size(), &frames, nullptr);
        const auto stop = std::chrono::steady_clock::now();
        if (costsUs.size() < costsUs.capacity()) {
            costsUs.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        }
        validChannels += static_cast<int>(std::count_if(std::begin(frames[0].channels), std::end(frames[0].channels),
                                                        [](const FrameChannel& c) { return c.valid != 0; }));
        if (++next == kPackets) {
            state.PauseTiming();
            next = kWarmUp; // the hand jumps back: the solver re-acquires, as after a lost track
            state.ResumeTiming();
        }
    }
    const long allocated = allocations.count();
    std::sort(costsUs.begin(), costsUs.end());
    state.counters["median_us"] = costsUs[costsUs.size() / 2];
    state.counters["p99_us"] = costsUs[costsUs.size() * 99 / 100];
    state.counters["allocs"] = static_cast<double>(allocated);
    state.counters["valid/packet"] =
        static_cast<double>(validChannels) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_ProcessBytesHand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
