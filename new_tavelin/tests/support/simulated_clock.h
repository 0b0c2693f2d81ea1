#pragma once

#include "update/firmware/firmware_clock.h"

#include <atomic>

namespace tav::fw::test {

// Simulated time for firmware jobs: sleeps and FakeSerialIo's waits advance it
// at once. Installed as the firmware clock for its lifetime.
class SimulatedClock final : public FirmwareClock {
public:
    SimulatedClock() { setFirmwareClockForTesting(this); }
    ~SimulatedClock() override { setFirmwareClockForTesting(nullptr); }
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    qint64 nowMs() override { return nowMs_.load(); }
    void sleepMs(int ms) override { advanceMs(ms); }
    void advanceMs(qint64 ms)
    {
        if (ms > 0) {
            nowMs_ += ms;
        }
    }
    void advanceToMs(qint64 atMs)
    {
        qint64 now = nowMs_.load();
        while (atMs > now && !nowMs_.compare_exchange_weak(now, atMs)) {
        }
    }

private:
    std::atomic<qint64> nowMs_{0};
};

}  // namespace tav::fw::test
