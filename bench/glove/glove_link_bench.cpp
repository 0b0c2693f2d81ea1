// The glove link's costs: how long discovery takes over three ports, and what one
// read costs the worker thread (pose runtime, hand IK, snapshots).
#include "echo_device.h"
#include "glove/hand_worker.h"
#include "glove/qext_serial_io.h"
#include "platform/serial_port.h"
#include "glove/serial_discovery.h"
#include "synth_factory_params.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs the port probe, the hand worker and a serial wait against simulated devices that each
// benchmark starts itself. Each one calls app() first, so a single QCoreApplication exists before
// the Qt objects are used. Discovery relies on the library's real time, while the other two
// collect one steady_clock sample per iteration, sort the samples and report them as counters.
// Those two silence the simulator before the loop, so its own stream cannot disturb the
// measurement.
QCoreApplication& app()
{
    // QCoreApplication takes argc by reference and needs argv for its whole life, so these are
    // static like the instance.
    static int argc = 1;
    static char name[] = "glove_link_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// A streaming glove, a quiet glove that must be woken, and a device that only
// echoes (the slowest: every wait of the probe runs out).
void BM_DiscoveryOverThreePorts(benchmark::State& state)
{
    app();
    tav::sim::GloveSimulatorOptions streaming;
    streaming.streamingAtStart = true;
    for (auto _ : state) {
        // Fresh devices are started off the clock for each run, so the quiet glove is not still
        // awake from the run before.
        state.PauseTiming();
        tav::sim::GloveSimulator streamingGlove(streaming);
        tav::sim::GloveSimulator quietGlove;
        tav::sim::EchoDevice echo;
        std::string error;
        if (!streamingGlove.start(&error) || !quietGlove.start(&error) || !echo.start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const QStringList ports{QString::fromStdString(streamingGlove.devicePath()),
                                QString::fromStdString(quietGlove.devicePath()),
                                QString::fromStdString(echo.devicePath())};
        state.ResumeTiming();
        const auto found = tav::probeHandPorts(
            ports, [](const QString& port) { return tav::probeHandOnPort(port, 921600, {}); }, [] { return false; });
        benchmark::DoNotOptimize(found);
        // Three ports but two gloves: a result of 3 means the echo was taken for a glove and fails
        // the run just as 1 does.
        if (found.size() != 2) {
            state.SkipWithError("both gloves should be found");
            return;
        }
    }
}
BENCHMARK(BM_DiscoveryOverThreePorts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One read of one 120 Hz packet through the worker's decode path, IK included.
void BM_DecodePathPerRead(benchmark::State& state)
{
    app();
    QTemporaryDir dataRoot;
    // Set before the worker exists, so that reading it during the run gives the temporary
    // directory.
    qputenv("TAVELIN_DATA_ROOT", dataRoot.path().toUtf8());
    const auto settings = glove_stream::movingHandSettings(false);
    // The simulator's samples and its factory parameters come from this one generator. The lambda
    // holds a share of it, so it lives as long as the callback.
    auto streamSynth = std::make_shared<glove_stream::GloveSynth>(settings);
    tav::sim::GloveSimulatorOptions options;
    options.sample = [streamSynth](std::uint32_t i) { return streamSynth->sample(i); };
    options.factoryParams = tav::sim::synthFactoryParams(*streamSynth);
    tav::sim::GloveSimulator glove(options);
    std::string error;
    if (!glove.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    tav::HandWorker worker(tav::HandId::Right);
    bool started = false;
    // The flag is read right after start() with no event loop run in between, so the connection
    // must come first and the signal must arrive before start() returns.
    QObject::connect(&worker, &tav::HandWorker::streamingStarted, [&] { started = true; });
    worker.start(QString::fromStdString(glove.devicePath()), 921600);
    if (!started) {
        state.SkipWithError("the worker did not start streaming");
        return;
    }
    glove.setSilent(true);  // from here on the benchmark feeds the reads itself
    glove_stream::GloveSynth synth(settings);
    // The fed packets carry on from the simulator's count, from a second generator with the same
    // settings, instead of starting again at packet 0.
    std::uint32_t index = glove.packetsSent();
    std::vector<double> readUs;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::uint8_t> bytes = synth.bytes(index++, 1);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        // The start of the measured interval is also the timestamp the worker gets for this read.
        worker.processChunk(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                            static_cast<std::uint64_t>(begin.time_since_epoch().count()));
        readUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(readUs.begin(), readUs.end());
    state.counters["median_us"] = readUs[readUs.size() / 2];
    state.counters["p99_us"] = readUs[std::min(readUs.size() - 1, readUs.size() * 99 / 100)];
    worker.stop();
    qunsetenv("TAVELIN_DATA_ROOT");
}
BENCHMARK(BM_DecodePathPerRead)->Unit(benchmark::kMicrosecond)->Iterations(1200);

// How long a firmware job's wait on a leased port takes to return once another
// thread sets the lender's abort flag.
void BM_LeaseAbortLatency(benchmark::State& state)
{
    app();
    tav::sim::GloveSimulator glove;
    std::string error;
    tav::SerialPort port;
    if (!glove.start(&error) || !port.open(QString::fromStdString(glove.devicePath()), 921600)) {
        state.SkipWithError("no simulated glove");
        return;
    }
    glove.setSilent(true);
    std::vector<double> latencyUs;
    for (auto _ : state) {
        std::atomic<std::uint8_t> abort{0};
        tav::fw::QextSerialIo io(&port, &abort);
        std::atomic<std::int64_t> abortAtNs{0};
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The time is stored before the flag, so a wait that sees the abort cannot return
            // before its start time exists. A store at 5.0 ms and a return at 6.2 ms give a sample
            // of 1200 us; the library's own real time also contains the 5 ms sleep.
            abortAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
            abort = 1;
        });
        const bool got = io.waitForReadyRead(5000);
        const auto endNs = std::chrono::steady_clock::now().time_since_epoch().count();
        aborter.join();
        benchmark::DoNotOptimize(got);
        latencyUs.push_back((endNs - abortAtNs.load()) / 1000.0);
    }
    std::sort(latencyUs.begin(), latencyUs.end());
    state.counters["median_us"] = latencyUs[latencyUs.size() / 2];
    state.counters["max_us"] = latencyUs.back();
}
BENCHMARK(BM_LeaseAbortLatency)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace
