#pragma once

#include "core/hand_frame_snapshot.h"

#include <atomic>
#include <cstdint>

namespace tav {

// The newest frame of each hand. Readers never block and never wait; a hand has one writer at
// a time (its worker thread, or the GUI thread during playback) that never waits either. Each
// hand has two slots, and frame n lives in slot n & 1. A writer claims the hand, fills the slot
// of the next frame, then counts the frame, so the count alone names the current slot. A
// reader copies that slot and keeps the copy only when the state did not move meanwhile (a
// seqlock). The count never goes back: a reset only marks the hand empty, so a reset and new
// writes during a copy can never bring back the state the reader started from. Slots are
// copied word by word with relaxed atomics so that a copy overlapping a write is a rejected
// read, not a data race.
class HandFrameStore {
public:
    static constexpr int kReadAttempts = 3;

    HandFrameStore() = default;
    HandFrameStore(const HandFrameStore&) = delete;
    HandFrameStore& operator=(const HandFrameStore&) = delete;

    // The entry of the right hand when snapshot.hand is non-zero, else of the left hand. A
    // write that finds another one in progress for the hand is dropped, as if it had come just
    // before it: only a live worker that passed the playback flag as playback started meets a
    // playback write there.
    void write(const HandFrameSnapshot& snapshot);

    // Leaves nothing new for any reader, slots and counts kept. Waits for a write in progress
    // to end (a copy of a few microseconds); only the GUI thread resets, at mode changes.
    void reset();

    // The one reader for every reader. lastSeen is the reader's own counter for the hand:
    // nothing new when the hand is empty or its count equals it. Null reads the newest frame
    // whatever was seen. Returns true and updates *out and *lastSeen when a whole frame was
    // copied; false when there is nothing new or the writer moved on during every attempt
    // (*out kept).
    bool read(HandId hand, HandFrameSnapshot* out, std::uint64_t* lastSeen = nullptr) const;

    // Takes the newest counter without copying, for a reader that has no use for the frame.
    // True when it was new.
    bool adopt(HandId hand, std::uint64_t* lastSeen) const;

    // Whether read or adopt would take a frame now: the test for more waiting. Comparing seq
    // with lastSeen is not one, as a reset leaves seq at 0 under a reader's count.
    bool hasNew(HandId hand, std::uint64_t lastSeen) const;

    // The count of the newest frame, 0 when the hand is empty.
    std::uint64_t seq(HandId hand) const;

    // The reader with its copy step given; copy(source) must copy the slot into the
    // caller's record, returning nothing. Tests move the writer on from inside it.
    template <class CopyFn>
    bool readWith(HandId hand, std::uint64_t* lastSeen, CopyFn&& copy) const;

    // The writer with its copy step given; copy(slot) must fill the slot from the caller's
    // record. Tests hold a write in its middle from inside it.
    template <class CopyFn>
    void writeWith(HandId hand, CopyFn&& copy);

    // Word-wise relaxed atomic copies between a slot and a private record.
    static void loadSlot(const HandFrameSnapshot& slot, HandFrameSnapshot* out);
    static void storeSlot(const HandFrameSnapshot& source, HandFrameSnapshot* slot);

private:
    // A hand's state: the count of frames written so far above two flags.
    static constexpr std::uint64_t kWriting = 1;   // a write holds the hand
    static constexpr std::uint64_t kHasFrame = 2;  // the counted frame is readable; a reset clears it
    static constexpr unsigned kCountShift = 2;

    struct Entry {
        HandFrameSnapshot frameSlots[2];  // "slots" is taken by Qt
        std::atomic<std::uint64_t> state{0};
    };

    static constexpr std::uint64_t countOf(std::uint64_t state) { return state >> kCountShift; }
    static constexpr bool isNew(std::uint64_t state, std::uint64_t seen)
    {
        return (state & kHasFrame) && countOf(state) != seen;
    }
    static constexpr unsigned slotOf(std::uint64_t count) { return static_cast<unsigned>(count & 1u); }

    Entry entries_[2];
};

template <class CopyFn>
bool HandFrameStore::readWith(HandId hand, std::uint64_t* lastSeen, CopyFn&& copy) const
{
    const Entry& entry = entries_[handSlot(hand)];
    const std::uint64_t seen = lastSeen ? *lastSeen : 0;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint64_t before = entry.state.load(std::memory_order_acquire);
        if (!isNew(before, seen)) {
            return false;
        }
        copy(entry.frameSlots[slotOf(countOf(before))]);
        // Keeps the slot loads above from moving past the second state load.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A write starting meanwhile fills the other slot: only the count and the frame mark count.
        if (((entry.state.load(std::memory_order_relaxed) ^ before) & ~kWriting) == 0) {
            if (lastSeen) {
                *lastSeen = countOf(before);
            }
            return true;
        }
    }
    return false;
}

template <class CopyFn>
void HandFrameStore::writeWith(HandId hand, CopyFn&& copy)
{
    Entry& entry = entries_[handSlot(hand)];
    std::uint64_t state = entry.state.load(std::memory_order_relaxed);
    do {
        if (state & kWriting) {
            return;
        }
    } while (!entry.state.compare_exchange_weak(state, state | kWriting, std::memory_order_acquire,
                                                std::memory_order_relaxed));
    // Pairs with the reader's fence: a reader that sees any of the words below also sees this
    // claim, whose count is past that of any frame it may have started from in this slot.
    std::atomic_thread_fence(std::memory_order_release);
    const std::uint64_t next = countOf(state) + 1;
    copy(&entry.frameSlots[slotOf(next)]);
    // While the hand is held nothing else changes its state, so the frame is counted as is.
    entry.state.store((next << kCountShift) | kHasFrame, std::memory_order_release);
}

}  // namespace tav
