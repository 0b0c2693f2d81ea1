#pragma once

#include "tactile/fisensor/frame_assembler.h"
#include "tactile/reader_session.h"
#include "tactile/serial_reader.h"

#include <QString>

#include <cstdint>

namespace fisensor {

// What a session shows of its port: the newest frame, its state and counters.
struct SessionStatus {
    TaxelFrame frame{};
    tactile::SessionState state = tactile::SessionState::Disconnected;
    QString errorText;
    QString portName;
    std::uint64_t frames = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t trailerErrors = 0;
    std::uint64_t droppedBytes = 0;
    std::int64_t lastFrameNs = 0;  // tactile::steadyNowNs() of the newest frame, 0 when none
};

// One FiSensor hand on its own port, read by a thread of its own. Only the newest
// frame is kept: the consumer samples the status every 33 ms.
class SerialSession : public tactile::ReaderSession<SerialSession, SessionStatus> {
public:
    ~SerialSession() { stop(); }

private:
    friend class tactile::ReaderSession<SerialSession, SessionStatus>;
    void run(const QString& port);
    // Failed with the text; the frame is zeroed, port and counters stay.
    void fail(const QString& text);
};

}  // namespace fisensor
