/*
 * Runs the reader thread's work for one board: received chunks go through a frame parser, and each
 * decoded block lands in the slot of its sensor position in the shared status. The chunk hook
 * holds the mutex during parsing and storing, so a status copy never shows half a chunk.
 */
#include "tactile/huaweike/serial_session.h"

#include "tactile/tactile_texts.h"

namespace huaweike {
namespace {

constexpr int kBaudRate = 921600;

// The palm is matched before the range check, so its index is ignored. Finger indices 1 to 5 map
// straight to array elements; 0 and 6 give null.
BlockSlot* mutableSlot(SessionStatus& status, int part, int index)
{
    if (part == kPartPalm) {
        return &status.palm;
    }
    if (index < 1 || index > kFingerCount) {
        return nullptr;
    }
    switch (part) {
    case kPartFingertip: return &status.fingertips[static_cast<std::size_t>(index)];
    case kPartFingerMiddle: return &status.fingerMiddles[static_cast<std::size_t>(index)];
    case kPartFingerPad: return &status.fingerPads[static_cast<std::size_t>(index)];
    default: return nullptr;
    }
}

}  // namespace

// The cast only reuses the lookup, which writes nothing, and the result is const again.
const BlockSlot* slotFor(const SessionStatus& status, int part, int index)
{
    return mutableSlot(const_cast<SessionStatus&>(status), part, index);
}

void SerialSession::clearSlots()
{
    status_.fingertips = {};
    status_.fingerMiddles = {};
    status_.fingerPads = {};
    status_.palm = {};
}

// Locks the mutex itself, so it must not be called with the mutex held.
void SerialSession::fail(const QString& text)
{
    std::lock_guard lock(mutex_);
    status_.state = tactile::SessionState::Failed;
    status_.errorText = text;
    status_.sideKnown = false;
    clearSlots();
}

void SerialSession::storeBlock(const TactileBlock& block)
{
    const std::int32_t isLeft = block.side == 1 ? 1 : 0;
    // True for the first block too, not only for a change of hand.
    if (!status_.sideKnown || status_.sideLeft != isLeft) {
        clearSlots();
        status_.sideKnown = true;
        status_.sideLeft = isLeft;
    }
    BlockSlot* slot = mutableSlot(status_, block.part, block.index);
    // A block without a slot leaves lastBlockNs alone, but may already have switched the hand
    // above.
    if (slot == nullptr) {
        return;
    }
    slot->hasData = block.hasData;
    slot->sparse = block.sparse;
    slot->threeAxis = block.threeAxis;
    slot->points = block.points;
    slot->values = block.values;
    status_.lastBlockNs = tactile::steadyNowNs();
}

void SerialSession::run(const QString& port)
{
    // A new parser per run starts its counters at zero, matching the status that start has reset.
    FrameParser parser;
    tactile::ReaderHooks hooks = baseHooks();
    const FrameParser::BlockCallback store = [this](const TactileBlock& block) { storeBlock(block); };
    hooks.chunk = [&](const char* bytes, std::size_t count) {
        std::lock_guard lock(mutex_);
        status_.bytesReceived += count;
        parser.push(reinterpret_cast<const std::uint8_t*>(bytes), count, store);
        // The parser's counters are running totals, so they are assigned, while bytesReceived adds
        // up chunk sizes.
        status_.framesDecoded = parser.framesDecoded;
        status_.crcErrors = parser.crcErrors;
        status_.trailerErrors = parser.trailerErrors;
        status_.payloadErrors = parser.payloadErrors;
        status_.droppedBytes = parser.droppedBytes;
        status_.otherStreamFrames = parser.otherStreamFrames;
    };
    tactile::runSerialReader(port, kBaudRate, tactile::text(tactile::Text::HuaweikeUnsupported), stopRequested_, hooks);
}

}  // namespace huaweike
