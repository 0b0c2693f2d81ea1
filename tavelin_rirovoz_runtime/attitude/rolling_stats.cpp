/*
 * Maintains a ring buffer of recent samples with a running sum and sum of squares, so a variance
 * query need not walk the window.
 */
#include "attitude/rolling_stats.h"

#include <algorithm>

namespace tavelin_magsensor {
namespace {
// Single-precision running sums drift; a full recomputation this often bounds it.
constexpr int32_t kRecomputeEvery = 1000;
} // namespace

void RollingStats::init(int32_t newCapacity)
{
    capacity = std::clamp(newCapacity, 1, kMaxCapacity);
    values.fill(0.0f);
    head = -1;
    count = 0;
    sum = 0.0f;
    sumSq = 0.0f;
    pushesSinceRecompute = 0;
}

void RollingStats::push(float value)
{
    // From head -1 the first push lands in slot 0, so a window still filling occupies slots 0 to
    // count - 1, which the recomputation loop relies on. Once full, this slot holds the oldest
    // sample.
    const int32_t next = (head + 1) % capacity;
    if (count == capacity) {
        const float oldest = values[static_cast<std::size_t>(next)];
        sum -= oldest;
        sumSq -= oldest * oldest;
    } else {
        ++count;
    }
    values[static_cast<std::size_t>(next)] = value;
    head = next;
    sum += value;
    sumSq += value * value;

    // The post-increment makes the 1000th push, which reads 999, trigger the recomputation.
    if (pushesSinceRecompute++ >= kRecomputeEvery - 1) {
        sum = 0.0f;
        sumSq = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            const float v = values[static_cast<std::size_t>(i)];
            sum += v;
            sumSq += v * v;
        }
        pushesSinceRecompute = 0;
    }
}

float RollingStats::variance() const
{
    if (count == 0) {
        return 0.0f;
    }
    const float n = static_cast<float>(count);
    const float mean = sum / n;
    // Rounding can push the difference slightly below zero for near-constant samples.
    return std::max(sumSq / n - mean * mean, 0.0f);
}

} // namespace tavelin_magsensor
