// The tracker work on the GUI thread: parsing one PICO datagram, and one body-IK step
// (update + readMotionJoints) inside the 11 ms poll tick.
#include <benchmark/benchmark.h>

#include "output/body_ik_service.h"
#include "output/pico_udp_source.h"
#include "support/synthetic_arm.h"
#include "support/tracker_scene.h"
#include "tracker_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

void BM_ParsePicoDatagram(benchmark::State& state)
{
    const QByteArray datagram = tav::test::picoDatagram(tav::test::standingRecords());
    tav::PicoFrame frame;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tav::parsePicoDatagram(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                                        std::size_t(datagram.size()), &frame));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParsePicoDatagram);

std::vector<tav::PicoJointTable> reachingBodies()
{
    std::vector<tav::PicoJointTable> bodies;
    for (int i = 0; i < 90 * 10; ++i) {
        auto scene = kst::mocap::testing::TrackerScene::standing();
        const auto left = kst::mocap::testing::reachingArm(0, i / 90.0);
        const auto right = kst::mocap::testing::reachingArm(1, i / 90.0);
        scene.placeWristTrackers(left.wrist.positionM, left.wrist.orientation, right.wrist.positionM,
                                 right.wrist.orientation);
        const auto payload = scene.encode();
        tav::PicoJointTable table;
        for (int k = 0; k < tav::pico::kJointRecords; ++k) {
            std::memcpy(table.joints[k], payload.entries[k], sizeof table.joints[k]);
        }
        bodies.push_back(table);
    }
    return bodies;
}

void BM_BodyIkStep(benchmark::State& state)
{
    const std::vector<tav::PicoJointTable> bodies = reachingBodies();
    tav::BodyIkService service;
    service.ensureApi(nullptr);
    tav::HandJointPoses hand;
    for (auto& j : hand.joints) {
        j.orientationWxyz[0] = 1.0f;
    }
    float pos[64 * 3], rot[64 * 4];
    std::size_t i = 0;
    for (; i < 20; ++i) {  // wrist trackers chosen and the arms first solved
        service.update(bodies[i], true, hand, true, hand, nullptr);
    }
    // Paced like the poll tick: the library stamps each frame with the wall clock, and its
    // filters and solver see the motion at the rate the application feeds it.
    std::vector<double> us;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        next += std::chrono::milliseconds(11);
        std::this_thread::sleep_until(next);
        const auto t0 = std::chrono::steady_clock::now();
        service.update(bodies[i++ % bodies.size()], true, hand, true, hand, nullptr);
        benchmark::DoNotOptimize(service.readMotionJoints(pos, rot, nullptr));
        const double elapsedUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(elapsedUs * 1e-6);
        us.push_back(elapsedUs);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_BodyIkStep)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
