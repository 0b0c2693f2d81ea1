// The upgrade engine on a real pseudo-terminal: how fast a cancel ends its waits
// (the stop button must act within one 20 ms sleep step plus scheduling), and
// what each uploaded chunk costs beyond the wire when the bootloader acks at once.
#include "core_application.h"
#include "firmware_fixture.h"
#include "glove_device.h"
#include "glove/qext_serial_io.h"
#include "glove_simulator.h"
#include "platform/serial_port.h"
#include "serial_upgrade_engine_test_peer.h"
#include "update/firmware/firmware_file.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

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

// One upgrade of a 128 KiB image; the time between two chunk progress reports
// is one chunk's round trip through the engine, the pty and the simulator.
void BM_UploadChunkOverhead(benchmark::State& state)
{
    tav::fw::test::ensureCoreApplication();
    QTemporaryDir dir;
    QCoreApplication::setOrganizationName(QStringLiteral("KestraneBench"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    tav::sim::storeHostFirmwareSettings();
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bench.firmware"));
    tav::fw::fixture::writeFile(path, tav::fw::fixture::encryptFirmware(tav::fw::fixture::syntheticPlaintext({128 * 1024, 0})));
    tav::fw::FirmwareImageInfo info;
    tav::sim::GloveSimulator glove;
    std::string error;
    tav::SerialPort port;
    if (!tav::fw::validateFirmwareFile(path, &info, nullptr) || !glove.start(&error) ||
        !port.open(QString::fromStdString(glove.devicePath()), 921600)) {
        state.SkipWithError("no simulated glove or firmware file");
        return;
    }
    tav::fw::QextSerialIo io(&port, nullptr);
    SerialUpgradeEngine::Options options;
    options.firmwarePath = path;
    options.imageCrc = info.imageCrc;
    options.imageSize = info.imageSize;
    options.appOffset = info.appOffset;
    std::vector<double> chunkMs;
    for (auto _ : state) {
        std::vector<Clock::time_point> reports;
        SerialUpgradeEngine::Callbacks callbacks;
        callbacks.progress = [&](int p) {
            if (p >= 1 && p <= 80) {
                reports.push_back(Clock::now());
            }
        };
        SerialUpgradeEngine engine(options, io, std::move(callbacks), nullptr);
        if (!engine.run()) {
            state.SkipWithError("the upgrade failed");
            return;
        }
        // The first report opens the upload, the last one is the commit.
        for (size_t i = 1; i + 1 < reports.size(); ++i) {
            chunkMs.push_back(std::chrono::duration<double, std::milli>(reports[i] - reports[i - 1]).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(reports[reports.size() - 2] - reports.front()).count());
    }
    std::sort(chunkMs.begin(), chunkMs.end());
    state.counters["chunks"] = static_cast<double>(chunkMs.size());
    state.counters["median_ms"] = chunkMs[chunkMs.size() / 2];
    state.counters["p99_ms"] = chunkMs[static_cast<size_t>(0.99 * (chunkMs.size() - 1))];
    port.close();
}
BENCHMARK(BM_UploadChunkOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
