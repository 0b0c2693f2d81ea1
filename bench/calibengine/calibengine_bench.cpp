// The calibration library's front end on the takes the guided calibration records.
#include "frontend/calib_session.h"
#include "support/synthetic_take.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace calibengine;

// A 10 s take at 120 Hz, deflated as the application writes it.
void BM_LoadDeflatedTake(benchmark::State& state)
{
    const std::string path = "/tmp/calibengine_bench_" + std::to_string(::getpid()) + ".npz";
    test::write_bytes(path, test::zip_archive(test::take_members(test::static_take(1200, 120.0, "right"), true)));
    for (auto _ : state) {
        CalibSession session;
        std::string err;
        if (!load_calib_session_v2(path, {}, &session, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(session.coil_quat_wxyz.data());
    }
    std::remove(path.c_str());
    state.counters["frames"] = 1200;
}
BENCHMARK(BM_LoadDeflatedTake)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
