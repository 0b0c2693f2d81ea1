#pragma once

#include <QtGlobal>

namespace tav::fw {

// The time firmware jobs wait by: the steady clock and real sleeps in the
// product; tests install a simulated clock so that long protocol waits run
// on simulated time.
class FirmwareClock {
public:
    virtual ~FirmwareClock() = default;
    virtual qint64 nowMs() = 0;
    virtual void sleepMs(int ms) = 0;
};

// The installed clock; the steady clock unless a test installed another.
FirmwareClock& firmwareClock();
// nullptr restores the steady clock. The clock must outlive its use.
void setFirmwareClockForTesting(FirmwareClock* clock);

}  // namespace tav::fw
