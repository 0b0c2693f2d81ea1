#pragma once

// Packets of a synthetic glove handed straight to a glove worker, faster than a glove streams
// them: the worker's thread decodes them as one read, timed as the packets are (120 per second).
#include "glove/hand_worker.h"
#include "glove_stream/glove_synth.h"

#include <QMetaObject>

#include <cstdint>
#include <vector>

namespace tav::test {

inline void feedWorker(HandWorker* worker, glove_stream::GloveSynth& synth, std::uint32_t first, std::uint32_t count)
{
    constexpr std::uint64_t kNsPerPacket = 8333333;
    const std::vector<std::uint8_t> bytes = synth.bytes(first, count);
    QMetaObject::invokeMethod(
        worker,
        [&] {
            worker->processChunk(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                                 first * kNsPerPacket);
        },
        Qt::BlockingQueuedConnection);
}

}  // namespace tav::test
