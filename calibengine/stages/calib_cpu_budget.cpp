/*
 * Slows a thread down by sleeping at checkpoints in proportion to the time since the last one.
 * Open budgets form a stack per thread, and only the top one paces. The C functions keep a second
 * stack of heap-allocated budgets beside it, so opening and closing must happen on the same thread
 * and in nested order.
 */
#include "stages/calib_cpu_budget.h"

#include "calibengine/cpu_budget.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tv_calib {
namespace {

constexpr std::int64_t kMinSliceNs = 4'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kMaxSleepMs = 86'400'000; // one day per sleep

// Budgets opened through the C interface, newest first, per thread: close() frees only these.
struct ExportedBudget {
    tv_calib::CalibCpuBudget budget;
    ExportedBudget* below = nullptr;
};
thread_local ExportedBudget* exportedTop = nullptr;

} // namespace

thread_local CalibCpuBudget* CalibCpuBudget::active_ = nullptr;

void CalibCpuBudget::open()
{
    previous_ = active_;
    slice_start_ = last_mark_ = clock_();
    active_ = this;
}

void CalibCpuBudget::close()
{
    // A budget that is not on top leaves the active one untouched, so closing out of order does
    // not unseat another.
    if (active_ == this) {
        active_ = previous_;
    }
    previous_ = nullptr;
}

void CalibCpuBudget::checkpoint(bool force)
{
    if (active_ != nullptr) {
        active_->pace(force);
    }
}

void CalibCpuBudget::pace(bool force)
{
    const std::int64_t now = clock_();
    const std::int64_t elapsed = now - last_mark_;
    if (!force && elapsed < kMinSliceNs) {
        return;
    }
    // 4 ms of work sets the deadline 10 ms after the slice began, which leaves 6 ms to sleep.
    const std::int64_t deadline = slice_start_ + elapsed * 5 / 2;
    for (std::int64_t t = now; t < deadline; t = clock_()) {
        // Rounded up, so a remainder of 1.5 ms sleeps 2 ms and a fraction never becomes a zero
        // sleep that spins.
        const std::int64_t remainingMs = (deadline - t + kNsPerMs - 1) / kNsPerMs;
        sleep_(std::min(remainingMs, kMaxSleepMs));
    }
    slice_start_ = last_mark_ = clock_();
}

std::int64_t CalibCpuBudget::thread_time()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CalibCpuBudget::sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace tv_calib

extern "C" {

void calibengine_cpu_budget_open(void)
{
    using tv_calib::ExportedBudget;
    try {
        auto* opened = new ExportedBudget();
        opened->below = tv_calib::exportedTop;
        tv_calib::exportedTop = opened;
        opened->budget.open();
    } catch (...) {
        // Without memory for a budget the solve simply runs unpaced.
    }
}

void calibengine_cpu_budget_close(void)
{
    using tv_calib::ExportedBudget;
    ExportedBudget* top = tv_calib::exportedTop;
    // Does nothing while a budget opened from C++ lies above the exported one.
    if (top == nullptr || tv_calib::CalibCpuBudget::active() != &top->budget) {
        return;
    }
    top->budget.close();
    tv_calib::exportedTop = top->below;
    delete top;
}

} // extern "C"
