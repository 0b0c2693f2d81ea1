#pragma once

#include "tactile/fisensor/frame_assembler.h"
#include "tactile/serial_reader.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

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
class SerialSession {
public:
    SerialSession() = default;
    ~SerialSession();
    SerialSession(const SerialSession&) = delete;
    SerialSession& operator=(const SerialSession&) = delete;

    // Restarts from the default status on port; returns at once.
    void start(const QString& port);
    // Ends the reader (within one 25 ms read time-out plus one chunk) and resets the status.
    void stop();
    SessionStatus status() const;

private:
    void run(QString port);
    void fail(const QString& text);

    mutable std::mutex mutex_;
    SessionStatus status_;
    std::atomic<bool> stopRequested_{false};
    std::thread reader_;
};

}  // namespace fisensor
