/*
 * Recognises a thumb pinch from coil orientations and bends the solved joint angles until the two
 * tips meet. The gate compares a sample with recorded poses and names a partner and a weight; the
 * envelope ramps that weight and keeps its partner until the weight has faded; the attraction
 * turns both into a joint correction that lives on between samples. Every stage carries state, so
 * samples must come in order with their true dt, and a long gap clears the gate and the envelope.
 * The attraction expects the model to stand at the free solution on entry.
 */
#include "orientation_pinch.h"

#include "regularization_costs.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tv_ik {
namespace {

// Means "no match": real angles here end at 180 degrees, so an unusable pair never wins a minimum.
constexpr double kNoAngleDeg = 1e9;
constexpr double kMinQuatSquaredNorm = 1e-16;
constexpr double kDegPerHalfTurnAngle = 360.0 / kPi; // 2 acos(d) in degrees
constexpr double kMinEnvelopeWeight = 1e-8;
constexpr double kMinSmoothSqrtW = 0.03;
// alpha_max and joint_step_rad are amounts per sample at this rate; other time steps are converted
// to it.
constexpr double kSampleRateHz = 120.0;
constexpr double kDistanceSlackM = 1e-4;

double smoothstep01(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return (3.0 - 2.0 * x) * x * x;
}

// A quaternion and its negative are the same rotation, hence the absolute value. The clamp stops
// rounding just above 1 from making acos return NaN. A dot product of 0.7071 gives pi/4 * 360/pi =
// 90 degrees.
double quat_angle_deg(const double* u, const double* v)
{
    const double d = std::abs(u[0] * v[0] + u[1] * v[1] + u[2] * v[2] + u[3] * v[3]);
    return std::acos(std::clamp(d, 0.0, 1.0)) * kDegPerHalfTurnAngle;
}

// Zero passes, so a sample with no elapsed time does not clear the state; NaN, infinite and
// negative steps fail.
bool finite_positive(double dt) { return std::isfinite(dt) && dt >= 0.0; }

} // namespace

// The references are held by reference and must outlive the gate, while the configuration is
// copied.
OrientationPinchGate::OrientationPinchGate(const OrientationPinchReferences& references, const OrientationPinchConfig& config)
    : references_(references), config_(config)
{
}

void OrientationPinchGate::reset()
{
    candidate_ = -1;
    tracked_ = -1;
    dwell_s_ = 0.0;
}

// Taking the larger angle demands that both coils match: 5 degrees at the thumb and 20 at the
// finger count as 20.
double OrientationPinchGate::pair_angle(const PinchReferencePose& a, const PinchReferencePose& b, int finger)
{
    return std::max(quat_angle_deg(&a[0], &b[0]), quat_angle_deg(&a[4 * finger], &b[4 * finger]));
}

OrientationPinchDecision OrientationPinchGate::update(const CoilQuats& coilQuat,
                                                      const std::array<std::uint8_t, kFingerCount>& valid,
                                                      const std::array<double, kFingerCount>& blend, double dt)
{
    if (!references_.ready || valid[0] == 0 || !finite_positive(dt)) {
        reset();
        return {};
    }
    // Unlike a bad dt, a long gap only drops the history; this sample is still judged and can
    // start a new dwell.
    if (dt > config_.gap_reset_s) {
        reset();
    }
    PinchReferencePose current{};
    std::array<bool, kFingerCount> usable{};
    for (int c = 0; c < kFingerCount; ++c) {
        const Eigen::Vector4d q = coilQuat.row(c).transpose();
        const double n2 = q.squaredNorm();
        // Rejects near-zero quaternions before the division by their norm; a NaN or overflowing
        // norm fails the finite test.
        usable[c] = valid[c] != 0 && std::isfinite(n2) && n2 > kMinQuatSquaredNorm;
        if (usable[c]) {
            const Eigen::Vector4d unit = q / std::sqrt(n2);
            std::copy(unit.data(), unit.data() + 4, current.begin() + 4 * c);
        }
    }
    if (!usable[0]) {
        reset();
        return {};
    }

    // Per pair: e is the angle to its own recorded pinch, bgNeg the nearest negative pose, and bg
    // the nearest of the negatives and the other pairs' pinches, all measured on the thumb and
    // this pair's finger.
    std::array<double, kPinchPairs> e{}, bgNeg{}, bg{};
    for (int p = 0; p < kPinchPairs; ++p) {
        const int f = p + 1;
        e[p] = bgNeg[p] = bg[p] = kNoAngleDeg;
        if (!usable[f]) {
            continue;
        }
        e[p] = pair_angle(current, references_.positive[p], f);
        for (const PinchReferencePose& negative : references_.negative) {
            bgNeg[p] = std::min(bgNeg[p], pair_angle(current, negative, f));
        }
        bg[p] = bgNeg[p];
        for (int l = 0; l < kPinchPairs; ++l) {
            if (l != p) {
                bg[p] = std::min(bg[p], pair_angle(current, references_.positive[l], f));
            }
        }
    }
    // The strict comparison leaves b at -1 when no partner coil is usable, and the lower index
    // wins a tie.
    int b = -1;
    double best = kNoAngleDeg;
    for (int p = 0; p < kPinchPairs; ++p) {
        if (e[p] < best) {
            best = e[p];
            b = p;
        }
    }
    double second = kNoAngleDeg;
    for (int p = 0; p < kPinchPairs; ++p) {
        if (p != b) {
            second = std::min(second, e[p]);
        }
    }
    // A disturbed thumb opens the gate for all four pairs, a disturbed partner only for its own.
    const auto pairBlend = [&](int p) { return std::max(blend[p + 1], blend[0]); };

    // An established pinch is held on easier terms than a new one: the other pairs' pinches count
    // only through rival, which matters only when it is both under rival_deg and within margin_deg
    // of the tracked angle. Returning here leaves candidate_ and dwell_s_ as they were.
    if (tracked_ >= 0) {
        const int t = tracked_;
        double rival = kNoAngleDeg;
        for (int l = 0; l < kPinchPairs; ++l) {
            if (l != t) {
                rival = std::min(rival, e[l]);
            }
        }
        if (e[t] < config_.track_deg && bgNeg[t] - e[t] >= config_.margin_deg &&
            (rival >= config_.rival_deg || rival - e[t] >= config_.margin_deg) && pairBlend(t) > 0.0) {
            return {t + 1, smoothstep01((config_.track_deg - e[t]) / (config_.track_deg - config_.track_full_deg))};
        }
    }

    // The pair that was just tracked gets its own limit. Its dwell time is still stored, so if it
    // passes the tests below it is taken back at once, without waiting again.
    const double limit = b == tracked_ ? config_.reacquire_deg : config_.enter_deg;
    if (b < 0 || best >= limit || bg[b] - best < config_.margin_deg || second - best < config_.margin_deg ||
        !(pairBlend(b) > 0.0)) {
        reset();
        return {};
    }
    // The first sample of a candidate counts as zero time; only later samples in a row add their
    // dt.
    if (b == candidate_) {
        dwell_s_ += dt;
    } else {
        candidate_ = b;
        dwell_s_ = 0.0;
    }
    // A different pair that is still dwelling also ends the old pair's claim to reacquire_deg.
    if (dwell_s_ < config_.dwell_s) {
        tracked_ = -1;
        return {};
    }
    tracked_ = b;
    return {b + 1, smoothstep01((config_.enter_zero_deg - best) / (config_.enter_zero_deg - config_.enter_full_deg))};
}

OrientationPinchEnvelope::OrientationPinchEnvelope(const OrientationPinchConfig& config)
    : rise_s_(config.rise_s), fall_s_(config.fall_s), gap_reset_s_(config.gap_reset_s)
{
}

void OrientationPinchEnvelope::reset() { out_ = {}; }

// Limits the weight's slope and never jumps between partners: a new partner in the decision makes
// the old one fade to zero first, and is adopted on a later call. With rise_s 0.1 and dt 0.01 the
// weight gains at most 0.1 per call.
OrientationPinchDecision OrientationPinchEnvelope::update(const OrientationPinchDecision& decision, double dt)
{
    if (!finite_positive(dt) || dt > gap_reset_s_ || !std::isfinite(decision.weight)) {
        reset();
        return out_;
    }
    if (out_.partner < 0) {
        out_.partner = decision.partner;
    }
    const double target =
        decision.partner > 0 && decision.partner == out_.partner ? std::clamp(decision.weight, 0.0, 1.0) : 0.0;
    const double T = target > out_.weight ? rise_s_ : fall_s_;
    out_.weight += std::clamp(target - out_.weight, -dt / T, dt / T);
    if (out_.weight < kMinEnvelopeWeight) {
        reset();
    }
    return out_;
}

OrientationPinchAttraction::OrientationPinchAttraction(const HandModel& model, const IkConfig& config)
    : envelope_(config.orientation_pinch), config_(config.orientation_pinch)
{
    // A joint's smoothing weight sets how freely the correction may move it: mobility is 1/w²,
    // scaled so the pair's loosest joint has 1. The floor of 0.03 keeps a tiny weight from
    // dwarfing the others.
    const std::vector<double> s = build_smooth_sqrt_w(model, config.w_reg_smooth, config.joint_flexibility);
    const std::vector<std::string>& names = model.model().jointNames;
    for (int p = 0; p < kPinchPairs; ++p) {
        int count = 0;
        for (const std::string& prefix : {std::string("thumb_"), std::string(kFingerNames[p + 1]) + "_"}) {
            // Joint name 0 has no angle, so name j belongs to angle j - 1.
            for (std::size_t j = 1; j < names.size(); ++j) {
                if (names[j].compare(0, prefix.size(), prefix) != 0) {
                    continue;
                }
                if (count == kPairJointCount) {
                    throw std::runtime_error("orientation contact joint count");
                }
                const int k = static_cast<int>(j) - 1;
                pair_joints_[p][count] = k;
                const double w = std::max(kMinSmoothSqrtW, s[static_cast<std::size_t>(k)]);
                mobility_[p][count] = 1.0 / (w * w);
                ++count;
            }
        }
        if (count < kPairJointCount) {
            throw std::runtime_error("orientation contact requires 6+5 joints");
        }
        const double largest = *std::max_element(mobility_[p].begin(), mobility_[p].end());
        for (double& m : mobility_[p]) {
            m /= largest;
        }
    }
}

bool OrientationPinchAttraction::has_correction() const
{
    return std::any_of(dq_.begin(), dq_.end(), [](double v) { return v != 0.0; });
}

void OrientationPinchAttraction::reset()
{
    envelope_.reset();
    partner_ = -1;
    weight_ = 0.0;
    dq_.fill(0.0);
    dq_rate_.fill(0.0);
    anchor_set_ = false;
    anchor_.setZero();
    slide_.setZero();
    target_distance_ = 0.0;
}

// Needs partner_ to be a valid finger. Moving the whole hand rigidly leaves the result unchanged.
Eigen::Vector3d OrientationPinchAttraction::relative_tip(const HandModel& model) const
{
    const kin::Transform& partner = model.data().oMf[model.tip_fid(partner_)];
    const kin::Transform& thumb = model.data().oMf[model.tip_fid(0)];
    return partner.rotation.transpose() * (thumb.translation - partner.translation);
}

// Releases the old correction, adds it to qFree, and closes the tips further while the raw
// decision still names the envelope's partner. The model must be at qFree on entry, because the
// free tip offset is read before the first model update.
void OrientationPinchAttraction::apply(const OrientationPinchDecision& decision, double dt, HandModel& model,
                                       const Eigen::VectorXd& qFree, Eigen::VectorXd& qOut)
{
    const std::int32_t prev = partner_;
    const OrientationPinchDecision smoothed = envelope_.update(decision, dt);
    partner_ = smoothed.partner;
    weight_ = smoothed.weight;
    if (partner_ != prev || partner_ < 0) {
        anchor_set_ = false;
        slide_.setZero();
    }
    const double h = std::isfinite(dt) ? std::clamp(dt, 0.0, config_.gap_reset_s) : 0.0;

    // Release toward 0 as a critically damped spring, never overshooting 0 nor growing.
    const std::array<double, TV_IK_NQ> before = dq_;
    // Exact step of the spring, so it stays stable for any h. From x = 0.1 at rest with omega * h
    // = 0.1, the result is (0.1 + 0.01) * exp(-0.1), about 0.0995.
    const double omega = config_.release_omega;
    const double E = std::exp(-omega * h);
    for (int k = 0; k < TV_IK_NQ; ++k) {
        const double x = dq_[k];
        const double v = dq_rate_[k];
        const double a = omega * x + v;
        dq_[k] = std::clamp((x + a * h) * E, std::min(0.0, x), std::max(0.0, x));
        dq_rate_[k] = dq_[k] == 0.0 ? 0.0 : (v - omega * h * a) * E;
    }
    // While held, the pair's joints get their correction back undecayed; the other joints go on
    // releasing.
    const bool held = partner_ > 0 && decision.partner == partner_;
    if (held) {
        for (const int k : pair_joints_[partner_ - 1]) {
            dq_[k] = before[k];
            dq_rate_[k] = 0.0;
        }
    }
    const Eigen::VectorXd& lower = model.lower_bounds();
    const Eigen::VectorXd& upper = model.upper_bounds();
    for (int k = 0; k < TV_IK_NQ; ++k) {
        qOut[k] = std::clamp(qFree[k] + dq_[k], lower[k], upper[k]);
    }

    if (partner_ > 0) {
        // Once the tips have met, slide_ is how far the free solution has moved since then.
        // Subtracting it from the distance lets the fingertips rub along each other instead of
        // being pulled back to the first contact point.
        const Eigen::Vector3d rFree = relative_tip(model);
        if (anchor_set_) {
            slide_ = rFree - anchor_;
        }
        model.update(qOut);
        const double dist = (relative_tip(model) - slide_).norm();
        if (partner_ != prev) {
            target_distance_ = dist;
        }
        if (!anchor_set_ && dist < config_.anchor_m && held) {
            anchor_ = rFree;
            anchor_set_ = true;
        }
        if (held) {
            // Converts the per-sample fraction to the real step: with alpha_max 0.2 and h = 1/60 s
            // it is 1 - 0.8² = 0.36, then scaled by the weight.
            const double s =
                std::clamp((1.0 - std::pow(1.0 - config_.alpha_max, kSampleRateHz * h)) * weight_, 0.0, 1.0);
            // The excess over d_contact_m shrinks by the fraction s, but no faster than
            // close_speed_m_s. From 0.030 m with contact at 0.010 and s = 0.36 the wish is 0.0228;
            // at 0.3 m/s over 1/60 s the limit is 0.025, which wins.
            target_distance_ = std::max(target_distance_ - h * config_.close_speed_m_s,
                                        (1.0 - s) * std::max(target_distance_ - config_.d_contact_m, 0.0) +
                                            config_.d_contact_m);
            close_pair(h, model, qOut);
        } else {
            // While fading, the target follows the opening tips, so a renewed hold starts from the
            // real distance and does not snap shut.
            target_distance_ = std::max(target_distance_, dist);
        }
    }

    // Stores what was really applied after joint limits. A correction too small to alter qFree
    // becomes exactly zero here, which has_correction relies on.
    for (int k = 0; k < TV_IK_NQ; ++k) {
        dq_[k] = qOut[k] - qFree[k];
        if (dq_[k] == 0.0) {
            dq_rate_[k] = 0.0;
        }
    }
    // close_pair may change qOut after its last model update, so the placements must be refreshed.
    if (partner_ > 0 || has_correction()) {
        model.update(qOut);
    }
}

// A few damped least-squares steps on the pair's joints toward the target tip distance.
void OrientationPinchAttraction::close_pair(double h, HandModel& model, Eigen::VectorXd& qOut)
{
    const int pair = partner_ - 1;
    const std::array<double, TV_IK_NQ> q0 = [&] {
        std::array<double, TV_IK_NQ> copy{};
        std::copy(qOut.data(), qOut.data() + TV_IK_NQ, copy.begin());
        return copy;
    }();
    // Bounds the movement from q0 over all rounds together, not per round.
    const double stepLimit = config_.joint_step_rad * kSampleRateHz * h;
    const Eigen::VectorXd& lower = model.lower_bounds();
    const Eigen::VectorXd& upper = model.upper_bounds();
    for (int round = 0; round < config_.solve_iters; ++round) {
        model.update(qOut);
        const Eigen::Vector3d e = relative_tip(model) - slide_;
        const double eNorm = e.norm();
        if (eNorm <= target_distance_ + kDistanceSlackM) {
            break;
        }
        model.frame_jacobian(model.tip_fid(0), jac_thumb_);
        model.frame_jacobian(model.tip_fid(partner_), jac_partner_);
        const kin::Transform& partner = model.data().oMf[model.tip_fid(partner_)];
        const kin::Transform& thumb = model.data().oMf[model.tip_fid(0)];
        const Eigen::Vector3d gap = thumb.translation - partner.translation;
        std::array<Eigen::Vector3d, kPairJointCount> columns;
        Eigen::Matrix3d K = config_.damp * Eigen::Matrix3d::Identity();
        for (int j = 0; j < kPairJointCount; ++j) {
            const int k = pair_joints_[pair][j];
            const Eigen::Vector3d omegaP = jac_partner_.block<3, 1>(3, k);
            // Derivative of the thumb tip as seen in the partner's frame; the cross product
            // accounts for that frame turning with the joint.
            columns[j] = partner.rotation.transpose() *
                         (jac_thumb_.block<3, 1>(0, k) - jac_partner_.block<3, 1>(0, k) + gap.cross(omegaP));
            K += mobility_[pair][j] * columns[j] * columns[j].transpose();
        }
        // Asks only for the excess: at 0.020 m with a target of 0.015 the factor is 0.25, so 5 mm
        // is to be removed. Damping shortens the step when the joints can barely move the tips in
        // that direction.
        const Eigen::Vector3d y = K.llt().solve((1.0 - target_distance_ / eNorm) * e);
        for (int j = 0; j < kPairJointCount; ++j) {
            qOut[pair_joints_[pair][j]] -= mobility_[pair][j] * columns[j].dot(y);
        }
        for (int k = 0; k < TV_IK_NQ; ++k) {
            // The joint limits are applied last, so they win over the step limit.
            qOut[k] = std::clamp(q0[k] + std::clamp(qOut[k] - q0[k], -stepLimit, stepLimit), lower[k], upper[k]);
        }
    }
}

} // namespace tv_ik
