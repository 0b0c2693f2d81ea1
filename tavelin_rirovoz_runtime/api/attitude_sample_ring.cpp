/*
 * Keeps samples in a fixed vector addressed by two running counters: push writes at one and moves
 * the other on when full, and drain copies the span between them and closes it.
 */
#include "api/attitude_sample_ring.h"

namespace tavelin_magsensor {

AttitudeSampleRing::AttitudeSampleRing(std::uint32_t firstSampleNumber)
    : entries_(kCapacity)
    , written_(firstSampleNumber)
    , read_(firstSampleNumber)
{
}

AttitudeSourceSample& AttitudeSampleRing::push(const AttitudeSourceSample& sample)
{
    // In a full ring the oldest unread sample occupies the very slot about to be written.
    if (unread() >= kCapacity) {
        ++read_;
    }
    AttitudeSourceSample& slot = entries_[written_ % kCapacity];
    slot = sample;
    ++written_;
    return slot;
}

std::vector<AttitudeSourceSample> AttitudeSampleRing::drain()
{
    const std::uint32_t count = unread();
    std::vector<AttitudeSourceSample> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        out.push_back(entries_[(read_ + i) % kCapacity]);
    }
    read_ = written_;
    return out;
}

void AttitudeSampleRing::clear()
{
    written_ = 0;
    read_ = 0;
}

} // namespace tavelin_magsensor
