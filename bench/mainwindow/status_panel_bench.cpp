// The status dock on the GUI thread: status frames arrive at 20 Hz per hand on the thread that
// also draws the 3D view at up to 144 Hz (6.9 ms a frame), so one frame through the panel and
// one grid paint must stay small. Each benchmark reports the median and 99th percentile of
// single operations (p50_ns, p99_ns).

#include "mainwindow/status_display_panel.h"
#include "mainwindow/status_grid.h"
#include "percentiles.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace tav {
namespace {

using Clock = std::chrono::steady_clock;

// A frame with every channel, the skeleton and the forearm valid; numbers move with seq.
HandFrameSnapshot movingFrame(int seq)
{
    HandFrameSnapshot s;
    s.hand = HandId::Right;
    const float t = 0.01f * static_cast<float>(seq);
    for (int c = 0; c < kSnapshotChannels; ++c) {
        s.channelValid[c] = 1;
        s.imuValid[c] = 1;
        s.channelConfidence[c] = 0.5f + 0.4f * std::sin(t + static_cast<float>(c));
        s.channelDisturbed[c] = static_cast<std::uint8_t>((seq + c) % 2);
        for (int k = 0; k < 3; ++k) {
            s.channelPos[c][k] = 0.05f * std::sin(t * static_cast<float>(k + 1) + static_cast<float>(c));
            s.channelEulerDeg[c][k] = 90.0f * std::cos(t + static_cast<float>(k));
            s.imuGyroDps[c][k] = 200.0f * std::sin(t * 3.0f + static_cast<float>(k));
            s.imuAccG[c][k] = std::cos(t * 2.0f + static_cast<float>(k));
        }
    }
    s.ikValid = 1;
    for (int j = 0; j < kSnapshotSkeletonPoints; ++j) {
        const float half = 0.3f * std::sin(t + 0.1f * static_cast<float>(j));
        s.skeletonQuat[j][0] = std::cos(half);
        s.skeletonQuat[j][1] = std::sin(half);
        for (int k = 0; k < 3; ++k) {
            s.skeletonPos[j][k] = 0.1f * std::sin(t + static_cast<float>(j + k));
        }
    }
    s.forearmPoseValid = 1;
    s.forearmSensorFitted = 1;
    return s;
}

void clickAt(QWidget* widget, int y)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, y), widget->mapToGlobal(QPointF(30, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

void BM_StatusFrameThroughOpenPanel(benchmark::State& state)
{
    StatusDisplayPanel panel;
    std::int64_t nowMs = 1000;
    panel.setClock([&nowMs] { return nowMs; });
    panel.resize(300, 2000);
    panel.show();
    for (int s = 0; s < StatusDisplayPanel::kSections; ++s) {
        panel.sectionHeader(s)->setChecked(true);
    }
    QCoreApplication::processEvents();
    const HandFrameSnapshot frames[2] = {movingFrame(1), movingFrame(2)};
    std::vector<double> ns;
    ns.reserve(1 << 16);
    int i = 0;
    for (auto _ : state) {
        nowMs += StatusDisplayPanel::kRefreshIntervalMs;  // every frame is due
        const auto start = Clock::now();
        panel.onStatusFrame(frames[i++ & 1]);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_StatusFrameThroughOpenPanel);

void BM_PaintOpenJointGrid(benchmark::State& state)
{
    StatusGrid grid(StatusGrid::JointPositions);
    grid.resize(300, grid.preferredHeight());
    grid.setSnapshot(movingFrame(3));
    for (int f = 1; f < StatusGrid::kFingers; ++f) {
        // Title rows follow the open groups above them.
        clickAt(&grid, StatusGrid::kHeaderHeightPx + 120 * f + 2);
    }
    grid.resize(300, grid.preferredHeight());
    QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ns;
    ns.reserve(1 << 14);
    for (auto _ : state) {
        const auto start = Clock::now();
        grid.render(&image);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    state.counters["height_px"] = grid.height();
    reportPercentiles(state, ns);
}
BENCHMARK(BM_PaintOpenJointGrid);

}  // namespace
}  // namespace tav

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
