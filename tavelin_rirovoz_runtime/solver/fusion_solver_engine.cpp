/*
 * Carries one receiver channel from raw coupling matrices to a reported pose. initialize stores
 * calibration and settings, acquire then finds the coupling sign and a start position, and step
 * takes each sample through the solver, the main filter and, when enabled, the second fit and
 * second filter. solveImuSample leads into step after subtracting gyroscope biases and deciding
 * whether the transmitter reading is passed on. The sign, failure count and cooldown persist
 * between samples, so a run of failed solves decides when later samples solve or re-seed the
 * track. The reset methods move the solver, both filters and the last result together.
 */
#include "solver/fusion_solver_engine.h"

#include "api/tx_tilt_file.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavelin_magsensor {

namespace {

constexpr int kSignCandidates = 8;
constexpr double kSignDecisionRatio = 0.5;
constexpr double kMinCouplingNorm = 1e-9;
constexpr double kMinUpNorm = 1e-9;
constexpr double kMinTxAccG = 0.1;
constexpr double kMaxTxAccG = 5.0;
constexpr double kThumbHemisphereZMm = 40.0;
constexpr double kFingerHemisphereZMm = 20.0;
constexpr int kThumb = 0;
constexpr int kLittleFinger = 4;

bool isUsableRate(double hz) { return std::isfinite(hz) && hz > 0.0; }

bool txReadingUsable(const ImuReading& tx)
{
    const double accG = tx.accG.norm();
    // Both norm limits are exclusive: an all-zero reading is refused, one near 1 g passes, and 5 g
    // or more is refused.
    return tx.accG.allFinite() && tx.gyroDps.allFinite() && accG > kMinTxAccG && accG < kMaxTxAccG;
}

Eigen::Vector3d toVector(const Vec3& v) { return {v[0], v[1], v[2]}; }

std::int32_t saturatingIncrement(std::int32_t v)
{
    // Signed overflow is undefined, so a counter that reaches the largest value stays there.
    return v < std::numeric_limits<std::int32_t>::max() ? v + 1 : v;
}

} // namespace

// The edges differ by channel: the thumb limit includes 40 mm and x = 0 on either hand, while a
// finger at exactly 20 mm or y = 0 is left alone. Channels outside 0 to 4 are never mirrored.
bool mirrorsAcquiredSeed(int channelIndex, bool leftHand, const Eigen::Vector3d& outMm)
{
    if (channelIndex == kThumb) {
        return std::abs(outMm.z()) <= kThumbHemisphereZMm && (leftHand ? outMm.x() <= 0.0 : outMm.x() >= 0.0);
    }
    if (channelIndex > kThumb && channelIndex <= kLittleFinger) {
        return std::abs(outMm.z()) < kFingerHemisphereZMm && outMm.y() < 0.0;
    }
    return false;
}

std::unique_ptr<SolverEngine> FusionSolverEngine::clone() const { return std::make_unique<FusionSolverEngine>(*this); }

// decideSign, acquire and reacquire all take their limits from here, so sign costs and seed fits
// are judged within the same bounds. The values are positional and must follow the field order of
// CoilFitSettings.
CoilFitSettings FusionSolverEngine::acquisitionLimits() const
{
    return {settings_.fit.maxZMm, settings_.fit.minXMm, kAcquisitionMinDistanceMm, kAcquisitionMaxDistanceMm,
            settings_.fit.directionCount};
}

// Rebuilds the settings from defaults, so a field not assigned here, such as goodResidual, returns
// to its default. The filters see the result only when acquire resets them.
void FusionSolverEngine::fillFusionSettings(double rateHz)
{
    const bool zupt = settings_.zuptEnabled;
    fusionSettings_ = FusionSettings{};
    fusionSettings_.rxAxes = calib_.imu_R_ic;
    fusionSettings_.txAxes = calibrationSource_.empty() ? calib_.Ric_tx : loadTxTiltFile(calibrationSource_);
    // A vector of almost no length gives no direction, so the transmitter's z axis stands in for
    // it.
    fusionSettings_.upDirection =
        calib_.imu_ghat_tx.norm() < kMinUpNorm ? Eigen::Vector3d::UnitZ() : calib_.imu_ghat_tx;
    fusionSettings_.coilToFilter = calib_.R_att_rigid;
    // The bias goes through the same transpose that maps receiver sensor vectors, and from degrees
    // to radians per second, to match the field's unit.
    fusionSettings_.rxGyroOffsetRadS = calib_.imu_R_ic.transpose() * calib_.imu_gyro_bias * rot::kDegToRad;
    fusionSettings_.txGyroOffsetRadS.setZero();
    fusionSettings_.accScale = calib_.imu_acc_scale;
    fusionSettings_.accBiasG = calib_.imu_acc_bias;
    fusionSettings_.useTxImu = settings_.accelAidingEnabled;
    fusionSettings_.sampleRateHz = rateHz;
    fusionSettings_.enableZupt = zupt;
}

// Clears the counters, sign and last result but leaves the solver and filters as they are; acquire
// sets those up. Gyroscope biases, the reference position and the re-acquisition permission also
// survive.
void FusionSolverEngine::initialize(const CalibParams& calib, const SolverSettings& settings,
                                    const std::string& calibrationSource)
{
    calib_ = calib;
    settings_ = settings;
    calibrationSource_ = calibrationSource;
    initialised_ = false;
    last_ = StepResult{};
    consecutiveFailures_ = reacquireCooldown_ = sampleCounter_ = 0;
    sign_ = 1;
    sampleRateHz_ = isUsableRate(calib.imu_rate_hz) ? calib.imu_rate_hz : kDefaultEngineRateHz;
    fillFusionSettings(sampleRateHz_);
}

// The flag is kept in four places: the filters apply it to the next sample, while settings_ and
// fusionSettings_ carry it through the next acquire, which rebuilds and resets from them.
void FusionSolverEngine::setEnableZupt(bool enable)
{
    settings_.zuptEnabled = enable;
    fusionSettings_.enableZupt = enable;
    filterA_.setEnableZupt(enable);
    filterB_.setEnableZupt(enable);
}

void FusionSolverEngine::setMagInterfOptions(const SolverInterferenceCriteria& criteria)
{
    // The order is fixed by the gate, which reads index 0 as drift, 1 as still residual, 2 as
    // persistent residual, 3 as jump and 4 as solve failure. Filter resets keep these enables, so
    // acquire need not set them again.
    const GateEnables enables{criteria.criteria[0], criteria.criteria[1], criteria.criteria[2], criteria.criteria[3],
                              criteria.solveFailure};
    filterA_.setGateEnables(enables);
    filterB_.setGateEnables(enables);
}

void FusionSolverEngine::setGyroBiases(const Eigen::Vector3d& rxBiasDps, bool rxValid, const Eigen::Vector3d& txBiasDps,
                                       bool txValid)
{
    rxGyroBiasDps_ = rxBiasDps;
    txGyroBiasDps_ = txBiasDps;
    rxGyroBiasValid_ = rxValid && rxBiasDps.allFinite();
    txGyroBiasValid_ = txValid && txBiasDps.allFinite();
}

void FusionSolverEngine::setReferencePosition(const Eigen::Vector3d& positionMm, bool valid)
{
    referencePositionMm_ = positionMm;
    referenceValid_ = valid && positionMm.allFinite();
}

// Compares the cost of each candidate with that of its negation and stops at the first clear
// winner. If none is clear, the refined cost is tried on the first entry alone, and after that the
// sign stays positive. The list must not be empty.
int FusionSolverEngine::decideSign(const std::vector<CouplingMatrix>& candidates) const
{
    const CoilFitSettings limits = acquisitionLimits();
    const auto decide = [&](const CouplingMatrix& c, auto cost, int& sign) {
        const double negated = cost(CouplingMatrix(-c), calib_, limits);
        const double plain = cost(c, calib_, limits);
        const double low = std::min(negated, plain);
        // The better cost must be below half the worse one. Costs of 1 and 3 decide, since 1 <
        // 1.5; costs of 2 and 3 do not, and two zero costs never do.
        if (std::isfinite(low) && low < kSignDecisionRatio * std::max(negated, plain)) {
            sign = plain <= negated ? 1 : -1;
            return true;
        }
        return false;
    };
    int sign = 1;
    for (const CouplingMatrix& c : candidates) {
        if (decide(c, seedCost, sign)) {
            return sign;
        }
    }
    if (decide(candidates.front(), refinedSeedCost, sign)) {
        return sign;
    }
    return 1;
}

// Averages the first samples, settles the sign, fits a seed and starts the solver and filters from
// it, then replays the averaged samples. Returns false on an empty list or a failed fit, in both
// cases before the solver, the filters or initialised_ change.
bool FusionSolverEngine::acquire(const std::vector<CouplingMatrix>& samples, const std::vector<ImuReading>& rx,
                                 const std::vector<ImuReading>& tx, double sampleRateHz)
{
    if (samples.empty()) {
        return false;
    }
    if (isUsableRate(sampleRateHz)) {
        sampleRateHz_ = sampleRateHz;
    }
    const double rateHz = sampleRateHz_ > 0.0                   ? sampleRateHz_
                          : isUsableRate(calib_.imu_rate_hz) ? calib_.imu_rate_hz
                                                                 : kDefaultEngineRateHz;
    fillFusionSettings(rateHz);

    const std::size_t count = samples.size();
    // At least one sample and at most all of them: with 5 samples, a setting of 0 averages 1 and a
    // setting of 50 averages 5.
    const std::size_t averaged = std::min<std::size_t>(std::max(1, settings_.acquisitionSamples), count);
    const Eigen::Matrix3d orthoT = calib_.R_ortho.transpose();
    CouplingMatrix mean = CouplingMatrix::Zero();
    for (std::size_t k = 0; k < averaged; ++k) {
        mean += orthoT * samples[k];
    }
    mean /= static_cast<double>(averaged);

    sign_ = 1;
    if (settings_.acquisitionSignCheck) {
        // The mean comes first because decideSign runs its refined test on the front entry; up to
        // eight single samples follow.
        std::vector<CouplingMatrix> candidates{mean};
        for (std::size_t k = 0; k < std::min<std::size_t>(count, kSignCandidates); ++k) {
            candidates.push_back(orthoT * samples[k]);
        }
        sign_ = decideSign(candidates);
    }

    const CoilFitResult fit = fitCoilPose(static_cast<double>(sign_) * mean, calib_, acquisitionLimits());
    if (!fit.valid) {
        return false;
    }
    Eigen::Vector3d seed = fit.positionM;
    // A dipole coupling is the same at p and -p, so the fit alone cannot tell the hemispheres
    // apart. Negating the position is enough, as the orientation is unaffected.
    if (mirrorsAcquiredSeed(settings_.channelIndex, settings_.leftHand, fit.positionOutMm)) {
        seed = -seed;
    }

    solver_.init(calib_, rateHz);
    solver_.setAcquisitionEnabled(false);
    solver_.resetTrack(&seed);
    if (fusionOn()) {
        filterA_.reset(fusionSettings_);
        if (settings_.secondFilterEnabled) {
            coilFit_.configure(calib_, kEngineCoilFitOptions);
            filterB_.reset(fusionSettings_);
        }
    }
    consecutiveFailures_ = reacquireCooldown_ = 0;
    initialised_ = true;

    // Runs the start samples through step so that the filters do not begin cold. The shortest list
    // sets the length, so an empty rx or tx list means no replay. Readings go in as given, because
    // bias subtraction belongs to solveImuSample.
    const std::size_t replay = std::min({count, rx.size(), tx.size(), averaged});
    StepResult scratch;
    for (std::size_t i = 0; i < replay; ++i) {
        const bool passTx = settings_.accelAidingEnabled && txReadingUsable(tx[i]);
        step(scratch, samples[i], rx[i], passTx ? &tx[i] : nullptr, static_cast<std::int32_t>(i));
    }
    return true;
}

// Prefers a valid reference position, which needs no fit, and otherwise fits this sample with the
// sign found at acquisition. Only the solver's track is re-seeded; the filters keep their state.
bool FusionSolverEngine::reacquire(const CouplingMatrix& coupling)
{
    if (referenceValid_) {
        const Eigen::Vector3d p = toSolverFrame(referencePositionMm_);
        if (p.allFinite()) {
            solver_.resetTrack(&p);
            return true;
        }
    }
    const CoilFitResult fit = fitCoilPose(static_cast<double>(sign_) * calib_.R_ortho.transpose() * coupling, calib_, acquisitionLimits());
    if (!fit.valid) {
        return false;
    }
    solver_.resetTrack(&fit.positionM);
    return true;
}

void FusionSolverEngine::step(StepResult& out, const CouplingMatrix& coupling, const ImuReading& rx,
                              const ImuReading* tx, std::int32_t sampleIndex, std::int32_t elapsedSamples)
{
    out = StepResult{};
    reacquireAttempted_ = false;
    const std::int32_t elapsed = std::max<std::int32_t>(1, elapsedSamples);
    const std::int32_t n = sampleIndex < 1 ? sampleCounter_ : sampleIndex;
    sampleCounter_ = saturatingIncrement(n);
    const CouplingMatrix corrected = static_cast<double>(sign_) * calib_.R_ortho.transpose() * coupling;

    // While failing, solve when a multiple of the period lies among the samples this step
    // covers, so that skipped samples cannot step over every solving one.
    const std::int64_t period = settings_.lostSolvePeriod;
    // With a period of 10 and single steps, solving happens at n = 9, 19 and so on; a step
    // covering 3 samples also solves at n = 10 and 11. A period below 1 is tested first, which
    // avoids a zero divisor and suspends solving until a re-acquisition clears the failure count.
    const bool throttled = settings_.lostSolveThrottle && consecutiveFailures_ > 0 &&
                           (period < 1 || (static_cast<std::int64_t>(n) + 1) % period >= elapsed);
    if (!throttled) {
        out.magnetic = solver_.solve(corrected);
    }
    const bool valid = out.magnetic.ok;
    out.magneticValid = valid;
    if (valid) {
        out.magneticPose = toOutputPose(out.magnetic.positionM, out.magnetic.quaternion, calib_);
        // The square root turns the cost into a size comparable with the coupling norm, and the
        // floor keeps a zero coupling from dividing by zero. A cost of 0.0004 at norm 0.2 gives
        // 0.02 / 0.2 = 0.1.
        out.residualRatio =
            std::sqrt(std::max(out.magnetic.cost, 0.0)) / std::max(kMinCouplingNorm, corrected.norm());
        consecutiveFailures_ = reacquireCooldown_ = 0;
    } else {
        const std::int32_t before = consecutiveFailures_;
        consecutiveFailures_ = saturatingIncrement(before);
        // Tested before the decrement, so after a failed attempt with a cooldown of 3 the next try
        // falls on the third failing sample. Throttled samples count as failures here too.
        const bool cooldownOver = reacquireCooldown_ <= 1;
        if (reacquireCooldown_ > 0) {
            --reacquireCooldown_;
        }
        if (settings_.reacquireEnabled && reacquireAllowed_ && cooldownOver &&
            before >= settings_.reacquireAfterFailures) {
            reacquireAttempted_ = true;
            if (reacquire(coupling)) {
                // A zero count lifts the throttle, so the next sample solves from the new seed.
                // This sample's pose stays invalid.
                consecutiveFailures_ = reacquireCooldown_ = 0;
            } else {
                reacquireCooldown_ = settings_.reacquireCooldown;
            }
        }
    }
    out.consecutiveFailures = consecutiveFailures_;

    if (fusionOn()) {
        MagMeasurement measurement;
        measurement.positionM = out.magnetic.positionM;
        measurement.orientation = rot::normalized(out.magnetic.quaternion);
        measurement.valid = valid;
        measurement.residualRatio = out.residualRatio;
        const ImuReading* fedTx = settings_.accelAidingEnabled ? tx : nullptr;
        filterA_.step(out.fusion, measurement, rx, fedTx, elapsed);
        if (settings_.secondFilterEnabled) {
            // The filter holds R = C Q, so C transposed times R gives back the coil rotation Q.
            // The main filter must have stepped first, since its fresh rotation and hold weight
            // both feed the second fit.
            const Eigen::Matrix3d coilRotation = filterA_.coilToFilter().transpose() * filterA_.rotation();
            out.coilFit = coilFit_.step(corrected, out.magnetic.positionM, valid, coilRotation, out.fusion.holdWeight);
            MagMeasurement second = measurement;
            second.positionM = out.coilFit.positionM;
            // The ratio belongs to the solver's position, not to the second fit's, so the marker
            // that fails every residual test replaces it.
            second.residualRatio = -1.0;
            filterB_.step(out.reported, second, rx, fedTx, elapsed);
        } else {
            out.reported = out.fusion;
        }
        // Until the filter is initialised its orientation is the zero quaternion, which is no
        // rotation to convert.
        if (out.reported.initialised) {
            out.reportedPose = toOutputPose(out.reported.positionM, out.reported.orientation, calib_);
        }
        out.disturbed = out.reported.disturbed;
    } else {
        FusionOutput& r = out.reported;
        r.positionM = out.magnetic.positionM;
        r.rollPitchYawDeg = out.magnetic.rollPitchYawDeg;
        r.orientation = out.magnetic.quaternion;
        r.poseValid = valid ? 1.0 : 0.0;
        r.initialised = r.magValid = valid;
        r.magFreshness = 0.0;
        r.residualRatio = out.residualRatio;
        // With no filter there is no gate, so one residual above the limit marks the sample at
        // once, with no onset or recovery count.
        r.disturbed = valid && std::isfinite(out.residualRatio) && out.residualRatio > fusionSettings_.goodResidual;
        out.disturbed = r.disturbed;
        if (valid) {
            out.reportedPose = out.magneticPose;
        }
    }
    last_ = out;
}

// Changes imu in place: the caller gets the corrected rates back, and passing the same sample
// twice would subtract the biases twice. A rate with a non-finite axis is left whole.
void FusionSolverEngine::solveImuSample(StepResult& out, const CouplingMatrix& coupling, ImuSample& imu,
                                        std::int32_t sampleIndex, std::int32_t elapsedSamples)
{
    const auto subtract = [](Vec3& gyro, const Eigen::Vector3d& bias) {
        if (std::isfinite(gyro[0]) && std::isfinite(gyro[1]) && std::isfinite(gyro[2])) {
            for (int i = 0; i < 3; ++i) {
                gyro[static_cast<std::size_t>(i)] -= bias[i];
            }
        }
    };
    if (rxGyroBiasValid_) {
        subtract(imu.gyro, rxGyroBiasDps_);
    }
    if (txGyroBiasValid_) {
        subtract(imu.txGyro, txGyroBiasDps_);
    }
    const ImuReading rx{toVector(imu.acc), toVector(imu.gyro)};
    const ImuReading tx{toVector(imu.txAcc), toVector(imu.txGyro)};
    const bool passTx = settings_.accelAidingEnabled && imu.txPresent != 0 && txReadingUsable(tx);
    step(out, coupling, rx, passTx ? &tx : nullptr, sampleIndex, elapsedSamples);
}

// Undoes the output transform and turns millimetres into metres; with an identity transform (100,
// 0, 50) becomes (0.1, 0, 0.05). Callers check that the result is finite.
Eigen::Vector3d FusionSolverEngine::toSolverFrame(const Eigen::Vector3d& positionMm) const
{
    const Eigen::Vector4d p = calib_.T_pos_rigid.inverse() * positionMm.homogeneous();
    return p.head<3>() / 1000.0;
}

// Keeps last() in step with a reset until the next sample overwrites it.
void FusionSolverEngine::moveLastReported(const Eigen::Vector3d& positionM)
{
    if (last_.reported.initialised) {
        last_.reported.positionM = positionM;
        last_.reportedPose = toOutputPose(positionM, last_.reported.orientation, calib_);
    }
}

// Takes metres in the solver frame. The filters negate their own positions rather than take seedM,
// so solver and filters agree only when seedM mirrors the tracked position.
void FusionSolverEngine::resetToPose(const Eigen::Vector3d& seedM)
{
    if (!seedM.allFinite()) {
        return;
    }
    solver_.resetTrack(&seedM);
    filterA_.flipHemisphere();
    filterB_.flipHemisphere();
    moveLastReported(seedM);
}

// Takes millimetres in the output frame and, unlike resetToPose, gives the same point to the
// solver and both filters. Ignored until acquire has succeeded.
void FusionSolverEngine::resetToPosition(const Eigen::Vector3d& positionMm)
{
    if (!positionMm.allFinite() || !initialised_) {
        return;
    }
    const Eigen::Vector3d p = toSolverFrame(positionMm);
    if (!p.allFinite()) {
        return;
    }
    solver_.resetTrack(&p);
    filterA_.resetPosition(p);
    filterB_.resetPosition(p);
    moveLastReported(p);
}

} // namespace tavelin_magsensor
