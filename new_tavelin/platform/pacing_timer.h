#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tav {

// Time source of the output's pacing. The product uses std::chrono::steady_clock; tests put
// simulated time in its place.
class PacingClock {
public:
    virtual ~PacingClock() = default;
    virtual std::int64_t nowNs() = 0;
    // Blocks on cv (lock held) until the clock reaches dueNs or interrupted becomes true.
    // Whoever sets interrupted does so under the lock and notifies cv.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t dueNs,
                           const bool& interrupted) = 0;
};

// The steady clock, shared by every timer that is given no clock.
PacingClock& steadyPacingClock();

// A waitable one-shot timer with a stop event beside it: the sender thread waits for its next
// due time, and a stop or a wake ends the wait early. A wake counts once (the next wait
// returns at once when it came while no one waited); a stop holds until resetStop.
class PacingTimer {
public:
    explicit PacingTimer(PacingClock* clock = nullptr);
    PacingTimer(const PacingTimer&) = delete;
    PacingTimer& operator=(const PacingTimer&) = delete;

    std::int64_t nowNs() { return clock_->nowNs(); }
    void waitUntil(std::int64_t dueNs);
    void wake();
    void signalStop();
    void resetStop();

private:
    PacingClock* clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool interrupted_ = false;
};

}  // namespace tav
