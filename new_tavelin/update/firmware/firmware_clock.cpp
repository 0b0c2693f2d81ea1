/*
 * Supplies the time by which waits are measured: one shared steady clock, or a clock installed
 * through an atomic pointer that is read again on each lookup.
 */
#include "update/firmware/firmware_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tav::fw {
namespace {

class SteadyClock final : public FirmwareClock {
public:
    qint64 nowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(int ms) override
    {
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
};

// Not owned: nothing here deletes the installed clock, even when another replaces it.
std::atomic<FirmwareClock*> installed{nullptr};

}  // namespace

FirmwareClock& firmwareClock()
{
    static SteadyClock steady;
    FirmwareClock* clock = installed.load();
    return clock ? *clock : steady;
}

void setFirmwareClockForTesting(FirmwareClock* clock)
{
    installed.store(clock);
}

}  // namespace tav::fw
