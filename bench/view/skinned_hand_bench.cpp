// The skinned hand on the GUI thread: posing runs per drawn hand per frame (two hands at
// 144 Hz must stay a small share of the 6.9 ms frame), the palm warp whenever a finger
// base moves, and loading once per hand-style change. Medians over repetitions.

#include "skinned_glb_fixture.h"
#include "view/hand_skin_pose.h"
#include "view/skinned_glb_loader.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A hand model written to a temporary folder and loaded back, with 64 target poses to cycle
// through. The folder is deleted with the struct, so path can only be loaded again while the
// struct lives, as the load benchmark does.
struct GeneratedHand {
    QTemporaryDir dir;
    QString path;
    tav::SkinnedModel model;
    std::vector<tav::HandTargets> targets;

    explicit GeneratedHand(const tav::fixture::HandGlbOptions& options)
    {
        path = dir.filePath(QStringLiteral("hand.glb"));
        tav::fixture::writeGlb(tav::fixture::makeHandGltf(options), path.toStdString());
        tav::loadSkinnedGlb(path, tav::SkinLoadMode::Hand, model);
        const tav::HandTargets rest = tav::fixture::handRestPositionsM();
        // The fixed seed repeats the same sequence of poses in each run, which keeps results
        // comparable.
        std::mt19937 rng(144);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int i = 0; i < 64; ++i) {
            // One turn of up to 90 degrees either way, shared by all targets of the pose.
            const QQuaternion turn = QQuaternion::fromAxisAndAngle(
                QVector3D(unit(rng), unit(rng), unit(rng)).normalized(), 90.0f * unit(rng));
            tav::HandTargets t;
            for (std::size_t k = 0; k < t.size(); ++k) {
                // The shared turn keeps distances between targets; the separate shift of up to 5
                // mm per coordinate changes them, so the finger bases also move relative to each
                // other.
                t[k] = turn.rotatedVector(rest[k]) + 0.005f * QVector3D(unit(rng), unit(rng), unit(rng));
            }
            targets.push_back(t);
        }
    }
};

// Raises only the mesh density options; the load benchmark's vertices counter shows the count that
// results.
tav::fixture::HandGlbOptions tenThousandVertices()
{
    tav::fixture::HandGlbOptions options;
    options.ringsPerBone = 20;
    options.ringVertices = 32;
    options.palmGrid = 20;
    return options;
}

void BM_PoseHandSkin(benchmark::State& state)
{
    const GeneratedHand hand{tav::fixture::HandGlbOptions()};
    tav::BonePalette palette;
    std::size_t i = 0;
    for (auto _ : state) {
        tav::poseHandSkin(hand.model, hand.targets[i++ % hand.targets.size()], palette);
        benchmark::DoNotOptimize(palette);
    }
}
BENCHMARK(BM_PoseHandSkin)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_WarpHandPalm10kVertices(benchmark::State& state)
{
    const GeneratedHand hand{tenThousandVertices()};
    const tav::SkinnedPrimitive& prim = hand.model.primitives.front();
    // Starting as a copy of the source positions, out already has its full size before the timed
    // loop.
    std::vector<float> out = prim.positions;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tav::warpHandPalm(hand.model, hand.targets[i++ % hand.targets.size()], prim, &out));
    }
}
BENCHMARK(BM_WarpHandPalm10kVertices)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_LoadSkinnedGlb10kVertices(benchmark::State& state)
{
    const GeneratedHand hand{tenThousandVertices()};
    // Positions are a flat list of x, y, z, so three floats make one vertex.
    state.counters["vertices"] = double(hand.model.primitives.front().positions.size() / 3);
    for (auto _ : state) {
        // A fresh model per iteration means each load fills an empty one; destroying it is part of
        // the measured time.
        tav::SkinnedModel model;
        benchmark::DoNotOptimize(tav::loadSkinnedGlb(hand.path, tav::SkinLoadMode::Hand, model));
    }
}
BENCHMARK(BM_LoadSkinnedGlb10kVertices)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
