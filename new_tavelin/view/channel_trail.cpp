/*
 * Keeps the newest points in a ring, overwriting the oldest when full; ageOut stops at the first
 * recent point, so times should be pushed in order.
 */
#include "view/channel_trail.h"

#include <algorithm>

namespace tav {

void ChannelTrail::push(const QVector3D& point, std::int64_t timeMs)
{
    points[std::size_t(head)] = point;
    times[std::size_t(head)] = timeMs;
    head = (head + 1) % kCapacity;
    count = std::min(count + 1, kCapacity);
}

void ChannelTrail::ageOut(std::int64_t nowMs)
{
    while (count > 0 && nowMs - times[std::size_t((head - count + kCapacity) % kCapacity)] > kMaxAgeMs) {
        --count;
    }
}

}  // namespace tav
