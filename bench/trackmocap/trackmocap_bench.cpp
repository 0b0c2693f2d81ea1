// Per-frame cost of the tracker arm IK library on the GUI thread (a frame every 11 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "mocap_pico_impl.h"
#include "support/scripted_arm.h"
#include "support/synthetic_arm.h"
#include "support/tracker_scene.h"

namespace {

using kst::mocap::MocapEnvironment;
using kst::mocap::MocapPicoApi;
using kst::mocap::testing::ScriptedEnvironment;
using kst::mocap::testing::TrackerScene;

// 20 s of reaching at 90 Hz, as tracker payloads.
std::vector<kst::protocol::TrackerPayload> reachingPayloads() {
  // Frame i holds the pose at i / 90 s, so the last of the 1800 frames is at about 19.99 s.
  // Everything is built before timing starts, so the benchmarks only pay for consuming the
  // payloads.
  std::vector<kst::protocol::TrackerPayload> frames;
  TrackerScene scene = TrackerScene::standing();
  // The scene clock advances in whole 11 ms steps, while the motion itself advances by 1/90 s,
  // about 11.1 ms.
  for (int i = 0; i < 90 * 20; ++i, scene.timeMs += 11) {
    const auto left = kst::mocap::testing::reachingArm(0, i / 90.0);
    const auto right = kst::mocap::testing::reachingArm(1, i / 90.0);
    scene.placeWristTrackers(left.wrist.positionM, left.wrist.orientation, right.wrist.positionM,
                             right.wrist.orientation);
    frames.push_back(scene.encode());
  }
  return frames;
}

// Until the wrist trackers are chosen and the arms first assembled.
constexpr int kStartFrames = 12;

// Sorts the caller's samples in place, so their order in time is lost. The index size * 99 / 100
// stays below size for a non-empty vector: 1800 samples give index 1782, and 50 samples give index
// 49, the slowest one.
void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// The whole frame with the arm solve scripted: decoding, filters and assembly only.
void BM_SetTrackerPoseWithoutArmSolve(benchmark::State& state) {
  ScriptedEnvironment env;
  MocapPicoApi::Impl impl(env.make());
  const auto frames = reachingPayloads();
  for (int i = 0; i < kStartFrames; ++i) impl.setTrackerPose(frames[i]);
  std::size_t k = kStartFrames;
  for (auto _ : state) {
    impl.setTrackerPose(frames[k]);
    // Wraps to kStartFrames and not to 0, so the start-up frames are not replayed. At the wrap the
    // pose jumps from frame 1799 back to frame 12.
    k = k + 1 < frames.size() ? k + 1 : kStartFrames;
  }
  if (!impl.hasOutput) state.SkipWithError("no body assembled");
}
BENCHMARK(BM_SetTrackerPoseWithoutArmSolve)->Repetitions(5)->ReportAggregatesOnly(true);

// Both arms tracking on Simbody, frame after frame through a reaching motion.
void BM_SetTrackerPoseArmsTracking(benchmark::State& state) {
  MocapPicoApi::Impl impl(MocapEnvironment::system());
  const auto frames = reachingPayloads();
  for (int i = 0; i < kStartFrames; ++i) impl.setTrackerPose(frames[i]);
  // An error set before the loop keeps the loop from running, so us stays empty and
  // reportPercentiles returns early.
  if (!impl.hasOutput) state.SkipWithError("arms never solved");
  std::vector<double> us;
  std::size_t k = kStartFrames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    impl.setTrackerPose(frames[k]);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Under UseManualTime this value is the iteration's time; the push_back and index step after
    // it are not counted.
    state.SetIterationTime(s);
    us.push_back(s * 1e6);
    k = k + 1 < frames.size() ? k + 1 : kStartFrames;
  }
  reportPercentiles(state, us);
}
BENCHMARK(BM_SetTrackerPoseArmsTracking)->UseManualTime()->Iterations(1800)->Unit(benchmark::kMicrosecond);

// The frame that builds the arm model and assembles from scratch.
void BM_FirstAssembly(benchmark::State& state) {
  const auto frames = reachingPayloads();
  std::vector<double> us;
  for (auto _ : state) {
    // A new Impl per iteration makes the assembly start from nothing each time. Its construction
    // lies outside the timed span.
    MocapPicoApi::Impl impl(MocapEnvironment::system());
    // Feeds frames 0 to 10 untimed; frame 11, the last of the twelve start frames, is the one
    // measured below.
    for (int i = 0; i + 1 < kStartFrames; ++i) impl.setTrackerPose(frames[i]);
    const auto start = std::chrono::steady_clock::now();
    impl.setTrackerPose(frames[kStartFrames - 1]);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    us.push_back(s * 1e6);
    if (!impl.hasOutput) state.SkipWithError("first frame did not assemble");
  }
  reportPercentiles(state, us);
}
BENCHMARK(BM_FirstAssembly)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_GetMotionFrame(benchmark::State& state) {
  ScriptedEnvironment env;
  // No pose is fed first, so this reads the frame of a newly constructed Impl.
  MocapPicoApi::Impl impl(env.make());
  for (auto _ : state) {
    kst::protocol::MocapFrame f = impl.motionFrame();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_GetMotionFrame)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
