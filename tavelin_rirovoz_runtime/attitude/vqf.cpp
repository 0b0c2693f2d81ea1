#include "attitude/vqf.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPi = 3.14159265358979323846;
// The bias covariance is kept in (0.01 deg/s)^2 so that its numbers stay near 1.
constexpr double kBiasCovScale = 100.0;

// Second-order Butterworth low-pass whose cutoff belongs to the time constant tauS,
// fc = sqrt(2) / (2 pi tau), discretised by the bilinear transform with pre-warping.
// A time constant below half the sample time (zero included) passes the input through:
// the cutoff would lie beyond the Nyquist frequency and the coefficients break down.
ButterworthCoeffs butterworthCoeffs(double tauS, double tsS)
{
    ButterworthCoeffs c;
    if (!(tauS >= 0.5 * tsS)) {
        c.b0 = 1.0;
        c.b1 = c.b2 = c.a1 = c.a2 = 0.0;
        c.initSamples = 1;
        return c;
    }
    const double fcHz = kSqrt2 / (2.0 * kPi) / tauS;
    const double k = std::tan(kPi * fcHz * tsS);
    const double d = k * k + kSqrt2 * k + 1.0;
    c.b0 = k * k / d;
    c.b1 = 2.0 * c.b0;
    c.b2 = c.b0;
    c.a1 = 2.0 * (k * k - 1.0) / d;
    c.a2 = (1.0 - kSqrt2 * k + k * k) / d;
    c.initSamples = std::max(1, static_cast<int>(std::ceil(tauS / tsS - 1e-9)));
    return c;
}

template <int N>
const typename LowPassState<N>::Vector& lowPassStep(const ButterworthCoeffs& c, LowPassState<N>& s,
                                                    const typename LowPassState<N>::Vector& x)
{
    if (!s.initialised) {
        s.initSum += x;
        ++s.initCount;
        s.last = s.initSum / static_cast<double>(s.initCount);
        if (s.initCount >= c.initSamples) {
            // Steady state of a constant input equal to the mean (unit DC gain).
            s.delay1 = (c.b2 - c.a2) * s.last;
            s.delay0 = (c.b1 - c.a1) * s.last + s.delay1;
            s.initialised = true;
        }
        return s.last;
    }
    const typename LowPassState<N>::Vector y = c.b0 * x + s.delay0;
    s.delay0 = c.b1 * x - c.a1 * y + s.delay1;
    s.delay1 = c.b2 * x - c.a2 * y;
    s.last = y;
    return s.last;
}

double square(double x) { return x * x; }

} // namespace

VQF::VQF(double gyrTsS, double accTsS) : VQF(VQFParams{}, gyrTsS, accTsS) {}

VQF::VQF(const VQFParams& params, double gyrTsS, double accTsS) : params_(params)
{
    coeffs_.gyrTs = gyrTsS;
    coeffs_.accTs = accTsS > 0.0 ? accTsS : gyrTsS;
    coeffs_.accLp = butterworthCoeffs(params_.tauAcc, coeffs_.accTs);
    coeffs_.restGyrLp = butterworthCoeffs(params_.restFilterTau, coeffs_.gyrTs);
    coeffs_.restAccLp = butterworthCoeffs(params_.restFilterTau, coeffs_.accTs);

    // A scalar random-walk Kalman filter with process noise V and measurement noise
    // W = p^2 / V + p settles at the variance p: that is how the sigmas become weights.
    coeffs_.biasP0 = square(params_.biasSigmaInit * kBiasCovScale);
    coeffs_.biasV = square(0.1 * kBiasCovScale) * coeffs_.accTs / params_.biasForgettingTime;
    const double pMotion = square(params_.biasSigmaMotion * kBiasCovScale);
    coeffs_.biasMotionW = square(pMotion) / coeffs_.biasV + pMotion;
    coeffs_.biasVerticalW = coeffs_.biasMotionW / std::max(params_.biasVerticalForgettingFactor, 1e-10);
    const double pRest = square(params_.biasSigmaRest * kBiasCovScale);
    coeffs_.biasRestW = square(pRest) / coeffs_.biasV + pRest;

    resetState();
}

void VQF::resetState()
{
    state_ = VQFState{};
    state_.biasP = coeffs_.biasP0 * Eigen::Matrix3d::Identity();
}

rot::Quat VQF::getQuat6D() const { return rot::multiply(state_.accQuat, state_.gyrQuat); }

void VQF::update(const Eigen::Vector3d& gyr, const Eigen::Vector3d& acc)
{
    updateGyr(gyr);
    updateAcc(acc);
}

void VQF::updateGyr(const Eigen::Vector3d& gyr)
{
    if (params_.restBiasEstEnabled) {
        const Eigen::Vector3d& gyrLp = lowPassStep(coeffs_.restGyrLp, state_.restGyrLp, gyr);
        const double clipRadS = params_.biasClip * rot::kDegToRad;
        if ((gyr - gyrLp).squaredNorm() >= square(params_.restThGyr * rot::kDegToRad) ||
            gyrLp.cwiseAbs().maxCoeff() > clipRadS) {
            state_.restT = 0.0;
            state_.restDetected = false;
        }
    }

    const Eigen::Vector3d rate = gyr - state_.bias;
    const double rateNorm = rate.norm();
    if (rateNorm > 1e-12) {
        const double halfAngle = 0.5 * rateNorm * coeffs_.gyrTs;
        const double s = std::sin(halfAngle) / rateNorm;
        const rot::Quat step{s * rate.x(), s * rate.y(), s * rate.z(), std::cos(halfAngle)};
        state_.gyrQuat = rot::normalized(rot::multiply(state_.gyrQuat, step));
    }
}

void VQF::updateAcc(const Eigen::Vector3d& acc)
{
    if (acc.isZero(0.0)) {
        return;
    }

    if (params_.restBiasEstEnabled) {
        const Eigen::Vector3d& accLp = lowPassStep(coeffs_.restAccLp, state_.restAccLp, acc);
        if ((acc - accLp).squaredNorm() >= square(params_.restThAcc)) {
            state_.restT = 0.0;
            state_.restDetected = false;
        } else {
            state_.restT += coeffs_.accTs;
            if (state_.restT >= params_.restMinT) {
                state_.restDetected = true;
            }
        }
    }

    // Filtering in the almost-inertial frame keeps the motion out of the low-pass.
    const Eigen::Vector3d accInertial = rot::toMatrix(state_.gyrQuat) * acc;
    const Eigen::Vector3d& accLp = lowPassStep(coeffs_.accLp, state_.accLp, accInertial);
    Eigen::Vector3d accEarth = rot::toMatrix(state_.accQuat) * accLp;
    const double norm = accEarth.norm();
    if (!(norm > 0.0)) {
        return;
    }
    accEarth /= norm;

    // Shortest rotation that takes the filtered acceleration to the vertical.
    const double qw = std::sqrt(std::max(0.0, (accEarth.z() + 1.0) / 2.0));
    rot::Quat correction{1.0, 0.0, 0.0, 0.0};
    if (qw > 1e-6) {
        correction = {0.5 * accEarth.y() / qw, -0.5 * accEarth.x() / qw, 0.0, qw};
    }
    state_.accQuat = rot::normalized(rot::multiply(correction, state_.accQuat));

    updateBias(accEarth);
}

// Kalman update of the bias. At rest the low-passed gyroscope measures the bias
// directly. In motion the inclination correction per step, divided by the step, is the
// earth-frame rate error R (b - b_est) in the horizontal plane; R and R b_est are
// low-passed like the accelerometer so that both sides carry the same delay. The
// vertical component gets only a very weak pull towards zero.
void VQF::updateBias(const Eigen::Vector3d& accEarth)
{
    if (!params_.motionBiasEstEnabled && !params_.restBiasEstEnabled) {
        return;
    }
    const Eigen::Matrix3d rotation = rot::toMatrix(getQuat6D());
    Eigen::Matrix<double, 9, 1> rowsIn;
    rowsIn << rotation(0, 0), rotation(0, 1), rotation(0, 2), rotation(1, 0), rotation(1, 1),
        rotation(1, 2), rotation(2, 0), rotation(2, 1), rotation(2, 2);
    const Eigen::Matrix<double, 9, 1>& rows = lowPassStep(coeffs_.accLp, state_.motionBiasEstRLp, rowsIn);
    const Eigen::Vector2d rotatedBiasIn = (rotation * state_.bias).head<2>();
    const Eigen::Vector2d& rotatedBiasLp =
        lowPassStep(coeffs_.accLp, state_.motionBiasEstBiasLp, rotatedBiasIn);

    Eigen::Matrix3d h;
    Eigen::Vector3d error;
    Eigen::Vector3d noise;
    bool measured = false;
    if (state_.restDetected && params_.restBiasEstEnabled) {
        h.setIdentity();
        error = state_.restGyrLp.last - state_.bias;
        noise.setConstant(coeffs_.biasRestW);
        measured = true;
    } else if (params_.motionBiasEstEnabled) {
        h << rows(0), rows(1), rows(2), rows(3), rows(4), rows(5), rows(6), rows(7), rows(8);
        const Eigen::Vector3d predicted = h * state_.bias;
        error.x() = -accEarth.y() / coeffs_.accTs + rotatedBiasLp.x() - predicted.x();
        error.y() = accEarth.x() / coeffs_.accTs + rotatedBiasLp.y() - predicted.y();
        error.z() = -predicted.z();
        noise << coeffs_.biasMotionW, coeffs_.biasMotionW, coeffs_.biasVerticalW;
        measured = true;
    }

    // The uncertainty grows without measurements too, each axis never beyond its start.
    for (int i = 0; i < 3; ++i) {
        if (state_.biasP(i, i) < coeffs_.biasP0) {
            state_.biasP(i, i) += coeffs_.biasV;
        }
    }
    if (!measured) {
        return;
    }
    const double clipRadS = params_.biasClip * rot::kDegToRad;
    error = error.cwiseMax(-clipRadS).cwiseMin(clipRadS);
    Eigen::Matrix3d innovationCov = h * state_.biasP * h.transpose();
    innovationCov.diagonal() += noise;
    const Eigen::Matrix3d gain = state_.biasP * h.transpose() * innovationCov.inverse();
    state_.bias += gain * error;
    state_.biasP -= gain * h * state_.biasP;
    state_.biasP = 0.5 * (state_.biasP + state_.biasP.transpose()).eval();
    state_.bias = state_.bias.cwiseMax(-clipRadS).cwiseMin(clipRadS);
}

} // namespace tavelin_magsensor
