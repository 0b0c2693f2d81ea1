// The output's per-frame work on the sender and writer threads: up to two gloves at
// 120 Hz and pacing ticks up to 240 Hz, each frame converted once per route. Besides the
// mean, each benchmark reports the median and 99th percentile of single calls (p50_ns,
// p99_ns), timed one by one.

#include "output/export_frame.h"
#include "output/frame_resampling.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A live-looking right hand: every channel valid with inertial data, a solved skeleton and
// a measured forearm, all orientations away from the identity.
tav::HandFrameSnapshot liveFrame(int seq)
{
    tav::HandFrameSnapshot s;
    s.runtimeSeq = seq;
    s.hostTimeNs = std::int64_t{seq} * 8333333;
    s.ikValid = 1;
    s.forearmPoseValid = 1;
    s.sourceImuValid = 1;
    const float phase = 0.01f * float(seq);
    for (int c = 0; c < tav::kSnapshotChannels; ++c) {
        s.channelValid[c] = 1;
        s.imuValid[c] = 1;
        s.channelPos[c][0] = 0.1f + 0.01f * float(c);
        s.channelQuat[c][0] = std::cos(phase + 0.1f * float(c));
        s.channelQuat[c][2] = std::sin(phase + 0.1f * float(c));
        s.imuAccG[c][2] = 1.0f;
    }
    for (int j = 0; j < tav::kSnapshotSkeletonPoints; ++j) {
        s.skeletonPos[j][0] = 0.2f + 0.005f * float(j);
        s.skeletonPos[j][1] = 0.01f * float(j % 4);
        s.skeletonQuat[j][0] = std::cos(phase + 0.05f * float(j));
        s.skeletonQuat[j][1] = std::sin(phase + 0.05f * float(j));
    }
    s.forearmPos[0] = 0.05f;
    s.forearmQuat[0] = std::cos(phase);
    s.forearmQuat[3] = std::sin(phase);
    return s;
}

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

}  // namespace
