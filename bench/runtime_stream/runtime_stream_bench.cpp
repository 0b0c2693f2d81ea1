// Decode throughput of processBytes, in MB/s of glove packet stream. The serial link
// carries at most 92 KB/s, so anything above 100 MB/s leaves the decoder idle.

#include "api/runtime_impl.h"

#include "glove_stream/glove_packet_encoder.h"
#include "glove_stream/mixed_stream.h"

#include <benchmark/benchmark.h>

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

} // namespace
