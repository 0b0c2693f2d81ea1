// The body avatar on the GUI thread: every drawn body-page frame poses it from the 62 body
// joints (limb stretch and palm re-shaping included) and builds the skinning palette; at
// 144 Hz this has to stay well inside the 6.9 ms frame. Each run reports the median and
// the 99th percentile of single frames, over tracked frames that move the arms and fingers.

#include "skinned_glb_fixture.h"
#include "view/body_avatar.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct GeneratedBody {
    QTemporaryDir dir;
    tav::BodyAvatar avatar;
    std::vector<tav::BodyJointSet> frames;

    explicit GeneratedBody(int ringsPerBone)
    {
        tav::fixture::BodyGlbOptions options;
        options.ringsPerBone = ringsPerBone;
        const QString path = dir.filePath(QStringLiteral("SK_robot_4.glb"));
        tav::fixture::writeGlb(tav::fixture::makeBodyGltf(options), path.toStdString());
        avatar.load(path);
        const tav::BodyJointSet rest = tav::fixture::bodyJointsFromAvatar(avatar);
        std::mt19937 rng(144);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int i = 0; i < 64; ++i) {
            tav::BodyJointSet set = rest;
            // Arms and fingers wander by centimetres, so limbs stretch and palms refit.
            for (std::size_t r = 0; r < set.names.size(); ++r) {
                const QString& n = set.names[r];
                const float reach = n.contains(QLatin1String("Elbow")) || n.contains(QLatin1String("Wrist")) ? 0.08f
                                    : n.endsWith(QLatin1String("Near")) || n.endsWith(QLatin1String("Mid")) ||
                                            n.endsWith(QLatin1String("Far")) || n.endsWith(QLatin1String("End"))
                                        ? 0.01f
                                        : 0.0f;
                for (float& c : set.positions[r]) {
                    c += reach * unit(rng);
                }
                const QQuaternion q =
                    QQuaternion::fromAxisAndAngle(QVector3D(unit(rng), unit(rng), unit(rng)).normalized(), 20.0f * unit(rng));
                set.rotations[r] = {q.scalar(), q.x(), q.y(), q.z()};
            }
            frames.push_back(set);
        }
    }
};

void BM_BodyAvatarFrame(benchmark::State& state)
{
    GeneratedBody body(int(state.range(0)));
    tav::BonePalette palette;
    std::vector<double> frameMs;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body.avatar.applyBodyJoints(body.frames[i++ % body.frames.size()], 0.8f);
        body.avatar.computePalette(palette);
        benchmark::DoNotOptimize(palette);
        frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(frameMs.begin(), frameMs.end());
    state.counters["median_ms"] = frameMs[frameMs.size() / 2];
    state.counters["p99_ms"] = frameMs[std::min(frameMs.size() - 1, frameMs.size() * 99 / 100)];
    state.counters["vertices"] = double(body.avatar.model().primitives[0].positions.size() / 3);
}
// 4 rings per bone is the shipped robot; 40 gives a mesh of a denser model's size.
BENCHMARK(BM_BodyAvatarFrame)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_BodyAvatarLoad(benchmark::State& state)
{
    GeneratedBody body(4);
    const QString path = body.dir.filePath(QStringLiteral("SK_robot_4.glb"));
    for (auto _ : state) {
        tav::BodyAvatar avatar;
        benchmark::DoNotOptimize(avatar.load(path));
    }
}
BENCHMARK(BM_BodyAvatarLoad)->Unit(benchmark::kMillisecond);

}  // namespace
