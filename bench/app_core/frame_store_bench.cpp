// The frame store on the hot path: every glove frame is written once and copied out at
// least five times per hand (view, publisher, output thread, GUI handler, body step), at
// 120 Hz per hand. Besides the mean, each benchmark reports the median and 99th percentile
// of single operations (p50_ns, p99_ns), timed one by one.

#include "core/hand_frame_store.h"
#include "percentiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

tav::HandFrameSnapshot sampleFrame(std::int32_t seq)
{
    tav::HandFrameSnapshot s;
    s.runtimeSeq = seq;
    s.skeletonPos[3][1] = 0.01f * static_cast<float>(seq);
    return s;
}

// Runs a writer thread at the given rate while the benchmark body runs.
class BackgroundWriter {
public:
    BackgroundWriter(tav::HandFrameStore* store, int rateHz) : store_(store), periodUs_(1000000 / rateHz)
    {
        thread_ = std::thread([this] {
            auto next = Clock::now();
            for (std::int32_t seq = 1; !stop_.load(std::memory_order_relaxed); ++seq) {
                store_->write(sampleFrame(seq));
                next += std::chrono::microseconds(periodUs_);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~BackgroundWriter()
    {
        stop_ = true;
        thread_.join();
    }

private:
    tav::HandFrameStore* store_;
    int periodUs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_StoreWrite(benchmark::State& state)
{
    tav::HandFrameStore store;
    const tav::HandFrameSnapshot frame = sampleFrame(1);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        store.write(frame);
        const auto end = Clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_StoreWrite);

// The newest frame copied out (no last-seen counter, so every call copies). Arg: the rate in
// Hz of a writer running meanwhile, 0 for none.
void BM_StoreReadCopy(benchmark::State& state)
{
    tav::HandFrameStore store;
    store.write(sampleFrame(1));
    const int writerHz = static_cast<int>(state.range(0));
    std::unique_ptr<BackgroundWriter> writer;
    if (writerHz > 0) writer = std::make_unique<BackgroundWriter>(&store, writerHz);
    tav::HandFrameSnapshot out;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    std::int64_t misses = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = store.read(tav::HandId::Right, &out);
        const auto end = Clock::now();
        misses += ok ? 0 : 1;
        benchmark::DoNotOptimize(out);
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    reportPercentiles(state, ns);
    state.counters["misses"] = static_cast<double>(misses);
}
BENCHMARK(BM_StoreReadCopy)->Arg(0)->Arg(120)->Arg(10000);

// A reader polling for new frames: mostly "nothing new", one copy per written frame.
void BM_StoreReadPolling(benchmark::State& state)
{
    tav::HandFrameStore store;
    BackgroundWriter writer(&store, 1000);
    tav::HandFrameSnapshot out;
    std::uint64_t seen = 0;
    std::int64_t copies = 0;
    for (auto _ : state) {
        copies += store.read(tav::HandId::Right, &out, &seen) ? 1 : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["copies"] = static_cast<double>(copies);
}
BENCHMARK(BM_StoreReadPolling);

}  // namespace
