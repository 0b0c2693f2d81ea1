#include "attitude/gyro_bias_estimator.h"

#include "attitude/stillness.h"

namespace tavelin_magsensor {

namespace {
constexpr double kGravityMps2 = 9.81;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMinAccG = 1e-6;
} // namespace

void GyroBiasEstimator::reset()
{
    for (GyroBiasSlot& s : slots_) {
        s = GyroBiasSlot{};
        s.accWindow.init(kWindowCapacity);
        s.gyroWindow.init(kWindowCapacity);
    }
}

bool GyroBiasEstimator::update(int slot, const Eigen::Vector3d& accG, const Eigen::Vector3d& gyroDps)
{
    GyroBiasSlot& s = slots_[slot];
    if (s.gyroBiasDone || !accG.allFinite() || !gyroDps.allFinite() || !(accG.norm() > kMinAccG)) {
        return false;
    }
    static const StillnessThresholds kStrict = StillnessThresholds::strict();
    const bool still = detectStillness(s.accWindow, s.gyroWindow, static_cast<float>(accG.norm() * kGravityMps2),
                                       static_cast<float>(gyroDps.norm() * kDegToRad), kStrict);
    if (!still) {
        s.stillGyroSumDps.setZero();
        s.stillCount = 0;
        return false;
    }
    s.stillGyroSumDps += gyroDps;
    if (++s.stillCount < kRunLength) {
        return false;
    }
    s.gyroBiasDps = s.stillGyroSumDps / s.stillCount;
    s.gyroBiasDone = 1;
    s.stillGyroSumDps.setZero();
    s.stillCount = 0;
    return true;
}

Eigen::Vector3d GyroBiasEstimator::corrected(int index, const Eigen::Vector3d& gyroDps) const
{
    const GyroBiasSlot& s = slots_[index];
    if (s.gyroBiasDone && gyroDps.allFinite() && s.gyroBiasDps.allFinite()) {
        return gyroDps - s.gyroBiasDps;
    }
    return gyroDps;
}

} // namespace tavelin_magsensor
