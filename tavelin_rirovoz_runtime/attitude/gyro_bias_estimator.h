#pragma once

// Automatic gyroscope bias: once per sensor, the mean rate over 200 unbroken strictly still
// samples. Slots 0..5 are the receivers (by data slot), slot 6 the transmitter.

#include "attitude/rolling_stats.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

struct GyroBiasSlot {
    RollingStats accWindow;  // acceleration magnitudes, m/s^2
    RollingStats gyroWindow; // rate magnitudes, rad/s
    Eigen::Vector3d stillGyroSumDps = Eigen::Vector3d::Zero();
    std::int32_t stillCount = 0;
    Eigen::Vector3d gyroBiasDps = Eigen::Vector3d::Zero();
    std::uint8_t gyroBiasDone = 0;
};

class GyroBiasEstimator {
public:
    static constexpr int kSlotCount = 7;
    static constexpr int kTransmitterSlot = 6;
    static constexpr std::int32_t kRunLength = 200;
    static constexpr std::int32_t kWindowCapacity = 10;

    GyroBiasEstimator() { reset(); }
    // Every slot collecting again from nothing.
    void reset();

    // Tests one sample (acceleration in g, rate in deg/s) of a slot that is not done yet.
    // Unusable samples (not finite, |a| <= 1e-6 g) are skipped and neither extend nor break
    // the run. Returns true when this sample completed the slot's estimate.
    bool update(int slot, const Eigen::Vector3d& accG, const Eigen::Vector3d& gyroDps);

    const GyroBiasSlot& slot(int index) const { return slots_[index]; }
    bool done(int index) const { return slots_[index].gyroBiasDone != 0; }
    // The rate with the slot's bias removed when it is done and both are finite.
    Eigen::Vector3d corrected(int index, const Eigen::Vector3d& gyroDps) const;

private:
    std::array<GyroBiasSlot, kSlotCount> slots_;
};

} // namespace tavelin_magsensor
