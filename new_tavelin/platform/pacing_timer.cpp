/*
 * Lets one thread sleep until a due time while others can cut the sleep short. The waiter and the
 * signalling calls share two flags under one mutex: interrupted_ ends a wait, and stopped_ keeps
 * interrupted_ from being cleared afterwards. The clock does the actual blocking, on the timer's
 * own condition variable.
 */
#include "platform/pacing_timer.h"

#include <chrono>

namespace tav {
namespace {

class SteadyPacingClock final : public PacingClock {
public:
    std::int64_t nowNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t dueNs,
                   const bool& interrupted) override
    {
        const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(dueNs)};
        // The predicate absorbs spurious wakeups and returns at once if the flag was already set.
        cv.wait_until(lock, due, [&] { return interrupted; });
    }
};

}  // namespace

PacingClock& steadyPacingClock()
{
    static SteadyPacingClock clock;
    return clock;
}

PacingTimer::PacingTimer(PacingClock* clock) : clock_(clock ? clock : &steadyPacingClock()) {}

void PacingTimer::waitUntil(std::int64_t dueNs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    clock_->waitUntil(cv_, lock, dueNs, interrupted_);
    // Uses up a wake, but leaves the flag up after a stop so that later waits return at once too.
    if (!stopped_) {
        interrupted_ = false;
    }
}

void PacingTimer::wake()
{
    {
        // Setting the flag under the lock keeps a wake from slipping between the waiter's check
        // and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

void PacingTimer::signalStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        interrupted_ = true;
    }
    cv_.notify_all();
}

void PacingTimer::resetStop()
{
    // A wake that came before this stays pending: the call behind it must not wait for a tick.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
}

}  // namespace tav
