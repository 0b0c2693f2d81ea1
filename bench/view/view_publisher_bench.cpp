// The hand-back orientation publisher: a worker's request per frame, one drain.
#include "core/hand_frame_store.h"
#include "view/hand_viz_sink.h"
#include "view/viz_frame_publisher.h"

#include <QThread>

#include <benchmark/benchmark.h>

#include <thread>

namespace tav {
namespace {

// A view that only takes the orientations.
class DiscardingSink : public HandVizSink {
public:
    void onFrame(const HandFrameSnapshot&) override {}
    void setViewOptions(const QString&, bool, bool, bool, const QString&, const QString&, double, const QString&,
                        bool) override {}
    void setHandBackOrientation(int, char, bool, bool valid, const std::array<float, 4>& rotation) override
    {
        // Marks the values as used, so the compiler cannot drop the work that produced them.
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(rotation.data());
    }
    void setShowTxAxes(bool) override {}
    void setForearmMode(bool, bool) override {}
    void setForearmFilterLevel(const QString&) override {}
    void setBodyFilterLevel(const QString&) override {}
    void setFingerScale(int, float) override {}
    void setTrackerPose(char, bool, bool, const std::array<float, 3>&, const std::array<float, 4>&,
                        const std::array<float, 3>&, const std::array<float, 3>&, bool) override {}
    void setBodyJoints(bool, const std::vector<std::array<float, 3>>&, const std::vector<int>&,
                       const std::vector<QString>&, const std::vector<std::array<float, 4>>&) override {}
    void clearFrames() override {}
    void setViewVisible(bool) override {}
    void requestRepaint() override {}
};

// A frame carrying only a source attitude, as a unit quaternion with the scalar first: cos(a) and
// sin(a) turn it by 2a about the first axis. For seq 500, a is 0.5; at seq 1000 it starts again
// from 0.
HandFrameSnapshot attitudeFrame(HandId hand, int seq)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.runtimeSeq = seq;
    s.sourceAttitudeValid = 1;
    const float a = 0.001f * static_cast<float>(seq % 1000);
    s.sourceAttitude[0] = std::cos(a);
    s.sourceAttitude[1] = std::sin(a);
    return s;
}

void BM_RequestDrainFromWorker(benchmark::State& state)
{
    QThread visualisation;
    visualisation.start();
    HandFrameStore store;
    DiscardingSink sink;
    {
        // The inner scope destroys the publisher before the sink, store and thread object it was
        // attached to, which were declared outside it.
        VizFramePublisher publisher;
        publisher.attach(&store, &sink, &visualisation);
        publisher.setEnabled(true);
        publisher.setVisible(true);
        // The timed loop runs on this worker, so the figure is the cost of requestDrain to the
        // caller's thread. The benchmark thread only waits in join.
        std::thread worker([&] {
            for (auto _ : state) {
                publisher.requestDrain();
            }
        });
        worker.join();
        // The timer stops first, then the thread is quit and waited for while the publisher still
        // exists, so nothing running there can reach a destroyed publisher.
        publisher.stopTimer();
        visualisation.quit();
        visualisation.wait();
    }
}
BENCHMARK(BM_RequestDrainFromWorker);

void BM_DrainOnceTwoNewFrames(benchmark::State& state)
{
    HandFrameStore store;
    DiscardingSink sink;
    VizFramePublisher publisher;
    // No thread is given here; the loop calls drainOnce directly on the benchmark thread.
    publisher.attach(&store, &sink, nullptr);
    publisher.setEnabled(true);
    int seq = 0;
    for (auto _ : state) {
        // Writing the two frames is kept out of the timing; only the drain is measured.
        state.PauseTiming();
        // Raised before the writes, so both hands carry a sequence number not used before, 1 in
        // the first iteration. With a repeated number the frames would no longer be new ones.
        ++seq;
        store.write(attitudeFrame(HandId::Left, seq));
        store.write(attitudeFrame(HandId::Right, seq));
        state.ResumeTiming();
        publisher.drainOnce();
    }
}
BENCHMARK(BM_DrainOnceTwoNewFrames);

}  // namespace
}  // namespace tav
