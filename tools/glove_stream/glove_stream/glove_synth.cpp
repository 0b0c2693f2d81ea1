/*
 * Turns coil trajectories and calibrations into the glove's packets, and into matching calibration
 * files. The constructor passes each channel's calibration through its text form, and the
 * couplings, true output positions and files all use that parsed copy. For each sample, the
 * trajectories and the transmitter's motion are evaluated at neighbouring instants, and their
 * differences become gyroscope and accelerometer words beside the coupling words. Both noise
 * generators advance with each sample, so output depends on call order as well as on the index.
 * The free functions at the end build ready-made settings to construct a glove from.
 */
#include "glove_stream/glove_synth.h"

#include "api/packet_decoder.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace glove_stream {

using namespace tavelin_magsensor;

namespace {

constexpr double kGravityMps2 = 9.81;

std::string line(const char* key, const double* values, int count)
{
    return formatCalibLine(key, values, count);
}

std::string line(const char* key, const Eigen::Vector3d& v)
{
    return formatCalibLine(key, v.data(), 3);
}

// Rounds to the nearest word and saturates instead of wrapping. With a unit of 0.5, 1.3 becomes 3
// (2.6 rounded), and 20000 becomes 32767 rather than a wrapped value.
std::int16_t toWord(double value, double unitPerWord)
{
    const double word = std::round(value / unitPerWord);
    return static_cast<std::int16_t>(std::clamp(word, -32768.0, 32767.0));
}

Eigen::Matrix3d matrixOf(const rot::Quat& q)
{
    return rot::toMatrix(rot::normalized(q));
}

// Body rate (deg/s) that turns `from` into `to` within dtS.
Eigen::Vector3d bodyRateDps(const Eigen::Matrix3d& from, const Eigen::Matrix3d& to, double dtS)
{
    // The product is the step seen in the body's own axes, as a gyroscope measures it; to *
    // from.transpose() would give earth axes. The angle lies between 0 and 180 degrees, so a
    // larger turn within dtS would come out as the shorter way round. At 120 Hz, 45 deg/s is a
    // step of 0.375 degrees.
    const Eigen::AngleAxisd step(from.transpose() * to);
    return step.axis() * step.angle() / dtS * rot::kRadToDeg;
}

// Receiver sensor frame from its coil frame; identity when the calibration has no mounting.
Eigen::Matrix3d receiverMounting(const CalibParams& calib)
{
    return calib.imu_R_ic_valid ? calib.imu_R_ic : Eigen::Matrix3d::Identity();
}

} // namespace

std::vector<std::string> calibLines(const CalibParams& p)
{
    // Five entries of each of the three matrices are written, in the order 00, 11, 01, 02, 12.
    // Entry 22 and the lower triangle do not appear in the text.
    double quad[15];
    for (int g = 0; g < 3; ++g) {
        const Eigen::Matrix3d& q = p.Q_quad[g];
        const double values[5] = {q(0, 0), q(1, 1), q(0, 1), q(0, 2), q(1, 2)};
        std::copy(values, values + 5, quad + 5 * g);
    }
    std::vector<std::string> lines = {
        line("M_tx", p.M_tx.data(), 9),
        line("n_exp", p.n_exp),
        line("c_y", p.c_y),
        line("c_z", p.c_z),
        line("d_ry", p.d_ry),
        line("d_rz", p.d_rz),
        line("bias", p.bias),
        line("C_elec", p.C_elec.data(), 9),
        line("K_rx", p.K_rx.data(), 9),
        line("Q_quad", quad, 15),
        line("O3", p.O3.data(), 21),
        line("T_pos_rigid", p.T_pos_rigid.data(), 16),
        line("R_att_rigid", p.R_att_rigid.data(), 9),
        line("R_ortho", p.R_ortho.data(), 9),
        line("imu_rate_hz", &p.imu_rate_hz, 1),
        line("imu_gyro_bias", p.imu_gyro_bias),
        line("imu_acc_scale", p.imu_acc_scale),
        line("imu_acc_bias", p.imu_acc_bias),
        line("Ric_tx", p.Ric_tx.data(), 9),
    };
    if (p.imu_R_ic_valid) {
        lines.push_back(line("imu_R_ic", p.imu_R_ic.data(), 9));
    }
    return lines;
}

// The noise members read settings_ after the move, which relies on settings_ being declared before
// them in the class. The inertial generator gets seed + 1 so that it does not start from the
// coupling noise's seed.
GloveSynth::GloveSynth(GloveSynthSettings settings)
    : settings_(std::move(settings))
    , couplingNoise_(settings_.couplingNoiseFraction, settings_.seed)
    , rng_(settings_.seed + 1)
{
    // Channels without a trajectory are parsed too, so a calibration that does not read back
    // throws even when its channel is unused.
    for (int c = 0; c < kSynthChannelCount; ++c) {
        const auto parsed = CalibParams::parseLines(calibLines(settings_.calib[c]), "synthetic calibration");
        if (!parsed.ok) {
            throw std::invalid_argument(parsed.error);
        }
        calib_[c] = parsed.value;
    }
}

// The channel must have a trajectory: calling an empty std::function throws
// std::bad_function_call.
CoilPose GloveSynth::truePose(int channel, std::uint32_t index) const
{
    return settings_.trajectory[channel](timeS(index));
}

Eigen::Vector3d GloveSynth::trueOutputPositionMm(int channel, std::uint32_t index) const
{
    const Eigen::Matrix4d& t = calib_[channel].T_pos_rigid;
    // The transform's translation is in millimetres, so the position is scaled from metres before
    // it is applied.
    return t.topLeftCorner<3, 3>() * (1000.0 * truePose(channel, index).positionM) + t.block<3, 1>(0, 3);
}

void GloveSynth::fillImu(std::array<std::int16_t, 7>& words, const Eigen::Matrix3d& earthFromSensor,
                         const Eigen::Vector3d& rateDps, const Eigen::Vector3d& linearAccEarthMps2)
{
    // An accelerometer at rest reads +1 g upward, hence the added unit z. A level, still sensor
    // gives (0, 0, 1).
    const Eigen::Vector3d specificForceG =
        earthFromSensor.transpose() * (linearAccEarthMps2 / kGravityMps2 + Eigen::Vector3d::UnitZ());
    for (int k = 0; k < 3; ++k) {
        // Noise is drawn even when its scale is zero, so switching one kind of noise off leaves
        // the other's draws unchanged.
        words[k] = toWord(specificForceG[k] + settings_.accNoiseG * normal_(rng_), kAccGPerWord);
        words[3 + k] = toWord(rateDps[k] + settings_.gyroNoiseDps * normal_(rng_), kGyroDpsPerWord);
    }
    words[6] = 0;
}

TransmitterPose GloveSynth::transmitterAt(double timeS) const
{
    if (settings_.transmitterMotion) {
        return settings_.transmitterMotion(timeS);
    }
    return {settings_.transmitterAttitude, Eigen::Vector3d::Zero()};
}

PacketFields GloveSynth::sample(std::uint32_t index)
{
    PacketFields fields;
    fields.type = settings_.packetType;
    // Computed from the index rather than summed, so rounding does not accumulate. At 120 Hz,
    // index 2 gives 16667 us, and the millisecond field truncates that to 16.
    fields.timeUs = static_cast<std::uint64_t>(std::llround(index * 1e6 / settings_.rateHz));
    fields.timeMs = static_cast<std::uint32_t>(fields.timeUs / 1000);
    // The counter wraps with 16 bits: index 32768 is sent as -32768.
    fields.counter = static_cast<std::int16_t>(index);
    fields.batteryMv = settings_.batteryMv;

    const double dtS = 1.0 / settings_.rateHz;
    const double nowS = timeS(index);
    // Sample 0 has no predecessor; staying at 0 keeps the unsigned index from wrapping.
    const std::uint32_t previous = index > 0 ? index - 1 : 0;
    const TransmitterPose tx = transmitterAt(nowS);
    const TransmitterPose txBefore = transmitterAt(timeS(previous));
    const TransmitterPose txAhead = transmitterAt(nowS + dtS);
    // At index 0 this instant lies before time zero, so motions and trajectories must accept small
    // negative times.
    const TransmitterPose txBehind = transmitterAt(nowS - dtS);
    const Eigen::Matrix3d earthFromTx = matrixOf(tx.attitude);
    // Earth position of a receiver at one of the three instants around now.
    const auto earthPositionM = [&](int channel, const TransmitterPose& at, double atS) -> Eigen::Vector3d {
        return matrixOf(at.attitude) * settings_.trajectory[channel](atS).positionM + at.positionM;
    };
    for (int c = 0; c < kSynthChannelCount; ++c) {
        if (!hasChannel(c)) {
            // The channel's coupling and inertial words keep their zero initial values, and no
            // noise is drawn for it.
            continue;
        }
        const CalibParams& calib = calib_[c];
        const CoilPose pose = truePose(c, index);
        // Noise goes in before R_ortho, so the correction matrix acts on the noise as well.
        const CouplingMatrix measured = calib.R_ortho * couplingNoise_.apply(synthCoupling(calib, pose));
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i) {
                fields.couplingWords[c][3 * k + i] = toWord(measured(k, i), kCouplingPerWord);
            }
        }
        const Eigen::Matrix3d sensorMounting = receiverMounting(calib).transpose();
        // Read right to left: sensor to coil, coil to transmitter, transmitter to earth. The
        // mounting is transposed above because it maps coil to sensor.
        const Eigen::Matrix3d earthFromSensor = earthFromTx * matrixOf(pose.quat) * sensorMounting;
        const Eigen::Matrix3d before =
            matrixOf(txBefore.attitude) * matrixOf(truePose(c, previous).quat) * sensorMounting;
        // The rate is the mean over the interval just ended, so sample 0 carries only the bias.
        const Eigen::Vector3d rateDps =
            (index > 0 ? bodyRateDps(before, earthFromSensor, dtS) : Eigen::Vector3d::Zero()) + settings_.rxGyroBiasDps;
        // Central second difference of the earth position, which includes the transmitter's own
        // movement. A 15 mm circle at 100 mm/s under a still transmitter gives about 0.67 m/s2, or
        // 0.07 g.
        const Eigen::Vector3d accEarth = (earthPositionM(c, txAhead, nowS + dtS) - 2.0 * earthPositionM(c, tx, nowS) +
                                          earthPositionM(c, txBehind, nowS - dtS)) /
                                         (dtS * dtS);
        fillImu(fields.imuWords[c], earthFromSensor, rateDps, accEarth);
    }
    // The transmitter's sensor sits at the calibration's transmitter tilt.
    const int first = static_cast<int>(std::find_if(settings_.trajectory.begin(), settings_.trajectory.end(),
                                                    [](const CoilTrajectory& t) { return static_cast<bool>(t); }) -
                                       settings_.trajectory.begin());
    // The first channel with a trajectory supplies the tilt for the one transmitter sensor. With
    // no trajectory at all, the search ends at 6 and the tilt is identity.
    const Eigen::Matrix3d txTilt = first < kSynthChannelCount ? calib_[first].Ric_tx : Eigen::Matrix3d::Identity();
    const Eigen::Vector3d txRateDps =
        (index > 0 ? bodyRateDps(matrixOf(txBefore.attitude) * txTilt, earthFromTx * txTilt, dtS)
                   : Eigen::Vector3d::Zero()) +
        settings_.txGyroBiasDps;
    const Eigen::Vector3d txAccEarth = (txAhead.positionM - 2.0 * tx.positionM + txBehind.positionM) / (dtS * dtS);
    fillImu(fields.imuWords[6], earthFromTx * txTilt, txRateDps, txAccEarth);
    return fields;
}

// Adjoining calls continue the noise: bytes(0, 2) then bytes(2, 3) yields the same stream as
// bytes(0, 5) on a fresh glove, provided the trajectories depend on time alone.
std::vector<std::uint8_t> GloveSynth::bytes(std::uint32_t first, std::uint32_t count)
{
    std::vector<std::uint8_t> stream;
    for (std::uint32_t i = first; i < first + count; ++i) {
        appendPacket(stream, sample(i));
    }
    return stream;
}

std::array<std::string, kSynthChannelCount> GloveSynth::writeCalibFiles(const std::string& folder) const
{
    std::filesystem::create_directories(folder);
    std::array<std::string, kSynthChannelCount> paths;
    for (int c = 0; c < kSynthChannelCount; ++c) {
        if (!hasChannel(c)) {
            continue;
        }
        paths[c] = (std::filesystem::path(folder) / ("calib_parameters_" + std::to_string(c) + ".csv")).string();
        std::ofstream out(paths[c], std::ios::binary | std::ios::trunc);
        for (const std::string& text : calibLines(calib_[c])) {
            out << text << '\n';
        }
        // A failed open or write leaves the stream in a failed state, so this one check covers
        // them along with the flush. Files of earlier channels stay on disk when it throws.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + paths[c]);
        }
    }
    return paths;
}

std::array<Eigen::Vector3d, kSynthChannelCount> handLayoutMm(bool leftHand)
{
    // Mirrors x between the hands; the forearm sits at x = 0 and is the same for both.
    const double side = leftHand ? 1.0 : -1.0;
    return {Eigen::Vector3d(60.0 * side, 30.0, -30.0), // thumb, beside the palm
            Eigen::Vector3d(30.0 * side, 95.0, -30.0), // index .. little, ahead and below
            Eigen::Vector3d(10.0 * side, 100.0, -30.0),
            Eigen::Vector3d(-10.0 * side, 95.0, -30.0),
            Eigen::Vector3d(-30.0 * side, 85.0, -30.0),
            Eigen::Vector3d(0.0, -90.0, -25.0)}; // forearm, behind
}

CoilTrajectory circlingTrajectory(const CalibParams& calib, const Eigen::Vector3d& centreMm, double radiusMm,
                                  double speedMmS, double turnRateDps, double phaseRad)
{
    const Eigen::Matrix3d rt = calib.T_pos_rigid.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = calib.T_pos_rigid.block<3, 1>(0, 3);
    const Eigen::Vector3d axis = Eigen::Vector3d(0.3, std::cos(phaseRad), 0.8).normalized();
    // Captures by value, so the trajectory outlives the calibration it was built from.
    return [=](double timeS) {
        // Speed over radius is the angular rate, so radiusMm must not be zero: 100 mm/s on 15 mm
        // is 6.67 rad/s, a circle in about 0.94 s.
        const double angle = phaseRad + speedMmS / radiusMm * timeS;
        const Eigen::Vector3d outMm = centreMm + radiusMm * Eigen::Vector3d(std::cos(angle), std::sin(angle), 0.0);
        CoilPose pose;
        // The transpose serves as the inverse, which requires the 3x3 part to be a pure rotation.
        pose.positionM = rt.transpose() * (outMm - t) / 1000.0;
        const Eigen::Quaterniond q(Eigen::AngleAxisd(turnRateDps * rot::kDegToRad * timeS + phaseRad, axis));
        pose.quat = {q.x(), q.y(), q.z(), q.w()};
        return pose;
    };
}

GloveSynthSettings movingHandSettings(bool leftHand, double speedMmS, double turnRateDps)
{
    constexpr double kMomentScale = 0.08;
    constexpr double kRadiusMm = 15.0;
    GloveSynthSettings settings;
    const auto layout = handLayoutMm(leftHand);
    for (int c = 0; c < kSynthChannelCount; ++c) {
        CalibParams calib = realisticCalib();
        calib.M_tx *= kMomentScale;
        settings.calib[c] = calib;
        // The phase step of 1.1 rad gives each receiver a different starting point and turning
        // axis.
        settings.trajectory[c] = circlingTrajectory(calib, layout[c], kRadiusMm, speedMmS, turnRateDps, 1.1 * c);
    }
    return settings;
}

GloveSynthSettings fusedHandSettings(bool leftHand, double speedMmS, double turnRateDps)
{
    GloveSynthSettings settings = movingHandSettings(leftHand, speedMmS, turnRateDps);
    for (CalibParams& calib : settings.calib) {
        // Swaps x and y and negates z, a proper rotation. It is its own transpose, so this
        // mounting cannot reveal a mix-up between the coil-to-sensor and sensor-to-coil
        // directions.
        calib.imu_R_ic << 0, 1, 0, 1, 0, 0, 0, 0, -1;
        // Without the flag, the mounting would be left out of the text and the samples would use
        // identity.
        calib.imu_R_ic_valid = true;
    }
    return settings;
}

GloveSynthSettings heldStill(GloveSynthSettings settings)
{
    for (CoilTrajectory& trajectory : settings.trajectory) {
        // Empty trajectories stay empty, as wrapping one would turn an absent channel into a
        // present one. The transmitter's motion is untouched, so held receivers still move with it
        // in the earth frame.
        if (trajectory) {
            const CoilPose pose = trajectory(0.0);
            trajectory = [pose](double) { return pose; };
        }
    }
    return settings;
}

} // namespace glove_stream
