// The output's per-frame work on the sender and writer threads: up to two gloves at
// 120 Hz and pacing ticks up to 240 Hz, each frame converted once per route. Besides the
// mean, each benchmark reports the median and 99th percentile of single calls (p50_ns,
// p99_ns), timed one by one.

#include "output/export_frame.h"
#include "output/frame_resampling.h"
#include "output/bvh_motion.h"
#include "output/csv_format.h"
#include "output/csv_session_reader.h"
#include "output/csv_session_writer.h"
#include "output/recording_pipeline.h"
#include "output/udp_datagrams.h"
#include "output_fixtures.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

tav::HandFrameSnapshot liveFrame(int seq) { return tav::test::liveHandSnapshot(tav::HandId::Right, seq); }

template <typename Fn>
void timeEach(benchmark::State& state, Fn fn)
{
    std::vector<double> ns;
    ns.reserve(1 << 16);
    int seq = 0;
    const std::vector<tav::HandFrameSnapshot> frames = [] {
        std::vector<tav::HandFrameSnapshot> v;
        for (int i = 0; i < 64; ++i) {
            v.push_back(liveFrame(i));
        }
        return v;
    }();
    for (auto _ : state) {
        const tav::HandFrameSnapshot& s = frames[std::size_t(seq++) % frames.size()];
        const auto t0 = Clock::now();
        fn(s);
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity()) {
            ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
        }
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_ns"] = ns[ns.size() / 2];
        state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    }
}

// Both conversions one route needs per snapshot.
void BM_JointAndForearmExportFrame(benchmark::State& state)
{
    const int coordFrame = int(state.range(0));
    timeEach(state, [&](const tav::HandFrameSnapshot& s) {
        benchmark::DoNotOptimize(tav::makeJointExportFrame(s, coordFrame));
        benchmark::DoNotOptimize(tav::makeForearmExportFrame(s, coordFrame));
    });
}
BENCHMARK(BM_JointAndForearmExportFrame)->Arg(0)->Arg(1);

void BM_InterpolateSnapshots(benchmark::State& state)
{
    const tav::StampedSnapshot a{liveFrame(1), 0};
    const tav::StampedSnapshot b{liveFrame(2), 8333333};
    timeEach(state, [&](const tav::HandFrameSnapshot&) {
        benchmark::DoNotOptimize(tav::interpolateSnapshots(a, b, 0.4f, 3333333));
    });
}
BENCHMARK(BM_InterpolateSnapshots);

// One hand datagram per route and frame; the argument is the route mode.
void BM_BuildHandDatagram(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const tav::ExportHandFrame frame = tav::makeForearmExportFrame(liveFrame(7), 1);
    tav::HandDatagramBuffer buf;
    timeEach(state, [&](const tav::HandFrameSnapshot&) {
        benchmark::DoNotOptimize(tav::buildHandDatagram(frame, true, mode, 123, buf));
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_BuildHandDatagram)->Arg(0)->Arg(1)->Arg(3)->Arg(4);

void BM_BuildBodyDatagram(benchmark::State& state)
{
    tav::BodyDatagramFrame body;
    for (int j = 0; j < tav::kBodyJoints; ++j) {
        body.jointPosM[j][1] = 0.01f * float(j);
        body.jointQuat[j][0] = 1.0f;
    }
    tav::BodyDatagramBuffer buf;
    timeEach(state, [&](const tav::HandFrameSnapshot&) {
        tav::buildBodyDatagram(body, buf);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_BuildBodyDatagram);

}  // namespace

namespace {

// The CSV writer's work per two-hand row: convert both halves, pair them, format four lines.
void BM_CsvTwoHandRow(benchmark::State& state)
{
    const tav::HandFrameSnapshot left = tav::test::liveHandSnapshot(tav::HandId::Left, 3);
    const tav::HandFrameSnapshot right = tav::test::liveHandSnapshot(tav::HandId::Right, 3);
    std::array<std::string, tav::kCsvFileCount> buffers;
    for (std::string& b : buffers) {
        b.reserve(1 << 20);
    }
    timeEach(state, [&](const tav::HandFrameSnapshot&) {
        const tav::CsvRow l = tav::buildCsvRow(tav::makeJointExportFrame(left, 1));
        const tav::CsvRow r = tav::buildCsvRow(tav::makeJointExportFrame(right, 1));
        tav::appendCsvLines(tav::pairCsvRows(l, r), buffers);
        if (buffers[1].size() > (1 << 19)) {
            for (std::string& b : buffers) {
                b.clear();
            }
        }
    });
}
BENCHMARK(BM_CsvTwoHandRow);

// What a glove thread pays to hand a frame to the recorder.
void BM_RecorderPush(benchmark::State& state)
{
    tav::RecordingPipeline pipeline;
    pipeline.setActive(true);
    tav::HandFrameSnapshot taken;
    int n = 0;
    timeEach(state, [&](const tav::HandFrameSnapshot& s) {
        pipeline.push(s);
        if (++n % 64 == 0) {
            while (pipeline.take(&taken)) {
            }
        }
    });
}
BENCHMARK(BM_RecorderPush);

}  // namespace

namespace {

// The BVH writer's work per kept frame: convert, build the motion frame, unwrap.
void BM_BvhMotionFrame(benchmark::State& state)
{
    tav::BvhMotionFrame previous = tav::buildBvhMotionFrame(tav::makeJointExportFrame(liveFrame(0), 1));
    timeEach(state, [&](const tav::HandFrameSnapshot& s) {
        tav::BvhMotionFrame m = tav::buildBvhMotionFrame(tav::makeJointExportFrame(s, 1));
        tav::unwrapBvhAngles(previous, m);
        previous = m;
        benchmark::DoNotOptimize(previous);
    });
}
BENCHMARK(BM_BvhMotionFrame);

}  // namespace

namespace {

// One playback tick: read a row from the three files and rebuild both hands.
void BM_PlaybackTick(benchmark::State& state)
{
    QTemporaryDir dir;
    tav::CsvSessionWriter writer;
    if (!writer.open(dir.path(), 1)) {
        state.SkipWithError("cannot record");
        return;
    }
    for (int i = 0; i < 2000; ++i) {
        writer.addFrame(tav::test::liveHandSnapshot(tav::HandId::Left, i));
        writer.addFrame(tav::test::liveHandSnapshot(tav::HandId::Right, i));
    }
    const QString folder = writer.folder();
    writer.finish();
    tav::CsvSessionReader reader;
    if (!reader.open(folder).isEmpty()) {
        state.SkipWithError("cannot open");
        return;
    }
    tav::PlaybackFrame frame;
    timeEach(state, [&](const tav::HandFrameSnapshot&) {
        if (!reader.readFrame(&frame)) {
            reader.rewind();
            reader.readFrame(&frame);
        }
        benchmark::DoNotOptimize(tav::toPlaybackSnapshot(frame, 0, 1));
        benchmark::DoNotOptimize(tav::toPlaybackSnapshot(frame, 1, 1));
    });
}
BENCHMARK(BM_PlaybackTick);

}  // namespace
