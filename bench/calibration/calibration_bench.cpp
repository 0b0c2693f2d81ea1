// Guided calibration on its three threads: the glove thread appends every decoded frame
// (about 120 per second), the GUI thread checks the newest 60 frames ten times a second,
// and the save thread builds and writes one archive per finished step (at most 814 frames).
// Each benchmark runs in repetitions and reports their median.

#include "calibration/calib_capture_archive.h"
#include "calibration/calib_capture_buffer.h"
#include "calibration/hold_check.h"
#include "capture_fixtures.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t kLongestStepFrames = 1264;  // an 8-second step
constexpr int kRepetitions = 9;

void BM_Append(benchmark::State& state)
{
    std::vector<tavelin_magsensor::Frame> source;
    for (std::int32_t i = 0; i < 256; ++i) {
        source.push_back(tav::test::runtimeFrame(i));
    }
    tav::CalibCaptureBuffer buffer;
    buffer.arm(kLongestStepFrames, 3);
    std::size_t next = 0;
    for (auto _ : state) {
        if (buffer.count() == kLongestStepFrames) {
            state.PauseTiming();
            buffer.arm(kLongestStepFrames, 3);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(buffer.append(source[next++ & 255], 42));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_CheckHoldFrames(benchmark::State& state)
{
    const int phase = static_cast<int>(state.range(0));
    std::vector<tav::CalibCaptureFrame> frames = tav::test::stillHand(60, phase);
    for (tav::CalibCaptureFrame& f : frames) {
        f.coil_pos_mm[1][0] = 0.0;  // the index finger at the thumb for the pinch
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tav::checkHoldFrames(frames, phase));
    }
}
BENCHMARK(BM_CheckHoldFrames)->Arg(1)->Arg(5)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_BuildArchive(benchmark::State& state)
{
    const std::vector<tav::CalibCaptureFrame> frames = tav::test::capturedFrames(std::size_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tav::calibCaptureArchiveBytes("right", "wrist_flex", frames));
    }
}
BENCHMARK(BM_BuildArchive)->Arg(60)->Arg(814)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_BuildAndWriteArchive(benchmark::State& state)
{
    const std::vector<tav::CalibCaptureFrame> frames = tav::test::capturedFrames(std::size_t(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath("calib_slot/right/wrist_flex.npz");
    for (auto _ : state) {
        if (!tav::writeCalibCaptureArchive(path, "right", "wrist_flex", frames)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_BuildAndWriteArchive)->Arg(814)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace
