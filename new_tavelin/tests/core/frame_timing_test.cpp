/*
 * Tests of the timing counters kept for each hand, which the end of a batch and the output
 * hand-off add to as perfTimingFlags allows. A test sets the flags, makes the call and compares
 * all counters at once with an expected row. Reading them also empties them, so cases do not add
 * up.
 */
#include "core/frame_timing.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

struct Counts {
    std::uint64_t decodeUs, ikUs, outputUs, totalUs;
    std::uint32_t batchCount, ikCount, pendingOutputUs;
};

bool operator==(const Counts& a, const Counts& b)
{
    return a.decodeUs == b.decodeUs && a.ikUs == b.ikUs && a.outputUs == b.outputUs && a.totalUs == b.totalUs &&
           a.batchCount == b.batchCount && a.ikCount == b.ikCount && a.pendingOutputUs == b.pendingOutputUs;
}

// Lets a failed comparison print the counters by name.
std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << "decode " << c.decodeUs << " ik " << c.ikUs << " output " << c.outputUs << " total " << c.totalUs
              << " batches " << c.batchCount << " iks " << c.ikCount << " pending " << c.pendingOutputUs;
}

// Each counter is swapped with 0 on its own, so the row is consistent only while no other thread
// adds to it.
Counts takeCounts(HandId hand)
{
    FrameTimingCounters& c = frameTimingCounters(hand);
    return {c.decodeUs.exchange(0),   c.ikUs.exchange(0),    c.outputUs.exchange(0),       c.totalUs.exchange(0),
            c.batchCount.exchange(0), c.ikCount.exchange(0), c.pendingOutputUs.exchange(0)};
}

class FrameTimingTest : public ::testing::Test {
protected:
    // The counters are global and outlive a test, so both hands are emptied first.
    void SetUp() override
    {
        takeCounts(HandId::Left);
        takeCounts(HandId::Right);
    }
    void TearDown() override { perfTimingFlags = 0; }
};

TEST_F(FrameTimingTest, EndOfBatchAddsOnlyWhatTheFlagsAllow)
{
    // decode 1.5 us rounds to 2; IK 2.9 us truncates to 2; total 9.99 us truncates to 9.
    const BatchTiming measured{1500, true, 2900, 9990};
    // The start flags and the sample count decide whether the batch is handled at all; if so, the
    // pending 7 is taken. The flags at the end then choose what is added: 2 for the modules, 1 for
    // the total.
    struct Case {
        const char* name;
        std::uint8_t atStart;
        std::uint8_t atEnd;
        std::size_t samples;
        BatchTiming timing;
        Counts expected;
    } const kCases[] = {
        {"modules", 2, 2, 3, measured, {2, 2, 7, 0, 1, 1, 0}},
        {"total", 1, 1, 3, measured, {0, 0, 0, 9, 1, 0, 0}},
        {"both without IK", 3, 3, 1, {1500, false, 2900, 9990}, {2, 0, 7, 9, 1, 0, 0}},
        {"negative times count as 0", 3, 3, 1, {-5, true, -1, -7}, {0, 0, 7, 0, 1, 1, 0}},
        {"switched off mid-batch still takes the hand-off time", 2, 0, 3, measured, {0, 0, 0, 0, 0, 0, 0}},
        {"modules switched to total mid-batch", 2, 1, 3, measured, {0, 0, 0, 9, 1, 0, 0}},
        {"off at the start", 0, 3, 3, measured, {0, 0, 0, 0, 0, 0, 7}},
        {"no samples", 3, 3, 0, measured, {0, 0, 0, 0, 0, 0, 7}},
    };
    for (const Case& c : kCases) {
        // The value 4 is neither hand; it must still lead to one slot and leave the other
        // untouched.
        for (HandId hand : {HandId::Left, static_cast<HandId>(4)}) {
            frameTimingCounters(hand).pendingOutputUs = 7;
            perfTimingFlags = c.atEnd;
            finishBatchTiming(hand, c.atStart, c.samples, c.timing);
            EXPECT_EQ(takeCounts(hand), c.expected) << c.name;
            const HandId other = handSlot(hand) ? HandId::Left : HandId::Right;
            EXPECT_EQ(takeCounts(other), (Counts{0, 0, 0, 0, 0, 0, 0})) << c.name << ": other hand";
        }
    }
}

TEST_F(FrameTimingTest, OutputHandOffTimeIsCountedOnlyWithTheModulesBit)
{
    perfTimingFlags = kPerfTimingTotalBit;
    addOutputHandOffTime(HandId::Right, 5000);
    EXPECT_EQ(frameTimingCounters(HandId::Right).pendingOutputUs.load(), 0u);

    perfTimingFlags = kPerfTimingModulesBit;
    // Each time is cut to whole microseconds before it is added: 5999 ns gives 5, -3 gives 0 and
    // 2000 gives 2, together 7. Rounding would give 8.
    addOutputHandOffTime(HandId::Right, 5999);
    addOutputHandOffTime(HandId::Right, -3);
    addOutputHandOffTime(HandId::Right, 2000);
    EXPECT_EQ(frameTimingCounters(HandId::Right).pendingOutputUs.load(), 7u);
    EXPECT_EQ(frameTimingCounters(HandId::Left).pendingOutputUs.load(), 0u);
}

}  // namespace
}  // namespace tav
