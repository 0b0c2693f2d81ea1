#pragma once

// The recent path of one raw sensor channel: a fixed ring of view-space points with their
// wall-clock times, so ingesting never allocates.

#include <QVector3D>

#include <array>
#include <cstdint>

namespace tav {

struct ChannelTrail {
    static constexpr int kCapacity = 256;
    static constexpr std::int64_t kMaxAgeMs = 3300;

    std::array<QVector3D, kCapacity> points{};
    std::array<std::int64_t, kCapacity> times{};
    int head = 0;
    int count = 0;

    void clear() { head = count = 0; }
    void push(const QVector3D& point, std::int64_t timeMs);
    // Drops points older than kMaxAgeMs at nowMs from the tail.
    void ageOut(std::int64_t nowMs);
    // Point i counted from the oldest.
    const QVector3D& at(int i) const { return points[std::size_t((head - count + i + kCapacity) % kCapacity)]; }
};

}  // namespace tav
