// The controller's own share of one whole-body step, run every 11 ms while PICO data flows:
// two reads of the frame store, two hand joint records, the hand-off of the body frame to the
// output thread and one dump record. The body IK itself is the library's and is left out; its
// joints are a fixed body here.

#include "core/controller/body_ik_dump.h"
#include "core/hand_frame_store.h"
#include "core/hand_joint_poses.h"
#include "output/output_coordinator.h"
#include "percentiles.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "app_core_bench";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

tav::HandFrameSnapshot fittedFrame(tav::HandId hand)
{
    tav::HandFrameSnapshot frame;
    frame.hand = hand;
    frame.ikValid = 1;
    frame.forearmPoseValid = 1;
    frame.forearmPos[0] = 0.2f;
    frame.forearmQuat[0] = 0.9f;
    frame.forearmQuat[3] = 0.3f;
    for (int i = 0; i < tav::kSnapshotSkeletonPoints; ++i) {
        frame.skeletonPos[i][0] = 0.21f + 0.005f * float(i);
        frame.skeletonPos[i][1] = 0.01f * float(i % 4);
        frame.skeletonQuat[i][0] = 0.8f;
        frame.skeletonQuat[i][1] = 0.1f * float(i % 5);
        frame.skeletonQuat[i][3] = 0.5f;
    }
    return frame;
}

void BM_BodyStepControllerShare(benchmark::State& state)
{
    ensureApplication();
    tav::HandFrameStore store;
    store.write(fittedFrame(tav::HandId::Left));
    store.write(fittedFrame(tav::HandId::Right));
    tav::OutputCoordinator output;
    QTemporaryDir dir;
    tav::BodyIkDump dump;
    QString failedName;
    if (!dump.open(dir.path(), QStringLiteral("bench"), &failedName)) {
        state.SkipWithError("cannot create the dump file");
        return;
    }
    tav::PicoJointTable table{};
    float positionsM[64 * 3]{};
    float rotations[64 * 4]{};
    for (int j = 0; j < 64; ++j) {
        positionsM[3 * j + 2] = 0.02f * float(j);
        rotations[4 * j] = 1.0f;
    }
    const uchar buttons[2] = {0x02, 0x00};
    const float values[4] = {0.5f, 0.0f, 0.0f, -0.75f};
    const quint64 statusBytes = 55;
    std::vector<double> ns;
    ns.reserve(std::size_t(state.max_iterations));
    std::int64_t timeMs = 1'750'000'000'000;
    for (auto _ : state) {
        const auto start = Clock::now();
        tav::HandJointPoses hands[2]{};
        bool valid[2]{};
        for (int h = 0; h < 2; ++h) {
            tav::HandFrameSnapshot frame;
            if (store.read(static_cast<tav::HandId>(h), &frame)) {
                valid[h] = tav::handJointPosesFromFrame(frame, &hands[h]);
            }
        }
        timeMs += 11;
        output.setBodyFrame(positionsM, rotations, quint64(timeMs) * 1'000'000ull, buttons, values, &statusBytes,
                            values);
        dump.write({timeMs, valid[0], valid[1], &table, &hands[0], &hands[1], positionsM, rotations});
        const auto end = Clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    reportPercentiles(state, ns);
}
// A fixed count: every iteration adds a 4240-byte record to the file.
BENCHMARK(BM_BodyStepControllerShare)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
