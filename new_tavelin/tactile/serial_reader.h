#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tactile {

// States of a tactile serial session, shared by both brands.
enum class SessionState : int { Disconnected = 0, Connecting = 1, Connected = 2, Failed = 3 };

// The serial ports for the port boxes of both brands, sorted naturally.
QStringList listComPorts();

// Whether two port texts name the same device (the platform's rule: a bare name
// and its /dev/ path are one port; letter case counts).
bool samePort(const QString& a, const QString& b);

// Steady-clock nanoseconds, the clock of every lastFrameNs and lastBlockNs.
std::int64_t steadyNowNs();

// What one reader run reports to its session. fail and connected take the session's
// mutex themselves; chunk is called with each non-empty read.
struct ReaderHooks {
    std::function<void(const QString& text)> fail;
    std::function<void()> connected;
    std::function<void(const char* bytes, std::size_t count)> chunk;
};

// The body of a tactile reader thread: checks the port text, opens the device
// exclusively, sets raw 8N1 at baudRate, discards stale input, then reads chunks of up
// to 8192 bytes with a 25 ms time-out until stop is set or the port fails.
// unsupportedText is the brand's "does not support" message with %1 for the error.
void runSerialReader(const QString& port, int baudRate, const QString& unsupportedText,
                     const std::atomic<bool>& stop, const ReaderHooks& hooks);

}  // namespace tactile
