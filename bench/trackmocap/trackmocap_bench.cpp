// Per-frame cost of the tracker arm IK pipeline on the GUI thread.
#include <benchmark/benchmark.h>

#include "mocap_pico_impl.h"
#include "support/scripted_arm.h"
#include "support/tracker_scene.h"

namespace {

using kst::mocap::MocapPicoApi;
using kst::mocap::testing::ScriptedEnvironment;
using kst::mocap::testing::TrackerScene;

// The whole frame with the arm solve scripted, so only decoding, filters and assembly count.
void BM_SetTrackerPoseWithoutArmSolve(benchmark::State& state) {
  ScriptedEnvironment env;
  MocapPicoApi::Impl impl(env.make());
  TrackerScene scene = TrackerScene::standing();
  for (int i = 0; i < 12; ++i, scene.timeMs += 11) impl.setTrackerPose(scene.encode());
  std::vector<kst::protocol::TrackerPayload> frames;
  for (int i = 0; i < 64; ++i, scene.timeMs += 11) {
    scene.trackerPositionM[1].x() += 0.001;
    frames.push_back(scene.encode());
  }
  std::size_t k = 0;
  for (auto _ : state) {
    impl.setTrackerPose(frames[k++ % frames.size()]);
    benchmark::ClobberMemory();
  }
  if (!impl.hasOutput) state.SkipWithError("no body assembled");
}
BENCHMARK(BM_SetTrackerPoseWithoutArmSolve)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetMotionFrame(benchmark::State& state) {
  ScriptedEnvironment env;
  MocapPicoApi::Impl impl(env.make());
  for (auto _ : state) {
    kst::protocol::MocapFrame f = impl.motionFrame();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_GetMotionFrame)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
