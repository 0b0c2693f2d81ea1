#include "core/hand_frame_store.h"

#include <cstddef>
#include <cstring>

namespace tav {
namespace {

static_assert(sizeof(HandFrameSnapshot) % sizeof(std::uint64_t) == 0);
static_assert(alignof(HandFrameSnapshot) >= alignof(std::uint64_t));

using Word = std::uint64_t __attribute__((may_alias));
constexpr std::size_t kWords = sizeof(HandFrameSnapshot) / sizeof(std::uint64_t);

void storeSlot(const HandFrameSnapshot& source, HandFrameSnapshot* slot)
{
    const Word* from = reinterpret_cast<const Word*>(&source);
    Word* to = reinterpret_cast<Word*>(slot);
    for (std::size_t i = 0; i < kWords; ++i) {
        __atomic_store_n(&to[i], from[i], __ATOMIC_RELAXED);
    }
}

}  // namespace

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
    Entry& entry = entries_[handSlot(snapshot.hand)];
    std::uint64_t counted = entry.seq.load(std::memory_order_relaxed);
    const std::uint64_t next = counted + 1;
    // Pairs with the reader's fence: a reader that sees any of these words also sees the
    // counter of the previous write, and so rejects its copy.
    std::atomic_thread_fence(std::memory_order_release);
    storeSlot(snapshot, &entry.frameSlots[currentSlot(next)]);
    // Fails only when a reset came in between: the frame is dropped, and the counter the
    // reset left names its slot as before.
    entry.seq.compare_exchange_strong(counted, next, std::memory_order_seq_cst, std::memory_order_relaxed);
}

void HandFrameStore::reset()
{
    for (Entry& entry : entries_) {
        entry.seq.store(0, std::memory_order_seq_cst);
    }
}

bool HandFrameStore::read(HandId hand, HandFrameSnapshot* out, std::uint64_t* lastSeen) const
{
    // A torn attempt lands in scratch space, so the caller's previous frame survives it.
    alignas(HandFrameSnapshot) unsigned char scratch[sizeof(HandFrameSnapshot)];
    auto* copy = reinterpret_cast<HandFrameSnapshot*>(scratch);
    if (!readWith(hand, lastSeen, [copy](const HandFrameSnapshot& slot) { loadSlot(slot, copy); })) {
        return false;
    }
    std::memcpy(static_cast<void*>(out), scratch, sizeof(HandFrameSnapshot));
    return true;
}

bool HandFrameStore::adopt(HandId hand, std::uint64_t* lastSeen) const
{
    const std::uint64_t now = entries_[handSlot(hand)].seq.load(std::memory_order_acquire);
    if (now == 0 || now == *lastSeen) {
        return false;
    }
    *lastSeen = now;
    return true;
}

std::uint64_t HandFrameStore::seq(HandId hand) const
{
    return entries_[handSlot(hand)].seq.load(std::memory_order_acquire);
}

}  // namespace tav
