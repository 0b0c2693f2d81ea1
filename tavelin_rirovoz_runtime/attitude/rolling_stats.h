#pragma once

// Fixed-capacity window of scalar samples with running sums, embedded by value.

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

struct RollingStats {
    static constexpr int kMaxCapacity = 64;

    std::array<float, kMaxCapacity> values{};
    int32_t capacity = 1;
    int32_t head = -1; // most recent value, -1 when empty
    int32_t count = 0;
    float sum = 0.0f;
    float sumSq = 0.0f;
    int32_t pushesSinceRecompute = 0;

    void init(int32_t newCapacity);
    void push(float value);
    bool isFull() const { return count == capacity; }
    float latest() const { return head < 0 ? 0.0f : values[static_cast<std::size_t>(head)]; }
    float variance() const; // population variance, never negative; 0 when empty
};

} // namespace tavelin_magsensor
