/*
 * Predicts the 3x3 coupling between three transmitter coils and three receiver axes, and its
 * derivatives by position and quaternion. A model built once from the calibration feeds two
 * parallel evaluators: one returns a coil's field, the other also the gradient of that field
 * projected on an axis. Prediction and residual loop over them with one column per transmitter
 * coil and one row per receiver axis. Both evaluators must hold the same formula, or the Jacobian
 * no longer matches the residual computed without it. The functions keep no state between calls.
 */
#include "solver/dipole_field_model.h"

#include "api/calib_params.h"

#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr double kMinDistanceSq = 1e-12;  // closer to a coil centre than 1e-6 m: no field
constexpr double kIntegerExponentTol = 1e-12;
constexpr double kSingularDetRel = 1e-12;

// Callers pass only 2 to 6; the default branch is the sixth power.
double integerPower(double u, int code)
{
    const double u2 = u * u;
    switch (code) {
    case 2: return u2;
    case 3: return u2 * u;
    case 4: return u2 * u2;
    case 5: return u2 * u2 * u;
    default: return u2 * u2 * u2;
    }
}

bool isForcedCode(std::uint8_t code) { return code >= 2 && code <= 6; }

// d(R(q) v)/dq_j for the four components x, y, z, w of a unit quaternion, as columns.
Eigen::Matrix<double, 3, 4> rotatedVectorDerivative(const rot::Quat& q, const Eigen::Vector3d& v)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Eigen::Matrix3d dx, dy, dz, dw;
    // Entry by entry derivatives of the rotation matrix: R(0,0) = 1 - 2(y^2 + z^2) gives 0, -4y,
    // -4z and 0 as the four top-left entries. The components count as independent here;
    // couplingResidual restores the unit-length constraint with its normalisation matrix.
    dx << 0, 2 * y, 2 * z, 2 * y, -4 * x, -2 * w, 2 * z, 2 * w, -4 * x;
    dy << -4 * y, 2 * x, 2 * w, 2 * x, 0, 2 * z, -2 * w, 2 * z, -4 * y;
    dz << -4 * z, -2 * w, 2 * x, 2 * w, -4 * z, 2 * y, 2 * x, 2 * y, 0;
    dw << 0, -2 * z, 2 * y, 2 * z, 0, -2 * x, -2 * y, 2 * x, 0;
    Eigen::Matrix<double, 3, 4> out;
    out.col(0) = dx * v;
    out.col(1) = dy * v;
    out.col(2) = dz * v;
    out.col(3) = dw * v;
    return out;
}

// The hessian stays unset unless it was asked for, so read it only after a call with withHessian
// true.
struct OctupoleShape {
    double value;
    Eigen::Vector3d gradient;
    Eigen::Matrix3d hessian;
};

// The cubic P(r) of a coil's seven octupole coefficients with its exact derivatives.
OctupoleShape octupoleShape(const std::array<double, 7>& o, const Eigen::Vector3d& r, bool withHessian)
{
    const double x = r.x(), y = r.y(), z = r.z();
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    OctupoleShape s;
    // Each term is a homogeneous cubic, so r.gradient = 3 * value. With o[0] = 1 and the rest zero
    // at (0, 0, 2), the value is 16 and the z gradient 24, and 2 * 24 = 48 = 3 * 16. This is a
    // quick check after any edit.
    s.value = o[0] * z * (2 * z2 - 3 * x2 - 3 * y2) + o[1] * x * (4 * z2 - x2 - y2) +
              o[2] * y * (4 * z2 - x2 - y2) + o[3] * z * (x2 - y2) + o[4] * x * y * z +
              o[5] * x * (x2 - 3 * y2) + o[6] * y * (3 * x2 - y2);
    s.gradient.x() = -6 * o[0] * x * z + o[1] * (4 * z2 - 3 * x2 - y2) - 2 * o[2] * x * y +
                     2 * o[3] * x * z + o[4] * y * z + 3 * o[5] * (x2 - y2) + 6 * o[6] * x * y;
    s.gradient.y() = -6 * o[0] * y * z - 2 * o[1] * x * y + o[2] * (4 * z2 - x2 - 3 * y2) -
                     2 * o[3] * y * z + o[4] * x * z - 6 * o[5] * x * y + 3 * o[6] * (x2 - y2);
    s.gradient.z() = o[0] * (6 * z2 - 3 * x2 - 3 * y2) + 8 * o[1] * x * z + 8 * o[2] * y * z +
                     o[3] * (x2 - y2) + o[4] * x * y;
    if (withHessian) {
        // Each of the seven terms is harmonic, so hxx + hyy + hzz must cancel to zero; for o[0]
        // that is -6 - 6 + 12.
        const double hxx = -6 * o[0] * z - 6 * o[1] * x - 2 * o[2] * y + 2 * o[3] * z + 6 * o[5] * x + 6 * o[6] * y;
        const double hyy = -6 * o[0] * z - 2 * o[1] * x - 6 * o[2] * y - 2 * o[3] * z - 6 * o[5] * x - 6 * o[6] * y;
        const double hzz = 12 * o[0] * z + 8 * o[1] * x + 8 * o[2] * y;
        const double hxy = -2 * o[1] * y - 2 * o[2] * x + o[4] * z - 6 * o[5] * y + 6 * o[6] * x;
        const double hxz = -6 * o[0] * x + 8 * o[1] * z + 2 * o[3] * x + o[4] * y;
        const double hyz = -6 * o[0] * y + 8 * o[2] * z - 2 * o[3] * y + o[4] * x;
        s.hessian << hxx, hxy, hxz, hxy, hyy, hyz, hxz, hyz, hzz;
    }
    return s;
}

} // namespace

// Gives 2 to 6 for an exponent within 1e-12 of that integer and 0 otherwise, NaN included. 0 means
// the real-valued exponent is used.
std::uint8_t exponentCode(double n)
{
    const double c = std::round(n);
    if (c >= 2.0 && c <= 6.0 && std::abs(n - c) <= kIntegerExponentTol) {
        return static_cast<std::uint8_t>(c);
    }
    return 0;
}

// Computes r^-n. A valid code overrides n; otherwise integers and a few roots take exact shortcuts
// before the general exp2/log2 form.
double inversePower(double r, double n, std::uint8_t code)
{
    if (r <= 0.0) {
        return 0.0;
    }
    const double u = 1.0 / r;
    if (isForcedCode(code)) {
        return integerPower(u, code);
    }
    const double c = std::round(n);
    if (c >= 2.0 && c <= 6.0) {
        const double v = integerPower(u, static_cast<int>(c));
        if (std::abs(n - c) <= kIntegerExponentTol) {
            return v;
        }
        // The integer part is done by multiplication and only the rest by exp2. For r = 0.5 and n
        // = 3.2, v is 8 and the factor 2^0.2, about 1.149, which gives 9.19 = 2^3.2.
        return v * std::exp2(-(n - c) * std::log2(r));
    }
    // Negative exponents make the result grow with distance: -1, -0.5 and -0.25 give r, its square
    // root and its fourth root.
    if (std::abs(n + 1.0) <= kIntegerExponentTol) {
        return r;
    }
    if (std::abs(n + 0.5) <= kIntegerExponentTol) {
        return std::sqrt(r);
    }
    if (std::abs(n + 0.25) <= kIntegerExponentTol) {
        return std::sqrt(std::sqrt(r));
    }
    return std::exp2(-n * std::log2(r));
}

CoilFieldCoefficients makeCoilFieldCoefficients(const Eigen::Vector3d& moment, double exponent,
                                                const Eigen::Matrix3d& quadrupole,
                                                const double* octupoleSeven,
                                                const FieldTermRule& rule)
{
    CoilFieldCoefficients coil;
    coil.moment = moment;
    coil.exponent = exponent;
    coil.exponentCode = rule.exponentCodes ? exponentCode(exponent) : 0;
    coil.quadrupole = quadrupole;
    const double quadMax = quadrupole.cwiseAbs().maxCoeff();
    // The two comparisons differ only at the limit itself. With a limit of 0, an all-zero
    // quadrupole counts as on under >= and as off under >.
    coil.quadrupoleOn = rule.quadrupoleAtLimitCounts ? quadMax >= rule.quadrupoleLimit
                                                     : quadMax > rule.quadrupoleLimit;
    double octMax = 0.0;
    for (int j = 0; j < 7; ++j) {
        coil.octupole[j] = octupoleSeven[j];
        octMax = std::max(octMax, std::abs(octupoleSeven[j]));
    }
    // The coefficients are copied even when the term is off; the flag alone decides whether the
    // field functions use them.
    coil.octupoleOn = rule.octupoleSupported && octMax > rule.octupoleLimit;
    return coil;
}

DipoleFieldModel makeDipoleFieldModel(const CalibParams& params, const FieldTermRule& rule)
{
    DipoleFieldModel model;
    for (int i = 0; i < 3; ++i) {
        // O3 holds seven values per coil back to back, so coil 2 starts at index 14.
        model.coils[i] = makeCoilFieldCoefficients(params.M_tx.col(i), params.n_exp(i),
                                                   params.Q_quad[i], params.O3.data() + 7 * i, rule);
    }
    model.txCentreM = {params.c_x, params.c_y, params.c_z};
    // The first receiver axis has no offset, so the pose position is the centre of that axis and
    // the other two are placed relative to it.
    model.rxOffsetM = {Eigen::Vector3d::Zero(), params.d_ry, params.d_rz};
    model.rxSensitivity = params.K_rx;
    model.rxMix = params.K_rx_aux;
    return model;
}

Eigen::Vector3d coilFieldTerms(const Eigen::Vector3d& r, const CoilFieldCoefficients& coil)
{
    const double d2 = r.squaredNorm();
    if (d2 <= kMinDistanceSq) {
        return Eigen::Vector3d::Zero();
    }
    const double d = std::sqrt(d2);
    const double k = inversePower(d, coil.exponent, coil.exponentCode);
    // Dipole form with d^-n in place of the usual d^-3. With n = 3, a unit moment along z and r =
    // (0, 0, 2), k is 1/8 and the field is 0.375 - 0.125 = 0.25 along z; at (2, 0, 0) it is
    // -0.125.
    Eigen::Vector3d b = (3.0 * coil.moment.dot(r) * k / d2) * r - k * coil.moment;
    const double u = 1.0 / d;
    const double u2 = u * u;
    const double u5 = u2 * u2 * u;
    if (coil.quadrupoleOn) {
        const Eigen::Vector3d qr = coil.quadrupole * r;
        // Falls as d^-4 whatever the coil's exponent is, since that exponent shapes only the
        // dipole term.
        b += (2.5 * r.dot(qr) / d2 * r - qr) * u5;
    }
    if (coil.octupoleOn) {
        const OctupoleShape p = octupoleShape(coil.octupole, r, false);
        const double u7 = u5 * u2;
        // Minus the gradient of P / d^7, which falls as d^-5. The factor |moment| makes the
        // coefficients relative to the coil's strength.
        b -= coil.moment.norm() * (p.gradient * u7 - 7.0 * p.value * u7 * u2 * r);
    }
    return b;
}

// Differentiates a.B(r) by r with the axis a held fixed; the caller adds the part that comes from
// the axis turning.
ProjectedField coilFieldGradient(const Eigen::Vector3d& r, const Eigen::Vector3d& a,
                                 const CoilFieldCoefficients& coil)
{
    ProjectedField out;
    const double d2 = r.squaredNorm();
    if (d2 <= kMinDistanceSq) {
        return out;
    }
    const double d = std::sqrt(d2);
    // The derivative needs the same exponent that inversePower used for k, so a forced code wins
    // here too.
    const double n = isForcedCode(coil.exponentCode) ? coil.exponentCode : coil.exponent;
    const double k = inversePower(d, coil.exponent, coil.exponentCode);
    const Eigen::Vector3d& m = coil.moment;
    const double mr = m.dot(r);
    const double ar = a.dot(r);
    out.field = (3.0 * mr * k / d2) * r - k * m;
    // Product rule on 3 (m.r)(a.r) k / d^2 - k a.m. As k / d^2 is d^-(n+2), its derivative brings
    // the factor n + 2, while k alone brings n.
    out.gradient = (3.0 * k / d2) * (ar * m + mr * a) +
                   (k / d2) * (n * a.dot(m) - 3.0 * (n + 2.0) * ar * mr / d2) * r;
    const double u = 1.0 / d;
    const double u2 = u * u;
    const double u5 = u2 * u2 * u;
    const double u7 = u5 * u2;
    if (coil.quadrupoleOn) {
        const Eigen::Matrix3d& q = coil.quadrupole;
        const Eigen::Vector3d qr = q * r;
        const double g = r.dot(qr);
        // Holds for a quadrupole matrix that is not symmetric as well, hence the separate
        // transpose.
        const Eigen::Vector3d gradG = qr + q.transpose() * r;
        out.field += (2.5 * g / d2 * r - qr) * u5;
        out.gradient += 2.5 * u7 * (ar * gradG + g * a - 7.0 * g * ar / d2 * r) -
                        u5 * (q.transpose() * a - 5.0 * qr.dot(a) / d2 * r);
    }
    if (coil.octupoleOn) {
        const OctupoleShape p = octupoleShape(coil.octupole, r, true);
        const double mNorm = m.norm();
        const double u9 = u7 * u2;
        out.field -= mNorm * (p.gradient * u7 - 7.0 * p.value * u9 * r);
        // The octupole field already contains the gradient of P, so its derivative needs the
        // hessian. The 63 is 7 * 9, from differentiating d^-9 in the second field term.
        out.gradient -= mNorm * (u7 * (p.hessian * a) - 7.0 * u9 * (ar * p.gradient + p.gradient.dot(a) * r) -
                                 7.0 * p.value * u9 * a + 63.0 * p.value * u9 * u2 * ar * r);
    }
    out.value = a.dot(out.field);
    return out;
}

// Evaluates the three coils at one shared point, without receiver offsets or sensitivities.
Eigen::Matrix3d fieldMatrix(const DipoleFieldModel& model, const Eigen::Vector3d& pointM)
{
    Eigen::Matrix3d b;
    for (int i = 0; i < 3; ++i) {
        b.col(i) = coilFieldTerms(pointM - model.txCentreM[i], model.coils[i]);
    }
    return b;
}

CouplingMatrix predictCoupling(const DipoleFieldModel& model, const Eigen::Vector3d& positionM,
                               const Eigen::Matrix3d& rotation)
{
    Eigen::Matrix3d raw;
    for (int k = 0; k < 3; ++k) {
        // rotation takes receiver-frame vectors to the transmitter frame. Each axis is sampled at
        // its own centre, so an offset receiver turns about the pose position.
        const Eigen::Vector3d centre = positionM + rotation * model.rxOffsetM[k];
        const Eigen::Vector3d axis = rotation * model.rxSensitivity.row(k).transpose();
        for (int i = 0; i < 3; ++i) {
            raw(k, i) = axis.dot(coilFieldTerms(centre - model.txCentreM[i], model.coils[i]));
        }
    }
    // Mixing acts on the left, so it combines the three receiver axes within one transmitter
    // column and never blends transmitter columns.
    return model.rxMix * raw;
}

void couplingResidual(const DipoleFieldModel& model, const CouplingMatrix& measuredCorrected,
                      const CoilPose& pose, CouplingVector& residual, CouplingJacobian* jacobian)
{
    residual.setZero();
    const rot::Quat& q = pose.quat;
    const double norm = std::sqrt(rot::dot(q, q));
    // Written as a negation so that a NaN norm also counts as degenerate.
    const bool degenerate = !(norm >= rot::kMinQuatNorm);
    const rot::Quat qHat = rot::normalized(q);
    const Eigen::Matrix3d rotation = rot::toMatrix(qHat);

    if (jacobian == nullptr) {
        const CouplingMatrix model3 = predictCoupling(model, pose.positionM, rotation);
        // The map lays the matrix out column by column, so receiver axis k and coil i land at
        // index 3i + k: axis 1 with coil 2 is entry 7. The Jacobian rows use the same order.
        Eigen::Map<CouplingMatrix>(residual.data()) = model3 - measuredCorrected;
        return;
    }

    jacobian->setZero();
    // d q_hat / d q = (I - q_hat q_hat^T) / |q|; zero for a degenerate quaternion.
    Eigen::Matrix4d normalisation = Eigen::Matrix4d::Zero();
    // For a degenerate quaternion the four quaternion columns stay zero and the three position
    // columns are still filled.
    if (!degenerate) {
        const Eigen::Vector4d v(qHat[0], qHat[1], qHat[2], qHat[3]);
        // Removes the part of a step that only rescales q. For q = (0, 0, 0, 2) the result is
        // diag(0.5, 0.5, 0.5, 0): changing w has no effect on the rotation.
        normalisation = (Eigen::Matrix4d::Identity() - v * v.transpose()) / norm;
    }

    Eigen::Matrix3d raw;
    Eigen::Matrix<double, 9, 7> rawJacobian; // row 3i + k
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d axisReceiver = model.rxSensitivity.row(k).transpose();
        const Eigen::Vector3d centre = pose.positionM + rotation * model.rxOffsetM[k];
        const Eigen::Vector3d axis = rotation * axisReceiver;
        const Eigen::Matrix<double, 3, 4> dOffset = rotatedVectorDerivative(qHat, model.rxOffsetM[k]);
        const Eigen::Matrix<double, 3, 4> dAxis = rotatedVectorDerivative(qHat, axisReceiver);
        for (int i = 0; i < 3; ++i) {
            const ProjectedField f = coilFieldGradient(centre - model.txCentreM[i], axis, model.coils[i]);
            raw(k, i) = f.value;
            // The attitude acts twice: it swings the offset centre through the field, which uses
            // the gradient, and turns the sensing axis, which uses the field itself.
            const Eigen::Matrix<double, 1, 4> dqHat =
                f.gradient.transpose() * dOffset + f.field.transpose() * dAxis;
            rawJacobian.block<1, 3>(3 * i + k, 0) = f.gradient.transpose();
            rawJacobian.block<1, 4>(3 * i + k, 3) = dqHat * normalisation;
        }
    }
    const CouplingMatrix predicted = model.rxMix * raw;
    Eigen::Map<CouplingMatrix>(residual.data()) = predicted - measuredCorrected;
    for (int i = 0; i < 3; ++i) {
        // The mixing matrix does not depend on the pose, so it multiplies the derivative rows of
        // each coil just as it multiplies the raw values.
        jacobian->block<3, 7>(3 * i, 0) = model.rxMix * rawJacobian.block<3, 7>(3 * i, 0);
    }
}

double couplingCost(const DipoleFieldModel& model, const CouplingMatrix& measuredCorrected,
                    const CoilPose& pose)
{
    CouplingVector residual;
    couplingResidual(model, measuredCorrected, pose, residual, nullptr);
    return residual.squaredNorm();
}

CouplingMatrix correctMeasurement(const CouplingMatrix& measured, const Eigen::Vector3d& bias,
                                  const Eigen::Matrix3d& crosstalk)
{
    // The bias is one value per receiver axis, repeated for all three transmitter columns;
    // crosstalk has its own value for each pair.
    return measured - bias.replicate<1, 3>() - crosstalk;
}

// Inverts through the adjugate. The output is written only on success, so after a false return the
// caller's matrix holds what it held before.
bool invertChecked(const Eigen::Matrix3d& matrix, Eigen::Matrix3d& inverse)
{
    if (!matrix.allFinite()) {
        return false;
    }
    Eigen::Matrix3d adjugate;
    adjugate(0, 0) = matrix(1, 1) * matrix(2, 2) - matrix(1, 2) * matrix(2, 1);
    adjugate(0, 1) = matrix(0, 2) * matrix(2, 1) - matrix(0, 1) * matrix(2, 2);
    adjugate(0, 2) = matrix(0, 1) * matrix(1, 2) - matrix(0, 2) * matrix(1, 1);
    adjugate(1, 0) = matrix(1, 2) * matrix(2, 0) - matrix(1, 0) * matrix(2, 2);
    adjugate(1, 1) = matrix(0, 0) * matrix(2, 2) - matrix(0, 2) * matrix(2, 0);
    adjugate(1, 2) = matrix(0, 2) * matrix(1, 0) - matrix(0, 0) * matrix(1, 2);
    adjugate(2, 0) = matrix(1, 0) * matrix(2, 1) - matrix(1, 1) * matrix(2, 0);
    adjugate(2, 1) = matrix(0, 1) * matrix(2, 0) - matrix(0, 0) * matrix(2, 1);
    adjugate(2, 2) = matrix(0, 0) * matrix(1, 1) - matrix(0, 1) * matrix(1, 0);
    const double det = matrix(0, 0) * adjugate(0, 0) + matrix(0, 1) * adjugate(1, 0) +
                       matrix(0, 2) * adjugate(2, 0);
    // Scale-free test: |det| against the cube of the matrix's root-mean-square row length.
    const double scale = matrix.norm() / std::sqrt(3.0);
    // For 0.001 times the identity, det is 1e-9 and scale cubed is also 1e-9, so small units alone
    // do not count as singular. The <= rejects an all-zero matrix, where both sides are 0.
    if (!std::isfinite(det) || std::abs(det) <= kSingularDetRel * scale * scale * scale) {
        return false;
    }
    const Eigen::Matrix3d result = adjugate / det;
    // Dividing by a very small determinant can still overflow, so the quotient is checked as well.
    if (!result.allFinite()) {
        return false;
    }
    inverse = result;
    return true;
}

} // namespace tavelin_magsensor
