// The output coordinator end to end on the loopback interface: a frame pushed from a glove
// thread until its datagram arrives (median and 99th percentile, target p99 < 2 ms), alone
// and beside a 200 Hz tick route; and the 200 Hz tick's period error (target p99 < 1 ms).

#include "core/hand_frame_store.h"
#include "output/output_coordinator.h"
#include "loopback_receiver.h"
#include "output_fixtures.h"

#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One arriving datagram within timeoutMs.
bool receive(tav::test::LoopbackReceiver& rx, int timeoutMs) { return !rx.take(1, timeoutMs).empty(); }

tav::UdpRoute loopbackRoute(int mode, int rateHz, quint16 port)
{
    tav::UdpRoute r;
    r.enabled = true;
    r.mode = mode;
    r.rateHz = rateHz;
    r.port = port;
    return r;
}

void reportPercentiles(benchmark::State& state, std::vector<double> ns, const char* prefix = "")
{
    if (ns.empty()) {
        return;
    }
    std::sort(ns.begin(), ns.end());
    state.counters[std::string(prefix) + "p50_us"] = ns[ns.size() / 2] / 1000.0;
    state.counters[std::string(prefix) + "p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
}

// Arg 0: route mode (0 or 1); arg 1: 1 adds a 200 Hz tick route to another port.
void BM_PushToDatagram(benchmark::State& state)
{
    tav::test::ensureCoreApplication();
    tav::test::LoopbackReceiver rx;
    tav::test::LoopbackReceiver tickRx;
    tav::HandFrameStore store;
    tav::OutputCoordinator out;
    out.setFrameStore(&store);
    tav::UdpRoute routes[tav::kUdpRouteCount];
    routes[0] = loopbackRoute(int(state.range(0)), 120, rx.port());
    if (state.range(1)) {
        routes[1] = loopbackRoute(1, 200, tickRx.port());
    }
    out.setRoutes(routes);
    out.setUdpSendEnabled(true);
    out.resetStreams();
    std::vector<double> ns;
    int seq = 0;
    for (auto _ : state) {
        const tav::HandFrameSnapshot f = tav::test::liveHandSnapshot(tav::HandId::Right, ++seq);
        store.write(f);
        const auto t0 = Clock::now();
        out.pushHandFrame(f);
        if (!receive(rx, 1000)) {
            state.SkipWithError("no datagram");
            break;
        }
        ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()));
        while (receive(tickRx, 0)) {
        }
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_PushToDatagram)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Arrival intervals of a 200 Hz tick route against its 5 ms period.
void BM_TickPeriodError200Hz(benchmark::State& state)
{
    tav::test::ensureCoreApplication();
    tav::test::LoopbackReceiver rx;
    tav::HandFrameStore store;
    tav::OutputCoordinator out;
    out.setFrameStore(&store);
    tav::UdpRoute routes[tav::kUdpRouteCount];
    routes[0] = loopbackRoute(2, 200, rx.port());  // body datagrams need no fresh hand frame
    out.setRoutes(routes);
    out.setUdpSendEnabled(true);
    out.resetStreams();
    std::vector<double> errorNs;
    receive(rx, 1000);
    auto last = Clock::now();
    for (auto _ : state) {
        if (!receive(rx, 1000)) {
            state.SkipWithError("no tick");
            break;
        }
        const auto now = Clock::now();
        const double intervalNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
        errorNs.push_back(std::fabs(intervalNs - 5e6));
        last = now;
    }
    reportPercentiles(state, errorNs, "error_");
}
BENCHMARK(BM_TickPeriodError200Hz)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
