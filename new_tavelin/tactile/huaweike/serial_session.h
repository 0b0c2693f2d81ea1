#pragma once

#include "tactile/huaweike/frame_parser.h"
#include "tactile/reader_session.h"
#include "tactile/serial_reader.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace huaweike {

// The newest data of one sensor position.
struct BlockSlot {
    bool hasData = false;
    bool sparse = false;
    bool threeAxis = false;
    std::vector<ForcePoint> points;
    std::vector<std::int32_t> values;
};

// Slot i of the finger arrays holds finger index i (1 thumb to 5 little finger); slot 0 stays empty.
using FingerSlots = std::array<BlockSlot, kFingerCount + 1>;

struct SessionStatus {
    tactile::SessionState state = tactile::SessionState::Disconnected;
    QString errorText;
    QString portName;
    bool sideKnown = false;
    std::int32_t sideLeft = 0;  // 1 when the stored blocks are of the left hand
    FingerSlots fingertips;
    FingerSlots fingerMiddles;
    FingerSlots fingerPads;
    BlockSlot palm;
    std::uint64_t framesDecoded = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t crcErrors = 0;
    std::uint64_t trailerErrors = 0;
    std::uint64_t payloadErrors = 0;
    std::uint64_t droppedBytes = 0;
    std::uint64_t otherStreamFrames = 0;
    std::int64_t lastBlockNs = 0;  // tactile::steadyNowNs() of the last stored block, 0 when none
};

// The slot of a sensor position, or null for a position without one.
const BlockSlot* slotFor(const SessionStatus& status, int part, int index);

// One Huaweike board on its own port, read by a thread of its own. A port carries
// one hand at a time: a block of the other hand clears everything stored before it.
class SerialSession : public tactile::ReaderSession<SerialSession, SessionStatus> {
public:
    ~SerialSession() { stop(); }

private:
    friend class tactile::ReaderSession<SerialSession, SessionStatus>;
    void run(const QString& port);
    // Failed with the text; slots and side are cleared, port, counters and times stay.
    void fail(const QString& text);
    void storeBlock(const TactileBlock& block);  // with the mutex held
    void clearSlots();                          // with the mutex held
};

}  // namespace huaweike
