/*
 * Generates attitude truth together with the inertial readings that belong to it, and measures how
 * far an estimate strays from such truth. A random rate signal is integrated into the attitude,
 * which then turns gravity and a random linear acceleration into sensor axes; bias and noise come
 * last. One generator, seeded from the settings, feeds the signals and the noise in turn, so
 * reordering the draws changes the trajectory a seed gives. Internal rates are in rad/s and
 * accelerations in m/s2.
 */
#include "support/imu_trajectory.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>

namespace tavelin_magsensor::test_support {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHarmonics = 4;

// Zero-mean smooth random signal per axis: a sum of sinusoids of random frequency and phase.
struct RandomSignal {
    double freqHz[3][kHarmonics];
    double phase[3][kHarmonics];
    double amplitude;

    // Sharing the amplitude among the four harmonics bounds their sum: for 60 per axis each
    // sinusoid gets 15, so no axis exceeds 60 even when all peaks coincide. Frequencies and phases
    // are drawn only here, which makes at() a pure function of time.
    RandomSignal(std::mt19937& rng, double amplitudePerAxis, double minHz, double maxHz)
        : amplitude(amplitudePerAxis / kHarmonics)
    {
        std::uniform_real_distribution<double> freq(minHz, maxHz);
        std::uniform_real_distribution<double> angle(0.0, 2.0 * kPi);
        for (int axis = 0; axis < 3; ++axis) {
            for (int k = 0; k < kHarmonics; ++k) {
                freqHz[axis][k] = freq(rng);
                phase[axis][k] = angle(rng);
            }
        }
    }

    Eigen::Vector3d at(double tS) const
    {
        Eigen::Vector3d v = Eigen::Vector3d::Zero();
        for (int axis = 0; axis < 3; ++axis) {
            for (int k = 0; k < kHarmonics; ++k) {
                v[axis] += amplitude * std::sin(2.0 * kPi * freqHz[axis][k] * tS + phase[axis][k]);
            }
        }
        return v;
    }
};

} // namespace

rot::Quat integrateRate(const rot::Quat& q, const Eigen::Vector3d& rateRadS, double dtS)
{
    const double norm = rateRadS.norm();
    // Avoids dividing by a zero norm below; the attitude comes back as given, without being
    // normalised.
    if (norm <= 0.0) {
        return q;
    }
    const double half = 0.5 * norm * dtS;
    const Eigen::Vector3d axis = rateRadS / norm * std::sin(half);
    // The increment multiplies on the right because the rate is in body axes, and its scalar part
    // comes last. A rate of pi/2 rad/s about z for 1 s gives half = pi/4 and the increment (0, 0,
    // 0.707, 0.707), a 90 degree turn.
    return rot::normalized(rot::multiply(q, {axis.x(), axis.y(), axis.z(), std::cos(half)}));
}

std::vector<ImuTrajectorySample> makeImuTrajectory(const ImuTrajectorySettings& s)
{
    std::mt19937 rng(s.seed);
    const RandomSignal rate(rng, s.maxRateDps * rot::kDegToRad, 0.05, 1.5);
    const RandomSignal linear(rng, s.linearAccMps2, 0.1, 2.0);
    std::normal_distribution<double> gyroNoise(0.0, s.gyroNoiseDps * rot::kDegToRad);
    std::normal_distribution<double> accNoise(0.0, s.accNoiseMps2);
    const Eigen::Vector3d biasRadS = s.gyroBiasDps * rot::kDegToRad;
    const Eigen::Vector3d gravityUp(0.0, 0.0, kTestGravityMps2);

    const int count = static_cast<int>(std::lround(s.durationS / s.samplePeriodS));
    std::vector<ImuTrajectorySample> out;
    // A negative duration gives a negative count, which would become a huge size if cast directly;
    // clamped to zero, it yields an empty trajectory.
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    rot::Quat q = rot::normalized(s.initialQuat);
    for (int i = 0; i < count; ++i) {
        // Time is taken at the end of the step and the attitude is turned before it is stored, so
        // the first sample already differs from initialQuat unless the rate is zero.
        const double tS = (i + 1) * s.samplePeriodS;
        ImuTrajectorySample sample;
        sample.trueRateRadS = rate.at(tS);
        q = integrateRate(q, sample.trueRateRadS, s.samplePeriodS);
        sample.truthQuat = q;
        const Eigen::Vector3d specificForceEarth = gravityUp + linear.at(tS);
        sample.gyroRadS = sample.trueRateRadS + biasRadS +
                          Eigen::Vector3d(gyroNoise(rng), gyroNoise(rng), gyroNoise(rng));
        sample.accMps2 = rot::toMatrix(q).transpose() * specificForceEarth +
                         Eigen::Vector3d(accNoise(rng), accNoise(rng), accNoise(rng));
        out.push_back(sample);
    }
    return out;
}

double inclinationErrorDeg(const rot::Quat& estimate, const rot::Quat& truth)
{
    const Eigen::Vector3d up = Eigen::Vector3d::UnitZ();
    // The vertical seen from the sensor. Turning about the earth's z axis leaves it unchanged,
    // which is why heading drops out of the comparison.
    const Eigen::Vector3d a = rot::toMatrix(rot::normalized(estimate)).transpose() * up;
    const Eigen::Vector3d b = rot::toMatrix(rot::normalized(truth)).transpose() * up;
    // The atan2 form stays accurate for tiny angles, where an arc cosine of the dot product loses
    // precision. The result lies between 0 and 180.
    return std::atan2(a.cross(b).norm(), a.dot(b)) * rot::kRadToDeg;
}

double headingDeg(const rot::Quat& q)
{
    const Eigen::Vector3d x = rot::toMatrix(rot::normalized(q)).col(0);
    // Lies between -180 and 180. As the x axis nears the vertical both arguments approach zero and
    // the heading loses its meaning.
    return std::atan2(x.y(), x.x()) * rot::kRadToDeg;
}

} // namespace tavelin_magsensor::test_support
