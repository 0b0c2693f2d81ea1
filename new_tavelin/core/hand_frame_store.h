#pragma once

#include "core/hand_frame_snapshot.h"

#include <atomic>
#include <cstdint>

namespace tav {

// The newest frame of each hand, lock-free: one writer per hand (its worker thread, or the
// GUI thread during playback) and any number of readers that never block it. Each hand has
// two slots, and frame n lives in slot n & 1: the writer fills the slot of the next frame,
// then counts the frame in seq, so the counter alone names the current slot. A reader copies
// that slot and keeps the copy only when seq did not move meanwhile (a seqlock). Slots are
// copied word by word with relaxed atomics so that a copy overlapping a write is a rejected
// read, not a data race.
class HandFrameStore {
public:
    static constexpr int kReadAttempts = 3;

    HandFrameStore() = default;
    HandFrameStore(const HandFrameStore&) = delete;
    HandFrameStore& operator=(const HandFrameStore&) = delete;

    // The entry of the right hand when snapshot.hand is non-zero, else of the left hand.
    void write(const HandFrameSnapshot& snapshot);

    // Counters back to 0, slots kept. A write that the reset overtakes is dropped, as if it
    // had come before the reset, so the store stays whole when a worker is still writing.
    void reset();

    // The one reader for every reader. lastSeen is the reader's own counter for the hand:
    // nothing new when seq is 0 or equals it. Null reads the newest frame whatever was seen.
    // Returns true and updates *out and *lastSeen when a whole frame was copied; false when
    // there is nothing new or the writer moved on during every attempt (*out kept).
    bool read(HandId hand, HandFrameSnapshot* out, std::uint64_t* lastSeen = nullptr) const;

    // Takes the newest counter without copying, for a reader that has no use for the frame.
    // True when it was new.
    bool adopt(HandId hand, std::uint64_t* lastSeen) const;

    std::uint64_t seq(HandId hand) const;

    // The reader with its copy step given; copy(source) must copy the slot into the
    // caller's record, returning nothing. Tests move the writer on from inside it.
    template <class CopyFn>
    bool readWith(HandId hand, std::uint64_t* lastSeen, CopyFn&& copy) const;

    // Word-wise relaxed atomic copy between a slot and a private record.
    static void loadSlot(const HandFrameSnapshot& slot, HandFrameSnapshot* out);

private:
    struct Entry {
        HandFrameSnapshot frameSlots[2];  // "slots" is taken by Qt
        std::atomic<std::uint64_t> seq{0};
    };

    static constexpr unsigned currentSlot(std::uint64_t seq) { return static_cast<unsigned>(seq & 1u); }

    Entry entries_[2];
};

template <class CopyFn>
bool HandFrameStore::readWith(HandId hand, std::uint64_t* lastSeen, CopyFn&& copy) const
{
    const Entry& entry = entries_[handSlot(hand)];
    const std::uint64_t seen = lastSeen ? *lastSeen : 0;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint64_t before = entry.seq.load(std::memory_order_acquire);
        if (before == 0 || before == seen) {
            return false;
        }
        copy(entry.frameSlots[currentSlot(before)]);
        // Keeps the slot loads above from moving past the second counter load.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (entry.seq.load(std::memory_order_relaxed) == before) {
            if (lastSeen) {
                *lastSeen = before;
            }
            return true;
        }
    }
    return false;
}

}  // namespace tav
