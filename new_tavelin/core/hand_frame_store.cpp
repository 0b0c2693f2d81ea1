/*
 * Keeps the newest frame of each hand for readers on other threads, with claiming and checking
 * kept apart from copying. write and read pass a copy step to writeWith and readWith, which choose
 * the slot and settle whether the copy counts. reset, adopt, hasNew and seq work on the state word
 * alone and leave the slots untouched.
 */
#include "core/hand_frame_store.h"

#include <cstddef>
#include <cstring>
#include <thread>

namespace tav {
namespace {

// The word copy needs a size that 8 divides exactly, or the record's last bytes would be left out.
static_assert(sizeof(HandFrameSnapshot) % sizeof(std::uint64_t) == 0);
static_assert(alignof(HandFrameSnapshot) >= alignof(std::uint64_t));

using Word = std::uint64_t __attribute__((may_alias));
constexpr std::size_t kWords = sizeof(HandFrameSnapshot) / sizeof(std::uint64_t);

}  // namespace

void HandFrameStore::storeSlot(const HandFrameSnapshot& source, HandFrameSnapshot* slot)
{
    const Word* from = reinterpret_cast<const Word*>(&source);
    Word* to = reinterpret_cast<Word*>(slot);
    for (std::size_t i = 0; i < kWords; ++i) {
        // Relaxed is enough for each word, as the fences and the state word in writeWith and
        // readWith give the order.
        __atomic_store_n(&to[i], from[i], __ATOMIC_RELAXED);
    }
}

void HandFrameStore::loadSlot(const HandFrameSnapshot& slot, HandFrameSnapshot* out)
{
    const Word* from = reinterpret_cast<const Word*>(&slot);
    Word* to = reinterpret_cast<Word*>(out);
    for (std::size_t i = 0; i < kWords; ++i) {
        to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
    }
}

void HandFrameStore::write(const HandFrameSnapshot& snapshot)
{
    writeWith(snapshot.hand, [&snapshot](HandFrameSnapshot* slot) { storeSlot(snapshot, slot); });
}

void HandFrameStore::reset()
{
    for (Entry& entry : entries_) {
        // Only the frame flag is cleared: after five frames the state 22 becomes 20, and the next
        // write counts frame 6 with state 26.
        std::uint64_t state = entry.state.load(std::memory_order_relaxed);
        for (;;) {
            if (state & kWriting) {
                // Emptying the hand under a write would let the next write take its slot too.
                std::this_thread::yield();
                state = entry.state.load(std::memory_order_relaxed);
            } else if (entry.state.compare_exchange_weak(state, state & ~kHasFrame, std::memory_order_seq_cst,
                                                         std::memory_order_relaxed)) {
                break;
            }
        }
    }
}

bool HandFrameStore::read(HandId hand, HandFrameSnapshot* out, std::uint64_t* lastSeen) const
{
    // A torn attempt lands in scratch space, so the caller's previous frame survives it.
    alignas(HandFrameSnapshot) unsigned char scratch[sizeof(HandFrameSnapshot)];
    // Raw bytes skip the snapshot's constructor, whose values the copy would overwrite anyway.
    auto* copy = reinterpret_cast<HandFrameSnapshot*>(scratch);
    if (!readWith(hand, lastSeen, [copy](const HandFrameSnapshot& slot) { loadSlot(slot, copy); })) {
        return false;
    }
    std::memcpy(static_cast<void*>(out), scratch, sizeof(HandFrameSnapshot));
    return true;
}

bool HandFrameStore::adopt(HandId hand, std::uint64_t* lastSeen) const
{
    const std::uint64_t now = entries_[handSlot(hand)].state.load(std::memory_order_acquire);
    // For an empty hand *lastSeen keeps its old count.
    if (!isNew(now, *lastSeen)) {
        return false;
    }
    *lastSeen = countOf(now);
    return true;
}

bool HandFrameStore::hasNew(HandId hand, std::uint64_t lastSeen) const
{
    return isNew(entries_[handSlot(hand)].state.load(std::memory_order_acquire), lastSeen);
}

std::uint64_t HandFrameStore::seq(HandId hand) const
{
    const std::uint64_t now = entries_[handSlot(hand)].state.load(std::memory_order_acquire);
    return (now & kHasFrame) ? countOf(now) : 0;
}

}  // namespace tav
