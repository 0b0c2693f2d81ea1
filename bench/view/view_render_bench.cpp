// The render pass on Mesa llvmpipe, and its CPU share.
#include "core/app_paths.h"
#include "skinned_glb_fixture.h"
#include "view/hand_drawing.h"
#include "view/hand_placement.h"
#include "view/hand_renderer.h"
#include "view/instance_batch.h"

#include <QDir>
#include <QFileInfo>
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
    // Builds a frame from its number alone, so the same number gives the same hand. The only
    // differences between the two hands are the hand id.
    HandFrameSnapshot s;
    s.hand = hand;
    s.ikValid = 1;
    s.trackPointsValid = 1;
    // Steps of 8,333,333 ns put the frames about 8.33 ms apart, or 120 per second.
    s.hostTimeNs = 1'000'000'000LL + frame * 8'333'333LL;
    // The bend swings between -0.2 and 0.2 and repeats after about 126 frames.
    const float bend = 0.2f * std::sin(0.05f * frame);
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 4; ++k) {
            // Finger f fills joints 4f + 1 to 4f + 4, and joint 0 is not written here. For f = 0
            // and k = 3 this is joint 4, at x = -0.04 and z = 0.116.
            float* p = s.skeletonPos[4 * f + 1 + k];
            p[0] = (f - 2) * 0.02f;
            p[1] = bend * 0.02f * k;
            p[2] = 0.05f + 0.022f * k;
        }
        s.modelCoilPos[f][0] = (f - 2) * 0.02f;
        s.modelCoilPos[f][2] = 0.12f;
        // The target sits 3 mm sideways and 1 mm beyond the model coil, so the two points do not
        // coincide.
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
        // The framebuffer and renderer live in an inner scope so that they are destroyed while the
        // context is still current; doneCurrent comes after it.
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
        // Room reserved up front keeps the vector from reallocating between frames for the first
        // 100,000 samples.
        frameMs.reserve(100000);
        int frame = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            renderer.paint(1280, 800, benchHand(HandId::Left, frame), benchHand(HandId::Right, frame));
            // Waits until the queued drawing has completed; without it the sample could end with
            // work still pending. The sample also includes building both snapshots.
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

// One skinned hand's CPU share per frame (posing, palette, palm check, uniforms and draw
// calls queued); range 1 moves a finger base 2 mm every frame, so the palm is re-warped.
void BM_DrawSkinnedHand(benchmark::State& state)
{
    const QString path = handModelPath(HandId::Left, QStringLiteral("mesh"));
    const QString webDir = applicationDir() + QStringLiteral("/web");
    // The folder must exist before the file can be written, hence mkpath first. A failure of
    // either is reported together with the context failures below.
    const bool wrote = QDir().mkpath(QFileInfo(path).absolutePath()) &&
                       fixture::writeGlb(fixture::makeHandGltf(), path.toStdString());
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!wrote || !context.create() || !context.makeCurrent(&surface)) {
        QDir(webDir).removeRecursively();
        state.SkipWithError("no model file or no OpenGL context");
        return;
    }
    {
        QOpenGLFramebufferObject fbo(64, 64, QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo.bind();
        HandRenderer renderer;
        renderer.setViewOptions("glb", false, false, false, "sensor", "mesh", 0.8, "lit", false);
        if (!renderer.initializeGl() || !renderer.bindHandModel(HandRenderer::kLeft)) {
            // Skips without returning, so the release of GL resources, doneCurrent and the folder
            // removal below still run.
            state.SkipWithError("renderer or model not ready");
        } else {
            const HandFrameSnapshot s = benchHand(HandId::Left, 0);
            QVector3D joints[21];
            for (int i = 0; i < 21; ++i) {
                joints[i] = QVector3D(s.skeletonPos[i][0], s.skeletonPos[i][1], s.skeletonPos[i][2]);
            }
            // Joint 13 = 4 * 3 + 1 is the first joint of finger 3 in benchHand's layout. The
            // untouched position is kept so that the shifts do not add up.
            const QVector3D ringBase = joints[13];
            QMatrix4x4 mvp;
            mvp.ortho(-0.2f, 0.2f, -0.2f, 0.2f, -1.0f, 1.0f);
            int frame = 0;
            for (auto _ : state) {
                if (state.range(0) == 1) {
                    // Alternates between the original position and one 2 mm along x, so each frame
                    // after the first differs from the one before it.
                    joints[13] = ringBase + QVector3D(0.002f * float(frame++ % 2), 0.0f, 0.0f);
                }
                renderer.drawSkinnedHand(mvp, QVector3D(0.0f, -1.0f, 0.0f), HandRenderer::kLeft, joints);
            }
            // Called once, after timing has ended, so the wait for outstanding drawing is not
            // charged to the frames.
            context.functions()->glFinish();
        }
        renderer.releaseGlResources();
    }
    context.doneCurrent();
    QDir(webDir).removeRecursively();
}
BENCHMARK(BM_DrawSkinnedHand)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Placement and instance records of two hands: what paint computes before drawing.
void BM_PlaceTwoHandsAndFillRigs(benchmark::State& state)
{
    // No OpenGL context is created for this benchmark; the loop only computes placements and fills
    // the batch.
    HandRenderer renderer;
    renderer.setForearmMode(true, false);
    const HandBackOrientation none;
    int frame = 0;
    // One batch is used for both hands and all iterations.
    InstanceBatch batch;
    for (auto _ : state) {
        for (int h = HandRenderer::kLeft; h <= HandRenderer::kRight; ++h) {
            // The snapshot is built inside the timed loop and so is part of the figure.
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
