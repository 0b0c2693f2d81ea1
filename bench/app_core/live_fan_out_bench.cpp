// The controller's live frame handler, as a glove worker thread runs it for every decoded
// sample (about 120 Hz per hand): store write, output hand-off, recorders, publisher wake-up
// and frame-timer arming. Both hands alternate; the GUI thread catches up every few frames
// outside the timed calls. Reports the median and 99th percentile of single calls.

#include "core/controller/app_controller.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace tav {

// Reaches the handler the worker's signal calls.
struct SessionTestAccess {
    static void liveFrame(AppController& c, const HandFrameSnapshot& snap) { c.onLiveFrame(c.generation_.load(), snap); }
};

}  // namespace tav

namespace {

constexpr int kGuiCatchUpFrames = 16;

// The application object and a private home for settings and user data, for the whole run.
void ensureApplication()
{
    static QTemporaryDir home;
    if (QCoreApplication::instance()) {
        return;
    }
    static int argc = 1;
    static char name[] = "live_fan_out_bench";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral("config")));
    setenv("TAVELIN_DATA_ROOT", home.filePath(QStringLiteral("data")).toUtf8().constData(), 1);
}

void BM_LiveFrameHandler(benchmark::State& state)
{
    ensureApplication();
    tav::AppController controller;
    if (state.range(0) != 0) {
        tav::OutputConfig config = controller.outputConfig();
        config.udpSendEnabled = true;  // route 0 to 127.0.0.1:15001, mode 0
        controller.applyOutputConfig(config);
    }
    tav::HandFrameSnapshot snap;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    std::int32_t seq = 0;
    for (auto _ : state) {
        snap.hand = (seq & 1) ? tav::HandId::Right : tav::HandId::Left;
        snap.runtimeSeq = ++seq;
        const auto begin = std::chrono::steady_clock::now();
        tav::SessionTestAccess::liveFrame(controller, snap);
        const auto end = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        if (seq % kGuiCatchUpFrames == 0) {
            QCoreApplication::processEvents();
        }
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_ns"] = ns[ns.size() / 2];
        state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    }
}
BENCHMARK(BM_LiveFrameHandler)->Arg(0)->Arg(1)->ArgName("udp")->Iterations(200000);

}  // namespace
