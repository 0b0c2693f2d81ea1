#pragma once

#include "core/hand_frame_snapshot.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tav {

// Switches of perfTimingFlags, set from the GUI.
constexpr std::uint8_t kPerfTimingTotalBit = 0x01;    // total time of each read batch
constexpr std::uint8_t kPerfTimingModulesBit = 0x02;  // decode, IK and output hand-off times

// Process-wide; 0 = nothing is measured and no clock is read for timing.
extern std::atomic<std::uint8_t> perfTimingFlags;

// Per-hand accumulators the workers and the live fan-out add to and the view's timing badge
// exchanges with zero. Times are microsecond sums.
struct FrameTimingCounters {
    std::atomic<std::uint64_t> decodeUs{0};
    std::atomic<std::uint64_t> ikUs{0};
    std::atomic<std::uint64_t> outputUs{0};
    std::atomic<std::uint64_t> totalUs{0};
    std::atomic<std::uint32_t> batchCount{0};
    std::atomic<std::uint32_t> ikCount{0};
    std::atomic<std::uint32_t> pendingOutputUs{0};
};

// The block of a hand (any non-zero value: right).
FrameTimingCounters& frameTimingCounters(HandId hand);

// What a worker measured over one read batch. The caller reads clocks only when the flags it
// loaded at the start of the batch were non-zero.
struct BatchTiming {
    std::int64_t decodeNs = 0;  // pose runtime processing of the batch
    bool ikRan = false;
    std::int64_t ikNs = 0;      // the IK step of the batch's last sample
    std::int64_t totalNs = 0;   // from just after the read to the end of the batch
};

// The worker's end-of-batch step. Runs only for a batch with samples whose start saw a bit
// set: takes pendingOutputUs first (always, so hand-off time never leaks into a later batch),
// then re-reads the flags and adds only what they still allow.
void finishBatchTiming(HandId hand, std::uint8_t flagsAtStart, std::size_t sampleCount,
                       const BatchTiming& timing);

// The live fan-out's share: time spent handing one frame to the output queue, added while
// the modules bit is set.
void addOutputHandOffTime(HandId hand, std::int64_t elapsedNs);

}  // namespace tav
