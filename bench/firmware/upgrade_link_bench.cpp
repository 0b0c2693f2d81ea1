// How fast a cancel ends the upgrade engine's waits on a real pseudo-terminal:
// the stop button must take effect within one 20 ms sleep step plus scheduling.
#include "core_application.h"
#include "glove/qext_serial_io.h"
#include "glove_simulator.h"
#include "platform/serial_port.h"
#include "serial_upgrade_engine_test_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sets the cancel flag at a random moment and measures how long the wait needs to return.
template <typename Wait>
void measureCancel(benchmark::State& state, Wait wait)
{
    tav::fw::test::ensureCoreApplication();
    tav::sim::GloveSimulator glove;
    std::string error;
    tav::SerialPort port;
    if (!glove.start(&error) || !port.open(QString::fromStdString(glove.devicePath()), 921600)) {
        state.SkipWithError("no simulated glove");
        return;
    }
    tav::fw::QextSerialIo io(&port, nullptr);
    std::atomic<bool> cancel{false};
    SerialUpgradeEngine engine({}, io, {}, &cancel);
    SerialUpgradeEngineTestPeer peer(engine);
    std::mt19937 random(7);
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        cancel = false;
        const auto delay = std::chrono::microseconds(5000 + random() % 30000);
        Clock::time_point setAt;
        std::thread canceller([&] {
            std::this_thread::sleep_for(delay);
            setAt = Clock::now();
            cancel = true;
        });
        wait(peer);
        const auto returnedAt = Clock::now();
        canceller.join();
        const double ms = std::chrono::duration<double, std::milli>(returnedAt - setAt).count();
        latenciesMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto at = [&](double q) { return latenciesMs[static_cast<size_t>(q * (latenciesMs.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latenciesMs.back();
    port.close();
}

void BM_CancelLatencyWaitFor(benchmark::State& state)
{
    measureCancel(state, [](SerialUpgradeEngineTestPeer& peer) { peer.waitForever(); });
}
BENCHMARK(BM_CancelLatencyWaitFor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CancelLatencySleepChecked(benchmark::State& state)
{
    measureCancel(state, [](SerialUpgradeEngineTestPeer& peer) { peer.sleepChecked(60000); });
}
BENCHMARK(BM_CancelLatencySleepChecked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
