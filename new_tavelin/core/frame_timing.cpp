/*
 * Adds up, per hand, the microseconds that read batches spend on decoding, IK and output. Output
 * time arrives by another path: addOutputHandOffTime gathers it in pendingOutputUs, and
 * finishBatchTiming moves the gathered sum into the batch it closes. The counters are separate
 * relaxed atomics, so a reader may see a batch's times before its count.
 */
#include "core/frame_timing.h"

namespace tav {

std::atomic<std::uint8_t> perfTimingFlags{0};

namespace {

FrameTimingCounters gCounters[2];

// Truncated to whole microseconds; negative counts as 0.
std::uint64_t truncatedUs(std::int64_t ns) { return ns > 0 ? static_cast<std::uint64_t>(ns / 1000) : 0; }

// Rounds half up: 1500 ns gives 2, where truncatedUs gives 1.
std::uint64_t roundedUs(std::int64_t ns) { return ns > 0 ? static_cast<std::uint64_t>((ns + 500) / 1000) : 0; }

}  // namespace

FrameTimingCounters& frameTimingCounters(HandId hand) { return gCounters[handSlot(hand)]; }

void finishBatchTiming(HandId hand, std::uint8_t flagsAtStart, std::size_t sampleCount,
                       const BatchTiming& timing)
{
    if (sampleCount == 0 || (flagsAtStart & (kPerfTimingTotalBit | kPerfTimingModulesBit)) == 0) {
        return;
    }
    FrameTimingCounters& c = frameTimingCounters(hand);
    const std::uint32_t outputUs = c.pendingOutputUs.exchange(0, std::memory_order_relaxed);
    const std::uint8_t flags = perfTimingFlags.load(std::memory_order_acquire);
    if (flags & kPerfTimingModulesBit) {
        c.decodeUs.fetch_add(roundedUs(timing.decodeNs), std::memory_order_relaxed);
        c.outputUs.fetch_add(outputUs, std::memory_order_relaxed);
        // ikCount moves only together with ikUs, so a mean IK time is not thinned by batches that
        // skipped the IK.
        if (timing.ikRan) {
            c.ikUs.fetch_add(truncatedUs(timing.ikNs), std::memory_order_relaxed);
            c.ikCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (flags & kPerfTimingTotalBit) {
        c.totalUs.fetch_add(truncatedUs(timing.totalNs), std::memory_order_relaxed);
    }
    if (flags & (kPerfTimingTotalBit | kPerfTimingModulesBit)) {
        c.batchCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void addOutputHandOffTime(HandId hand, std::int64_t elapsedNs)
{
    if (perfTimingFlags.load(std::memory_order_acquire) & kPerfTimingModulesBit) {
        // Each hand-off is cut to whole microseconds before it is summed: three of 900 ns add 0.
        frameTimingCounters(hand).pendingOutputUs.fetch_add(static_cast<std::uint32_t>(truncatedUs(elapsedNs)),
                                                            std::memory_order_relaxed);
    }
}

}  // namespace tav
