/*
 * Builds sample streams whose true pose is known, by evaluating a sinusoidal motion in closed form
 * and deriving from it what the coils and both inertial sensors would read. Position comes
 * straight from the sine, while attitude is accumulated step by step through integrateRate. The
 * calibration passed in must be the one the engine under test receives, since it fixes both the
 * coupling model and the receiver sensor's mounting. The remaining helpers repackage those samples
 * into the forms an engine takes for acquisition and for single steps.
 */
#include "support/fused_channel_synth.h"

#include "glove_stream/coupling_synth.h"
#include "support/imu_trajectory.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>

namespace tavelin_magsensor::test_support {

namespace {
constexpr double kTwoPi = 6.283185307179586;
} // namespace

CalibParams fusedCalib()
{
    CalibParams calib = glove_stream::realisticCalib();
    // Turns coil axes into receiver sensor axes, the direction in which synthFusedChannel applies
    // it. The axis is normalised because AngleAxisd requires a unit vector.
    calib.imu_R_ic = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1.0, -0.5, 0.2).normalized()).toRotationMatrix();
    calib.imu_R_ic_valid = true;
    // The filter's transmitter frame is the attitude frame: the transmitter's sensor, aligned
    // with its coils, is mapped there by R_att_rigid, and so is "up".
    calib.Ric_tx = calib.R_att_rigid;
    calib.imu_ghat_tx = calib.R_att_rigid * Eigen::Vector3d::UnitZ();
    calib.imu_rate_hz = 120.0;
    return calib;
}

HandMotion stillHand(double durationS)
{
    HandMotion motion;
    motion.durationS = durationS;
    // With zero amplitudes both the sine offset and the acceleration vanish, so the position stays
    // at centreM and the accelerometers see gravity alone. The frequencies may keep their values.
    motion.amplitudeM.setZero();
    motion.turnAmplitudeDps.setZero();
    return motion;
}

std::vector<FusedChannelSample> synthFusedChannel(const CalibParams& calib, const HandMotion& m)
{
    std::mt19937_64 rng(m.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    // Draws three numbers even when sigma is zero, so changing one noise level leaves the random
    // sequence behind the others unchanged.
    const auto noise3 = [&](double sigma) {
        return Eigen::Vector3d(sigma * normal(rng), sigma * normal(rng), sigma * normal(rng));
    };
    glove_stream::CouplingNoise couplingNoise(m.couplingNoise, m.seed + 1);

    const double dtS = 1.0 / m.rateHz;
    const int count = static_cast<int>(std::lround(m.durationS * m.rateHz));
    std::vector<FusedChannelSample> samples;
    samples.reserve(static_cast<std::size_t>(count));
    rot::Quat attitude = rot::normalized(m.startAttitude);
    for (int k = 0; k < count; ++k) {
        const double t = k * dtS;
        const Eigen::Vector3d phase = kTwoPi * m.frequencyHz * t;
        const Eigen::Vector3d rateDps =
            m.turnAmplitudeDps.cwiseProduct((kTwoPi * m.turnFrequencyHz * t).array().cos().matrix());
        // Sample 0 keeps the start attitude. Later steps turn by the rate of the sample they
        // arrive at, so integrating the noise-free, bias-free gyroscope readings the same way
        // reproduces the truth.
        if (k > 0) {
            attitude = integrateRate(attitude, rateDps * rot::kDegToRad, dtS);
        }
        FusedChannelSample s;
        s.truth.positionM = m.centreM + m.amplitudeM.cwiseProduct(phase.array().sin().matrix());
        s.truth.quat = attitude;
        // Second derivative of the sine position. On the default x axis the peak is 0.025 * (2 pi
        // * 0.5)^2, about 0.247 m/s2 or 0.025 g, first reached at 0.5 s.
        const Eigen::Vector3d accelMps2 =
            -m.amplitudeM.cwiseProduct((kTwoPi * m.frequencyHz).array().square().matrix())
                 .cwiseProduct(phase.array().sin().matrix());
        const Eigen::Vector3d specificForceG = Eigen::Vector3d::UnitZ() + accelMps2 / 9.81;
        const Eigen::Matrix3d coilToTx = rot::toMatrix(attitude);
        // Read right to left: transmitter axes to coil axes, then coil axes to sensor axes. The
        // rate below is already in body axes and needs only the second turn; the bias is added
        // after it, in sensor axes.
        s.rx.accG = calib.imu_R_ic * coilToTx.transpose() * specificForceG + noise3(m.accNoiseG);
        s.rx.gyroDps = calib.imu_R_ic * rateDps + m.rxGyroBiasDps + noise3(m.gyroNoiseDps);
        s.tx.accG = Eigen::Vector3d::UnitZ() + noise3(m.accNoiseG);
        s.tx.gyroDps = noise3(m.gyroNoiseDps);
        s.coupling = glove_stream::synthCoupling(calib, s.truth);
        if (m.couplingNoise > 0.0) {
            s.coupling = couplingNoise.apply(s.coupling);
        }
        samples.push_back(s);
    }
    return samples;
}

SolverSettings fusedChannelSettings(int channel)
{
    SolverSettings s;
    s.reacquireEnabled = true;
    s.reacquireCooldown = 120;
    s.lostSolvePeriod = 25;
    s.lostSolveThrottle = true;
    s.channelIndex = channel;
    s.leftHand = false;
    return s;
}

ImuSample imuSampleOf(const FusedChannelSample& sample)
{
    ImuSample imu;
    for (std::size_t i = 0; i < 3; ++i) {
        imu.acc[i] = sample.rx.accG[static_cast<Eigen::Index>(i)];
        imu.gyro[i] = sample.rx.gyroDps[static_cast<Eigen::Index>(i)];
        imu.txAcc[i] = sample.tx.accG[static_cast<Eigen::Index>(i)];
        imu.txGyro[i] = sample.tx.gyroDps[static_cast<Eigen::Index>(i)];
    }
    imu.present = imu.txPresent = 1;
    return imu;
}

bool acquireOn(SolverEngine& engine, const std::vector<FusedChannelSample>& samples, std::size_t count,
               double sampleRateHz)
{
    std::vector<CouplingMatrix> couplings;
    std::vector<ImuReading> rx;
    std::vector<ImuReading> tx;
    // A stream shorter than count is used whole, and an empty one reaches the engine as three
    // empty lists. The lists stay parallel, with entry i of each from the same sample.
    for (std::size_t i = 0; i < std::min(count, samples.size()); ++i) {
        couplings.push_back(samples[i].coupling);
        rx.push_back(samples[i].rx);
        tx.push_back(samples[i].tx);
    }
    return engine.acquire(couplings, rx, tx, sampleRateHz);
}

} // namespace tavelin_magsensor::test_support
