/*
 * These tests run the output coordinator with its real sender thread and real loopback sockets,
 * but with a simulated clock that the test moves by hand. Per-frame routes are fed by pushing
 * frames from a worker thread, and tick routes by writing frames to the store and advancing the
 * clock. What arrives at the two receivers is then compared byte for byte or field by field with
 * what the export functions give. Because sending happens on another thread, a test has to wait
 * for datagrams or call resetStreams() before it reads counters. The last two tests use the
 * default clock and cover recording and destruction.
 */
#include "output/output_coordinator.h"

#include "core/hand_frame_store.h"
#include "output/bvh_record_service.h"
#include "output/csv_record_service.h"
#include "loopback_receiver.h"
#include "output_fixtures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Nanoseconds in a millisecond; the simulated clock counts in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

// Simulated time for the sender's pacing: the sender waits until the test moves the clock
// past its due time. hold() keeps the sender in its wait whatever wakes it.
class SimulatedPacingClock final : public PacingClock {
public:
    std::int64_t nowNs() override { return now_.load(); }

    // Runs on the sender thread with its lock held. It first publishes what it waits on, so that
    // the test thread can wake it and can tell that it is waiting.
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t dueNs,
                   const bool& interrupted) override
    {
        {
            // m_ is taken here while the sender's own mutex is held. poke() must therefore let go
            // of m_ before it locks that mutex, or the two threads could block each other.
            std::lock_guard<std::mutex> g(m_);
            cv_ = &cv;
            mutex_ = lock.mutex();
            dueNs_ = dueNs;
            waiting_ = true;
            // Counts entries into the wait, which lets advance() tell a new wait from the one it
            // found.
            ++waits_;
        }
        changed_.notify_all();
        // An interruption ends the wait unless hold() is on; reaching the due time ends it in both
        // cases.
        cv.wait(lock, [&] { return (interrupted && !held_.load()) || now_.load() >= dueNs; });
        std::lock_guard<std::mutex> g(m_);
        waiting_ = false;
    }

    // Moves time on; when that reaches the waiting sender's due time, returns once the sender
    // has ticked and waits again.
    void advance(std::int64_t ns)
    {
        // A failed ASSERT returns from this helper alone; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(untilWaiting());
        std::uint64_t before = 0;
        std::int64_t due = 0;
        {
            std::lock_guard<std::mutex> g(m_);
            // Read before time moves. Read afterwards, the count might already include the
            // sender's next wait, and waiting for one more would time out.
            before = waits_;
            due = dueNs_;
        }
        now_ += ns;
        poke();
        // Short of the due time the sender just stays in its wait, so there is no new wait to look
        // for.
        if (now_.load() >= due) {
            ASSERT_TRUE(untilWaits(before + 1));
        }
    }

    void hold(bool on)
    {
        // Set before the wake-up, so that the condition is evaluated again with the new value.
        held_ = on;
        poke();
    }

    bool untilWaiting()
    {
        std::unique_lock<std::mutex> g(m_);
        // The limit is in real time: a stuck sender makes the test fail after 5 seconds instead of
        // hanging.
        return changed_.wait_for(g, std::chrono::seconds(5), [&] { return waiting_; });
    }
    bool untilWaits(std::uint64_t n)
    {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, std::chrono::seconds(5), [&] { return waits_ >= n; });
    }
    std::uint64_t waits()
    {
        // A count of 0 means that the sender never entered a timed wait, which is how tests show
        // that no tick was scheduled.
        std::lock_guard<std::mutex> g(m_);
        return waits_;
    }
    std::int64_t dueNs()
    {
        std::lock_guard<std::mutex> g(m_);
        return dueNs_;
    }

private:
    void poke()
    {
        // Both stay null until the sender has waited once; there is nobody to wake before that.
        std::condition_variable* cv = nullptr;
        std::mutex* mutex = nullptr;
        {
            std::lock_guard<std::mutex> g(m_);
            cv = cv_;
            mutex = mutex_;
        }
        // now_ and held_ change without the sender's mutex. Taking and releasing it before the
        // notify ensures that the sender has either not yet checked its condition or is already
        // asleep; otherwise the wake-up could fall between check and sleep and be lost.
        if (cv) {
            { std::lock_guard<std::mutex> g(*mutex); }
            cv->notify_all();
        }
    }

    // Starts at 10 s, so that times a few milliseconds before now remain positive.
    std::atomic<std::int64_t> now_{10'000 * kMs};
    std::atomic<bool> held_{false};
    std::mutex m_;
    std::condition_variable changed_;
    // Points to objects of the coordinator, which are not owned here.
    std::condition_variable* cv_ = nullptr;
    std::mutex* mutex_ = nullptr;
    std::int64_t dueNs_ = 0;
    // Guarded by m_, as are the pointers, the due time and the wait count.
    bool waiting_ = false;
    std::uint64_t waits_ = 0;
};

using test::Datagram;
using Receiver = test::LoopbackReceiver;

// at() throws on a datagram that is too short, which fails the test instead of reading past the
// end.
std::uint8_t byte(const Datagram& d, std::size_t at) { return d.at(at); }
std::uint32_t counterOf(const Datagram& d)
{
    // Four bytes at offset 8, copied in the byte order of the host; memcpy avoids an unaligned
    // read. The datagram must hold at least 12 bytes.
    std::uint32_t v = 0;
    std::memcpy(&v, d.data() + 8, 4);
    return v;
}
std::uint64_t stampOf(const Datagram& d)
{
    // Eight bytes at offset 12, in nanoseconds, so at least 20 bytes are needed.
    std::uint64_t v = 0;
    std::memcpy(&v, d.data() + 12, 8);
    return v;
}
std::string magicOf(const Datagram& d) { return std::string(d.begin(), d.begin() + 4); }
// The joint records of an "SHNF" datagram against an export frame's wrist joints.
bool wristJointsEqual(const Datagram& d, const ExportHandFrame& f)
{
    // The size is compared first, so that memcmp does not run past a shorter datagram. The records
    // start at byte 24 and must match bit for bit, so the expected frame has to come from the same
    // export function.
    return d.size() == kShnfWristBytes && std::memcmp(d.data() + 24, f.wristJoints, sizeof f.wristJoints) == 0;
}

// In these tests mode 0 gives "MINF" datagrams, mode 1 wrist joints and mode 2 body datagrams. A
// hand route with a rate of up to 120 sends per frame; a higher rate puts it on a tick of its own.
UdpRoute route(int mode, int rateHz, quint16 port)
{
    UdpRoute r;
    r.enabled = true;
    r.mode = mode;
    r.rateHz = rateHz;
    r.address = QHostAddress(QHostAddress::LocalHost);
    r.port = port;
    return r;
}

// The counter comes back in the datagram and identifies the frame; the device time replaces the
// one from the fixture.
HandFrameSnapshot frame(HandId hand, int counter, std::int64_t deviceUs)
{
    HandFrameSnapshot s = test::liveHandSnapshot(hand, counter);
    s.deviceTimeUs = deviceUs;
    return s;
}

class OutputCoordinatorTest : public ::testing::Test {
protected:
    void start(std::initializer_list<UdpRoute> list)
    {
        // Entries past the given list keep their defaults. The list must not hold more than
        // kUdpRouteCount routes.
        UdpRoute routes[kUdpRouteCount];
        int i = 0;
        for (const UdpRoute& r : list) {
            routes[i++] = r;
        }
        out.setFrameStore(&store);
        out.setPlaybackFlag(&playback);
        out.setRoutes(routes);
        out.setUdpSendEnabled(true);
        out.resetStreams();  // returns once the sender thread has taken everything above
        // A sender without a ticking route never enters the timed wait, so waiting for it would
        // fail after 5 seconds.
        const bool ticking = std::any_of(list.begin(), list.end(),
                                         [](const UdpRoute& r) { return r.enabled && (r.mode == 2 || r.rateHz > 120); });
        if (ticking) {
            ASSERT_TRUE(clock.untilWaiting());  // the ticks of arming are behind us
        }
    }

    // Pushes from a worker thread, as the glove link does.
    void pushFromWorker(const std::vector<HandFrameSnapshot>& frames)
    {
        std::thread worker([&] {
            for (const HandFrameSnapshot& f : frames) {
                out.pushHandFrame(f);
            }
        });
        // After the join all frames are handed over, but not necessarily sent. Callers still have
        // to take datagrams or use resetStreams() as a barrier.
        worker.join();
    }

    // Queued calls need the application object before the coordinator starts its thread.
    bool appReady = (test::ensureCoreApplication(), true);
    // Clock, store, flag and receivers are declared before the coordinator and so destroyed after
    // it, which keeps the pointers it was given valid until it is gone.
    SimulatedPacingClock clock;
    HandFrameStore store;
    std::atomic<bool> playback{false};
    Receiver rxA;
    Receiver rxB;
    OutputCoordinator out{nullptr, &clock};
};

TEST_F(OutputCoordinatorTest, SlowRouteGetsOneDatagramPerFrameStampedWithDeviceTime)
{
    // The frames come 8333 us apart, about 120 a second, and all 12 arrive: the 60 of this route
    // does not thin them out.
    start({route(0, 60, rxA.port())});
    std::vector<HandFrameSnapshot> frames;
    for (int i = 1; i <= 12; ++i) {
        frames.push_back(frame(HandId::Right, i, 1'000'000 + i * 8333));
    }
    pushFromWorker(frames);
    const std::vector<Datagram> got = rxA.take(12);
    ASSERT_EQ(got.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(magicOf(got[i]), "MINF");
        EXPECT_EQ(counterOf(got[i]), std::uint32_t(i + 1));
        // Device time is in microseconds and the stamp in nanoseconds: the first frame, 1008333
        // us, gives 1008333000.
        EXPECT_EQ(stampOf(got[i]), std::uint64_t(1'000'000 + (i + 1) * 8333) * 1000);
    }
    out.resetStreams();  // the sender has counted what it sent
    EXPECT_EQ(out.routePacketCounts()[0], 12u);
    EXPECT_EQ(out.datagramsSent(), 12u);
    EXPECT_EQ(clock.waits(), 0u);  // no tick without a fast or body route
}

TEST_F(OutputCoordinatorTest, NoEnabledRouteIgnoresFramesAndNeverTicks)
{
    // Enabled, a rate of 200 would tick, so it is the disabled flag that keeps the sender still.
    UdpRoute disabled = route(1, 200, rxA.port());
    disabled.enabled = false;
    start({disabled});
    pushFromWorker({frame(HandId::Right, 1, 1000)});
    out.resetStreams();
    // Without an enabled route the frame is not even put in the queue.
    EXPECT_EQ(out.framesQueued(), 0u);
    EXPECT_EQ(clock.waits(), 0u);
    EXPECT_TRUE(rxA.take(1, 100).empty());
}

TEST_F(OutputCoordinatorTest, Route120IsPerFrameAnd121IsOnItsOwnTick)
{
    start({route(1, 120, rxA.port()), route(1, 121, rxB.port())});
    ASSERT_TRUE(clock.untilWaiting());
    // Integer division: 1000000000 / 121 = 8264462 ns.
    EXPECT_EQ(clock.dueNs() - clock.nowNs(), 1'000'000'000 / 121);

    const HandFrameSnapshot f = frame(HandId::Right, 7, 500'000);
    // The frame goes both ways: the tick route reads the store, while the per-frame route needs
    // the push.
    store.write(f);
    pushFromWorker({f});
    const std::vector<Datagram> perFrame = rxA.take(1);
    ASSERT_EQ(perFrame.size(), 1u);
    EXPECT_EQ(byte(perFrame[0], 7), 1);  // built for an arriving frame
    EXPECT_EQ(stampOf(perFrame[0]), 500'000'000u);

    clock.advance(1'000'000'000 / 121);
    const std::vector<Datagram> ticked = rxB.take(1);
    ASSERT_EQ(ticked.size(), 1u);
    EXPECT_EQ(byte(ticked[0], 7), 5);  // resampled on the tick
    // A tick describes the hands 5 ms before now, leaving time for a later take to arrive and be
    // blended in.
    EXPECT_EQ(stampOf(ticked[0]), std::uint64_t(clock.nowNs() - 5 * kMs));
    EXPECT_TRUE(rxB.pending().empty());
    EXPECT_TRUE(rxA.pending().empty());  // the slow route is never sent on the tick
}

TEST_F(OutputCoordinatorTest, FastRouteSendsOncePerTickAndDropsMissedTicks)
{
    start({route(1, 200, rxA.port())});
    constexpr std::int64_t kPeriod = 5 * kMs;
    int received = 0;
    for (int i = 1; i <= 400; ++i) {
        // A new frame before each tick, since a hand that falls silent stops being sent after 100
        // ms.
        store.write(frame(HandId::Left, i, 0));
        clock.advance(kPeriod);
        for (const Datagram& d : rxA.pending()) {
            ++received;
            EXPECT_EQ(byte(d, 7), 5);
            EXPECT_EQ(byte(d, 5), 1);  // left
        }
    }
    // Collects datagrams that had not reached the socket when pending() looked; with none missing
    // it returns at once.
    received += int(rxA.take(400 - received, 1000).size());
    EXPECT_EQ(received, 400);

    // Woken three periods late: one tick, then the next one a period after now.
    store.write(frame(HandId::Left, 401, 0));
    // 16 ms takes the clock past the due times at 5, 10 and 15 ms, yet just one datagram may
    // follow.
    clock.advance(3 * kPeriod + kMs);
    EXPECT_EQ(rxA.take(1).size(), 1u);
    EXPECT_TRUE(rxA.take(1, 50).empty());
    EXPECT_EQ(clock.dueNs(), clock.nowNs() + kPeriod);
    EXPECT_EQ(out.routePacketCounts()[0], 401u);
}

TEST_F(OutputCoordinatorTest, BodyOnlyRouteTicksAt120HzWithBodyDatagramsOnly)
{
    // The rate of 60 has no effect on a body route, which ticks at 120 Hz.
    start({route(2, 60, rxA.port())});
    // A hand frame lies ready in the store; were it sent on this route, the size check below would
    // fail.
    store.write(frame(HandId::Right, 1, 0));
    const float positions[64 * 3] = {0.5f};
    const float orientations[64 * 4] = {1.0f};
    const uchar buttons[2] = {1, 2};
    const float values[4] = {0.25f, 0, 0, 0};
    const quint64 status[8] = {0, 0, 0, 0, 0, 0, 77, 0};
    out.setBodyFrame(positions, orientations, 123, buttons, values, status, values);
    rxA.pending();  // the ticks of arming
    const std::int64_t firstDueNs = clock.dueNs();
    EXPECT_EQ(firstDueNs - clock.nowNs(), 1'000'000'000 / 120);
    int bodies = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        // Steps of 1 ms make most ticks slightly late. Were the next due time counted from now,
        // each period of 8.33 ms would stretch to 9 and about 111 datagrams would arrive. Counted
        // from the previous due time, the 120th falls at 999999960 ns, just within the second.
        clock.advance(kMs);
        for (const Datagram& d : rxA.pending()) {
            EXPECT_EQ(d.size(), kBodyDatagramBytes);
            EXPECT_EQ(byte(d, 0), 0xAA);
            ++bodies;
        }
    }
    EXPECT_EQ(bodies, 120);  // due times step by the period from the first, so none drift out
}

TEST_F(OutputCoordinatorTest, BodyRouteSendsOnlyWhileABodyIsHeld)
{
    start({route(2, 120, rxA.port())});
    // What a receiver reads over one second of ticks: the datagrams and the time field of the last.
    std::uint64_t lastTimeNs = 0;
    const auto receivedInOneSecond = [&] {
        int n = 0;
        for (int ms = 0; ms < 1000; ++ms) {
            clock.advance(kMs);
            for (const Datagram& d : rxA.pending()) {
                EXPECT_EQ(d.size(), kBodyDatagramBytes);
                // The time field is eight bytes at offset 6 in a body datagram, not at 12 as in
                // the hand datagrams.
                std::memcpy(&lastTimeNs, d.data() + 6, 8);
                ++n;
            }
        }
        return n;
    };
    EXPECT_EQ(receivedInOneSecond(), 0);  // sending on, but no body yet

    const float positions[64 * 3] = {0.5f};
    const float orientations[64 * 4] = {1.0f};
    const uchar buttons[2] = {1, 2};
    const float values[4] = {0.25f, 0, 0, 0};
    const quint64 status[8] = {};
    out.setBodyFrame(positions, orientations, 456'000'000, buttons, values, status, values);
    // The tolerance of one allows for a tick falling on either side of the edge of the second.
    EXPECT_NEAR(receivedInOneSecond(), 120, 1);
    EXPECT_EQ(lastTimeNs, 456'000'000u);

    out.clearBodyFrame();
    EXPECT_EQ(receivedInOneSecond(), 0);  // the stale joints are not sent on
    // Three seconds at 120 ticks make about 360 waits, so the seconds without datagrams had their
    // ticks too.
    EXPECT_GT(clock.waits(), 300u);      // the route kept ticking all along
}

TEST_F(OutputCoordinatorTest, AFailingWriteLeavesItsRoutesCounter)
{
    UdpRoute unreachable = route(0, 60, rxB.port());
    unreachable.address = QHostAddress(QHostAddress::LocalHostIPv6);  // the socket is IPv4 only
    start({route(0, 60, rxA.port()), unreachable});
    // Both routes are tried for each of the three frames; the failing one must not keep the other
    // from sending.
    pushFromWorker({frame(HandId::Right, 1, 1000), frame(HandId::Right, 2, 2000), frame(HandId::Right, 3, 3000)});
    EXPECT_EQ(rxA.take(3).size(), 3u);
    out.resetStreams();  // the sender has counted what it sent
    EXPECT_EQ(out.routePacketCounts()[0], 3u);
    EXPECT_EQ(out.routePacketCounts()[1], 0u);
    // One failure per frame, counted apart from the packets sent.
    EXPECT_EQ(out.sendFailures(), 3u);
}

TEST_F(OutputCoordinatorTest, SilentHandGetsNoTickDatagramsUntilItsNextFrame)
{
    start({route(1, 200, rxA.port())});
    store.write(frame(HandId::Right, 1, 0));
    clock.advance(5 * kMs);
    // Takes the datagram of the first tick out of the socket, so that it is not part of the count
    // below.
    ASSERT_EQ(rxA.take(1).size(), 1u);
    for (int i = 0; i < 30; ++i) {  // 150 ms without a new frame
        clock.advance(5 * kMs);
    }
    const std::size_t whileFresh = rxA.pending().size();
    // With the frame taken at time T, the ticks from T + 5 ms to T + 100 ms send, which makes 20;
    // the remaining 10 are silent.
    EXPECT_EQ(whileFresh, 20u);  // ticks up to 100 ms after the last take
    store.write(frame(HandId::Right, 2, 0));
    clock.advance(5 * kMs);
    const std::vector<Datagram> restarted = rxA.take(1);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(counterOf(restarted[0]), 2u);
}

TEST_F(OutputCoordinatorTest, ResamplingPicksInterpolationExtrapolationOrNewest)
{
    // The pose is aimed at 5 ms before the tick. The rows put that target inside a gap too wide to
    // blend across, 3 ms past the newest take (8 - 5), and 6 ms past it (11 - 5), where
    // extrapolation is given up.
    enum class Expect { NewestUnchanged, Extrapolated };
    struct Case {
        const char* name;
        std::int64_t gapNs;          // between the two takes
        std::int64_t lateNs;         // from the second take to the tick that is checked
        Expect expect;
    } const kCases[] = {
        {"entries 50 ms apart: the later one", 50 * kMs, 0, Expect::NewestUnchanged},
        {"3 ms past the newest: extrapolated", 8 * kMs, 8 * kMs, Expect::Extrapolated},
        {"6 ms past the newest: the newest", 8 * kMs, 11 * kMs, Expect::NewestUnchanged},
    };
    start({route(1, 200, rxA.port())});
    int counter = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both the stream history and the store are cleared, so that a take from the previous row
        // cannot serve as a neighbour.
        out.resetStreams();
        store.reset();
        const HandFrameSnapshot a = frame(HandId::Right, ++counter, 0);
        HandFrameSnapshot b = frame(HandId::Right, ++counter + 5, 0);
        // 4 mm within 8 ms is 0.5 m/s, a clear movement that stays below the speed cap of
        // extrapolation.
        b.channelPos[0][0] += 0.004f;
        store.write(a);
        clock.advance(20 * kMs);
        // The stamp of a take is the time of the tick that read it from the store, not a time
        // within the frame. Each advance here is longer than the 5 ms period, so the sender wakes
        // at the time advanced to.
        const std::int64_t stampA = clock.nowNs();
        store.write(b);
        rxA.pending();
        clock.advance(c.gapNs);
        const std::int64_t stampB = clock.nowNs();
        if (c.lateNs > 0) {
            // Drops the datagram of the tick that took b, so that the one read at the end belongs
            // to the late tick.
            rxA.pending();
            clock.advance(c.lateNs);
        }
        const std::int64_t targetNs = clock.nowNs() - 5 * kMs;
        HandFrameSnapshot want = b;
        if (c.expect == Expect::Extrapolated) {
            want = extrapolateSnapshot({a, stampA}, {b, stampB}, targetNs);
            // Only telling when extrapolation moves the joints.
            EXPECT_NE(std::memcmp(makeJointExportFrame(b, kCoordFrameExportAxes).wristJoints,
                                  makeJointExportFrame(want, kCoordFrameExportAxes).wristJoints,
                                  sizeof(ExportHandFrame::wristJoints)),
                      0);
        }
        // The target time is stamped on the datagram even when the pose is sent unchanged.
        want.hostTimeNs = targetNs;
        const std::vector<Datagram> got = rxA.take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(counterOf(got[0]), std::uint32_t(b.runtimeSeq));
        EXPECT_EQ(stampOf(got[0]), std::uint64_t(targetNs));
        EXPECT_TRUE(wristJointsEqual(got[0], makeJointExportFrame(want, kCoordFrameExportAxes)));
    }
}

TEST_F(OutputCoordinatorTest, SeventeenthFrameBeforeTheDrainOverwritesTheOldest)
{
    // The body route keeps the sender in its timed wait, held there while the frames arrive.
    start({route(0, 60, rxA.port()), route(2, 60, rxB.port())});
    // Pushing a frame would normally wake the sender to drain the queue; held, it lets the frames
    // pile up.
    clock.hold(true);
    ASSERT_TRUE(clock.untilWaiting());
    std::vector<HandFrameSnapshot> frames;
    for (int i = 1; i <= 17; ++i) {
        frames.push_back(frame(HandId::Right, i, 1000 + i));
    }
    pushFromWorker(frames);
    // The count of queued frames includes the one that was overwritten.
    EXPECT_EQ(out.framesQueued(), 17u);
    EXPECT_EQ(out.framesDropped(), 1u);
    // The clock has not moved: it is the pending interruption, now let through, that makes the
    // sender drain the queue.
    clock.hold(false);
    // Asks for one more than expected, so that a 17th datagram would be noticed.
    const std::vector<Datagram> got = rxA.take(17, 500);
    ASSERT_EQ(got.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // Frame 1 was lost, so the counters run from 2 to 17 in order.
        EXPECT_EQ(counterOf(got[i]), std::uint32_t(i + 2));
    }
}

TEST_F(OutputCoordinatorTest, PairingSendsLeftJointsAtTheRightFramesTime)
{
    // N and O are the device times of the two left frames, 8000 us apart, and P is that of the
    // right frame. The row with 8001 shows that O itself still counts as inside.
    enum class Left { Previous, Current, None };
    struct Case {
        const char* name;
        int secondLeftCounter;
        std::int64_t rightOffsetUs;  // P - N
        Left expect;
    } const kCases[] = {
        {"P = N: the previous left joints exactly", 11, 0, Left::Previous},
        {"P = O: the current left joints", 11, 8000, Left::Current},
        {"left counters 10 and 12: nothing paired", 12, 0, Left::None},
        {"P after O: nothing paired", 11, 8001, Left::None},
    };
    // Route 1 sends every frame and tells when the pairing route has had its turn.
    start({route(1, 120, rxA.port()), route(0, 120, rxB.port())});
    out.setTimestampPairing(true);
    std::int64_t base = 1'000'000;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Moves each row 100 ms on, well away from the frames of the one before.
        base += 100'000;
        const HandFrameSnapshot left1 = frame(HandId::Left, 10, base);
        HandFrameSnapshot left2 = frame(HandId::Left, c.secondLeftCounter, base + 8000);
        // Moves one joint by 1 cm, so that the two left frames can be told apart in the datagram.
        left2.skeletonPos[3][0] += 0.01f;
        const HandFrameSnapshot right = frame(HandId::Right, 50, base + c.rightOffsetUs);
        pushFromWorker({left1, left2, right});
        // The third datagram on this route means the right frame has been handled, so the pairing
        // route can be read without waiting.
        ASSERT_EQ(rxB.take(3).size(), 3u);
        const std::vector<Datagram> got = rxA.pending();
        if (c.expect == Left::None) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(byte(got[0], 5), 1);  // left first
        EXPECT_EQ(byte(got[1], 5), 2);
        for (const Datagram& d : got) {
            EXPECT_EQ(stampOf(d), std::uint64_t(base + c.rightOffsetUs) * 1000);
            EXPECT_EQ(byte(d, 7), 1);
        }
        // The counter is that of the newer left frame even where the joints are those of the
        // previous one.
        EXPECT_EQ(counterOf(got[0]), std::uint32_t(c.secondLeftCounter));
        const HandFrameSnapshot& wantLeft = c.expect == Left::Previous ? left1 : left2;
        EXPECT_TRUE(wristJointsEqual(got[0], makeJointExportFrame(wantLeft, kCoordFrameExportAxes)));
        EXPECT_TRUE(wristJointsEqual(got[1], makeJointExportFrame(right, kCoordFrameExportAxes)));
    }
}

TEST_F(OutputCoordinatorTest, NothingIsSentDuringPlayback)
{
    start({route(0, 60, rxA.port())});
    playback = true;
    pushFromWorker({frame(HandId::Right, 1, 100), frame(HandId::Right, 2, 200)});
    // The flag must stay set until the drain has run; cleared earlier, the two frames could still
    // go out.
    out.resetStreams();  // the drain queued before it has run
    playback = false;
    pushFromWorker({frame(HandId::Right, 3, 300)});
    const std::vector<Datagram> got = rxA.take(2, 300);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(counterOf(got[0]), 3u);
    // All three were queued: playback is checked when frames are drained, not when they are
    // pushed.
    EXPECT_EQ(out.framesQueued(), 3u);
}

TEST(OutputCoordinatorLifecycle, DestructionDuringCsvRecordingWritesItsRowsAndSession)
{
    test::ensureCoreApplication();
    QTemporaryDir dir;
    // On the heap, so that the test can destroy it in the middle of a recording.
    auto* out = new OutputCoordinator;
    QSignalSpy messages(out, &OutputCoordinator::statusMessage);
    QSignalSpy started(out, &OutputCoordinator::recordingStarted);
    QSignalSpy csvStarted(out->csvRecorder(), &RecordService::recordingStarted);
    UdpRoute routes[kUdpRouteCount];
    routes[0].enabled = true;
    routes[3].enabled = true;
    out->setRoutes(routes);
    out->setUdpSendEnabled(true);
    out->setStorageDirectory(dir.path());
    out->setRecordingEnabled(true);
    out->setRecordingEnabled(true);  // unchanged: started once
    // wait() runs the event loop, which signals from the other thread need in order to be
    // delivered.
    ASSERT_TRUE(started.wait(5000));
    ASSERT_EQ(csvStarted.size(), 1);
    // The first argument of the signal is the folder of this recording. The spy keeps a copy, so
    // it outlives the coordinator.
    const QString folder = csvStarted.at(0).at(0).toString();
    for (int i = 1; i <= 30; ++i) {
        out->forwardToRecorders(frame(HandId::Right, i, 1000 * i));
    }
    EXPECT_TRUE(out->isRecording());
    // Recording is not switched off first: the destructor itself has to write the 30 rows and
    // close the files before it returns.
    delete out;
    // The second request with the same value must not have started another recording.
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("UDP 发送: 2 路"));

    QFile positions(folder + QStringLiteral("/joints_position.csv"));
    ASSERT_TRUE(positions.open(QIODevice::ReadOnly));
    // trimmed() removes the final newline, which would otherwise count as an extra, empty line.
    const QList<QByteArray> lines = positions.readAll().trimmed().split('\n');
    EXPECT_EQ(lines.size(), 31);  // header and one row per frame
    QFile session(folder + QStringLiteral("/session.json"));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    EXPECT_TRUE(session.readAll().contains("hand_mode"));  // written when the recording closed
}

TEST(OutputCoordinatorLifecycle, RecordingOffStopsAndSaysSo)
{
    test::ensureCoreApplication();
    QTemporaryDir dir;
    OutputCoordinator out;
    out.setStorageDirectory(dir.path());
    // Format 1 selects the BVH recorder, as the two isActive() checks confirm.
    out.setRecordFormat(1);
    QSignalSpy started(&out, &OutputCoordinator::recordingStarted);
    QSignalSpy finished(&out, &OutputCoordinator::recordingFinished);
    QSignalSpy messages(&out, &OutputCoordinator::statusMessage);
    out.setRecordingEnabled(true);
    ASSERT_TRUE(started.wait(5000));
    EXPECT_TRUE(out.bvhRecorder()->isActive());
    EXPECT_FALSE(out.csvRecorder()->isActive());
    out.setRecordingEnabled(false);
    // Stopping completes later, not within the call, so the signal has to be waited for.
    ASSERT_TRUE(finished.wait(5000));
    // No frame was forwarded, so the reported number is 0.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    QStringList texts;
    for (const QList<QVariant>& m : messages) {
        texts << m.at(0).toString();
    }
    // Looks through all messages, since others may come before or after this one.
    EXPECT_TRUE(texts.contains(QStringLiteral("录制: 关")));
    EXPECT_EQ(out.recordedFrameCount(), 0);
}

}  // namespace
}  // namespace tav
