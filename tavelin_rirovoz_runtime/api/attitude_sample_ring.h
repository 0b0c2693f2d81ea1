#pragma once

// The newest attitude diagnostics waiting for the host's poll.

#include "tavelin_magsensor/frame.h"

#include <cstdint>
#include <vector>

namespace tavelin_magsensor {

class AttitudeSampleRing {
public:
    static constexpr std::uint32_t kCapacity = 4096;
    static_assert((kCapacity & (kCapacity - 1)) == 0, "entry n mod kCapacity must survive the counters' wrap");

    // Samples are numbered from firstSampleNumber; sample n lives in entry n mod kCapacity.
    explicit AttitudeSampleRing(std::uint32_t firstSampleNumber = 0);

    // Stores a sample, overwriting the oldest unread one when the ring is full;
    // returns the stored entry so the frame emission can complete it.
    AttitudeSourceSample& push(const AttitudeSourceSample& sample);

    // Every unread sample, oldest first; marks them read.
    std::vector<AttitudeSourceSample> drain();

    // The k-th newest unread sample (0 the newest); k must be below unread().
    AttitudeSourceSample& newest(std::uint32_t k) { return entries_[(written_ - 1 - k) % kCapacity]; }

    // The counters are unsigned so that their difference stays right when they wrap.
    std::uint32_t unread() const { return written_ - read_; }

    void clear();

private:
    std::vector<AttitudeSourceSample> entries_;
    std::uint32_t written_;
    std::uint32_t read_;
};

} // namespace tavelin_magsensor
