// Costs of the view's hot entry points: repaint requests from glove workers, body joints.
#include "view_bench_display.h"

#include "core/controller/startup.h"
#include "view/hand_gl_view.h"
#include "view/hand_gl_window.h"
#include "view/hand_renderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

namespace tav {
namespace {

// Runs the event loop in slices of up to 10 ms until done() holds or the time is up. The final
// call checks once more, so a condition met during the last slice still counts as success.
template <class Predicate>
bool waitFor(Predicate done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// While the frame-swap loop runs, a request costs one flag read (measured on a worker thread).
void BM_RequestRepaintWhileLoopRuns(benchmark::State& state)
{
    HandGlView view;
    view.resize(640, 400);
    view.show();
    // The view can only become ready while events are processed, so a plain sleep would not do
    // here.
    if (!waitFor([&] { return view.isReady(); }, 5000)) {
        state.SkipWithError("no OpenGL 3.3 canvas");
        return;
    }
    // Keeps the loop on: a drag in progress.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the press before it returns, so isContinuous can be checked straight
    // after. No release is ever sent, which leaves the drag in progress throughout the
    // measurement.
    QCoreApplication::sendEvent(view.glWindow(), &press);
    if (!view.glWindow()->isContinuous()) {
        state.SkipWithError("frame-swap loop did not start");
        return;
    }
    std::thread worker([&] {
        for (auto _ : state) {
            view.requestRepaint();
        }
    });
    // The GUI thread blocks here and processes no events, so the figure covers the calls alone and
    // no painting by this thread.
    worker.join();
}
BENCHMARK(BM_RequestRepaintWhileLoopRuns);

// 62 body joints at "medium", pushed every 16 ms.
void BM_SetBodyJointsMedium(benchmark::State& state)
{
    constexpr int kJoints = 62;
    HandRenderer renderer;
    std::vector<std::array<float, 3>> positions(kJoints);
    std::vector<std::array<float, 4>> rotations(kJoints);
    std::vector<int> parents(kJoints);
    std::vector<QString> names(kJoints);
    for (int i = 0; i < kJoints; ++i) {
        // The joints form one chain: joint 0 has parent -1 and joint 61 has parent 60.
        parents[i] = i - 1;
        names[i] = QStringLiteral("joint%1").arg(i);
    }
    // Two alternating poses, made before timing.
    std::vector<std::array<float, 3>> otherPositions(kJoints);
    std::vector<std::array<float, 4>> otherRotations(kJoints);
    for (int i = 0; i < kJoints; ++i) {
        positions[i] = {std::sin(0.1f * i), std::cos(0.1f * i), 0.01f * i};
        // The second pose lies 1 cm along x and 2 cm back along y, so each push brings changed
        // positions.
        otherPositions[i] = {positions[i][0] + 0.01f, positions[i][1] - 0.02f, positions[i][2]};
        rotations[i] = {1.0f, 0.0f, 0.0f, 0.0f};
        // About cos(0.1) and sin(0.1): a nearly unit quaternion for a turn of 0.2 rad about x.
        otherRotations[i] = {0.995f, 0.0998f, 0.0f, 0.0f};
    }
    std::int64_t nowMs = 1'000'000;
    bool odd = false;
    for (auto _ : state) {
        // The time is passed in and not read from a clock, so the renderer sees 16 ms steps
        // however fast the loop runs. The first push is at 1,000,016.
        nowMs += 16;
        odd = !odd;
        renderer.setBodyJointsAt(nowMs, true, odd ? otherPositions : positions, parents, names,
                                 odd ? otherRotations : rotations);
        benchmark::DoNotOptimize(renderer.bodyJoints().positions.data());
    }
}
BENCHMARK(BM_SetBodyJointsMedium);

// One hand's raw frame on the raw page with trails on, as it arrives at 120 Hz per hand.
void BM_IngestRawFrame(benchmark::State& state)
{
    HandRenderer renderer;
    // The view options are set once before timing, so the loop measures only the ingest.
    renderer.setViewOptions("raw", true, true, true, "trackball", "mesh", 0.8, "lit", false);
    HandFrameSnapshot frames[2];
    for (int h = 0; h < 2; ++h) {
        frames[h].hand = h == 0 ? HandId::Left : HandId::Right;
        for (int c = 0; c < kSnapshotChannels; ++c) {
            frames[h].channelPos[c][0] = 0.01f * static_cast<float>(c);
            frames[h].channelPos[c][2] = 0.02f;
            frames[h].channelQuat[c][0] = 1.0f;
            frames[h].channelValid[c] = 1;
        }
    }
    std::int64_t nowMs = 1'000'000;
    for (auto _ : state) {
        // The lowest bit of the time picks the hand: 1,000,000 is even and gives the left,
        // 1,000,001 the right, and so on in turn.
        renderer.ingestRawFrameAt(nowMs, frames[nowMs & 1]);
        ++nowMs;
        benchmark::DoNotOptimize(renderer.rawChannel(0, 0));
    }
}
BENCHMARK(BM_IngestRawFrame)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tav

// The order matters. ensureDisplay may replace the whole process, so it runs before any Qt set-up,
// and the default surface format is set before QApplication is constructed. QApplication must
// exist before the benchmarks create windows and surfaces.
int main(int argc, char** argv)
{
    tav::bench::ensureDisplay(argc, argv);
    tav::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
