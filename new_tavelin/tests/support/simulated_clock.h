#pragma once

#include "update/firmware/firmware_clock.h"

#include <atomic>
#include <functional>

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
        ring();
    }
    void advanceToMs(qint64 atMs)
    {
        qint64 now = nowMs_.load();
        while (atMs > now && !nowMs_.compare_exchange_weak(now, atMs)) {
        }
        ring();
    }
    // Called once, by whoever moves the clock, as the time reaches atMs. Set before the clock runs.
    void setAlarm(qint64 atMs, std::function<void()> alarm)
    {
        alarm_ = std::move(alarm);
        alarmAtMs_ = atMs;
        alarmArmed_ = true;
    }

private:
    void ring()
    {
        if (alarmArmed_.load() && nowMs_.load() >= alarmAtMs_ && alarmArmed_.exchange(false)) {
            alarm_();
        }
    }

    std::atomic<qint64> nowMs_{0};
    std::function<void()> alarm_;
    qint64 alarmAtMs_ = 0;
    std::atomic<bool> alarmArmed_{false};
};

}  // namespace tav::fw::test
