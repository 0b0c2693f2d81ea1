#pragma once

// Paces the thread a budget is open on: after each slice of at least 4 ms of work, the
// thread sleeps until 2.5 times the slice has passed since the slice began (40 % duty).
// Time is the steady clock's wall time, in nanoseconds.

#include <cstdint>

namespace tv_calib {

class CalibCpuBudget {
public:
    using ClockNs = std::int64_t (*)();
    using SleepMs = void (*)(std::int64_t ms);

    CalibCpuBudget() = default;
    // Test seam: another clock and sleeper.
    CalibCpuBudget(ClockNs clock, SleepMs sleep) : clock_(clock), sleep_(sleep) {}
    CalibCpuBudget(const CalibCpuBudget&) = delete;
    CalibCpuBudget& operator=(const CalibCpuBudget&) = delete;

    // Makes this budget the calling thread's, both marks at now; close() restores the one before.
    void open();
    void close();

    // Paces the calling thread's budget; returns at once when it has none.
    static void checkpoint(bool force);
    static CalibCpuBudget* active() { return active_; }

    std::int64_t slice_start_ns() const { return slice_start_; }
    std::int64_t last_mark_ns() const { return last_mark_; }

private:
    void pace(bool force);
    static std::int64_t thread_time();
    static void sleep_ms(std::int64_t ms);

    static thread_local CalibCpuBudget* active_;

    ClockNs clock_ = &CalibCpuBudget::thread_time;
    SleepMs sleep_ = &CalibCpuBudget::sleep_ms;
    CalibCpuBudget* previous_ = nullptr;
    std::int64_t slice_start_ = 0;
    std::int64_t last_mark_ = 0;
};

} // namespace tv_calib
