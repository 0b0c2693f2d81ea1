// The render pass on Mesa llvmpipe, and its CPU share.
#include "view/hand_drawing.h"
#include "view/hand_placement.h"
#include "view/hand_renderer.h"
#include "view/instance_batch.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tav {
namespace {

// Two solved hands with their coil points, the fingers bent a little per frame.
HandFrameSnapshot benchHand(HandId hand, int frame)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.ikValid = 1;
    s.trackPointsValid = 1;
    s.hostTimeNs = 1'000'000'000LL + frame * 8'333'333LL;
    const float bend = 0.2f * std::sin(0.05f * frame);
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 4; ++k) {
            float* p = s.skeletonPos[4 * f + 1 + k];
            p[0] = (f - 2) * 0.02f;
            p[1] = bend * 0.02f * k;
            p[2] = 0.05f + 0.022f * k;
        }
        s.modelCoilPos[f][0] = (f - 2) * 0.02f;
        s.modelCoilPos[f][2] = 0.12f;
        s.coilTargetPos[f][0] = (f - 2) * 0.02f + 0.003f;
        s.coilTargetPos[f][2] = 0.121f;
        s.coilTargetValid[f] = 1;
    }
    return s;
}

void BM_PaintTwoDebugRigs1280x800(benchmark::State& state)
{
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    {
        QOpenGLFramebufferObject fbo(1280, 800, QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo.bind();
        HandRenderer renderer;
        if (!renderer.initializeGl()) {
            state.SkipWithError("renderer did not initialise");
            return;
        }
        renderer.setViewOptions("glb", true, true, false, "sensor", "debug", 0.8, "lit", true);
        // Per-frame times as well, for the median and the 99th percentile of single frames.
        std::vector<double> frameMs;
        frameMs.reserve(100000);
        int frame = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            renderer.paint(1280, 800, benchHand(HandId::Left, frame), benchHand(HandId::Right, frame));
            context.functions()->glFinish();
            frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ++frame;
        }
        std::sort(frameMs.begin(), frameMs.end());
        if (!frameMs.empty()) {
            state.counters["p50_ms"] = frameMs[frameMs.size() / 2];
            state.counters["p99_ms"] = frameMs[std::min(frameMs.size() - 1, frameMs.size() * 99 / 100)];
        }
        renderer.releaseGlResources();
    }
    context.doneCurrent();
}
BENCHMARK(BM_PaintTwoDebugRigs1280x800)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Placement and instance records of two hands: what paint computes before drawing.
void BM_PlaceTwoHandsAndFillRigs(benchmark::State& state)
{
    HandRenderer renderer;
    renderer.setForearmMode(true, false);
    const HandBackOrientation none;
    int frame = 0;
    InstanceBatch batch;
    for (auto _ : state) {
        for (int h = HandRenderer::kLeft; h <= HandRenderer::kRight; ++h) {
            HandFrameSnapshot s = benchHand(h == 0 ? HandId::Left : HandId::Right, frame);
            s.forearmPoseValid = 1;
            const DisplayParams params = renderer.handDisplayParams(h, none);
            QVector3D joints[kHandJoints];
            renderer.placeHandJoints(h, s, params, joints);
            benchmark::DoNotOptimize(fillDebugRig(joints, &batch));
            benchmark::DoNotOptimize(batch.record(0));
        }
        ++frame;
    }
}
BENCHMARK(BM_PlaceTwoHandsAndFillRigs);

}  // namespace
}  // namespace tav
