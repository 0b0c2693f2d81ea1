#pragma once

// Packets of a synthetic glove handed straight to a glove worker, faster than a glove streams
// them: the worker's thread decodes them as one read, timed as the packets are (120 per second).
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"
#include "glove_simulator.h"
#include "glove_stream/glove_synth.h"

#include <QMetaObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace tav::test {

// For a worker that a test feeds by hand: its link never counts as quiet. A pause of the worker's
// thread, as a loaded machine makes, would otherwise have it re-check the glove and start the
// packet numbering the test compares with its own afresh.
inline LinkTimings feedingLinkTimings()
{
    LinkTimings timings;
    timings.quietMs = std::numeric_limits<int>::max();
    return timings;
}

// Silences the glove that streams to the worker and returns once the worker has decoded the last
// packet the glove wrote: bytes left unread in the terminal would reach the worker after the
// test's own packets, numbered behind them. Returns the number after that packet's, the first
// one the test may feed: packets the glove lost to a full line were numbered too.
inline std::uint32_t silenceForFeeding(sim::GloveSimulator& glove, HandWorker* worker)
{
    constexpr int kTimeoutMs = 30000;
    // Half a second, well short of a full line: the glove falls silent only while the worker
    // keeps up, so that no packet is lost to a full line or still being written at the silence.
    constexpr std::int64_t kBacklogPackets = 60;
    std::atomic<std::int64_t> newest{-1};
    const QMetaObject::Connection seen = QObject::connect(
        worker, &HandWorker::frameReady, worker, [&newest](const HandFrameSnapshot& s) { newest = s.runtimeSeq; },
        Qt::DirectConnection);
    const auto lastSent = [&glove] { return static_cast<std::int64_t>(glove.packetAfterLastSent()) - 1; };
    const bool keepsUp =
        QTest::qWaitFor([&] { return newest >= 0 && newest + kBacklogPackets >= lastSent(); }, kTimeoutMs);
    glove.setSilent(true);
    const std::int64_t last = lastSent();
    const bool drained = keepsUp && QTest::qWaitFor([&] { return newest == last; }, kTimeoutMs);
    invokeBlocking(worker, [&] { QObject::disconnect(seen); });
    EXPECT_TRUE(drained) << "the glove's last packet is " << last << ", the worker's newest " << newest.load();
    return static_cast<std::uint32_t>(last + 1);
}

inline void feedWorker(HandWorker* worker, glove_stream::GloveSynth& synth, std::uint32_t first, std::uint32_t count)
{
    constexpr std::uint64_t kNsPerPacket = 8333333;
    const std::vector<std::uint8_t> bytes = synth.bytes(first, count);
    invokeBlocking(worker, [&] {
        worker->processChunk(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                             first * kNsPerPacket);
    });
}

}  // namespace tav::test
