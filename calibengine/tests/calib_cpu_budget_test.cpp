#include "stages/calib_cpu_budget.h"

#include "calibengine/cpu_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv_calib {
namespace {

std::int64_t fakeNowNs = 0;
std::vector<std::int64_t> sleepsMs;

std::int64_t fakeClock() { return fakeNowNs; }
void fakeSleep(std::int64_t ms)
{
    sleepsMs.push_back(ms);
    fakeNowNs += ms * 1'000'000;
}

class CalibCpuBudgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNowNs = 1'000'000'000;
        sleepsMs.clear();
    }
};

TEST_F(CalibCpuBudgetTest, PacesSlicesToFortyPercent)
{
    CalibCpuBudget budget(&fakeClock, &fakeSleep);
    budget.open();
    const std::int64_t start = fakeNowNs;

    fakeNowNs = start + 3'900'000; // a slice under 4 ms: nothing happens
    CalibCpuBudget::checkpoint(false);
    EXPECT_TRUE(sleepsMs.empty());
    EXPECT_EQ(budget.slice_start_ns(), start);
    EXPECT_EQ(budget.last_mark_ns(), start);

    fakeNowNs = start + 20'000'001; // 20 ms and 1 ns: deadline start + 50 ms + 2 ns
    CalibCpuBudget::checkpoint(false);
    EXPECT_EQ(sleepsMs, (std::vector<std::int64_t>{31}));
    EXPECT_EQ(budget.slice_start_ns(), start + 51'000'001);
    EXPECT_EQ(budget.last_mark_ns(), budget.slice_start_ns());

    // Forced with nothing elapsed: no sleep, both marks at now.
    sleepsMs.clear();
    fakeNowNs += 0;
    CalibCpuBudget::checkpoint(true);
    EXPECT_TRUE(sleepsMs.empty());
    EXPECT_EQ(budget.last_mark_ns(), fakeNowNs);

    // Sleeps are capped at one day each.
    fakeNowNs += 100'000'000'000'000; // 100,000 s of work
    CalibCpuBudget::checkpoint(false);
    ASSERT_GT(sleepsMs.size(), 1u);
    EXPECT_EQ(sleepsMs.front(), 86'400'000);
    budget.close();
}

TEST_F(CalibCpuBudgetTest, ActiveBudgetPerThreadAndNesting)
{
    ASSERT_EQ(CalibCpuBudget::active(), nullptr);
    fakeNowNs += 50'000'000;
    CalibCpuBudget::checkpoint(false); // no budget: no pacing
    CalibCpuBudget::checkpoint(true);
    EXPECT_TRUE(sleepsMs.empty());

    CalibCpuBudget outer(&fakeClock, &fakeSleep);
    CalibCpuBudget inner(&fakeClock, &fakeSleep);
    outer.open();
    inner.open();
    EXPECT_EQ(CalibCpuBudget::active(), &inner);
    inner.close();
    EXPECT_EQ(CalibCpuBudget::active(), &outer);
    outer.close();
    EXPECT_EQ(CalibCpuBudget::active(), nullptr);

    // The exported pair nests the same way and leaves budgets opened elsewhere alone.
    outer.open();
    calibengine_cpu_budget_open();
    CalibCpuBudget* first = CalibCpuBudget::active();
    EXPECT_NE(first, &outer);
    calibengine_cpu_budget_open();
    EXPECT_NE(CalibCpuBudget::active(), first);
    calibengine_cpu_budget_close();
    EXPECT_EQ(CalibCpuBudget::active(), first);
    calibengine_cpu_budget_close();
    EXPECT_EQ(CalibCpuBudget::active(), &outer);
    calibengine_cpu_budget_close();
    EXPECT_EQ(CalibCpuBudget::active(), &outer);
    outer.close();
}

} // namespace
} // namespace tv_calib
